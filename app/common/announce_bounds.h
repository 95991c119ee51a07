#pragma once
// Bounds on what the client shows of a provider's announcement (the "announce" header): the text
// is cut at a character boundary, with an ellipsis, after kAnnounceMaxBytes, and addresses after
// the first kAnnounceMaxLinks stay plain text. A provider's megabyte of text or ten thousand links
// cannot freeze the window, wherever the announcement is shown.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vostrel {

inline constexpr std::size_t kAnnounceMaxBytes = 4096;
inline constexpr std::size_t kAnnounceMaxLinks = 32;

// The first kAnnounceMaxBytes of `text` (fewer when a UTF-8 sequence would be cut) followed by
// "…" when anything was left out; the text itself when it is short enough.
std::string boundedAnnounceText(std::string_view text);

}  // namespace vostrel
