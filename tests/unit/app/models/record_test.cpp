// The common record rules (equality, hash, text form, copies, JSON writing and the all-or-nothing
// reader) over a few records declared only for these tests; the client's own records get their
// round trip in record_round_trip_test.cpp.

#include "app/models/record.h"
#include "app/models/record_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <concepts>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vostrel {
namespace {

// Serves as the nested record inside Sample, both as a plain and as an optional field. Its
// defaults show up in kBaseJson as count 1 and an empty tags list, so changing them breaks that
// text too.
struct Inner {
    std::int64_t count = 1;
    List<std::string> tags{};

    VOSTREL_RECORD(Inner)
    static constexpr auto fields() {
        return std::tuple{field("count", &Inner::count), field("tags", &Inner::tags)};
    }
};
VOSTREL_DEFINE_RECORD(Inner)

// One field of every kind and every read mode.
struct Sample {
    // Has an empty default but is marked required in the table, so a read without it fails instead
    // of keeping this value. That is why base() sets it.
    std::string id{};
    std::optional<std::string> label{};
    std::int64_t mixedPort = 7890;
    double ratio = 1.5;
    bool enabled = true;
    HotAction action = HotAction::start;
    std::optional<LogLevel> level{};
    WorkMode workMode = WorkMode::standard;
    // The default is strict while the table's fallback is always. Keeping the two apart lets the
    // read test tell an absent key (strict) from an unknown name such as "sometimes" (always).
    FindProcessMode findProcessMode = FindProcessMode::strict;
    DnsMode dnsMode = DnsMode::fakeIp;
    ExternalControllerStatus controller = ExternalControllerStatus::close;
    ResultType code = ResultType::success;
    List<std::string> names{};
    Set<std::string> unfold{};
    Map<std::string, std::string> selected{};
    Inner inner{};
    std::optional<Inner> extra{};
    AnyValue data{};
    std::optional<DateTime> updated{};
    Duration interval{};
    // Transient: left out of the JSON in both directions, yet it still takes part in equality and
    // in the text form.
    bool isUpdating = false;

    VOSTREL_RECORD(Sample)
    static constexpr auto fields() {
        // The order of this tuple is the order of keys in the JSON and of fields in toString(), so
        // moving an entry changes kBaseJson and the expected text. An entry without key() uses its
        // field name as the JSON key; mixedPort and findProcessMode have a hyphenated key, and
        // their field names are then not accepted in input.
        return std::tuple{
            field("id", &Sample::id).required(),
            field("label", &Sample::label),
            field("mixedPort", &Sample::mixedPort).key("mixed-port"),
            field("ratio", &Sample::ratio),
            field("enabled", &Sample::enabled),
            field("action", &Sample::action).required(),
            field("level", &Sample::level),
            field("workMode", &Sample::workMode).fallback(),
            field("findProcessMode", &Sample::findProcessMode)
                .key("find-process-mode")
                .fallback(FindProcessMode::always),
            field("dnsMode", &Sample::dnsMode).fallback(),
            field("controller", &Sample::controller).fallback(),
            field("code", &Sample::code),
            field("names", &Sample::names),
            field("unfold", &Sample::unfold),
            field("selected", &Sample::selected),
            field("inner", &Sample::inner),
            field("extra", &Sample::extra),
            field("data", &Sample::data),
            field("updated", &Sample::updated),
            field("interval", &Sample::interval),
            field("isUpdating", &Sample::isUpdating).transient(),
        };
    }
};
VOSTREL_DEFINE_RECORD(Sample)

// Same fields as Inner under another record type.
struct InnerTwin {
    std::int64_t count = 1;
    List<std::string> tags{};

    VOSTREL_RECORD(InnerTwin)
    static constexpr auto fields() {
        return std::tuple{field("count", &InnerTwin::count), field("tags", &InnerTwin::tags)};
    }
};
VOSTREL_DEFINE_RECORD(InnerTwin)

// A departing field: absent gives a reader default other than the constructor's, and a tolerant
// list reader that skips what it does not know.
List<WorkMode> readModesTolerantly(const Json* value) {
    // A null pointer means there is no value to read. The result is a list holding smart, whereas
    // a default-constructed Departing has an empty list.
    if (value == nullptr)
        return {WorkMode::smart};
    // The tolerance covers elements only. A value of another shape, such as the text "country",
    // still fails the read.
    if (!value->is_array())
        throw ModelError::type("expected an array");
    std::vector<WorkMode> modes;
    for (const auto& element : *value) {
        // match yields nothing for an unknown name or a non-text element, and that element is
        // skipped. Order and duplicates survive: ["country",7,"nope","country"] gives country
        // twice.
        if (auto mode = JsonKind<WorkMode>::match(element))
            modes.push_back(*mode);
    }
    return modes;
}

// Each field leaves the common rules in its own way: blur takes 5.0 when absent although the
// member starts at 4.0, modes has its own reader, and type has its own reader and writer. The last
// two must stay inverse to each other, so that "url-test" reads as URLTest and is written as
// "url-test" again.
struct Departing {
    double blur = 4.0;
    List<WorkMode> modes{};
    GroupType type = GroupType::Selector;

