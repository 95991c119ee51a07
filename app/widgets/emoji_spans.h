#pragma once
// How EmojiText splits a text: runs of plain text and the emoji between them. An emoji is any
// recommended-for-general-interchange Unicode emoji sequence (single pictographs with emoji
// presentation, keycaps, flags, modifier, tag and joiner sequences), matched longest first by
// the Unicode emoji properties. Thread-safe. ICU is opened for the first text that could hold an
// emoji; where it cannot be opened, every text is one plain run.

#include <string>
#include <string_view>
#include <vector>

namespace vostrel::widgets {

struct TextSpan {
    std::string text;
    bool emoji = false;

    bool operator==(const TextSpan&) const = default;
};

// The spans in order; an empty text gives none. Invalid UTF-8 stays in the plain runs.
std::vector<TextSpan> emojiSpans(std::string_view text);

}  // namespace vostrel::widgets
