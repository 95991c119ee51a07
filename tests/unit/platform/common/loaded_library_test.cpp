// A library opened on first use: its functions are found by name, and a missing library or
// function leaves a reason instead of a crash.

#include "platform/common/loaded_library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vostrel {
namespace {

using Strlen = std::size_t (*)(const char*);

TEST(LoadedLibraryTest, FindsFunctionsAndSaysWhyNot) {
    LoadedLibrary libc("libc.so.6");
    const auto length = libc.function<Strlen>("strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_TRUE(libc.ok());
    EXPECT_EQ(libc.function<Strlen>("no_such_function_here"), nullptr);
    EXPECT_FALSE(libc.ok());
    EXPECT_EQ(libc.error(), "libc.so.6 has no no_such_function_here");
    // The first missing function stays the reason; the found ones keep working.
    EXPECT_EQ(libc.function<Strlen>("another_missing_one"), nullptr);
    EXPECT_EQ(libc.error(), "libc.so.6 has no no_such_function_here");
    EXPECT_EQ(libc.function<Strlen>("strlen")("ab"), 2u);

    LoadedLibrary missing("libvostrel-not-installed.so.9");
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("libvostrel-not-installed.so.9"), std::string::npos);
    EXPECT_EQ(missing.function<Strlen>("strlen"), nullptr);
}

}  // namespace
}  // namespace vostrel