    VOSTREL_RECORD(Departing)
    static constexpr auto fields() {
        return std::tuple{
            field("blur", &Departing::blur).whenAbsent([] { return 5.0; }),
            field("modes", &Departing::modes).readWith(&readModesTolerantly),
            field("type", &Departing::type)
                .readWith([](const Json* v) {
                    // Only a missing value gives Selector. A present one must be text and then a
                    // name that parseProfileType knows; its ModelError for an unknown name fails
                    // the whole read.
                    return v == nullptr ? GroupType::Selector
                                        : parseProfileType(readValue<std::string>(*v));
                })
                .writeWith([](const GroupType& t) { return Json(profileTypeName(t)); }),
        };
    }
};
VOSTREL_DEFINE_RECORD(Departing)

// Sets TZ for one test and restores it, so local date-times are the same on every machine.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        // getenv returns a pointer into the environment, which the setenv below may invalidate, so
        // the old value is copied into a string first.
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; without it, some local time conversions may
        // go on using the zone read earlier.
        tzset();
    }
    ~ScopedTimeZone() {
        // An empty optional records that TZ was not set at all. It is then removed rather than set
        // to empty text, because the C library treats those two cases differently.
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // The restored value needs the same refresh, or later tests in the process could still run
        // in this test's zone.
        tzset();
    }

  private:
    std::optional<std::string> previous_;
};

// Central European time without tzdata: UTC+1, UTC+2 in summer.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Gives false instead of a compile error when push_back is not available, so a static_assert can
// negate it. It is also false for a type without value_type, so a renamed alias would make the
// negated check pass for the wrong reason.
template <class L>
concept CanAppend = requires(L l) {
    l.push_back(typename L::value_type{});
};
// Works like CanAppend, for writing through the index operator. It needs key_type and mapped_type
// to exist, otherwise it is false whatever the operator does.
template <class M>
concept CanAssignByKey = requires(M m) {
    m[typename M::key_type{}] = typename M::mapped_type{};
};

// The smallest record that can be read back: the required id plus the member defaults. Many rows
// below expect exactly this value, so a new default in Sample has to be matched in kBaseJson.
Sample base() {
    return Sample{.id = "a"};
}

// Hands a fresh base() to with(), which returns the record after the callback has altered it. Each
// call starts over, so no change leaks from one row into another.
Sample changed(std::function<void(Sample&)> change) {
    return with(base(), std::move(change));
}

// The exact text of base(), with keys in table order. Absent optionals are written as null instead
// of being dropped, and isUpdating does not appear because it is transient.
constexpr const char* kBaseJson =
    R"({"id":"a","label":null,"mixed-port":7890,"ratio":1.5,"enabled":true,"action":"start",)"
    R"("level":null,"workMode":"standard","find-process-mode":"strict","dnsMode":"fake-ip",)"
    R"("controller":"","code":0,"names":[],"unfold":[],"selected":{},)"
    R"("inner":{"count":1,"tags":[]},"extra":null,"data":null,"updated":null,"interval":0})";

TEST(RecordTest, FieldTablesAreCheckedAtCompileTime) {
    // The first count comes from the struct's members and the next one from its table: 20
    // persisted fields plus isUpdating. A member added without a table entry makes them differ and
    // stops the build.
    static_assert(record_detail::aggregateFieldCount<Sample>() == 21);
    static_assert(std::tuple_size_v<decltype(Sample::fields())> == 21);
    // Records of different types never compare: there is no == between them.
    static_assert(!std::equality_comparable_with<Inner, InnerTwin>);
    // Collections offer no way to change them.
    static_assert(!CanAppend<List<int>>);
    static_assert(!CanAssignByKey<Map<std::string, int>>);
    // The checks above are done by the compiler, so a test that runs at all has already passed.
    SUCCEED();
}

TEST(RecordTest, WritesEveryPersistedKeyInFieldOrderWithNulls) {
    // Compares text rather than Json values, so key order and the spelling of numbers count as
    // well.
    EXPECT_EQ(dumpJson(base().toJson()), kBaseJson);
}

TEST(RecordTest, WritesValuesInTheirWireForms) {
    // Holds the zone fixed because the first date-time below is a local one.
    ScopedTimeZone zone(kBerlin);
    Sample s = base();
    s.label = "x";
    // A whole real keeps its decimal point, "450.0", so it stays distinguishable from an integer
    // in the text.
    s.ratio = 450.0;
    s.dnsMode = DnsMode::redirHost;
    s.controller = ExternalControllerStatus::open;
    s.code = ResultType::error;
    // The second "b" is dropped and the first one keeps its place, which gives ["b","a"].
    s.unfold = {"b", "a", "b"};
    // The keys are deliberately out of alphabetical order: the writer has to keep insertion order,
    // g2 before g1, not sort them.
    s.selected = {{"g2", "p2"}, {"g1", "p1"}};
    s.updated = DateTime::fromComponents(false, 2024, 5, 1, 12, 30, 0, 250, 417);
    // Durations are written as whole microseconds: 24 h is 86,400 s, times 1,000,000 gives
    // 86400000000.
    s.interval = std::chrono::hours(24);
    s.isUpdating = true;
    s.data = Json::parse(R"({"z":[1,2.5,"t"],"a":null})");
    Json j = s.toJson();
    EXPECT_EQ(j["label"], "x");
    EXPECT_EQ(dumpJson(j["ratio"]), "450.0");
    EXPECT_EQ(j["dnsMode"], "redir-host");
    EXPECT_EQ(j["controller"], "127.0.0.1:9090");
    EXPECT_EQ(dumpJson(j["code"]), "-1");
    EXPECT_EQ(dumpJson(j["unfold"]), R"(["b","a"])");
    EXPECT_EQ(dumpJson(j["selected"]), R"({"g2":"p2","g1":"p1"})");
    EXPECT_EQ(j["updated"], "2024-05-01T12:30:00.250417");
    EXPECT_EQ(dumpJson(j["interval"]), "86400000000");
    EXPECT_EQ(dumpJson(j["data"]), R"({"z":[1,2.5,"t"],"a":null})");
    EXPECT_FALSE(j.contains("isUpdating"));
    // With no microsecond part the fraction has three digits, where the 417 microseconds above
    // made it six. The UTC flag adds the Z that a local time lacks.
    s.updated = DateTime::fromComponents(true, 2024, 5, 1, 12, 30, 0, 250);
    EXPECT_EQ(s.toJson()["updated"], "2024-05-01T12:30:00.250Z");
}

