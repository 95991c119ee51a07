/*
 * Checks the conversion of YAML text into JSON values and the errors that stop it. The first tests
 * cover how scalars, mappings, merge keys and empty documents are read. The later ones feed
 * malformed, very deep or hugely expanding input and expect a YamlError whose message, and in
 * places whose line, tells what went wrong. The expansion bound is also checked on YamlDocument,
 * which has to refuse such text in its constructor.
 */
#include "core-standin/yaml_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

namespace vostrel::standin {
namespace {

// One row of the scalar table: a small document whose key "v" holds the scalar under test, and the
// JSON value it must become.
struct ScalarCase {
    const char* name;
    const char* yaml;
    Json expected;
};

TEST(YamlReader, PlainScalarsResolveByTheCoreSchema) {
    // Quoting or a tag overrules what the plain text would resolve to: '7890' stays text, while
    // !!int turns "12" into a number. Numbers follow their prefix, so 0o17 is 1*8+7 = 15 and 010
    // is plain decimal 10. In folded text a single line break becomes a blank and an empty line
    // becomes a newline.
    const ScalarCase cases[] = {
        {"null word", "v: null", Json(nullptr)},
        {"tilde", "v: ~", Json(nullptr)},
        {"empty", "v:", Json(nullptr)},
        {"true", "v: True", Json(true)},
        {"false", "v: FALSE", Json(false)},
        {"yes stays text in 1.2", "v: yes", Json("yes")},
        {"on stays text in 1.2", "v: on", Json("on")},
        {"decimal", "v: -42", Json(-42)},
        {"plus sign", "v: +7", Json(7)},
        {"octal", "v: 0o17", Json(15)},
        {"hex", "v: 0x1F", Json(31)},
        {"leading zero is decimal", "v: 010", Json(10)},
        {"float", "v: 1.5e3", Json(1500.0)},
        {"float without integer part", "v: .5", Json(0.5)},
        {"port-like text", "v: 1.2.3", Json("1.2.3")},
        {"single quoted number", "v: '7890'", Json("7890")},
        {"double quoted true", "v: \"true\"", Json("true")},
        {"str tag", "v: !!str 12", Json("12")},
        {"non-specific tag", "v: ! 12", Json("12")},
        {"int tag on quoted", "v: !!int \"12\"", Json(12)},
        {"emoji text", "v: 🇯🇵 Tokyo", Json("🇯🇵 Tokyo")},
        {"plain text before a comment", "v: a b\t # c", Json("a b")},
        {"plain text folded over lines", "v: a\n  b\n\n  c", Json("a b\nc")},
        {"plain text before CR LF", "v: a b\r\nw: 1", Json("a b")},
        {"double quoted with escapes", "v: \"a\\tb \\\"c\\\" \\u00e9\"", Json("a\tb \"c\" é")},
        {"double quoted over lines", "v: \"a\n  b\"", Json("a b")},
        {"double quoted keeps blanks", "v: \"  a  \"", Json("  a  ")},
        {"single quoted with a quote", "v: 'it''s'", Json("it's")},
        {"single quoted keeps a backslash", "v: 'a\\n'", Json("a\\n")},
        {"literal block", "v: |\n  a\n  b\n", Json("a\nb\n")},
        {"folded block", "v: >\n  a\n  b\n", Json("a b\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = parseYaml(c.yaml);
        // Indexing a value that is no object by key would throw, so a wrong document type ends the
        // test here.
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc["v"], c.expected) << doc.dump();
    }
}

TEST(YamlReader, SpecialFloatsAreRead) {
    // NaN equals nothing, itself included, so it could not be a row compared with an expected
    // value in the table above.
    Json doc = parseYaml("a: .inf\nb: -.Inf\nc: .NaN\n");
    EXPECT_TRUE(std::isinf(doc["a"].get<double>()));
    EXPECT_LT(doc["b"].get<double>(), 0);
    EXPECT_TRUE(std::isnan(doc["c"].get<double>()));
}

TEST(YamlReader, KeepsMappingOrderAndResolvesMergeKeys) {
    // The keys z, a, m are out of alphabetical order on purpose: a JSON type that sorts its keys
    // would give a, m, z. In m, x comes from the anchor, and the mapping's own y: 3 beats the
    // anchor's 2.
    Json doc = parseYaml("z: 1\na: &anchor {x: 1, y: 2}\nm:\n  <<: *anchor\n  y: 3\n");
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(doc["m"]["x"], 1);
    EXPECT_EQ(doc["m"]["y"], 3);
}

TEST(YamlReader, LargeMappingsKeepEveryKey) {
    std::string yaml;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        yaml.append("k").append(n).append(": ").append(n).append("\n");
    }
    Json doc = parseYaml(yaml);
    ASSERT_EQ(doc.size(), 200u);
    EXPECT_EQ(doc["k199"], 199);
}

TEST(YamlReader, EmptyDocumentIsNull) {
    EXPECT_TRUE(parseYaml("").is_null());
    EXPECT_TRUE(parseYaml("# only a comment\n").is_null());
}

// One malformed document with a piece of text its error message must contain. Lines count from 1,
// and a line of 0 means the position is not checked.
struct BadCase {
    const char* name;
    const char* yaml;
    const char* fragment;
    int line;
};

TEST(YamlReader, MalformedInputIsAYamlErrorWithItsPosition) {
    const BadCase cases[] = {
        {"unclosed flow sequence", "a: [1, 2\nb: 3\n", "flow sequence", 3},
        {"duplicate key", "a: 1\na: 2\n", "duplicate key", 2},
        {"undefined alias", "a: *nowhere\n", "alias", 1},
        {"tab indentation", "a:\n\t- 1\n", "", 0},
        {"int tag on a word", "a: !!int seven\n", "not a valid integer", 0},
        {"keys colliding as text", "1: a\n\"1\": b\n", "duplicate key", 0},
        {"sequence as key", "? [a]\n: b\n", "not a scalar", 0},
        // A directive holding a byte that is not UTF-8 made the YAML reader loop forever.
        {"directive not UTF-8", "a: 1\n%YAML\xBA\n", "invalid UTF-8", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)parseYaml(c.yaml);
            // Reached only if nothing was thrown. An exception of another type is not caught below
            // and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const YamlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
            // rfind with position 0 can only match at the very start, so this tests for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("YAML error", 0), 0u) << e.what();
            if (c.line > 0) {
                EXPECT_EQ(e.line(), c.line) << e.what();
            }
        }
    }
}

TEST(YamlReader, MergeKeysTakeMappingsInOrderAndKeysWrittenInTheMappingWin) {
    // In m, y is in both merged mappings and comes from a, the earlier one; z exists only in b; x
    // is written in m itself and beats a's x.
    Json doc = parseYaml(
        "a: &a {x: a, y: a}\n"
        "b: &b {y: b, z: b}\n"
        "m:\n  <<: [*a, *b]\n  x: m\n"
        "n:\n  <<: {w: inline}\n");
    // Merged pairs stand where the merge key stands.
    EXPECT_EQ(doc["m"], Json::parse(R"({"y":"a","z":"b","x":"m"})")) << doc["m"].dump();
    EXPECT_EQ(doc["n"]["w"], "inline");
    try {
        (void)parseYaml("a: 1\nm:\n  <<: 5\n");
        ADD_FAILURE() << "a merge of a scalar was read";
    } catch (const YamlError& e) {
        EXPECT_NE(std::string(e.what()).find("merge key"), std::string::npos) << e.what();
        EXPECT_EQ(e.line(), 3) << e.what();
    }
}

// Nesting that JSON values would be built and destroyed through recursively: a line of "- "
// nests a level every two bytes, and aliases stack the depth of what they name onto their own.
TEST(YamlReader, NestingDeeperThanTheBoundIsRefusedAliasesIncluded) {
    // Builds "- " once per level with a leaf at the end, so a depth of 2 gives "- - x". The flow
    // helper below does the same with brackets: "[[1]]".
    auto sequences = [](int depth, const std::string& leaf) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += "- ";
        }
        return text + leaf + "\n";
    };
    auto flow = [](int depth, const std::string& leaf) {
        return std::string(static_cast<std::size_t>(depth), '[') + leaf +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    struct Row {
        const char* name;
        std::string yaml;
        bool refused;
    };
    // The bound is tested on both sides, 512 levels read and 513 refused. An alias adds the depth
    // of its target to its own place: 300 on 300 makes about 600 levels although neither part
    // passes the bound alone, while 200 on 200 stays near 400.
    const Row rows[] = {
        {"block sequences 100,000 deep", sequences(100'000, "x"), true},
        {"block sequences 512 deep", sequences(512, "x"), false},
        {"block sequences 513 deep", sequences(513, "x"), true},
        {"aliases stacking 300 on 300", "a: &a " + flow(300, "1") + "\nb: " + flow(300, "*a"),
         true},
        {"aliases stacking 200 on 200", "a: &a " + flow(200, "1") + "\nb: " + flow(200, "*a"),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // The value is also destroyed inside the try block, so an accepted depth must survive
            // being built and being torn down.
            Json doc = parseYaml(row.yaml);
            EXPECT_FALSE(row.refused) << "read";
        } catch (const YamlError& e) {
            EXPECT_TRUE(row.refused) << e.what();
            if (row.refused) {
                EXPECT_NE(std::string(e.what()).find("nests deeper than 512 levels"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

// Seven levels of nine aliases each: about 370 bytes that stand for millions of nodes.
std::string aliasBomb(int levels) {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    // Each round writes a line such as "a1: &a1 [*a0, *a0, ...]" with nine aliases of the line
    // before. The leaves therefore multiply by nine per level: 9^3 = 729 for two levels, 9^8 =
    // 43,046,721 for seven.
    for (int i = 1; i <= levels; ++i) {
        const std::string alias = "*a" + std::to_string(i - 1);
        const std::string n = std::to_string(i);
        text.append("a").append(n).append(": &a").append(n).append(" [");
        for (int j = 0; j < 9; ++j) {
            text.append(j > 0 ? ", " : "").append(alias);
        }
        text += "]\n";
    }
    return text;
}

// Both ways in, parseYaml and the YamlDocument constructor, must refuse the text. The unary plus
// turns each lambda into a plain function pointer, which gives the two list elements one common
// type.
TEST(YamlReader, AliasesThatExpandFarBeyondTheDocumentAreRefusedBeforeTheyAre) {
    // Such a document cost gigabytes and minutes when its aliases were copied out.
    for (auto read : {+[](const std::string& t) { (void)parseYaml(t); },
                      +[](const std::string& t) { YamlDocument document(t); }}) {
        try {
            read(aliasBomb(7));
            ADD_FAILURE() << "the alias bomb was read";
        } catch (const YamlError& e) {
            EXPECT_NE(std::string(e.what()).find("aliases expand the document beyond"),
                      std::string::npos)
                << e.what();
        }
    }
    // Aliases a document uses for sharing stay readable.
    Json shared = parseYaml(aliasBomb(2));
    // Two levels expand to 729 leaves and are still accepted. The last leaf is looked up to show
    // that the aliases were resolved all the way down.
    EXPECT_EQ(shared["a2"].size(), 9u);
    EXPECT_EQ(shared["a2"][8][8][8], "x");
}

TEST(YamlReader, AnExpansionPastWhatA32BitCountHoldsIsStillRefused) {
    // 38,655 aliases of a 111,111-node sequence stand for 4,294,995,705 nodes: 28,409 more than
    // 2^32, so a count that wrapped around would fall far below the bound and let them through.
    std::string text = "a: &a [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n";
    // Each line holds ten aliases of the one before, so a sequence counts ten times its
    // predecessor plus itself: a is 11 nodes, b 111, c 1,111, d 11,111 and e 111,111.
    for (char name = 'b'; name <= 'e'; ++name) {
        text += fmt::format("{0}: &{0} [", name);
        for (int i = 0; i < 10; ++i) {
            // Subtracting from a char gives an int, which fmt would print as a number; the cast
            // back makes it print the letter.
            text += fmt::format("{}*{}", i > 0 ? ", " : "", static_cast<char>(name - 1));
        }
        text += "]\n";
    }
    text += "all: [";
    for (int i = 0; i < 38'655; ++i) {
        text += i > 0 ? ",*e" : "*e";
    }
    text += "]\n";
    try {
        YamlDocument document(text);
        ADD_FAILURE() << "the expansion was read";
    } catch (const YamlError& e) {
        EXPECT_NE(std::string(e.what()).find("aliases expand the document beyond"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace vostrel::standin
