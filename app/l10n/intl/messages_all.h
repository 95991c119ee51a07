#pragma once
// The message tables of the four languages and the registry of known catalogue names.
//
// Each language's MessageLookup is one process-wide object, built the first time that language
// is asked for (building one never builds another) and kept until the process ends. The tables
// themselves are generated from app/l10n/intl/messages.json by tools/gen_messages.py.
// Threading: the tables are immutable once built and their first build is thread-safe; the
// registration in initializeMessages belongs to the main thread (see intl.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/intl/message_key.h"

namespace vostrel::intl {

enum class MessageKind : std::uint8_t {
    text,      // returned exactly as stored (a leading blank or a line break stays)
    argument,  // `before`, then the one argument, then `after`
    plural,    // a count in words: the form the language's counting rule picks for the count
};

// How a language picks the form of a counted text.
enum class PluralRule : std::uint8_t {
    oneOther,   // English: one for 1, other for every other count
    invariant,  // Japanese, Chinese: one form for every count
    russian,    // one for 1, 21, 101 (not 11); few for 2-4, 22-24 (not 12-14); many otherwise
};
// The forms a rule picks among, in the order of PluralForms::forms.
enum class PluralCategory : std::uint8_t { one, few, many, other };
// The form `rule` picks for `count`; a negative count is taken by its magnitude.
PluralCategory pluralCategory(PluralRule rule, std::int64_t count);

// The forms of one counted text in one language: one text per category, each holding "{0}"
// where the number goes (empty for a category the rule never picks).
struct PluralForms {
    PluralRule rule = PluralRule::oneOther;
    std::array<std::string_view, 4> forms{};
};

struct Message {
    MessageKind kind = MessageKind::text;
    std::string_view before;  // the whole text of a plain message
    std::string_view after;
    const PluralForms* plural = nullptr;  // the forms of a counted text

    // The text of a plain message. Throws MessageArgumentError for any other kind.
    std::string format() const;
    // The fixed texts joined around `argument`, which is copied as given (a placeholder or
    // braces inside it are not interpreted). Throws MessageArgumentError for any other kind.
    std::string format(std::string_view argument) const;
    // The form of a counted text for `count`, with the count written in plain ASCII digits
    // whatever the process locale ("21 секунда"). Throws MessageArgumentError for any other kind.
    std::string formatCount(std::int64_t count) const;
};

// A message was asked for with the wrong number of arguments.
class MessageArgumentError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// One language's table: every key of MessageKey, in key order.
class MessageLookup {
  public:
    MessageLookup(std::string_view localeName, std::span<const Message, kMessageKeyCount> messages);

    const Message& operator[](MessageKey key) const {
        return messages[static_cast<std::size_t>(key)];
    }

    std::string_view localeName;  // "en", "ja", "ru" or "zh_CN"
    std::vector<Message> messages;
};

// The generated tables. instance() builds the table on its first call (by _notInlinedMessages)
// and returns the same object afterwards.
namespace messages_en {
MessageLookup _notInlinedMessages();
const MessageLookup& instance();
}  // namespace messages_en
namespace messages_ja {
MessageLookup _notInlinedMessages();
const MessageLookup& instance();
}  // namespace messages_ja
namespace messages_ru {
MessageLookup _notInlinedMessages();
const MessageLookup& instance();
}  // namespace messages_ru
namespace messages_zh_CN {
MessageLookup _notInlinedMessages();
const MessageLookup& instance();
}  // namespace messages_zh_CN

namespace messages_en {
// The English message of `key` straight from the literal list, without building the table: the
// fallback text of every accessor.
const Message& literalMessage(MessageKey key);
}  // namespace messages_en

// The key of a name, or none for a text that is no key.
std::optional<MessageKey> messageKeyFromName(std::string_view name);

// The catalogue names, each with its table. All tables are part of the program, so "loading"
// one is building it on first use.
struct DeferredLibrary {
    std::string_view name;
    const MessageLookup& (*load)();
};
inline constexpr std::array<DeferredLibrary, 4> _deferredLibraries = {{
    {"en", &messages_en::instance},
    {"ja", &messages_ja::instance},
    {"ru", &messages_ru::instance},
    {"zh_CN", &messages_zh_CN::instance},
}};

// The table registered under exactly this catalogue name, or null for any other name.
const MessageLookup* _findExact(std::string_view localeName);
// Whether `localeName` is exactly one of the catalogue names (builds nothing).
bool _messagesExistFor(std::string_view localeName);
// The table that `localeName` matches (see intl::verifiedLocale), or null.
const MessageLookup* _findGeneratedMessagesFor(std::string_view localeName);
// Matches `localeName` against the catalogue names; on a match registers that table with the
// process-wide lookup under the matched name and its canonical form and answers true. Without a
// match answers false and changes nothing. Completes at once.
bool initializeMessages(std::string_view localeName);

}  // namespace vostrel::intl