TEST(RecordTest, DirectTextWriterGivesTheDocumentWritersText) {
    // Texts that are easy to escape wrongly: quotes and backslashes, control characters,
    // multi-byte characters, and four kinds of malformed UTF-8 (a lone 0xff, a cut-off sequence,
    // an overlong slash and an encoded surrogate). The entry that starts with a NUL passes its
    // length of 3, since it would otherwise end at once as a C string.
    const std::vector<std::string> texts = {"",
                                            "plain",
                                            "quote \" backslash \\ slash /",
                                            "\b\f\n\r\t",
                                            std::string("\0\x01\x1f", 3),
                                            "\x7f",
                                            "HK 🇭🇰 香港 Привет",
                                            "bad \xff utf8",
                                            "truncated \xe2\x82",
                                            "overlong \xc0\xaf",
                                            "surrogate \xed\xa0\x80"};
    // Covers negative zero, sizes that need an exponent, and NaN and infinity, for which JSON has
    // no number form.
    const std::vector<double> reals = {0.0,
                                       -0.0,
                                       450.0,
                                       0.1,
                                       1e21,
                                       1e-7,
                                       123456789.125,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()};
    // There are 11 texts and 9 reals, so the loop runs 11 times and the remainder wraps the
    // shorter list: pass 9 takes reals[0] again. Both lists can grow without touching the loop.
    for (std::size_t i = 0; i < std::max(texts.size(), reals.size()); ++i) {
        Sample s = changed([&](Sample& r) {
            r.label = texts[i % texts.size()];
            r.ratio = reals[i % reals.size()];
            // The texts also go in as list elements, and below as map keys and values, so escaping
            // is checked in each of these positions and not only for a plain text field.
            r.names = {texts[i % texts.size()], texts[(i + 1) % texts.size()]};
            r.selected = {{texts[i % texts.size()], texts[(i + 2) % texts.size()]}};
            r.data = Json::parse(R"({"k":[1,2.5,"t",null,{"x":true}]})");
            r.updated = DateTime::fromMicroseconds(1714559400250417, true);
            r.extra = Inner{.count = -5, .tags = {"x"}};
            r.code = ResultType::error;
            r.controller = ExternalControllerStatus::open;
        });
        SCOPED_TRACE(i);
        // toJson() followed by dumpJson is the yardstick here. The direct writer must give the
        // same bytes, including for malformed text and non-finite reals, so a change to one of
        // them has to be made in the other.
        EXPECT_EQ(s.toJsonText(), dumpJson(s.toJson()));
    }
}

// A row describes either a successful read, through expected, or a failing one, through the
// members after it. expected is a function, so the record is built when the row runs.
struct ReadRow {
    const char* name;
    const char* json;
    // The expected record, or nothing when the read must fail.
    std::function<Sample()> expected;
    // Looked at only when expected is empty. The two pointers below are optional checks: left
    // null, the row tests the error kind alone.
    ModelErrorKind errorKind = ModelErrorKind::type;
    const char* message = nullptr;  // exact what(), when given
    const char* where = nullptr;    // the failing field's path, when given
};

