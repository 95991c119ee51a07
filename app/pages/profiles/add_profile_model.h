#pragma once
// What the add-profile option list shows and what its clipboard and URL paths decide, without
// GTK: the rows for a clipboard candidate, the outcome of a paste, and the URL dialog's submit.
// Pure functions; thread-safe.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::pages {

enum class AddProfileRowKind { clipboard, phone, url };

struct AddProfileRow {
    AddProfileRowKind kind = AddProfileRowKind::url;
    // An icon of the application's icon set.
    std::string icon;
    std::string title;
    std::optional<std::string> subtitle;
};

struct AddProfileTexts {
    // "Add {host}".
    std::function<std::string(const std::string& host)> addNamedSubscription;
    std::function<std::string()> clipboardImport;
    std::function<std::string()> phoneTitle;
    std::function<std::string()> phoneSubtitle;
    std::function<std::string()> url;
};

// The host of a clipboard candidate's URL; none without a candidate or when it has no host.
std::optional<std::string> candidateHost(const std::optional<std::string>& candidate);

// The rows in order: clipboard, the phone hand-off only on a TV, the URL dialog.
std::vector<AddProfileRow> addProfileRows(const std::optional<std::string>& candidate,
                                          bool isTelevision, const AddProfileTexts& texts);

// A paste from the clipboard row: either a subscription URL found in the text, to import at
// once, or the URL dialog opened with the raw text (none when the clipboard held none).
struct PasteOutcome {
    std::optional<std::string> importUrl;
    std::optional<std::string> dialogText;
};
PasteOutcome pasteOutcome(const std::optional<std::string>& clipboardText);

// The URL dialog's submit: the field's text without leading and trailing blanks, or none when
// nothing is left (the dialog stays open).
std::optional<std::string> urlFormResult(const std::string& fieldText);

}  // namespace vostrel::pages
