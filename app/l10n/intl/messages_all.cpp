/*
 * Turns a locale name into its message table and a message into finished text. initializeMessages
 * hands the name and _messagesExistFor to verifiedLocale, _findExact then builds or reuses the
 * table of the matched name, and addLocale registers it for later lookups. Formatting depends only
 * on the message and its input: each format method first checks the kind and throws on a mismatch,
 * and formatCount lets pluralCategory choose the form.
 */
#include "app/l10n/intl/messages_all.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "app/l10n/intl/intl.h"

namespace vostrel::intl {

PluralCategory pluralCategory(PluralRule rule, std::int64_t count) {
    // The magnitude, without overflowing at the most negative count.
    const std::uint64_t n =
        count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    switch (rule) {
        case PluralRule::oneOther:
            return n == 1 ? PluralCategory::one : PluralCategory::other;
        case PluralRule::invariant:
            return PluralCategory::other;
        case PluralRule::russian:
            break;
    }
    // The last digit decides, except that counts ending in 11 to 14 go to many: 21 gives one, 22
    // gives few, while 112 ends in 2 but has 12 as its last two digits and gives many, as does 0.
    const std::uint64_t lastDigit = n % 10;
    const std::uint64_t lastTwo = n % 100;
    if (lastDigit == 1 && lastTwo != 11) {
        return PluralCategory::one;
    }
    if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14)) {
        return PluralCategory::few;
    }
    return PluralCategory::many;
}

std::string Message::format() const {
    if (kind != MessageKind::text) {
        throw MessageArgumentError(kind == MessageKind::plural ? "this message takes a count"
                                                               : "this message takes one argument");
    }
    return std::string(before);
}

std::string Message::formatCount(std::int64_t count) const {
    if (kind != MessageKind::plural || plural == nullptr) {
        throw MessageArgumentError("this message takes no count");
    }
    // The category's numeric value is the index, so PluralCategory and forms must keep the same
    // order.
    const std::string_view form =
        plural->forms[static_cast<std::size_t>(pluralCategory(plural->rule, count))];
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room. It writes no terminator, so the length is taken from written.ptr.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), count);
    const std::string_view number(digits, static_cast<std::size_t>(written.ptr - digits));
    constexpr std::string_view kPlaceholder = "{0}";
    const std::size_t at = form.find(kPlaceholder);
    std::string text;
    text.reserve(form.size() + number.size());
    text.append(form.substr(0, at)).append(number).append(form.substr(at + kPlaceholder.size()));
    return text;
}

std::string Message::format(std::string_view argument) const {
    if (kind != MessageKind::argument) {
        throw MessageArgumentError("this message takes no argument");
    }
    std::string text;
    text.reserve(before.size() + argument.size() + after.size());
    text.append(before).append(argument).append(after);
    return text;
}

// The messages are copied, but their texts and the locale name stay views, so those characters
// must outlive the table.
MessageLookup::MessageLookup(std::string_view localeName_,
                             std::span<const Message, kMessageKeyCount> messages_)
    : localeName(localeName_), messages(messages_.begin(), messages_.end()) {}

std::optional<MessageKey> messageKeyFromName(std::string_view name) {
    // The names are in ascending code-unit order, which is std::string_view's order.
    auto found = std::lower_bound(kMessageKeyNames.begin(), kMessageKeyNames.end(), name);
    // lower_bound may stop at the next greater name, so the hit is compared as well; the end is
    // ruled out before anything is dereferenced.
    if (found == kMessageKeyNames.end() || *found != name) {
        return std::nullopt;
    }
    // The position becomes the key's value, so kMessageKeyNames must list the names in the order
    // of MessageKey.
    return static_cast<MessageKey>(found - kMessageKeyNames.begin());
}

const MessageLookup* _findExact(std::string_view localeName) {
    for (const auto& library : _deferredLibraries) {
        if (library.name == localeName) {
            return &library.load();
        }
    }
    return nullptr;
}

bool _messagesExistFor(std::string_view localeName) {
    return std::any_of(_deferredLibraries.begin(), _deferredLibraries.end(),
                       [localeName](const auto& library) { return library.name == localeName; });
}

const MessageLookup* _findGeneratedMessagesFor(std::string_view localeName) {
    auto name = verifiedLocale(localeName, _messagesExistFor);
    return name ? _findExact(*name) : nullptr;
}

bool initializeMessages(std::string_view localeName) {
    auto name = verifiedLocale(localeName, _messagesExistFor);
    if (!name) {
        return false;
    }
    // Dereferenced without a null check: this relies on verifiedLocale returning only names that
    // _messagesExistFor accepted.
    addLocale(*name, *_findExact(*name));
    return true;
}

}  // namespace vostrel::intl