TEST(RecordTest, ReadsByTheCommonRules) {
    const std::vector<ReadRow> rows = {
        {"MinimalObjectReadsDefaults", R"({"id":"a","action":"start"})", base},
        {"WrittenFormReadsBack", kBaseJson, base},
        {"UnknownKeyIsIgnored", R"({"id":"a","action":"start","zzz":{"x":1}})", base},
        {"NullReadsLikeAbsent",
         R"({"id":"a","action":"start","label":null,"mixed-port":null,"ratio":null,)"
         R"("enabled":null,"level":null,"workMode":null,"find-process-mode":null,"code":null,)"
         R"("names":null,"unfold":null,"selected":null,"inner":null,"extra":null,"data":null,)"
         R"("updated":null,"interval":null})",
         base},
        {"KeysInAnyOrder", R"({"mixed-port":1,"action":"view","id":"a"})",
         [] {
             // The port comes first and the id last in this input, against the order of the table,
             // because fields are found by key and not by position.
             return changed([](Sample& s) {
                 s.mixedPort = 1;
                 s.action = HotAction::view;
             });
         }},
        {"IntegerCutTowardZero", R"({"id":"a","action":"start","mixed-port":3.9})",
         [] { return changed([](Sample& s) { s.mixedPort = 3; }); }},
        {"NegativeIntegerCutTowardZero", R"({"id":"a","action":"start","mixed-port":-3.9})",
         [] { return changed([](Sample& s) { s.mixedPort = -3; }); }},
        {"IntegerFromExponent", R"({"id":"a","action":"start","mixed-port":1.7e12})",
         [] { return changed([](Sample& s) { s.mixedPort = 1700000000000; }); }},
        {"HugeIntegerIsClamped", R"({"id":"a","action":"start","mixed-port":1e30})",
         [] {
             // 1e30 is far above the 64-bit maximum of about 9.22e18. The read stops at that
             // maximum instead of failing or wrapping.
             return changed(
                 [](Sample& s) { s.mixedPort = std::numeric_limits<std::int64_t>::max(); });
         }},
        {"RealFromWholeNumber", R"({"id":"a","action":"start","ratio":450})",
         [] { return changed([](Sample& s) { s.ratio = 450.0; }); }},
        {"DurationCutToWholeMicroseconds", R"({"id":"a","action":"start","interval":1.9})",
         [] { return changed([](Sample& s) { s.interval = Duration(1); }); }},
        {"SetCollapsesDuplicatesInFirstOrder",
         R"({"id":"a","action":"start","unfold":["b","a","b","c","a"]})",
         [] { return changed([](Sample& s) {
                  // The input b, a, b, c, a keeps the first appearance of each text. Set equality
                  // ignores order, so this row proves only that the duplicates are gone; the order
                  // is checked by the writing test.
                  s.unfold = {"b", "a", "c"};
              }); }},
        {"EmptyCollectionsStayEmpty", R"({"id":"a","action":"start","names":[],"selected":{}})",
         base},
        {"AnyValueIsTakenAsItIs", R"({"id":"a","action":"start","data":[1,{"k":null},"t"]})",
         [] { return changed([](Sample& s) { s.data = Json::parse(R"([1,{"k":null},"t"])"); }); }},
        {"TransientKeyIsNeverRead", R"({"id":"a","action":"start","isUpdating":true})", base},
        {"FieldNameIsNotTheKey", R"({"id":"a","action":"start","mixedPort":1})", base},
        {"FallbackEnumUnknownGivesDefault",
         R"({"id":"a","action":"start","workMode":"turbo","dnsMode":"fakeIp"})", base},
        {"FallbackEnumNonTextGivesDefault", R"({"id":"a","action":"start","workMode":3})", base},
        {"FallbackEnumIsCaseSensitive", R"({"id":"a","action":"start","workMode":"Smart"})", base},
        {"FallbackEnumKnownName",
         R"({"id":"a","action":"start","workMode":"country","dnsMode":"redir-host"})",
         [] {
             // Names in JSON are wire names: "redir-host" is known, while "fakeIp" in an earlier
             // row is only the enumerator's spelling and so falls back.
             return changed([](Sample& s) {
                 s.workMode = WorkMode::country;
                 s.dnsMode = DnsMode::redirHost;
             });
         }},
        {"FallbackValueDiffersFromDefault",
         R"({"id":"a","action":"start","find-process-mode":"sometimes"})",
         [] { return changed([](Sample& s) { s.findProcessMode = FindProcessMode::always; }); }},
        {"EmptyWireNameReads", R"({"id":"a","action":"start","controller":"127.0.0.1:9090"})",
         [] { return changed([](Sample& s) { s.controller = ExternalControllerStatus::open; }); }},
        {"OtherControllerAddressFallsBack",
         R"({"id":"a","action":"start","controller":"127.0.0.1:9091"})", base},
        {"NumericWireReads", R"({"id":"a","action":"start","code":-1})",
         [] { return changed([](Sample& s) { s.code = ResultType::error; }); }},
        {"StrictOptionalEnumKnownName", R"({"id":"a","action":"start","level":"warning"})",
         [] { return changed([](Sample& s) { s.level = LogLevel::warning; }); }},

        {"NotAnObjectFails", R"([1,2])", nullptr, ModelErrorKind::type},
        {"RequiredTextAbsentFails", R"({"action":"start"})", nullptr, ModelErrorKind::type, nullptr,
         "id"},
        {"RequiredTextNullFails", R"({"id":null,"action":"start"})", nullptr, ModelErrorKind::type,
         nullptr, "id"},
        {"NumberForTextFails", R"({"id":1,"action":"start"})", nullptr, ModelErrorKind::type},
        {"TextForIntegerFails", R"({"id":"a","action":"start","mixed-port":"7890"})", nullptr,
         ModelErrorKind::type, nullptr, "mixedPort"},
        {"TextForBooleanFails", R"({"id":"a","action":"start","enabled":"true"})", nullptr,
         ModelErrorKind::type},
        {"NumberForBooleanFails", R"({"id":"a","action":"start","enabled":1})", nullptr,
         ModelErrorKind::type},
        {"ArrayForNestedRecordFails", R"({"id":"a","action":"start","inner":[]})", nullptr,
         ModelErrorKind::type, nullptr, "inner"},
        {"NestedFailureFailsTheWholeRead", R"({"id":"a","action":"start","inner":{"count":"x"}})",
         nullptr, ModelErrorKind::type, nullptr, "inner.count"},
        {"OneBadListElementFailsTheRead", R"({"id":"a","action":"start","names":["a",2]})", nullptr,
         ModelErrorKind::type, nullptr, "names[1]"},
        {"ObjectForListFails", R"({"id":"a","action":"start","names":{}})", nullptr,
         ModelErrorKind::type},
        {"NonTextMapValueFails", R"({"id":"a","action":"start","selected":{"g":1}})", nullptr,
         ModelErrorKind::type, nullptr, "selected[g]"},
        {"UnparsableDateTimeFails", R"({"id":"a","action":"start","updated":"yesterday"})", nullptr,
         ModelErrorKind::format, nullptr, "updated"},
        {"NumberForDateTimeFails", R"({"id":"a","action":"start","updated":1714559400})", nullptr,
         ModelErrorKind::type},
        {"StrictRequiredEnumAbsent", R"({"id":"a"})", nullptr, ModelErrorKind::argument,
         "A value must be provided. Supported values: start, view, mode, proxy, tun", "action"},
        {"StrictRequiredEnumNull", R"({"id":"a","action":null})", nullptr, ModelErrorKind::argument,
         "A value must be provided. Supported values: start, view, mode, proxy, tun"},
        {"StrictRequiredEnumUnknown", R"({"id":"a","action":"jump"})", nullptr,
         ModelErrorKind::argument,
         "`jump` is not one of the supported values: start, view, mode, proxy, tun"},
        {"StrictOptionalEnumUnknown", R"({"id":"a","action":"start","level":"Info"})", nullptr,
         ModelErrorKind::argument,
         "`Info` is not one of the supported values: debug, info, warning, error, silent, app",
         "level"},
        {"StrictOptionalEnumNumber", R"({"id":"a","action":"start","level":3})", nullptr,
         ModelErrorKind::argument,
         "`3` is not one of the supported values: debug, info, warning, error, silent, app"},
        {"NumericWireRejectsText", R"({"id":"a","action":"start","code":"-1"})", nullptr,
         ModelErrorKind::argument, "`-1` is not one of the supported values: 0, -1"},
        {"NumericWireRejectsOtherNumbers", R"({"id":"a","action":"start","code":1})", nullptr,
         ModelErrorKind::argument, "`1` is not one of the supported values: 0, -1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json json = Json::parse(row.json);
        // The failing rows pass nullptr here, which leaves the std::function empty and makes it
        // test false.
        if (row.expected) {
            Sample read = Sample::fromJson(json);
            EXPECT_EQ(read, row.expected()) << read.toString();
            continue;
        }
        // A plain try block is used instead of EXPECT_THROW because the kind, the message and the
        // path of the caught error are all examined. An exception of another type is not caught
        // here and fails the test.
        try {
            Sample read = Sample::fromJson(json);
            ADD_FAILURE() << "read did not fail: " << read.toString();
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), row.errorKind) << e.what();
            if (row.message != nullptr) {
                EXPECT_STREQ(e.what(), row.message);
            }
            if (row.where != nullptr) {
                // The path uses member names, not JSON keys: a bad "mixed-port" is reported as
                // mixedPort. Nested steps are joined as in inner.count, names[1] and selected[g].
                EXPECT_EQ(e.where(), row.where);
            }
        }
    }
}

