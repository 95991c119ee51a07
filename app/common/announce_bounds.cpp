/*
 * Cuts long text at a byte limit without splitting a UTF-8 character.
 */
#include "app/common/announce_bounds.h"

namespace vostrel {

std::string boundedAnnounceText(std::string_view text) {
    if (text.size() <= kAnnounceMaxBytes) {
        return std::string(text);
    }
    std::size_t at = kAnnounceMaxBytes;
    // Continuation bytes look like 10xxxxxx. A three-byte character starting at byte 4095 is left
    // out whole, keeping 4095 bytes.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    std::string kept(text.substr(0, at));
    kept += "…";
    return kept;
}

}  // namespace vostrel
