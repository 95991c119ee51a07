// The phone hand-off's decisions: the nonce, the payload, the status document, the check of a
// posted body and the answers to posts.
#include "app/common/handoff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace vostrel {
namespace {

// Calls the hand-off functions directly with strings, with no server running. The nonce ties them
// together: it goes into the QR payload beside the address and port, and a posted body has to
// bring it back before its url is accepted. Whether a link was already taken is passed in as an
// argument, so the rows do not depend on each other.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

TEST(HandoffNonceTest, ThirtyTwoLowerHexDigitsFreshEachTime) {
    // A repeated nonce would leave fewer than 64 entries. With 32 hex digits, or 128 bits, random
    // draws practically never repeat.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string nonce = generateHandoffNonce();
        ASSERT_EQ(nonce.size(), 32U);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 64U);
}

// The order of the checks decides the status: the body must be a JSON object (400), then the nonce
// must match exactly (403), then url must be a non-empty text (400). A wrong nonce together with
// an empty url is therefore 403.
TEST(HandoffValidationTest, EachBodyGetsTheStatusOfTheFirstRuleItBreaks) {
    struct Row {
        const char* name;
        std::string body;
        int status;
        std::optional<std::string> url;
    };
    // The raw strings are cut around the nonce: the piece before it ends with the quote that opens
    // the value, and the piece after it begins with the closing one.
    const Row rows[] = {
        {"not JSON", "nonce=x", 400, std::nullopt},
        {"empty body", "", 400, std::nullopt},
        {"JSON array", "[1,2]", 400, std::nullopt},
        {"JSON text", R"("x")", 400, std::nullopt},
        {"nonce missing", R"({"url":"https://a.example/sub"})", 403, std::nullopt},
        {"nonce not a text", R"({"nonce":12,"url":"https://a.example/sub"})", 403, std::nullopt},
        {"nonce in upper case", R"({"nonce":"0123456789ABCDEF0123456789ABCDEF","url":"x"})", 403,
         std::nullopt},
        {"nonce one digit short", R"({"nonce":"0123456789abcdef0123456789abcde","url":"x"})", 403,
         std::nullopt},
        {"wrong nonce before a bad url", R"({"nonce":"nope","url":""})", 403, std::nullopt},
        {"url missing", R"({"nonce":")" + kNonce + R"("})", 400, std::nullopt},
        {"url not a text", R"({"nonce":")" + kNonce + R"(","url":["x"]})", 400, std::nullopt},
        {"url empty", R"({"nonce":")" + kNonce + R"(","url":""})", 400, std::nullopt},
        {"url kept as sent", R"({"nonce":")" + kNonce + R"(","url":"  not a url "})", 200,
         "  not a url "},
        {"accepted", R"({"url":"https://a.example/sub","nonce":")" + kNonce + R"("})", 200,
         "https://a.example/sub"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HandoffValidation checked = validateHandoffBody(row.body, kNonce);
        EXPECT_EQ(checked.status, row.status);
        EXPECT_EQ(checked.url, row.url);
    }
}

TEST(HandoffReplyTest, PostsGetTheirAnswerAndOnlyTheFirstLinkIsTaken) {
    const std::string good = R"({"nonce":")" + kNonce + R"(","url":"https://a.example/sub"})";
    std::string oversized = R"({"nonce":")" + kNonce + R"(","url":"https://a.example/)";
    // The padding alone is kHandoffMaxBody long, so the prefix and ending push the body over the
    // limit. It is still valid JSON with the right nonce, which leaves its length as the reason
    // for the 400.
    oversized += std::string(kHandoffMaxBody, 'a') + "\"}";
    struct Row {
        const char* name;
        bool completed;
        std::string body;
        HandoffReply reply;
    };
    // Completion outranks a good body: the same post gets 200 before a link is taken and 403
    // afterwards.
    const Row rows[] = {
        {"accepted", false, good, {200, "Link received by TV", "https://a.example/sub"}},
        {"after an accepted link", true, good, {403, "Handoff already completed", std::nullopt}},
        {"wrong nonce",
         false,
         R"({"nonce":"x","url":"y"})",
         {403, "Invalid handoff token", std::nullopt}},
        {"bad body", false, "{", {400, "Bad request", std::nullopt}},
        {"oversized body with a good nonce", false, oversized, {400, "Bad request", std::nullopt}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(handoffAddProfileReply(row.completed, row.body, kNonce), row.reply);
    }
}

TEST(HandoffPayloadTest, PayloadKeysInOrderAndStatusDocuments) {
    // The payload is compared as text, which fixes its key order; the status documents are parsed
    // first, so their spacing may vary.
    const std::string payload = handoffQrPayload("192.168.1.20", kHandoffPort, kNonce);
    EXPECT_EQ(payload, R"({"type":"vostrel_tv_sync","ip":"192.168.1.20","port":8899,"nonce":")" +
                           kNonce + R"("})");
    EXPECT_EQ(nlohmann::json::parse(handoffStatusBody(false)),
              nlohmann::json::parse(R"({"state":"waiting"})"));
    EXPECT_EQ(nlohmann::json::parse(handoffStatusBody(true)),
              nlohmann::json::parse(R"({"state":"received"})"));
}

TEST(HandoffAddressTest, WifiFirstThenARoutableInterfaceThenLinkLocal) {
    struct Row {
        const char* name;
        std::optional<std::string> wifi;
        std::vector<std::string> interfaces;
        std::optional<std::string> address;
    };
    const Row rows[] = {
        {"wifi answers", "10.0.0.5", {"192.168.1.2"}, "10.0.0.5"},
        {"empty wifi", "", {"169.254.3.3", "192.168.1.2"}, "192.168.1.2"},
        {"only link-local", std::nullopt, {"169.254.3.3", "169.254.9.9"}, "169.254.3.3"},
        {"no address", std::nullopt, {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolveHandoffAddress(row.wifi, row.interfaces), row.address);
    }
}

TEST(ConstantTimeEqualsTest, EqualOnlyForTheSameBytes) {
    EXPECT_TRUE(constantTimeEquals(kNonce, kNonce));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals(kNonce, kNonce.substr(0, 31)));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // The explicit length keeps the bytes after the embedded zero; a comparison that stopped there
    // would see "a" twice and call them equal.
    EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace vostrel
