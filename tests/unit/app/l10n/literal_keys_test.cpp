// Every text the client looks up by a key written in its source (`byKey("...")`, and the settings
// pages' `text("...")`) names a text message of the catalogue: a mistyped key would otherwise show
// itself raw on the screen, and a key of a message that takes an argument would throw.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/intl/messages_all.h"

namespace vostrel::intl {
namespace {

// The settings pages' lookup `text(key)` is declared here; a file using it includes it.
constexpr std::string_view kSettingsInclude = "#include \"app/pages/tools/gtk/settings_rows.h\"";

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::size_t skipSpaces(std::string_view source, std::size_t at) {
    while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at])) != 0) {
        ++at;
    }
    return at;
}

// The literal keys of the calls `name("...")` in `source`.
void collectCalls(std::string_view source, std::string_view name, std::vector<std::string>& keys) {
    const std::string opening = std::string(name) + "(";
    for (std::size_t at = source.find(opening); at != std::string_view::npos;
         at = source.find(opening, at + 1)) {
        if (at > 0 && identifierChar(source[at - 1])) {
            continue;
        }
        const std::size_t quote = skipSpaces(source, at + opening.size());
        if (quote >= source.size() || source[quote] != '"') {
            continue;
        }
        const std::size_t close = source.find('"', quote + 1);
        if (close == std::string_view::npos) {
            continue;
        }
        const std::size_t after = skipSpaces(source, close + 1);
        if (after < source.size() && source[after] == ')') {
            keys.emplace_back(source.substr(quote + 1, close - quote - 1));
        }
    }
}

// The keys `source` looks up by a literal. `text("...")` counts only in a file that has the
// settings pages' lookup (elsewhere a `text` is something else, a JSON field for one).
std::vector<std::string> literalKeyLookups(std::string_view source, bool settingsLookup) {
    std::vector<std::string> keys;
    collectCalls(source, "byKey", keys);
    if (settingsLookup) {
        collectCalls(source, "text", keys);
    }
    return keys;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// A key's problem, or nothing when it names a text message.
std::string checkKey(std::string_view key) {
    const std::optional<MessageKey> found = messageKeyFromName(key);
    if (!found) {
        return "not in the catalogue";
    }
    if (messages_en::instance()[*found].kind != MessageKind::text) {
        return "a message that takes an argument";
    }
    return {};
}

TEST(LiteralKeys, TheScanFindsBothLookupsAndJudgesTheirKeys) {
    const std::string source = R"(
        label(texts().byKey("stackMode"));
        label(texts().byKey( "stakMode" ));
        row.set_tooltip_text(text("reset"));
        const Json* type = text("type");
    )";
    EXPECT_EQ(literalKeyLookups(source, false),
              (std::vector<std::string>{"stackMode", "stakMode"}));
    EXPECT_EQ(literalKeyLookups(source, true),
              (std::vector<std::string>{"stackMode", "stakMode", "reset", "type"}));
    EXPECT_EQ(checkKey("stackMode"), "");
    EXPECT_EQ(checkKey("stakMode"), "not in the catalogue");
    const auto argument =
        std::find_if(kMessageKeyNames.begin(), kMessageKeyNames.end(), [](std::string_view name) {
            const MessageKey key = *messageKeyFromName(name);
            return messages_en::instance()[key].kind == MessageKind::argument;
        });
    ASSERT_NE(argument, kMessageKeyNames.end());
    EXPECT_EQ(checkKey(*argument), "a message that takes an argument");
}

TEST(LiteralKeys, EveryKeyLookedUpByALiteralInTheClientIsATextOfTheCatalogue) {
    const char* root = std::getenv("VOSTREL_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path app = std::filesystem::path(root) / "app";
    ASSERT_TRUE(std::filesystem::is_directory(app)) << app;
    std::size_t lookups = 0;
    std::size_t settingsLookups = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
            continue;
        }
        const std::string source = readFile(entry.path());
        const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
        const bool settingsLookup = source.find(kSettingsInclude) != std::string::npos;
        for (const std::string& key : literalKeyLookups(source, settingsLookup)) {
            ++lookups;
            settingsLookups += settingsLookup ? 1 : 0;
            const std::string problem = checkKey(key);
            EXPECT_EQ(problem, "") << relative << ": \"" << key << "\"";
        }
    }
    // The scan reached the sources: both kinds of lookup are in use.
    EXPECT_GT(settingsLookups, 0u);
    EXPECT_GT(lookups, settingsLookups);
}

}  // namespace
}  // namespace vostrel::intl
