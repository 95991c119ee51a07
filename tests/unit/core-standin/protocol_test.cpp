/*
 * Covers the line protocol between client and core: JSON requests coming in, replies, events and
 * the hello line going out. readRequestLine yields a Request or, for an unusable line, an error
 * Reply ready to send. readFlatRequest is a shortcut for flat objects that returns nothing for
 * other lines and leaves them to the full reader. encodeReply and encodeEvent build the outgoing
 * text, splitForWrite adds the line end and cuts the result into pieces, and parseJsonText limits
 * nesting.
 */
#include "core-standin/protocol.h"

#include <gtest/gtest.h>

#include <optional>

namespace vostrel::standin {
namespace {

TEST(Protocol, ReadsARequestLine) {
    auto parsed = readRequestLine(R"({"method":"getProxies","data":null,"id":"getProxies#1"})");
    ASSERT_TRUE(std::holds_alternative<Request>(parsed));
    const auto& request = std::get<Request>(parsed);
    EXPECT_EQ(request.method, "getProxies");
    EXPECT_EQ(request.id, "getProxies#1");
    EXPECT_TRUE(request.data.is_null());
}

// method and id are what the reply must echo. A method of the wrong type comes back as it was sent
// (7 gives 7), but an id of the wrong type comes back as null, as does anything from a line that
// could not be parsed.
struct BadLine {
    const char* name;
    std::string line;
    Json method;
    Json id;
    const char* message;
};

TEST(Protocol, MalformedRequestLinesGetAnErrorReplyEchoingWhatWasReadable) {
    // The rows with NULs pass an explicit length so that the bytes after the object stay in the
    // line: the object is 32 bytes, one NUL makes 33, and another NUL plus "junk" makes 38.
    const BadLine cases[] = {
        {"not JSON", "getProxies please", nullptr, nullptr, "request line is not JSON"},
        {"not an object", "[1,2]", nullptr, nullptr, "request line is not a JSON object"},
        {"no method", R"({"id":"x"})", nullptr, "x", "request has no \"method\" text"},
        {"method not text", R"({"method":7,"id":"x"})", 7, "x", "request has no \"method\" text"},
        {"no id", R"({"method":"getProxies"})", "getProxies", nullptr,
         "request has no \"id\" text"},
        {"id not text", R"({"method":"getProxies","id":3})", "getProxies", nullptr,
         "request has no \"id\" text"},
        {"nested too deep", "{\"method\":" + std::string(100'000, '[') + "]}", nullptr, nullptr,
         "request line nests deeper than 512 levels"},
        {"invalid UTF-8", "{\"method\":\"getProxies\",\"id\":\"\xff\"}", nullptr, nullptr,
         "request line is not JSON"},
        // A NUL after the object was taken for the end of the line and the request answered.
        {"NUL after the object", std::string("{\"method\":\"getProxies\",\"id\":\"x\"}\0", 33),
         nullptr, nullptr, "request line is not JSON"},
        {"NUL and bytes after the object",
         std::string("{\"method\":\"getProxies\",\"id\":\"x\"}\0\0junk", 38), nullptr, nullptr,
         "request line is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = readRequestLine(c.line);
        // This has to be an ASSERT, since std::get throws when the variant holds the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<Reply>(parsed));
        const auto& reply = std::get<Reply>(parsed);
        EXPECT_EQ(reply.code, -1);
        EXPECT_EQ(reply.method, c.method);
        EXPECT_EQ(reply.id, c.id);
        EXPECT_EQ(reply.data, c.message);
    }
}

// Request lines of the client's shape skip the JSON tree; each must read exactly as the full
// reader reads it, and every other line must be left to the full reader.
TEST(Protocol, FlatRequestLinesReadAsTheFullReaderReadsThemAndOthersAreLeftToIt) {
    std::string everyControl;
    // The loop starts at NUL and adds characters one by one, so the NUL becomes part of the text
    // instead of ending it.
    for (int c = 0; c < 0x20; ++c) {
        everyControl.push_back(static_cast<char>(c));
    }
    // JSON requires escapes for the quote and the backslash, while DEL and the slash may stand as
    // they are. The characters after them take two, three and four bytes in UTF-8.
    everyControl += "\x7f\"\\/ é 中 😀 🇯🇵";
    // flat tells whether the shortcut must take the line. False does not mean invalid: a request
    // whose data is an object is merely left to the full reader.
    struct Row {
        const char* name;
        std::string line;
        bool flat;
    };
    // The malformed UTF-8 rows each break a different rule: c0 af is a two-byte form of "/", ed a0
    // 80 encodes the surrogate U+D800, f4 90 80 80 is U+110000, and e4 b8 lacks its third byte.
    // The row with every control character is read again by its index, 4, after the loop, so
    // inserting a row before it means changing that index.
    const Row rows[] = {
        {"plain", R"({"method":"getProxies","data":null,"id":"getProxies#1"})", true},
        {"short escapes", R"({"method":"m","id":"i","data":"\"\\\/\b\f\n\r\t"})", true},
        {"unicode escapes and a surrogate pair",
         R"({"method":"m","id":"i","data":"\u00e9\u4E2D\ud83d\ude00\u0000"})", true},
        {"raw UTF-8", "{\"method\":\"m\",\"id\":\"i\",\"data\":\"é中😀🇯🇵\"}", true},
        {"every control character as the client writes it",
         Json{{"method", "validateConfig"}, {"data", everyControl}, {"id", "v#1"}}.dump(), true},
        {"blanks between tokens", " {\t\"method\" : \"m\" ,\r\n \"id\":\"i\" } ", true},
        {"other members and order", R"({"id":"i","extra":"x","more":null,"method":"m"})", true},
        {"data absent", R"({"method":"m","id":"i"})", true},
        {"data an object", R"({"method":"m","id":"i","data":{"a":1}})", false},
        {"method a number", R"({"method":7,"id":"i"})", false},
        {"method null", R"({"method":null,"id":"i"})", false},
        {"id repeated", R"({"method":"m","id":"i","id":"j"})", false},
        {"data repeated", R"({"method":"m","id":"i","data":"a","data":null})", false},
        {"lone high surrogate", R"({"method":"m","id":"i","data":"\ud800"})", false},
        {"lone low surrogate", R"({"method":"m","id":"i","data":"\udc00x"})", false},
        {"unknown escape", R"({"method":"m","id":"i","data":"\x"})", false},
        {"short unicode escape", R"({"method":"m","id":"i","data":"\u12"})", false},
        {"overlong UTF-8", "{\"method\":\"m\",\"id\":\"i\",\"data\":\"\xc0\xaf\"}", false},
        {"UTF-8 surrogate", "{\"method\":\"m\",\"id\":\"i\",\"data\":\"\xed\xa0\x80\"}", false},
        {"past U+10FFFF", "{\"method\":\"m\",\"id\":\"i\",\"data\":\"\xf4\x90\x80\x80\"}", false},
        {"cut UTF-8", "{\"method\":\"m\",\"id\":\"i\",\"data\":\"\xe4\xb8\"}", false},
        {"raw control character", "{\"method\":\"m\",\"id\":\"i\",\"data\":\"a\x01\"}", false},
        {"text after the object", R"({"method":"m","id":"i"} x)", false},
        {"unfinished", R"({"method":"m","id":"i")", false},
        {"trailing comma", R"({"method":"m","id":"i",})", false},
        {"not an object", R"(["m","i"])", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Working on a copy keeps row.line as the reference, both for the full parse and for the
        // check that a declined line was not altered.
        std::string line = row.line;
        std::optional<Request> flat = readFlatRequest(line);
        ASSERT_EQ(flat.has_value(), row.flat);
        if (!flat) {
            // Had the shortcut changed the line before giving up, for instance by undoing an
            // escape, the full reader would parse something the client never sent.
            EXPECT_EQ(line, row.line) << "the full reader gets the line as it came";
            continue;
        }
        Json full = Json::parse(row.line);
        EXPECT_EQ(flat->method, full["method"]);
        EXPECT_EQ(flat->id, full["id"]);
        // A missing data member must read as null, the same as one sent as null.
        EXPECT_EQ(flat->data, full.value("data", Json(nullptr)));
    }
    std::string controlLine = rows[4].line;
    auto control = readFlatRequest(controlLine);
    ASSERT_TRUE(control);
    // The loop only shows that both readers agree; this compares the decoded text with the
    // original, including its leading NUL.
    EXPECT_EQ(control->data, everyControl);
}

TEST(Protocol, ReplyAndEventLinesHaveTheClientsShape) {
    Request request{"getMemory", "getMemory#5", nullptr};
    Json reply = Json::parse(encodeReply(Reply::success(request, "1024")));
    // Parsing and dumping keeps the member order, so the order method, data, id, code is checked
    // as well as the values. Code 0 marks success, against -1 in the error replies above.
    EXPECT_EQ(reply.dump(), R"({"method":"getMemory","data":"1024","id":"getMemory#5","code":0})");

    Reply raw = Reply::success(request, nullptr);
    // rawData is JSON text placed in the line as it stands, instead of data, so {"b":1} appears as
    // an object and not as a quoted text.
    raw.rawData = R"({"b":1})";
    EXPECT_EQ(encodeReply(raw),
              R"({"method":"getMemory","data":{"b":1},"id":"getMemory#5","code":0})");

    // An event uses the same outer shape with the fixed method "message"; its type and payload sit
    // one level down, inside data.
    Json event = Json::parse(encodeEvent("loaded", "extra"));
    EXPECT_EQ(event["method"], "message");
    EXPECT_EQ(event["data"]["type"], "loaded");
    EXPECT_EQ(event["data"]["data"], "extra");
    EXPECT_EQ(event["code"], 0);
}

TEST(Protocol, InvalidUtf8InReplyTextsIsReplacedNotThrown) {
    Request request{"getConfig", "g", nullptr};
    std::string line = encodeReply(Reply::error(request, "bad \xff byte"));
    // The byte ff cannot occur in UTF-8. It becomes EF BF BD, the replacement character U+FFFD,
    // and the text around it survives.
    EXPECT_NE(line.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(Protocol, HelloKinds) {
    HelloIdentity identity{"0123456789abcdef0123456789abcdef", 4242, 1234567};
    Json ok = Json::parse(helloLine(HelloKind::Ok, identity));
    EXPECT_EQ(
        ok.dump(),
        R"({"type":"pumvale-core-hello","protocol":1,"runToken":"0123456789abcdef0123456789abcdef","corePid":4242,"coreCreationTime100ns":1234567})");
    // The wrong token keeps the normal length of 32, so only comparing it with the expected token
    // reveals the difference.
    Json wrongToken = Json::parse(helloLine(HelloKind::WrongToken, identity));
    EXPECT_NE(wrongToken["runToken"], identity.runToken);
    EXPECT_EQ(wrongToken["runToken"].get<std::string>().size(), 32u);
    EXPECT_EQ(Json::parse(helloLine(HelloKind::WrongPid, identity))["corePid"], 4243);
    EXPECT_EQ(Json::parse(helloLine(HelloKind::Protocol2, identity))["protocol"], 2);
    // The last argument turns parse exceptions off, so text that is not JSON yields a discarded
    // value that can be tested.
    EXPECT_TRUE(
        Json::parse(helloLine(HelloKind::NotJson, identity), nullptr, false).is_discarded());
}

TEST(Protocol, SplitWritesCutInsideUtf8AndBetweenCrAndLf) {
    // The bytes C3 A9 are one character, é. The first flag of splitForWrite asks for a cut within
    // the line, the second for a CRLF ending with a cut between its two bytes.
    std::string line = "{\"n\":\"a\xC3\xA9\"}";
    auto utf8 = splitForWrite(line, true, false);
    ASSERT_EQ(utf8.size(), 2u);
    EXPECT_EQ(utf8[0].back(), '\xC3') << "the cut falls after the lead byte";
    EXPECT_EQ(utf8[0] + utf8[1], line + "\n");

    auto crlf = splitForWrite(line, false, true);
    ASSERT_EQ(crlf.size(), 2u);
    EXPECT_EQ(crlf[0].back(), '\r');
    EXPECT_EQ(crlf[1], "\n");

    auto both = splitForWrite(line, true, true);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0] + both[1] + both[2], line + "\r\n");

    // With no multibyte character to cut through, the line is split in the middle instead, so
    // "abcd" gives "ab" first.
    auto ascii = splitForWrite("abcd", true, false);
    ASSERT_EQ(ascii.size(), 2u);
    EXPECT_EQ(ascii[0], "ab");
    // An empty line has nothing to cut, so its line end comes as a single piece.
    EXPECT_EQ(splitForWrite("", true, false), std::vector<std::string>{"\n"});
}

TEST(Protocol, TimesAreIsoUtcWithMilliseconds) {
    // The count is in milliseconds since 1970: 1714566600 seconds give the date and time, and the
    // remaining 250 become the three digits after the point.
    auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714566600250));
    EXPECT_EQ(isoTimeUtc(time), "2024-05-01T12:30:00.250Z");
}

TEST(Protocol, JsonDeeperThanTheBoundIsRefusedBeforeAnythingIsBuilt) {
    // Builds balanced nested lists: a depth of 3 gives [[[]]].
    auto open = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Row {
        const char* name;
        std::string text;
        JsonText expected;
    };
    // The row of opening braces is also unfinished JSON, yet TooDeep is expected, so the depth
    // verdict comes before the syntax verdict. In the text rows the brackets follow or precede an
    // escaped quote; taking that quote for the end of the text would miscount the depth or break
    // the parse.
    const Row rows[] = {
        {"at the bound", open(kMaxJsonDepth), JsonText::Ok},
        {"one past it", open(kMaxJsonDepth + 1), JsonText::TooDeep},
        {"objects count too", std::string(kMaxJsonDepth + 1, '{'), JsonText::TooDeep},
        {"brackets inside texts do not count", "[\"" + std::string(2000, '[') + "\\\"\"]",
         JsonText::Ok},
        {"an escaped quote does not end a text", "[\"\\\"[[[\"]", JsonText::Ok},
        {"not JSON", "[1,", JsonText::NotJson},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json value;
        EXPECT_EQ(parseJsonText(row.text, value), row.expected);
    }
    // The description has no subject, so a caller can put one in front, as in "request line nests
    // deeper than 512 levels".
    EXPECT_EQ(describe(JsonText::TooDeep), "nests deeper than 512 levels");
}

}  // namespace
}  // namespace vostrel::standin