TEST(RecordTest, DepartingFieldsUseTheirOwnRules) {
    // An empty object is enough, since none of the fields is required.
    Departing absent = Departing::fromJson(Json::object());
    EXPECT_EQ(absent.blur, 5.0);  // the reader's default, not the constructor's 4.0
    EXPECT_EQ(absent.modes, (List<WorkMode>{WorkMode::smart}));
    EXPECT_EQ(Departing{}.blur, 4.0);

    Departing read = Departing::fromJson(
        Json::parse(R"({"modes":["country",7,"nope","country"],"type":"url-test"})"));
    EXPECT_EQ(read.modes, (List<WorkMode>{WorkMode::country, WorkMode::country}));
    EXPECT_EQ(read.type, GroupType::URLTest);
    EXPECT_EQ(read.toJson()["type"], "url-test");

    // Contrast with the list above: bad elements are skipped, but a value that is no list fails.
    EXPECT_THROW(Departing::fromJson(Json::parse(R"({"modes":"country"})")), ModelError);
    try {
        // "URLTest" is the enumerator's spelling; the reader wants the configuration name
        // "url-test". The error kind differs from the argument error that strict enums in Sample
        // give.
        Departing::fromJson(Json::parse(R"({"type":"URLTest"})"));
        ADD_FAILURE() << "an unknown group configuration name must fail";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelErrorKind::unimplemented);
        EXPECT_STREQ(e.what(), "");
    }
}

struct EqualityRow {
    const char* name;
    Sample a;
    Sample b;
    bool equal;
};

