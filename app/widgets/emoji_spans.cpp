#include "app/widgets/emoji_spans.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/common/loaded_library.h"

// ICU's names carry its major version ("u_hasBinaryProperty_72"); the headers' macros add it.
#define VOSTREL_ICU_NAME_(name) #name
#define VOSTREL_ICU_NAME(name) VOSTREL_ICU_NAME_(name)

namespace vostrel::widgets {

namespace {

// The two property lookups, from ICU's common library. It is opened when the first text is
// split instead of linked: most starts show no such text, and once loaded it keeps about 0.6 MB
// resident. Null when it cannot be loaded.
struct EmojiProperties {
    decltype(&u_hasBinaryProperty) codePointHas = nullptr;
    decltype(&u_stringHasBinaryProperty) stringHas = nullptr;
};

const EmojiProperties* emojiProperties() {
    static const std::optional<EmojiProperties> properties =
        []() -> std::optional<EmojiProperties> {
        LoadedLibrary library("libicuuc.so." VOSTREL_ICU_NAME(U_ICU_VERSION_MAJOR_NUM));
        EmojiProperties found;
        found.codePointHas =
            library.function<decltype(found.codePointHas)>(VOSTREL_ICU_NAME(u_hasBinaryProperty));
        found.stringHas = library.function<decltype(found.stringHas)>(
            VOSTREL_ICU_NAME(u_stringHasBinaryProperty));
        if (!library.ok()) {
            return std::nullopt;
        }
        return found;
    }();
    return properties ? &*properties : nullptr;
}

// The longest recommended sequence (a couple with two skin tones, joiners and selectors) has
// ten code points; sixteen leaves room for future ones.
constexpr std::size_t kLongestSequence = 16;

struct CodePoint {
    UChar32 value;
    std::size_t offset;  // of its first byte
};

std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> points;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        points.push_back({c, static_cast<std::size_t>(start)});
    }
    return points;
}

bool isEmojiSequence(const EmojiProperties& icu, const std::vector<CodePoint>& points,
                     std::size_t from, std::size_t to) {
    std::u16string units;
    for (std::size_t k = from; k < to; ++k) {
        UChar32 c = points[k].value;
        if (c < 0) {
            return false;
        }
        UChar buffer[2];
        std::int32_t n = 0;
        U16_APPEND_UNSAFE(buffer, n, c);  // U8_NEXT gives only valid code points or a negative
        units.append(buffer, buffer + n);
    }
    return icu.stringHas(units.data(), static_cast<std::int32_t>(units.size()), UCHAR_RGI_EMOJI);
}

// The end of the longest emoji sequence starting at `from`, or `from` when none does.
std::size_t emojiEnd(const EmojiProperties& icu, const std::vector<CodePoint>& points,
                     std::size_t from) {
    UChar32 first = points[from].value;
    if (first < 0 ||
        !(icu.codePointHas(first, UCHAR_EMOJI) || icu.codePointHas(first, UCHAR_EMOJI_COMPONENT))) {
        return from;
    }
    std::size_t last = std::min(points.size(), from + kLongestSequence);
    for (std::size_t to = last; to > from; --to) {
        if (isEmojiSequence(icu, points, from, to)) {
            return to;
        }
    }
    return from;
}

}  // namespace

std::vector<TextSpan> emojiSpans(std::string_view text) {
    std::vector<TextSpan> spans;
    // No recommended emoji is made of ASCII alone (a keycap needs U+20E3), and without ICU
    // nothing can be told apart: either way the text is one plain run.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const EmojiProperties* icu = ascii ? nullptr : emojiProperties();
    if (icu == nullptr) {
        if (!text.empty()) {
            spans.push_back({std::string(text), false});
        }
        return spans;
    }
    auto points = decode(text);
    auto offsetOf = [&](std::size_t index) {
        return index < points.size() ? points[index].offset : text.size();
    };
    std::size_t plainStart = 0;
    std::size_t i = 0;
    while (i < points.size()) {
        std::size_t end = emojiEnd(*icu, points, i);
        if (end == i) {
            ++i;
            continue;
        }
        if (plainStart < i) {
            spans.push_back(
                {std::string(text.substr(offsetOf(plainStart), offsetOf(i) - offsetOf(plainStart))),
                 false});
        }
        spans.push_back({std::string(text.substr(offsetOf(i), offsetOf(end) - offsetOf(i))), true});
        plainStart = i = end;
    }
    if (plainStart < points.size()) {
        spans.push_back({std::string(text.substr(offsetOf(plainStart))), false});
    }
    return spans;
}

}  // namespace vostrel::widgets
