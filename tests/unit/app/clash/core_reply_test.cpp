// Decoding one line of the core: replies with and without data, and the lines that are refused.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/clash/core_reply.h"
#include "app/models/core_protocol.h"
#include "platform/common/nesting_limit.h"

namespace vostrel {
namespace {

TEST(CoreReplyTest, ReplyKeepsItsDataIdAndCode) {
    const ActionResult reply = parseCoreReplyLine(
        "  {\"method\":\"getProxies\",\"data\":{\"Proxy\":{\"all\":[\"a\",\"b\"]}},"
        "\"id\":\"getProxies#7\",\"code\":-1}\r\n");
    EXPECT_EQ(reply.method, ActionMethod::getProxies);
    ASSERT_TRUE(reply.id);
    EXPECT_EQ(*reply.id, "getProxies#7");
    EXPECT_EQ(reply.code, ResultType::error);
    EXPECT_EQ(reply.data.json(), Json::parse(R"({"Proxy":{"all":["a","b"]}})"));
}

TEST(CoreReplyTest, ReplyWithoutDataHasTheDefault) {
    const ActionResult reply = parseCoreReplyLine(R"({"method":"stopListener","id":"x"})");
    EXPECT_EQ(reply.data, ActionResult{}.data);
    EXPECT_EQ(reply.code, ResultType::success);
}

TEST(CoreReplyTest, LinesThatAreNoReplyAreRefused) {
    const struct {
        const char* name;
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

}  // namespace
}  // namespace vostrel