TEST(RecordTest, ComparesDeeplyAndHashesConsistently) {
    // By the usual floating-point rule NaN differs from itself. Record equality has to treat the
    // two as equal, or a record holding NaN would never equal its own copy.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<EqualityRow> rows = {
        {"SameFields", base(), base(), true},
        {"MapsInDifferentInsertionOrder", changed([](Sample& s) {
             s.selected = {{"a", "1"}, {"b", "2"}};
         }),
         changed([](Sample& s) {
             s.selected = {{"b", "2"}, {"a", "1"}};
         }),
         true},
        {"LargeMapsInDifferentOrder", changed([](Sample& s) {
             // The same forty pairs go in from 0 up here and from 39 down in the other record, so
             // equality has to match entries by key and not by position.
             std::vector<std::pair<std::string, std::string>> entries;
             for (int i = 0; i < 40; ++i)
                 entries.emplace_back(std::to_string(i), "v");
             s.selected = Map<std::string, std::string>(std::move(entries));
         }),
         changed([](Sample& s) {
             std::vector<std::pair<std::string, std::string>> entries;
             for (int i = 39; i >= 0; --i)
                 entries.emplace_back(std::to_string(i), "v");
             s.selected = Map<std::string, std::string>(std::move(entries));
         }),
         true},
        {"MapsWithADifferentValue", changed([](Sample& s) {
             s.selected = {{"a", "1"}};
         }),
         changed([](Sample& s) {
             s.selected = {{"a", "2"}};
         }),
         false},
        {"MapsWithADifferentKey", changed([](Sample& s) {
             s.selected = {{"a", "1"}};
         }),
         changed([](Sample& s) {
             s.selected = {{"b", "1"}};
         }),
         false},
        {"ListsInDifferentOrder", changed([](Sample& s) {
             s.names = {"a", "b"};
         }),
         changed([](Sample& s) {
             s.names = {"b", "a"};
         }),
         false},
        {"SetsInDifferentOrder", changed([](Sample& s) {
             s.unfold = {"a", "b"};
         }),
         changed([](Sample& s) {
             s.unfold = {"b", "a"};
         }),
         true},
        {"SetsOfDifferentSize", changed([](Sample& s) {
             // The second set is contained in the first, so a comparison that only looked for its
             // elements would wrongly succeed. The sizes have to count too.
             s.unfold = {"a", "b"};
         }),
         changed([](Sample& s) { s.unfold = {"a"}; }), false},
        {"IdenticalNaN", changed([&](Sample& s) { s.ratio = nan; }),
         changed([&](Sample& s) { s.ratio = nan; }), true},
        {"SignedZeros", changed([](Sample& s) { s.ratio = 0.0; }),
         changed([](Sample& s) { s.ratio = -0.0; }), true},
        {"NullAgainstValue", base(), changed([](Sample& s) { s.label = ""; }), false},
        {"NestedRecordField", base(), changed([](Sample& s) { s.inner.tags = {"x"}; }), false},
        {"OptionalNestedRecord", changed([](Sample& s) { s.extra = Inner{}; }),
         changed([](Sample& s) { s.extra = Inner{}; }), true},
        {"AnyValueMapsInAnyOrder",
         changed([](Sample& s) { s.data = Json::parse(R"({"a":[1,{"x":1,"y":2}],"b":null})"); }),
         changed([](Sample& s) { s.data = Json::parse(R"({"b":null,"a":[1,{"y":2,"x":1}]})"); }),
         true},
        {"AnyValueListsInOrder", changed([](Sample& s) { s.data = Json::parse("[1,2]"); }),
         changed([](Sample& s) { s.data = Json::parse("[2,1]"); }), false},
        {"AnyValueListAgainstMap", changed([](Sample& s) { s.data = Json::array(); }),
         changed([](Sample& s) { s.data = Json::object(); }), false},
        {"AnyValueWholeAndRealNumbers", changed([](Sample& s) { s.data = Json::parse("[2]"); }),
         changed([](Sample& s) { s.data = Json::parse("[2.0]"); }), true},
        {"AnyValueTextAgainstNumber", changed([](Sample& s) { s.data = Json("2"); }),
         changed([](Sample& s) { s.data = Json(2); }), false},
        {"AnyValueNullAgainstAbsent", base(), changed([](Sample& s) { s.data = Json(); }), true},
        {"SameInstantDifferentZoneFlag",
         changed([](Sample& s) { s.updated = DateTime::fromMicroseconds(5, true); }),
         changed([](Sample& s) { s.updated = DateTime::fromMicroseconds(5, false); }), false},
        {"TransientFieldTakesPart", base(), changed([](Sample& s) { s.isUpdating = true; }), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a == row.b, row.equal);
        // The swapped comparison catches a test that looks in one direction only, such as one that
        // checks whether one side's entries exist in the other.
        EXPECT_EQ(row.b == row.a, row.equal);
        EXPECT_EQ(row.a != row.b, !row.equal);
        // Equal records must have equal hashes, which is demanding for maps in another order, for
        // 0.0 against -0.0 and for 2 against 2.0 inside data. Unequal records are not checked,
        // because a hash collision between them is allowed.
        if (row.equal) {
            EXPECT_EQ(row.a.hashCode(), row.b.hashCode());
        }
    }
}

TEST(RecordTest, RecordTypesWithEqualFieldsHashApart) {
    // Both hold count 1 and no tags, so only the record type can set the hashes apart.
    EXPECT_NE(Inner{}.hashCode(), InnerTwin{}.hashCode());
}

