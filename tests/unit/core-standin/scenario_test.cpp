/*
 * Checks how a scenario text, a list of key=value rules separated by semicolons, becomes the
 * settings of a Scenario. Absent rules leave a core that behaves normally, and a rule that cannot
 * be read makes parseScenario throw a ScenarioError.
 */
#include "core-standin/scenario.h"

#include <gtest/gtest.h>

namespace vostrel::standin {
namespace {

TEST(Scenario, EmptyTextIsAWellBehavedCore) {
    Scenario s = parseScenario("");
    EXPECT_FALSE(s.neverConnect);
    EXPECT_EQ(s.hello, HelloKind::Ok);
    EXPECT_FALSE(s.splitsLines());
    EXPECT_FALSE(s.exitCodeAt("start"));
}

TEST(Scenario, ReadsEveryRule) {
    // Blanks around a key and its value are dropped, as in the hello rule, but kept inside a text
    // such as the tun-error one. Rules that name an action add up: both bad-line rules and both
    // exit rules survive side by side. split takes a comma-separated list and sets one flag per
    // word.
    Scenario s = parseScenario(
        " hello = wrong-token ; delay-reply=getProxies:5000;drop-reply=getTraffic;"
        "fail=changeProxy:group is locked: try later;bad-line=setState:empty;"
        "bad-line=getMemory:malformed;exit=crash:3;exit=start:4;sigterm=ignore;"
        "tun-error=operation not permitted;split=utf8,crlf;split-pause=5;connect-delay=250;"
        "reply-data=startListener:{\"ok\":\"yes\"};event-reply=getMemory");
    EXPECT_EQ(s.hello, HelloKind::WrongToken);
    EXPECT_EQ(s.delayReplyMs.at("getProxies"), 5000);
    EXPECT_TRUE(s.dropReply.count("getTraffic"));
    EXPECT_EQ(s.failReply.at("changeProxy"), "group is locked: try later")
        << "only the first colon separates the action";
    EXPECT_EQ(s.badLineAfter.at("setState"), BadLineKind::Empty);
    EXPECT_EQ(s.badLineAfter.at("getMemory"), BadLineKind::Malformed);
    EXPECT_EQ(s.exitCodeAt("crash"), 3);
    EXPECT_EQ(s.exitCodeAt("start"), 4);
    EXPECT_TRUE(s.ignoreSigterm);
    EXPECT_EQ(s.tunError, "operation not permitted");
    EXPECT_TRUE(s.splitUtf8);
    EXPECT_TRUE(s.splitCrlf);
    EXPECT_EQ(s.splitPauseMs, 5);
    EXPECT_EQ(s.connectDelayMs, 250);
    EXPECT_EQ(s.replyData.at("startListener"), R"({"ok":"yes"})")
        << "the text runs past the colons inside it";
    EXPECT_TRUE(s.eventReply.count("getMemory"));
}

TEST(Scenario, HelloKindsAndConnectNever) {
    const std::pair<const char*, HelloKind> kinds[] = {
        {"ok", HelloKind::Ok},
        {"wrong-pid", HelloKind::WrongPid},
        {"protocol-2", HelloKind::Protocol2},
        {"not-json", HelloKind::NotJson},
        {"none", HelloKind::None},
        {"after-data", HelloKind::AfterData},
    };
    for (const auto& [text, kind] : kinds) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseScenario(std::string("hello=") + text).hello, kind);
    }
    EXPECT_TRUE(parseScenario("connect=never").neverConnect);
}

TEST(Scenario, UnreadableRulesAreRefusedByName) {
    // Each text breaks one thing: a missing "=" or argument, an unknown key or word, an empty
    // action, a number that is negative, not numeric or above 255 for an exit code, or an argument
    // on drop-reply and event-reply, which take a bare action.
    const char* cases[] = {
        "hello",
        "hello=rude",
        "connect=sometimes",
        "delay-reply=getProxies",
        "delay-reply=:10",
        "delay-reply=getProxies:-1",
        "exit=crash:256",
        "exit=crash:x",
        "sigterm=maybe",
        "split=sideways",
        "tun-error=",
        "colour=blue",
        "drop-reply=getProxies:1",
        "event-reply=getProxies:1",
        "reply-data=startListener",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)parseScenario(text), ScenarioError);
    }
}

}  // namespace
}  // namespace vostrel::standin
