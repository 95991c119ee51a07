// Decoding one line of the core: replies with and without data, the lines that are refused, and
// the data a call already holds, which is not parsed again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/clash/core_reply.h"
#include "app/models/core_protocol.h"
#include "platform/common/nesting_limit.h"

namespace vostrel {
namespace {

// Checks parseCoreReplyLine in both its forms. Given a line alone it returns an ActionResult or
// throws; given the line and the KnownPayloads it returns a DigestedReply, which adds the digest
// of the data and whether the caller holds that data already. The digest tests use the plain form
// as their reference: a reply whose data is not recognised must equal the plain result, and a line
// the plain form refuses must be refused with digests too. kHeldData and getProxiesLine build the
// lines for those tests.
TEST(CoreReplyTest, ReplyKeepsItsDataIdAndCode) {
    const ActionResult reply = parseCoreReplyLine(
        "  {\"method\":\"getProxies\",\"data\":{\"Proxy\":{\"all\":[\"a\",\"b\"]}},"
        "\"id\":\"getProxies#7\",\"code\":-1}\r\n");
    EXPECT_EQ(reply.method, ActionMethod::getProxies);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(reply.id);
    EXPECT_EQ(*reply.id, "getProxies#7");
    EXPECT_EQ(reply.code, ResultType::error);
    EXPECT_EQ(reply.data.json(), Json::parse(R"({"Proxy":{"all":["a","b"]}})"));
}

TEST(CoreReplyTest, ReplyWithoutDataHasTheDefault) {
    const ActionResult reply = parseCoreReplyLine(R"({"method":"stopListener","id":"x"})");
    // A missing member must leave the value a default-constructed ActionResult has, so this
    // follows the default if it is ever changed.
    EXPECT_EQ(reply.data, ActionResult{}.data);
    EXPECT_EQ(reply.code, ResultType::success);
}

TEST(CoreReplyTest, LinesThatAreNoReplyAreRefused) {
    const struct {
        const char* name;
        // A std::string and not a const char*, because the NUL row holds a zero byte inside its
        // text. It is built with its length, 34 bytes counting the NUL; without the length the
        // text would end at the "a" and test a merely truncated line.
        std::string line;
    } rows[] = {
        {"not JSON", "{\"method\":"},
        {"an array", R"([{"method":"getProxies"}])"},
        {"a text", R"("getProxies")"},
        {"no method", R"({"data":1,"id":"x"})"},
        {"an unknown method", R"({"method":"noSuchAction","id":"x"})"},
        {"nested beyond the limit", R"({"method":"getProxies","data":)" +
                                        std::string(kMaxNestingDepth + 1, '[') +
                                        std::string(kMaxNestingDepth + 1, ']') + "}"},
        {"a NUL byte", std::string("{\"method\":\"getProxies\",\"id\":\"a\0b\"}", 34)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_ANY_THROW(parseCoreReplyLine(row.line));
    }
}

// The digest covers these exact bytes, so even one added blank makes it other data. The table
// below has a row for that.
const std::string kHeldData = R"({"GLOBAL":{"type":"Selector","all":["a"]},"a":{"type":"Direct"}})";

// Splices the data in untouched, so digestOf(data) describes the very bytes found in the line. The
// code is passed as text and lands in the JSON as a number.
std::string getProxiesLine(const std::string& data, const std::string& code = "0") {
    return R"({"method":"getProxies","id":"getProxies#1","data":)" + data + R"(,"code":)" + code +
           "}";
}

// A repeated answer is recognised by the raw bytes of its data, whatever the members around it;
// any other difference is parsed as before.
TEST(CoreReplyTest, DataACallHoldsAlreadyIsNotParsedAgain) {
    const PayloadDigest held = digestOf(kHeldData);
    const std::string otherData =
        R"({"GLOBAL":{"type":"Selector","all":["b"]},"b":{"type":"Direct"}})";
    const struct {
        const char* name;
        std::string line;
        // Maps the id of a call to the digest of the data it holds; nullopt stands for a call that
        // is known but holds nothing yet.
        KnownPayloads known;
        bool unchanged;
        // The digest the reply carries, if any.
        std::optional<std::string> digestedData;
    } rows[] = {
        {"the held data", getProxiesLine(kHeldData), {{"getProxies#1", held}}, true, kHeldData},
        {"the held data, the members in another order with blanks",
         "  { \"data\" : " + kHeldData +
             " ,\"code\":0, \"id\" : \"getProxies\\u00231\", \"method\":\"getProxies\" }\r\n",
         {{"getProxies#1", held}},
         true,
         kHeldData},
        {"other data", getProxiesLine(otherData), {{"getProxies#1", held}}, false, otherData},
        {"the held data with other blanks",
         getProxiesLine(R"({"GLOBAL": {"type":"Selector","all":["a"]},"a":{"type":"Direct"}})"),
         {{"getProxies#1", held}},
         false,
         R"({"GLOBAL": {"type":"Selector","all":["a"]},"a":{"type":"Direct"}})"},
        {"nothing held yet",
         getProxiesLine(kHeldData),
         {{"getProxies#1", std::nullopt}},
         false,
         kHeldData},
        {"an error carrying the held data",
         getProxiesLine(kHeldData, "-1"),
         {{"getProxies#1", held}},
         false,
         kHeldData},
        {"the reply of another call",
         getProxiesLine(kHeldData),
         {{"getProxies#2", held}},
         false,
         std::nullopt},
        {"no call holds data", getProxiesLine(kHeldData), {}, false, std::nullopt},
    };
    const ActionResult full = parseCoreReplyLine(getProxiesLine(kHeldData));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const DigestedReply read = parseCoreReplyLine(row.line, row.known);
        EXPECT_EQ(read.dataUnchanged, row.unchanged);
        // A digest is expected whenever the id is among the known calls, even for an error or for
        // changed data. An id that is not listed gives nullopt.
        EXPECT_EQ(read.dataDigest,
                  row.digestedData ? std::optional(digestOf(*row.digestedData)) : std::nullopt);
        EXPECT_EQ(read.reply.method, ActionMethod::getProxies);
        EXPECT_EQ(read.reply.id, full.id);
        if (row.unchanged) {
            // On a match the data stays null, so a caller has to look at dataUnchanged before it
            // reads the data.
            EXPECT_TRUE(read.reply.data.isNull()) << "the held data was not parsed";
            EXPECT_EQ(read.reply.code, ResultType::success);
        } else {
            EXPECT_EQ(read.reply, parseCoreReplyLine(row.line));
        }
    }
}

// Lines carrying the held data byte for byte are still refused as the plain parse refuses them.
TEST(CoreReplyTest, ABrokenLineAroundHeldDataIsRefused) {
    const KnownPayloads known{{"getProxies#1", digestOf(kHeldData)}};
    // Ends right after the data and leaves the object open; each row that uses it adds its own
    // faulty tail.
    const std::string head = R"({"method":"getProxies","id":"getProxies#1","data":)" + kHeldData;
    const struct {
        const char* name;
        std::string line;
    } rows[] = {
        {"unterminated", head + R"(,"code":0)"},
        {"a member without comma", head + R"( "code":0})"},
        {"something after the object", head + R"(,"code":0}})"},
        {"a bad literal", head + R"(,"code":0x})"},
        {"a bad method",
         R"({"method":"noSuchAction","id":"getProxies#1","data":)" + kHeldData + "}"},
        {"no method", R"({"id":"getProxies#1","data":)" + kHeldData + "}"},
        {"a control character in a name",
         "{\"method\":\"getProxies\",\"id\":\"getProxies#1\",\"da\x01\":1,"
         "\"data\":" +
             kHeldData + "}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_ANY_THROW(parseCoreReplyLine(row.line));
        // The digest matches in these rows, so this fails if recognising the data ever cuts short
        // the check of the rest of the line.
        EXPECT_ANY_THROW(parseCoreReplyLine(row.line, known));
    }
}

}  // namespace
}  // namespace vostrel
