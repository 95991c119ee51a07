// The core protocol's records: how requests are written, how replies and events are read (and
// rejected), and how a reply becomes a Result.

#include "app/models/core_protocol.h"
#include "app/models/value_json.h"

#include <gtest/gtest.h>

#include <concepts>
#include <optional>
#include <string>

namespace vostrel {
namespace {

// The method names in the order in which error messages list them. Adding, renaming or moving a
// method changes those messages, so this text has to follow.
constexpr const char* kAllMethods =
    "message, initClash, getIsInit, forceGc, shutdown, validateConfig, updateConfig, getConfig, "
    "getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic, asyncTestDelay, "
    "getConnections, closeConnections, resetConnections, closeConnection, getExternalProviders, "
    "getExternalProvider, updateGeoData, updateExternalProvider, sideLoadExternalProvider, "
    "startLog, stopLog, startListener, stopListener, getCountryCode, getMemory, crash, "
    "setupConfig, setState, startTun, stopTun, getRunTime, updateDns, getAndroidVpnOptions, "
    "getCurrentProfileName";

TEST(CoreProtocolTest, ActionWithoutArgumentIsWrittenWithNullData) {
    Action action{.method = ActionMethod::getProxies, .data = {}, .id = "getProxies#1"};
    // Comparing the dumped text also fixes the key order and shows that empty data is written as
    // null, with its key kept.
    EXPECT_EQ(dumpJson(action.toJson()),
              R"({"method":"getProxies","data":null,"id":"getProxies#1"})");
    EXPECT_EQ(action.toString(),
              "Action(method: ActionMethod.getProxies, data: null, id: getProxies#1)");
}

TEST(CoreProtocolTest, ActionWithJsonTextIsWrittenAsAnEscapedString) {
    // The argument is a JSON string that happens to contain JSON text, not an object. Writing it
    // therefore escapes the inner quotes, and the receiver gets one text value to parse again.
    Action action{.method = ActionMethod::changeProxy,
                  .data = Json(R"({"group-name":"G","proxy-name":"P"})"),
                  .id = "changeProxy#2"};
    EXPECT_EQ(dumpJson(action.toJson()),
              R"({"method":"changeProxy","data":"{\"group-name\":\"G\",\"proxy-name\":\"P\"}",)"
              R"("id":"changeProxy#2"})");
}

// One reply and what reading it should give. The member defaults describe a successful reply
// without an id, so a row states only what differs from that.
struct ReplyRow {
    const char* name;
    const char* json;
    // Expected on success.
    ActionMethod method = ActionMethod::message;
    ResultType code = ResultType::success;
    std::optional<std::string> id{};
    // Expected failure message (empty: any), when the read must fail.
    bool fails = false;
    std::string error{};
};

// Covers which deviations a reply may have. An absent or null code means success and unknown keys
// are ignored, but a code must be the number 0 or -1: the text "-1" is refused, although the
// message prints it without quotes and it looks like a supported value. Method names are matched
// with their letter case, so GetProxies is unknown.
TEST(CoreProtocolTest, RepliesAreReadStrictly) {
    const ReplyRow rows[] = {
        {.name = "without code reads as success",
         .json = R"({"method":"getIsInit","data":true,"id":"getIsInit#1"})",
         .method = ActionMethod::getIsInit,
         .id = "getIsInit#1"},
        {.name = "code 0 is success",
         .json = R"({"method":"stopListener","data":true,"id":"x","code":0})",
         .method = ActionMethod::stopListener,
         .id = "x"},
        {.name = "code -1 is error",
         .json = R"({"method":"getConfig","data":"boom","id":"y","code":-1})",
         .method = ActionMethod::getConfig,
         .code = ResultType::error,
         .id = "y"},
        {.name = "null code and null id read as absent",
         .json = R"({"method":"forceGc","data":null,"id":null,"code":null})",
         .method = ActionMethod::forceGc},
        {.name = "unknown keys are ignored",
         .json = R"({"method":"crash","extra":[1,2],"id":"z"})",
         .method = ActionMethod::crash,
         .id = "z"},
        {.name = "code 1 fails",
         .json = R"({"method":"getIsInit","data":true,"code":1})",
         .fails = true,
         .error = "`1` is not one of the supported values: 0, -1"},
        {.name = "code as text fails",
         .json = R"({"method":"getIsInit","data":true,"code":"-1"})",
         .fails = true,
         .error = "`-1` is not one of the supported values: 0, -1"},
        {.name = "missing method fails",
         .json = R"({"data":true,"id":"a"})",
         .fails = true,
         .error = std::string("A value must be provided. Supported values: ") + kAllMethods},
        {.name = "null method fails",
         .json = R"({"method":null})",
         .fails = true,
         .error = std::string("A value must be provided. Supported values: ") + kAllMethods},
        {.name = "unknown method fails",
         .json = R"({"method":"GetProxies"})",
         .fails = true,
         .error = std::string("`GetProxies` is not one of the supported values: ") + kAllMethods},
        {.name = "id that is not a text fails",
         .json = R"({"method":"crash","id":7})",
         .fails = true},
        {.name = "a reply that is not an object fails", .json = R"(["crash"])", .fails = true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsed outside the try block, so the failure expected below can come only from reading
        // the reply.
        const Json json = Json::parse(row.json);
        if (row.fails) {
            try {
                (void)ActionResult::fromJson(json);
                ADD_FAILURE() << "read did not fail";
            } catch (const ModelError& e) {
                // Rows without a message, such as an id that is a number, only require that a
                // ModelError is thrown; its wording is left open.
                if (!row.error.empty()) {
                    EXPECT_EQ(std::string(e.what()), row.error);
                }
            }
            // A failing row has no result to compare, so the checks below are skipped for it.
            continue;
        }
        const ActionResult result = ActionResult::fromJson(json);
        EXPECT_EQ(result.method, row.method);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.id, row.id);
    }
}

// An event is read in two steps. The outer line is an ordinary reply with method message and no
// id; its data is then read as an AppMessage, which has a type and data of its own.
TEST(CoreProtocolTest, PushedEventIsAReplyWhoseDataIsAnAppMessage) {
    const Json line = Json::parse(
        R"({"method":"message","data":{"type":"delay","data":{"name":"HK","url":"u","value":12}}})");
    const ActionResult result = ActionResult::fromJson(line);
    EXPECT_EQ(result.method, ActionMethod::message);
    EXPECT_FALSE(result.id.has_value());
    // The second read needs an object, so the test stops here if the first step gave anything
    // else.
    ASSERT_TRUE(result.data.isObject());

    const AppMessage message = AppMessage::fromJson(result.data.json());
    EXPECT_EQ(message.type, AppMessageType::delay);
    // The inner data stays generic at this level: it is compared as a plain value and not turned
    // into a delay record.
    EXPECT_EQ(message.data, AnyValue(Json::parse(R"({"name":"HK","url":"u","value":12})")));
    EXPECT_EQ(dumpJson(message.toJson()),
              R"({"type":"delay","data":{"name":"HK","url":"u","value":12}})");
}

TEST(CoreProtocolTest, EventOfUnknownOrMissingTypeFails) {
    // Both messages end with the same list, in this order, so a new event type has to be added
    // here too.
    const std::string names = "log, delay, request, loaded, tun";
    try {
        (void)AppMessage::fromJson(Json::parse(R"({"type":"traffic","data":1})"));
        ADD_FAILURE() << "unknown type was read";
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "`traffic` is not one of the supported values: " + names);
    }
    // A missing type has its own wording, separate from that of an unknown one, and does not fall
    // back to a default type.
    try {
        (void)AppMessage::fromJson(Json::parse(R"({"data":1})"));
        ADD_FAILURE() << "missing type was read";
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()), "A value must be provided. Supported values: " + names);
    }
}

TEST(CoreProtocolTest, ReplyIsWrittenWithCodeAsANumberAndReadsBackEqual) {
    // The data mixes a nested list, a fraction and a null, with key b before a. The expected text
    // keeps that order, so writing must not sort the keys.
    const ActionResult reply{.method = ActionMethod::getConfig,
                             .data = Json::parse(R"({"b":[1,2.5],"a":null})"),
                             .id = "getConfig#9",
                             .code = ResultType::error};
    const Json written = reply.toJson();
    EXPECT_EQ(
        dumpJson(written),
        R"({"method":"getConfig","data":{"b":[1,2.5],"a":null},"id":"getConfig#9","code":-1})");
    // Reading the written form must give an equal reply, including the error code, which travels
    // as the number -1.
    EXPECT_EQ(ActionResult::fromJson(written), reply);
}

// The first two replies differ only in key order and in 1 against 1.0, which must not matter. The
// third swaps the elements of a list, which must.
TEST(CoreProtocolTest, RepliesCompareTheirDataDeeply) {
    const ActionResult a =
        ActionResult::fromJson(Json::parse(R"({"method":"getProxies","data":{"x":1,"y":[1,2]}})"));
    const ActionResult b = ActionResult::fromJson(
        Json::parse(R"({"method":"getProxies","data":{"y":[1,2],"x":1.0}})"));
    const ActionResult c =
        ActionResult::fromJson(Json::parse(R"({"method":"getProxies","data":{"y":[2,1],"x":1}})"));
    EXPECT_EQ(a, b);
    // Since the two are equal, the hash has to ignore key order and number form as well.
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_NE(a, c);
}

// One reply text and the Result expected from it. An empty data member means that the Result must
// hold no data at all, which is not the same as holding a JSON null.
struct ToResultRow {
    const char* name;
    const char* reply;
    ResultType type;
    std::optional<Json> data;
    std::string message;
};

// On success the data is passed on and the message stays empty; null data becomes no data. On
// error the data becomes the message instead: a text is used as it is, an object in its unquoted
// text form, as in {a: 1, b: x}, and absent data as the word null.
TEST(CoreProtocolTest, ToResultConvertsEveryReply) {
    const ToResultRow rows[] = {
        {"success keeps the data", R"({"method":"getConfig","data":{"mode":"rule"}})",
         ResultType::success, Json::parse(R"({"mode":"rule"})"), ""},
        {"success without data has none", R"({"method":"getConfig","data":null})",
         ResultType::success, std::nullopt, ""},
        {"error with a text uses it", R"({"method":"getConfig","data":"no such file","code":-1})",
         ResultType::error, std::nullopt, "no such file"},
        {"error with an object uses its text form",
         R"({"method":"getConfig","data":{"a":1,"b":"x"},"code":-1})", ResultType::error,
         std::nullopt, "{a: 1, b: x}"},
        {"error without data says null", R"({"method":"getConfig","code":-1})", ResultType::error,
         std::nullopt, "null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts from reply text and not from a built ActionResult, so the defaults for an absent
        // code or data key take part in the conversion.
        const Result<AnyValue> result =
            ActionResultExt::toResult(ActionResult::fromJson(Json::parse(row.reply)));
        EXPECT_EQ(result.type, row.type);
        EXPECT_EQ(result.message, row.message);
        // Both sides must have data or both must lack it; otherwise the dereference below could
        // hit an empty optional. A mismatch ends the test, so later rows do not run.
        ASSERT_EQ(result.data.has_value(), row.data.has_value());
        if (row.data) {
            EXPECT_EQ(*result.data, AnyValue(*row.data));
        }
    }
}

TEST(ResultTest, ResultsOfDifferentDataKindsNeverCompare) {
    // Checked while compiling: if results of different data kinds became comparable, this test
    // would no longer build.
    static_assert(!std::equality_comparable_with<Result<bool>, Result<std::string>>);
    EXPECT_EQ(Result<bool>::error("x"), Result<bool>::error("x"));
    EXPECT_EQ(Result<bool>::error("x").hashCode(), Result<bool>::error("x").hashCode());
    // Same type and no data, so only the message can tell these two apart; in the next line only
    // the data can.
    EXPECT_NE(Result<bool>::error("x"), Result<bool>::error("y"));
    EXPECT_NE(Result<bool>::success(true), Result<bool>::success(false));
}

TEST(ResultTest, TextFormNamesTheDataKind) {
    // An empty message leaves nothing after its label, so the space before the closing bracket
    // belongs to the expected text.
    EXPECT_EQ(Result<bool>::success(true).toString(),
              "Result<bool>(data: true, type: ResultType.success, message: )");
    // The data kind is printed as String and not under its C++ name, and the missing data of an
    // error prints as null.
    EXPECT_EQ(Result<std::string>::error("bad").toString(),
              "Result<String>(data: null, type: ResultType.error, message: bad)");
}

}  // namespace
}  // namespace vostrel
