#include "app/l10n/intl/messages_all.h"

#include <algorithm>

#include "app/l10n/intl/intl.h"

namespace vostrel::intl {

std::string Message::format() const {
    if (kind != MessageKind::text) {
        throw MessageArgumentError("this message takes one argument");
    }
    return std::string(before);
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

MessageLookup::MessageLookup(std::string_view localeName_,
                             std::span<const Message, kMessageKeyCount> messages_)
    : localeName(localeName_), messages(messages_.begin(), messages_.end()) {}

std::optional<MessageKey> messageKeyFromName(std::string_view name) {
    // The names are in ascending code-unit order, which is std::string_view's order.
    auto found = std::lower_bound(kMessageKeyNames.begin(), kMessageKeyNames.end(), name);
    if (found == kMessageKeyNames.end() || *found != name) {
        return std::nullopt;
    }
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
    addLocale(*name, *_findExact(*name));
    return true;
}

}  // namespace vostrel::intl