TEST(RecordTest, CopiesShareCollectionsAndReplaceOnlyWhatIsGiven) {
    Sample original = changed([](Sample& s) {
        s.label = "x";
        s.names = {"a", "b"};
    });
    Sample same = with(original, [](Sample& s) { s.ratio = 2.0; });
    EXPECT_EQ(same.label, "x");  // not given: kept
    // sameAs asks whether both lists use the same storage, which is stricter than equal contents.
    // Changing ratio must not copy names.
    EXPECT_TRUE(same.names.sameAs(original.names));
    Sample cleared = with(original, [](Sample& s) { s.label = std::nullopt; });
    EXPECT_EQ(cleared.label, std::nullopt);  // given as null: cleared
    // The copy was cleared, not the source: with() leaves the record it was given unchanged.
    EXPECT_EQ(original.label, "x");
}

TEST(RecordTest, TransientFieldReturnsToItsDefaultAfterARoundTrip) {
    // isUpdating is not written, so the record read back has the member default, false, and
    // differs from the source in that field alone.
    Sample updating = changed([](Sample& s) { s.isUpdating = true; });
    Sample back = Sample::fromJson(updating.toJson());
    EXPECT_NE(back, updating);
    EXPECT_EQ(back, with(updating, [](Sample& s) { s.isUpdating = false; }));
}

TEST(RecordTest, TextFormListsEveryFieldByName) {
    ScopedTimeZone zone(kBerlin);
    Sample s = changed([](Sample& r) {
        r.names = {"a", "b"};
        r.unfold = {"u"};
        r.selected = {{"g", "p"}};
        // Holds both 1 and 2.0 on purpose: the text form must keep them apart as "1" and "2.0",
        // even though equality goes by value.
        r.data = Json::parse(R"({"k":[1,2.0,"t",null]})");
        r.updated = DateTime::fromComponents(true, 2024, 5, 1, 12, 30, 0, 250);
        r.interval = std::chrono::hours(24);
        r.isUpdating = true;
    });
    // Fields appear under their member names, so mixedPort and not mixed-port, and enums with
    // their type name. Sets and maps both use braces, and the transient field is listed as well.
    EXPECT_EQ(s.toString(),
              "Sample(id: a, label: null, mixedPort: 7890, ratio: 1.5, enabled: true, "
              "action: HotAction.start, level: null, workMode: WorkMode.standard, "
              "findProcessMode: FindProcessMode.strict, dnsMode: DnsMode.fakeIp, "
              "controller: ExternalControllerStatus.close, code: ResultType.success, "
              "names: [a, b], unfold: {u}, selected: {g: p}, inner: Inner(count: 1, tags: []), "
              "extra: null, data: {k: [1, 2.0, t, null]}, updated: 2024-05-01 12:30:00.250Z, "
              "interval: 24:00:00.000000, isUpdating: true)");
}

