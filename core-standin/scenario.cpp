#include "core-standin/scenario.h"

#include <cctype>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "platform/common/enum_table.h"
#include "platform/common/text.h"

namespace vostrel {

// The kinds the rules "hello=<kind>" and "bad-line=<action>:<kind>" name.
template <>
struct EnumTraits<standin::HelloKind> {
    static constexpr std::string_view name = "HelloKind";
    // The texts here are what enumFromName matches rule values against, so changing one changes
    // the scenario grammar.
    static constexpr std::array entries{
        EnumEntry{standin::HelloKind::Ok, "ok"},
        EnumEntry{standin::HelloKind::WrongToken, "wrong-token"},
        EnumEntry{standin::HelloKind::WrongPid, "wrong-pid"},
        EnumEntry{standin::HelloKind::Protocol2, "protocol-2"},
        EnumEntry{standin::HelloKind::NotJson, "not-json"},
        EnumEntry{standin::HelloKind::None, "none"},
        EnumEntry{standin::HelloKind::AfterData, "after-data"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(standin::HelloKind);

template <>
struct EnumTraits<standin::BadLineKind> {
    static constexpr std::string_view name = "BadLineKind";
    static constexpr std::array entries{
        EnumEntry{standin::BadLineKind::Malformed, "malformed"},
        EnumEntry{standin::BadLineKind::Empty, "empty"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(standin::BadLineKind);

}  // namespace vostrel

namespace vostrel::standin {

namespace {

// The whole text must be one decimal number within min and max, both included. from_chars stops at
// the first character it cannot use, so "30ms" leaves end before the "m" and is refused, as are a
// leading "+" and a value too large for int. For an exit code, 255 passes and 256 throws.
int readInt(std::string_view text, std::string_view rule, int min, int max) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        throw ScenarioError(fmt::format(
            "scenario rule \"{}\": \"{}\" is not a number from {} to {}", rule, text, min, max));
    }
    return value;
}

// "<action>:<rest>" with a non-empty action.
std::pair<std::string, std::string_view> splitTarget(std::string_view value, std::string_view rule,
                                                     bool needRest) {
    // The first colon divides, so the rest may hold more of them: "getProxies:a:b" gives the
    // action "getProxies" and the rest "a:b".
    auto colon = value.find(':');
    if (colon == std::string_view::npos) {
        // needRest asks for the colon only, not for text after it. "fail=getProxies:" therefore
        // gives an empty message, while an empty number is refused later by readInt.
        if (needRest) {
            throw ScenarioError(
                fmt::format("scenario rule \"{}\": expected <action>:<value>", rule));
        }
        // Standing at the end of the value means "no colon": the whole value becomes the action
        // and the rest stays empty.
        colon = value.size();
    }
    std::string action(trimAscii(value.substr(0, colon)));
    if (action.empty()) {
        throw ScenarioError(fmt::format("scenario rule \"{}\": the action is missing", rule));
    }
    std::string_view rest =
        colon < value.size() ? trimAscii(value.substr(colon + 1)) : std::string_view();
    // The action is a copy because it becomes a map key; the rest is still a view into the
    // scenario text and has to be copied if it is kept.
    return {std::move(action), rest};
}

}  // namespace

// Keeps "no rule for this point" apart from a rule with code 0: after "exit=hello:0" the point
// "hello" gives 0, and a point without a rule gives nullopt.
std::optional<int> Scenario::exitCodeAt(const std::string& point) const {
    auto it = exitAt.find(point);
    if (it == exitAt.end()) {
        return std::nullopt;
    }
    return it->second;
}

Scenario parseScenario(std::string_view text) {
    Scenario scenario;
    std::size_t start = 0;
    // The "<=" lets the piece after the last ";" be read even when it is empty. With "a=b;" (size
    // 4) the second round starts at 4, finds an empty rule and sets start to 5, which ends the
    // loop. Empty text takes one such round and yields the defaults.
    while (start <= text.size()) {
        auto end = text.find(';', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view rule = trimAscii(text.substr(start, end - start));
        start = end + 1;
        if (rule.empty()) {
            continue;
        }
        // Only the first "=" counts, so a text value may contain others: "fail=getProxies:a=b" has
        // the value "getProxies:a=b".
        auto eq = rule.find('=');
        if (eq == std::string_view::npos) {
            throw ScenarioError(fmt::format("scenario rule \"{}\" has no \"=\"", rule));
        }
        std::string_view key = trimAscii(rule.substr(0, eq));
        std::string_view value = trimAscii(rule.substr(eq + 1));

        if (key == "connect") {
            if (value != "never") {
                throw ScenarioError(fmt::format("scenario rule \"{}\": only never is known", rule));
            }
            scenario.neverConnect = true;
        } else if (key == "connect-delay") {
            scenario.connectDelayMs = readInt(value, rule, 0, 3'600'000);
        } else if (key == "hello") {
            std::optional<HelloKind> kind = enumFromName<HelloKind>(value);
            if (!kind) {
                throw ScenarioError(fmt::format("scenario rule \"{}\": unknown hello kind", rule));
            }
            scenario.hello = *kind;
        } else if (key == "delay-reply") {
            auto [action, ms] = splitTarget(value, rule, true);
            scenario.delayReplyMs[action] = readInt(ms, rule, 0, 3'600'000);
        } else if (key == "drop-reply" || key == "event-reply") {
            auto [action, rest] = splitTarget(value, rule, false);
            // These rules take a bare action, so "drop-reply=getProxies:1" is refused rather than
            // read with the "1" ignored.
            if (!rest.empty()) {
                throw ScenarioError(fmt::format("scenario rule \"{}\": expected <action>", rule));
            }
            (key == "drop-reply" ? scenario.dropReply : scenario.eventReply)[action] = true;
        } else if (key == "fail") {
            auto [action, message] = splitTarget(value, rule, true);
            scenario.failReply[action] = std::string(message);
        } else if (key == "reply-data") {
            auto [action, data] = splitTarget(value, rule, true);
            scenario.replyData[action] = std::string(data);
        } else if (key == "bad-line") {
            auto [action, kind] = splitTarget(value, rule, true);
            std::optional<BadLineKind> bad = enumFromName<BadLineKind>(kind);
            if (!bad) {
                throw ScenarioError(
                    fmt::format("scenario rule \"{}\": the kind is malformed or empty", rule));
            }
            scenario.badLineAfter[action] = *bad;
        } else if (key == "exit") {
            // Any non-empty point is accepted, since phases and action names share this one map
            // and the parser has no list of actions to check against.
            auto [point, code] = splitTarget(value, rule, true);
            scenario.exitAt[point] = readInt(code, rule, 0, 255);
        } else if (key == "sigterm") {
            if (value != "ignore") {
                throw ScenarioError(
                    fmt::format("scenario rule \"{}\": only ignore is known", rule));
            }
            scenario.ignoreSigterm = true;
        } else if (key == "tun-error") {
            if (value.empty()) {
                throw ScenarioError(
                    fmt::format("scenario rule \"{}\": the TUN error text is empty", rule));
            }
            scenario.tunError = std::string(value);
        } else if (key == "split") {
            // Modes add up, within one rule and across repeated ones, because the flags are only
            // ever set. An empty mode is an error, so both "split=" and "split=utf8," throw.
            std::size_t from = 0;
            while (from <= value.size()) {
                auto comma = value.find(',', from);
                if (comma == std::string_view::npos) {
                    comma = value.size();
                }
                std::string_view mode = trimAscii(value.substr(from, comma - from));
                from = comma + 1;
                if (mode == "utf8") {
                    scenario.splitUtf8 = true;
                } else if (mode == "crlf") {
                    scenario.splitCrlf = true;
                } else {
                    throw ScenarioError(
                        fmt::format("scenario rule \"{}\": unknown split mode \"{}\"", rule, mode));
                }
            }
        } else if (key == "split-pause") {
            // Sets the length of the pause only; splitsLines looks at the two mode flags, so this
            // rule alone splits nothing.
            scenario.splitPauseMs = readInt(value, rule, 0, 10'000);
        } else {
            // Refusing unknown keys keeps a misspelt rule from passing silently as a well-behaved
            // core.
            throw ScenarioError(fmt::format("scenario rule \"{}\": unknown key \"{}\"", rule, key));
        }
    }
    return scenario;
}

}  // namespace vostrel::standin
