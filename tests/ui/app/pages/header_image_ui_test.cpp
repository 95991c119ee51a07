// The decoder of header images (logos, backgrounds) against real image files: a provider's small
// PNG whose header declares a very tall image was decoded at its full size (1.5 GB, a window
// blocked for seconds); ordinary images are decoded at the size they are drawn.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/pages/dashboard/gtk/card_parts.h"

namespace vostrel::pages {
namespace {

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void appendChunk(std::string& png, std::string_view type, std::string_view data) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    png += body;
    appendBigEndian(png, crc32(body));
}

// A complete black RGB PNG of `width` x `height`, its rows deflated through GLib's zlib stream.
std::string blackPng(int width, int height) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    GOutputStream* deflating = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
    const std::string rows(static_cast<std::size_t>(1 + width * 3) * 1024, '\0');
    for (int done = 0; done < height; done += 1024) {
        const std::size_t count = static_cast<std::size_t>(std::min(1024, height - done));
        g_output_stream_write_all(deflating, rows.data(), count * (1 + width * 3), nullptr, nullptr,
                                  nullptr);
    }
    g_output_stream_close(deflating, nullptr, nullptr);
    const std::string idat(
        static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory))),
        g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
    g_object_unref(deflating);
    g_object_unref(memory);
    g_object_unref(compressor);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", idat);
    appendChunk(png, "IEND", "");
    return png;
}

TEST(HeaderImageDecodeTest, ImagesDecodeAtTheDrawnSizeAndATallDeclaredImageIsRefused) {
    struct Row {
        const char* name;
        int width;
        int height;
        // The decoded size; 0 x 0: refused.
        int decodedWidth;
        int decodedHeight;
    };
    const Row rows[] = {
        {"wide image covers the square", 1200, 600, 960, 480},
        {"small image stays as it is", 40, 30, 40, 30},
        {"tall image past the pixel cap", 64, 300'000, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string png = blackPng(row.width, row.height);
        Glib::RefPtr<Gdk::Pixbuf> decoded = dashDecodeImage(png, 480);
        if (row.decodedWidth == 0) {
            EXPECT_FALSE(decoded) << decoded->get_width() << " x " << decoded->get_height();
            continue;
        }
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->get_width(), row.decodedWidth);
        EXPECT_EQ(decoded->get_height(), row.decodedHeight);
    }
    // Not an image at all.
    EXPECT_FALSE(dashDecodeImage("not an image", 480));
}

}  // namespace
}  // namespace vostrel::pages
