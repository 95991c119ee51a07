/*
 * Turns an update status into the outcome to show, and release details into bounded text for the
 * update sheet. Each note passes through boundedNote before it gets its bullet, and the list
 * itself is capped as well. The results depend on the arguments alone.
 */
#include "app/pages/about/about_model.h"

namespace vostrel::pages::about_page {

namespace {

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence; a line break ends it
// (a note is one line of the sheet).
std::string boundedNote(const std::string& text, std::size_t limit) {
    std::size_t end = std::min(text.size(), limit);
    const std::size_t lineBreak = text.find_first_of("\r\n");
    if (lineBreak != std::string::npos && lineBreak < end) {
        end = lineBreak;
    }
    if (end < text.size()) {
        // text[end] is the first byte dropped. While it is a continuation byte, its character
        // began earlier, so the cut moves back to the lead byte: a two-byte character at 599 and
        // 600 with limit 600 gives end 599. The "…" comes on top of the limit.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        return text.substr(0, end) + "…";
    }
    return text;
}

}  // namespace

UpdateCheckOutcome updateCheckOutcome(AppUpdateStatus status, bool sourceSet) {
    switch (status) {
        case AppUpdateStatus::available:
        case AppUpdateStatus::downloading:
        case AppUpdateStatus::readyToInstall:
            return UpdateCheckOutcome::showSheet;
        case AppUpdateStatus::upToDate:
            return UpdateCheckOutcome::latest;
        default:
            return sourceSet ? UpdateCheckOutcome::failed : UpdateCheckOutcome::noSource;
    }
}

std::optional<std::string> coreVersionLine(const std::string& coreVersion) {
    if (coreVersion.empty()) {
        return std::nullopt;
    }
    return "Core: " + coreVersion;
}

UpdateSheetContent updateSheetContent(const std::optional<AppUpdateInfo>& info) {
    UpdateSheetContent content;
    if (!info) {
        return content;
    }
    content.heading = "Vostrel " + info->version;
    content.mandatory = info->mandatory;
    for (const std::string& note : info->notes) {
        // Tested before adding, so 60 notes give 60 lines and 61 give 60 plus the "…" line.
        if (content.noteLines.size() == kMaxSheetNotes) {
            content.noteLines.push_back("…");
            break;
        }
        content.noteLines.push_back("•  " + boundedNote(note, kMaxSheetNoteBytes));
    }
    return content;
}

}  // namespace vostrel::pages::about_page
