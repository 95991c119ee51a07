/*
 * Turns plain inputs into the decisions the add-profile views act on. A candidate becomes the
 * titled rows of the list, clipboard text is routed to an import or to the dialog, and typed text
 * is trimmed. The functions share no state and depend on no call order.
 */
#include "app/pages/profiles/add_profile_model.h"

#include "app/common/clipboard_subscription.h"
#include "app/common/subscription_resilience.h"

namespace vostrel::pages {

namespace {

// The parameter is unsigned so that bytes of multi-byte UTF-8 text stay positive; only these six
// ASCII blanks count, whatever the locale.
bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> candidateHost(const std::optional<std::string>& candidate) {
    if (!candidate) {
        return std::nullopt;
    }
    std::optional<UriReference> uri = UriReference::parse(*candidate);
    if (!uri || uri->host.empty()) {
        return std::nullopt;
    }
    return uri->host;
}

std::vector<AddProfileRow> addProfileRows(const std::optional<std::string>& candidate,
                                          bool isTelevision, const AddProfileTexts& texts) {
    std::vector<AddProfileRow> rows;
    AddProfileRow clipboard;
    clipboard.kind = AddProfileRowKind::clipboard;
    clipboard.icon = "copy";
    const std::optional<std::string> host = candidateHost(candidate);
    // A candidate that does not parse or has no host falls back to the generic title; the row
    // itself is present either way.
    clipboard.title = host ? texts.addNamedSubscription(*host) : texts.clipboardImport();
    rows.push_back(std::move(clipboard));
    if (isTelevision) {
        AddProfileRow phone;
        phone.kind = AddProfileRowKind::phone;
        phone.icon = "monitor";
        phone.title = texts.phoneTitle();
        phone.subtitle = texts.phoneSubtitle();
        rows.push_back(std::move(phone));
    }
    AddProfileRow url;
    url.kind = AddProfileRowKind::url;
    url.icon = "download";
    url.title = texts.url();
    rows.push_back(std::move(url));
    return rows;
}

PasteOutcome pasteOutcome(const std::optional<std::string>& clipboardText) {
    PasteOutcome outcome;
    outcome.importUrl = extractSubscriptionUrl(clipboardText);
    if (!outcome.importUrl) {
        // Set only when no URL was extracted, so the two fields are never both filled.
        outcome.dialogText = clipboardText;
    }
    return outcome;
}

std::optional<std::string> urlFormResult(const std::string& fieldText) {
    std::size_t begin = 0;
    std::size_t end = fieldText.size();
    // " a b\n" has size 5: begin stops at 1 and end at 4, which gives "a b" with its inner blank
    // kept. In all-blank text begin runs up to end.
    while (begin < end && isBlank(static_cast<unsigned char>(fieldText[begin]))) {
        ++begin;
    }
    while (end > begin && isBlank(static_cast<unsigned char>(fieldText[end - 1]))) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    return fieldText.substr(begin, end - begin);
}

}  // namespace vostrel::pages