TEST(RecordTest, RealsPrintAsTheShortestTextThatReadsBack) {
    // The rows sit on both sides of each change of notation: 1e20 is written out in digits and
    // 1e21 gets an exponent, 0.000001 is written out and 1e-7 is not. Whole values keep ".0", and
    // negative zero keeps its sign.
    const std::vector<std::pair<double, const char*>> rows = {
        {4.0, "4.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {100.0, "100.0"},
        {123456789.125, "123456789.125"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {-1.25e-9, "-1.25e-9"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(realText(value), text);
        // NaN is unequal to itself, so reading it back could not pass this comparison; the
        // infinities are left out along with it.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::stod(realText(value)), value);
        }
    }
}

TEST(RecordTest, DurationsPrintHoursMinutesSecondsAndMicroseconds) {
    using namespace std::chrono;
    // Hours run on past 24 instead of turning into days, and one sign stands before the whole
    // text. The last row is the smallest 64-bit count, which has no positive counterpart: negating
    // it before splitting it into hours, minutes and seconds would overflow.
    const std::vector<std::pair<Duration, const char*>> rows = {
        {Duration(0), "00:00:00.000000"},
        {hours(24), "24:00:00.000000"},
        {hours(100) + minutes(5) + seconds(7) + microseconds(8), "100:05:07.000008"},
        {-milliseconds(1500), "-00:00:01.500000"},
        {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047788:00:54.775808"},
    };
    for (const auto& [duration, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(durationText(duration), text);
    }
}

struct DateRow {
    const char* text;
    // Expected UTC instant as components, or nothing when the text must be rejected.
    std::optional<DateTime> expected;
};

TEST(RecordTest, DateTimesAcceptTheIsoFormsAndRejectTheRest) {
    ScopedTimeZone zone(kBerlin);
    // Expected values for texts without a zone: those are read as local time, so they depend on
    // the zone set above.
    auto local = [](int h, int mi, int s, int ms, int us) {
        return DateTime::fromComponents(false, 2024, 5, 1, h, mi, s, ms, us);
    };
    // Expected values for texts with Z or an offset, which are converted to UTC.
    auto utc = [](int h, int mi, int s = 0) {
        return DateTime::fromComponents(true, 2024, 5, 1, h, mi, s);
    };
    // An offset is taken away to reach UTC: 12:30 at +02:00 is 10:30, and 12:30 at -0130 is 14:00.
    // Digits after the sixth are cut, so .1234567 gives 123 ms and 456 us. Dates that do not
    // exist, such as 30 February or 29 February 2023, are refused and not rolled over into March.
    const std::vector<DateRow> rows = {
        {"2024-05-01T12:30:00.250417", local(12, 30, 0, 250, 417)},
        {"2024-05-01 12:30:00.250", local(12, 30, 0, 250, 0)},
        {"2024-05-01", local(0, 0, 0, 0, 0)},
        {"20240501T123000", local(12, 30, 0, 0, 0)},
        {"2024-05-01T12:30", local(12, 30, 0, 0, 0)},
        {"2024-05-01T12:30:00.1234567", local(12, 30, 0, 123, 456)},
        {"2024-05-01T12:30:00Z", utc(12, 30)},
        {"2024-05-01T12:30:00.000z", utc(12, 30)},
        {"2024-05-01T12:30:00+02:00", utc(10, 30)},
        {"2024-05-01T12:30:00-0130", utc(14, 0)},
        {"2024-05-01T12:30:00+02", utc(10, 30)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-05-01T25:00:00", std::nullopt},
        {"2024-05-01T12:61:00", std::nullopt},
        {"2024-05-01T12:30:00+", std::nullopt},
        {"2024-05-01Z", std::nullopt},
        {"2024-05-01T12:30:00.", std::nullopt},
        {"24-05-01", std::nullopt},
        {"2024-05-01T12:30:00 garbage", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.expected) {
            DateTime parsed = DateTime::parse(row.text);
            EXPECT_EQ(parsed, *row.expected) << parsed.toIso8601String();
        } else {
            // Rejection must come as a ModelError of the format kind, the same kind the record
            // reader reports for the "yesterday" row.
            try {
                DateTime parsed = DateTime::parse(row.text);
                ADD_FAILURE() << "accepted as " << parsed.toIso8601String();
            } catch (const ModelError& e) {
                EXPECT_EQ(e.kind(), ModelErrorKind::format);
            }
        }
    }
    // The counterpart of the refused 2023-02-29: 2024 is a leap year. A date alone means local
    // midnight and prints without a Z.
    EXPECT_EQ(DateTime::parse("2024-02-29").toString(), "2024-02-29 00:00:00.000");
}

TEST(RecordTest, DateTimesPrintInTheirOwnZone) {
    ScopedTimeZone zone(kBerlin);
    // 10:30 UTC is 12:30 in Berlin in summer.
    DateTime utc = DateTime::fromComponents(true, 2024, 5, 1, 10, 30, 0, 250, 417);
    EXPECT_EQ(utc.toString(), "2024-05-01 10:30:00.250417Z");
    EXPECT_EQ(utc.toLocal().toString(), "2024-05-01 12:30:00.250417");
    EXPECT_EQ(utc.toLocal().toIso8601String(), "2024-05-01T12:30:00.250417");
    // The local text carries no offset, so it reads back to the same instant only while the zone
    // stays the same.
    EXPECT_EQ(DateTime::parse(utc.toLocal().toIso8601String()), utc.toLocal());
    // This instant lies 999 microseconds before 1970, so its count is negative. Splitting it with
    // division that cuts toward zero would give the wrong second and fraction; it has to round
    // down.
    DateTime early = DateTime::fromComponents(true, 1969, 12, 31, 23, 59, 59, 999, 1);
    EXPECT_EQ(early.toIso8601String(), "1969-12-31T23:59:59.999001Z");
    EXPECT_EQ(DateTime::parse(early.toIso8601String()), early);
    // A year above 9999 gets a sign and six digits, so 12345 becomes +012345.
    EXPECT_EQ(DateTime::fromComponents(true, 12345, 1, 1).toIso8601String(),
              "+012345-01-01T00:00:00.000Z");
}

TEST(RecordTest, AnyValueAndNumberCompareByValue) {
    EXPECT_EQ(Number(2), Number(2.0));
    // Since 2 and 2.0 are equal, their hashes must agree although they are stored as different
    // kinds of number.
    EXPECT_EQ(Number(2).hashCode(), Number(2.0).hashCode());
    EXPECT_NE(Number(2), Number(2.5));
    EXPECT_EQ(Number(2.0).toString(), "2.0");
    EXPECT_EQ(Number(2).toString(), "2");
    // A whole number beyond 64-bit signed range still equals the real of the same value.
    AnyValue big(Json::parse("18446744073709551615"));
    // This literal rounds to 2^64, one more than the integer above. Comparing by turning the
    // integer into a double would round it the same way and wrongly call the two equal.
    AnyValue bigReal(Json(18446744073709551615.0));
    EXPECT_NE(big, bigReal);  // 2^64-1 is not representable as a double
    // 9007199254740992 is 2^53, which a double holds exactly, so here the whole number and the
    // real must be equal and must hash alike.
    EXPECT_EQ(AnyValue(Json::parse("9007199254740992")), AnyValue(Json(9007199254740992.0)));
    EXPECT_EQ(AnyValue(Json::parse("9007199254740992")).hashCode(),
              AnyValue(Json(9007199254740992.0)).hashCode());
    EXPECT_EQ(AnyValue(Json(-1)), AnyValue(Json(-1.0)));
    // -1 and 2^64-1 have the same 64 bits. A comparison that cast signed to unsigned would mix
    // them up.
    EXPECT_NE(AnyValue(Json(-1)), AnyValue(Json::parse("18446744073709551615")));
    AnyValue shared(Json::parse(R"({"a":1})"));
    // Copying an AnyValue shares the value it holds, which sameAs confirms, rather than
    // duplicating the JSON tree.
    AnyValue copy = shared;
    EXPECT_TRUE(copy.sameAs(shared));
}

}  // namespace
}  // namespace vostrel
