// How the bridge takes in the core's replies: large lines parsed on a worker and handed to the
// right call, lines split over many reads or merged in one, a call's time-out while a large line
// is parsed, the connection or the service going meanwhile, a malformed large line, and a proxy
// group list that comes back unchanged and is not read again. The core
// is this test process: it connects back to the bridge's socket itself, greets it, reads the
// requests and writes the replies byte by byte as each case needs, while time moves only where
// the test moves it.

#include <gtest/gtest.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/clash_service.h"
#include "app/clash/pending_calls.h"
#include "app/models/core_reports.h"
#include "platform/async/clock.h"
#include "platform/async/microtask.h"
#include "platform/async/test_loop.h"
#include "platform/async/worker.h"
#include "platform/services/process/process_launcher.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

// Time that moves only when a test moves it; moving it runs the timers that fall due and nothing
// else. So a call's time-out fires while a worker still parses a line: the test loop's virtual
// clock would first wait for the worker's result.
class HeldTime final : public Clock, public async::Scheduler {
  public:
    WallTime now() const override {
        return WallTime(std::chrono::duration_cast<WallTime::duration>(elapsed_));
    }
    MonotonicTime monotonicNow() const override {
        return MonotonicTime(std::chrono::duration_cast<MonotonicTime::duration>(elapsed_));
    }
    async::TimerId scheduleAfter(async::Duration delay, std::function<void()> callback) override {
        const async::TimerId id = next_++;
        timers_.emplace(Key{elapsed_ + std::max(delay, async::Duration::zero()), id},
                        std::move(callback));
        return id;
    }
    void cancel(async::TimerId id) noexcept override {
        auto found = std::find_if(timers_.begin(), timers_.end(),
                                  [id](const auto& timer) { return timer.first.second == id; });
        if (found != timers_.end()) {
            // Destroyed once the table is consistent again: the callback may hold a completer.
            auto node = timers_.extract(found);
        }
    }
    void advance(async::Duration by) {
        const async::Duration target = elapsed_ + by;
        while (!timers_.empty() && timers_.begin()->first.first <= target) {
            auto node = timers_.extract(timers_.begin());
            elapsed_ = node.key().first;
            async::runLoopCallback(node.mapped());
        }
        elapsed_ = target;
    }

  private:
    using Key = std::pair<async::Duration, async::TimerId>;
    std::map<Key, std::function<void()>> timers_;
    async::Duration elapsed_{0};
    async::TimerId next_ = 1;
};

// Starts nothing: the core is this test process, which connects back by itself. The child it
// reports is this very process, already marked as ended so that no teardown signals it.
class SelfAsCore final : public services::ProcessLauncher {
  public:
    std::shared_ptr<services::LaunchedProcess> launch(services::LaunchRequest request) override {
        runToken = request.arguments.at(2);
        auto self = std::make_shared<services::LaunchedProcess>(::getpid());
        self->recordExit(0);
        return self;
    }
    std::string runToken;
};

// The core's end of the bridge's socket, driven from the test's own thread.
class ScriptedCore {
  public:
    ScriptedCore() = default;
    ScriptedCore(const ScriptedCore&) = delete;
    ScriptedCore& operator=(const ScriptedCore&) = delete;
    ~ScriptedCore() { close(); }

    bool connect(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        return ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) == 0;
    }

    // Writes all of `bytes`. While the socket is full the loop runs, so the bridge reads.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                g_main_context_iteration(nullptr, TRUE);
            } else {
                ADD_FAILURE() << "write to the bridge failed: " << errno;
                return;
            }
        }
    }

    // Writes `bytes` in pieces of `piece` bytes; the bridge takes each in before the next goes.
    void sendInPieces(std::string_view bytes, std::size_t piece) {
        while (!bytes.empty()) {
            const std::size_t size = std::min(piece, bytes.size());
            send(bytes.substr(0, size));
            bytes.remove_prefix(size);
            async::runUntilIdle();
        }
    }

    // The next request line from the bridge.
    Json nextRequest() {
        std::optional<std::string> line;
        async::runUntil([&] {
            line = takeLine();
            return line.has_value();
        });
        return Json::parse(*line);
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    std::optional<std::string> takeLine() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            inbound_.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = inbound_.find('\n');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string line = inbound_.substr(0, end);
        inbound_.erase(0, end + 1);
        return line;
    }

    int fd_ = -1;
    std::string inbound_;
};

std::string replyLine(const Json& request, const Json& data, int code = 0) {
    const Json reply{
        {"id", request.at("id")}, {"method", request.at("method")}, {"data", data}, {"code", code}};
    return reply.dump() + "\n";
}

// A proxy list of at least `bytes` bytes as JSON text, marked with `tag`. The names are not all
// ASCII, so pieces of a split line also end inside a character.
Json proxyList(const std::string& tag, std::size_t bytes) {
    Json proxies = Json::array();
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        Json proxy{{"name", "节点 " + tag + " " + std::to_string(i) + " café ✈"},
                   {"type", "Shadowsocks"},
                   {"udp", i % 2 == 0},
                   {"history", Json::array()}};
        size += proxy.dump().size() + 1;
        proxies.push_back(std::move(proxy));
    }
    return Json{{"tag", tag}, {"proxies", std::move(proxies)}};
}

const Json kTimedOut{{"timed out", true}};

class ReplyParseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClashServiceOptions options;
        options.corePath = (dir_.path() / "core").string();
        options.homeDirPath = [home = dir_.path().string()] {
            return Future<std::string>::ready(home);
        };
        options.log = [this](std::string_view line) { lines_.emplace_back(line); };
        options.socketPath = (dir_.path() / "bridge.sock").string();
        options.hub = &hub_;
        options.launcher = launcher_;
        options.clock = &time_;
        service_ = std::make_unique<ClashService>(std::move(options));
        service_->setStrictInitializer([] { return Future<bool>::ready(true); });
        service_->setOnUnexpectedDeath(
            [this](const std::string& reason) { deaths_.push_back(reason); });
        // The first generation, which a facade built later does not start again.
        service_->start();
        Future<void> ready = service_->ensureCoreReady(60s);
        async::runUntil([this] { return !launcher_->runToken.empty(); });
        ASSERT_TRUE(core_.connect(service_->socketPath()));
        const Json hello{{"type", "pumvale-core-hello"},
                         {"protocol", 1},
                         {"runToken", launcher_->runToken},
                         {"corePid", ::getpid()},
                         {"coreCreationTime100ns", 1}};
        core_.send(hello.dump() + "\n");
        async::runUntilCompleted(ready);
        ASSERT_FALSE(ready.hasError()) << errorText(ready.error()) << "\n" << allLines();
    }

    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "The bridge's log:\n%s", allLines().c_str());
        }
        core_.close();
        service_.reset();
        async::runUntilIdle();
    }

    // A call that waits for a map, giving kTimedOut at its time-out.
    Future<Json> call(async::Duration timeout = 30s) {
        return service_->invoke<Json>(ActionMethod::getProxies, std::nullopt, timeout,
                                      [] { return kTimedOut; });
    }

    // Sends `line` and returns once the bridge has read it whole and handed it to a worker,
    // whose result the loop has not taken in yet.
    void sendIntoParse(const std::string& line) {
        core_.send(std::string_view(line).substr(0, line.size() - 1));
        async::runUntilIdle();
        ASSERT_FALSE(service_->parsingLargeLine()) << "the line is not complete yet";
        core_.send("\n");
        // The round that reads the end of the line starts the parse; the worker's result comes
        // in a later round, which is not run here.
        for (int round = 0; round < 100 && !service_->parsingLargeLine(); ++round) {
            g_main_context_iteration(nullptr, FALSE);
        }
        ASSERT_TRUE(service_->parsingLargeLine()) << "a large line is parsed on a worker";
    }

    std::string allLines() const {
        std::string text;
        for (const auto& line : lines_) {
            text += line + "\n";
        }
        return text;
    }
    std::size_t countLines(std::string_view part) const {
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [part](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // First, so the service's timers and the time override outlive the service.
    HeldTime time_;
    async::ScopedTimeOverride override_{time_, time_};
    test_support::TempDir dir_;
    std::vector<std::string> lines_;
    std::vector<std::string> deaths_;
    ClashMessage hub_;
    std::shared_ptr<SelfAsCore> launcher_ = std::make_shared<SelfAsCore>();
    std::unique_ptr<ClashService> service_;
    ScriptedCore core_;
};

// ---- framing ------------------------------------------------------------------------------------

struct FramingCase {
    const char* name;
    // The size of each call's reply data, in the order of the calls.
    std::vector<std::size_t> sizes;
    // The order in which the replies go out (indexes into `sizes`).
    std::vector<std::size_t> order;
    // All replies go out as one write when 0, else in pieces of this size, each read alone.
    std::size_t piece = 0;
};

class FramingTest : public ReplyParseTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, EveryReplyReachesItsOwnCall) {
    const FramingCase& row = GetParam();
    std::vector<Future<Json>> answers;
    std::vector<Json> requests;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
        answers.push_back(call());
        requests.push_back(core_.nextRequest());
    }
    std::vector<Json> payloads;
    std::string bytes;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
        payloads.push_back(proxyList("call" + std::to_string(i), row.sizes[i]));
    }
    for (std::size_t i : row.order) {
        bytes += replyLine(requests[i], payloads[i]);
    }
    if (row.piece == 0) {
        core_.send(bytes);
    } else {
        core_.sendInPieces(bytes, row.piece);
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        async::runUntilCompleted(answers[i]);
        ASSERT_TRUE(answers[i].hasValue()) << errorText(answers[i].error()) << "\n" << allLines();
        EXPECT_EQ(answers[i].value().at("tag"), payloads[i].at("tag"));
        EXPECT_TRUE(answers[i].value() == payloads[i]) << "the reply's data arrives whole";
    }
    EXPECT_TRUE(deaths_.empty()) << allLines();
    EXPECT_EQ(countLines(" error "), 0u) << allLines();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FramingTest,
    ::testing::Values(
        FramingCase{"OneLargeLine", {300u << 10}, {0}, 0},
        FramingCase{"OneLargeLineOverManyReads", {300u << 10}, {0}, 4093},
        FramingCase{
            "SmallAndLargeLinesMergedInOneWrite", {40, 300u << 10, 60, 80}, {3, 1, 2, 0}, 0},
        FramingCase{"LargeLinesSplitAcrossTheirBoundaries",
                    {300u << 10, 50, 600u << 10},
                    {2, 1, 0},
                    100'003},
        FramingCase{"SmallLinesMergedInEachRead", {30, 30, 30, 30, 30}, {4, 0, 3, 1, 2}, 700}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a time-out while a large line is parsed --------------------------------------------------

struct TimeoutCase {
    const char* name;
    // The line being parsed is the reply of the call that times out, else of another call.
    bool ownReply;
    // How far time moves while the line is parsed, past the call's time-out of 1 s.
    async::Duration beyond;
};

class TimeoutInParseTest : public ReplyParseTest,
                           public ::testing::WithParamInterface<TimeoutCase> {};

// A reply that reached the client in time is the call's answer, however long the client takes to
// parse it; a call whose reply had not come ends by its time-out, and its late reply completes
// nothing.
TEST_P(TimeoutInParseTest, TheParsedReplyDecidesOnlyForItsOwnCall) {
    const TimeoutCase& row = GetParam();
    Future<Json> timing = call(1s);
    const Json timingRequest = core_.nextRequest();
    Future<Json> other = call();
    const Json otherRequest = core_.nextRequest();
    const Json bulk = proxyList("bulk", 300u << 10);
    sendIntoParse(replyLine(row.ownReply ? timingRequest : otherRequest, bulk));
    if (HasFatalFailure()) {
        return;
    }
    time_.advance(1s + row.beyond);
    EXPECT_FALSE(timing.isCompleted()) << "the time-out waits for the line in parse";

    async::runUntilCompleted(timing);
    ASSERT_TRUE(timing.hasValue()) << errorText(timing.error());
    if (row.ownReply) {
        EXPECT_TRUE(timing.value() == bulk) << timing.value().dump().substr(0, 200);
        EXPECT_FALSE(other.isCompleted());
    } else {
        EXPECT_EQ(timing.value(), kTimedOut);
        async::runUntilCompleted(other);
        EXPECT_TRUE(other.value() == bulk);
        // The timed-out call's own reply, late: taken in quietly, the connection goes on.
        core_.send(replyLine(timingRequest, Json{{"late", true}}));
        async::runUntilIdle();
    }
    EXPECT_EQ(countLines(" error "), 0u) << allLines();
    EXPECT_TRUE(deaths_.empty()) << allLines();
    Future<Json> next = call();
    core_.send(replyLine(core_.nextRequest(), Json{{"next", 1}}));
    async::runUntilCompleted(next);
    EXPECT_EQ(next.value(), (Json{{"next", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Calls, TimeoutInParseTest,
                         ::testing::Values(TimeoutCase{"ItsOwnReplyInParse", true, 0s},
                                           // The entry outlives the time-out by the grace period
                                           // only; the parse holds it longer.
                                           TimeoutCase{"ItsOwnReplyInParsePastTheGrace", true, 5s},
                                           TimeoutCase{"AnotherCallsReplyInParse", false, 0s},
                                           TimeoutCase{"AnotherCallsReplyInParsePastTheGrace",
                                                       false, 5s}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the connection or the service going while a large line is parsed -------------------------

enum class Going { peerCloses, serviceShutsDown, serviceDestroyed };

struct GoingCase {
    const char* name;
    Going going;
    // The call whose reply is in parse gets it (else it ends by its time-out).
    bool parsedReplyDelivered;
    // The death the bridge reports, if any.
    const char* death;
};

class GoingInParseTest : public ReplyParseTest, public ::testing::WithParamInterface<GoingCase> {};

// The calls still waiting end by their own time-outs; nothing resumes in a gone service.
TEST_P(GoingInParseTest, WaitingCallsEndByTheirTimeOut) {
    const GoingCase& row = GetParam();
    Future<Json> parsed = call(1s);
    const Json parsedRequest = core_.nextRequest();
    Future<Json> waiting = call(1s);
    core_.nextRequest();
    const Json bulk = proxyList("bulk", 300u << 10);
    sendIntoParse(replyLine(parsedRequest, bulk));
    if (HasFatalFailure()) {
        return;
    }
    Future<bool> shutDown;
    switch (row.going) {
        case Going::peerCloses:
            core_.close();
            break;
        case Going::serviceShutsDown:
            shutDown = service_->shutdown();
            break;
        case Going::serviceDestroyed:
            service_.reset();
            break;
    }
    // The worker's result comes in; the bridge notices the end of the connection.
    async::runUntilIdle();
    if (row.parsedReplyDelivered) {
        ASSERT_TRUE(parsed.isCompleted());
        EXPECT_TRUE(parsed.value() == bulk);
    } else {
        EXPECT_FALSE(parsed.isCompleted());
    }
    EXPECT_FALSE(waiting.isCompleted()) << "the bridge fails no call itself";
    std::vector<std::string> expectedDeaths;
    if (row.death != nullptr) {
        expectedDeaths.emplace_back(row.death);
    }
    EXPECT_EQ(deaths_, expectedDeaths) << allLines();
    if (shutDown.valid()) {
        ASSERT_TRUE(shutDown.isCompleted());
        EXPECT_TRUE(shutDown.value());
    }

    time_.advance(1s);
    async::runUntilIdle();
    ASSERT_TRUE(waiting.isCompleted());
    EXPECT_EQ(waiting.value(), kTimedOut);
    ASSERT_TRUE(parsed.isCompleted());
    EXPECT_TRUE(parsed.value() == (row.parsedReplyDelivered ? bulk : kTimedOut));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GoingInParseTest,
    ::testing::Values(GoingCase{"ThePeerClosesTheConnection", Going::peerCloses, true,
                                "bridge socket closed"},
                      GoingCase{"TheServiceShutsDown", Going::serviceShutsDown, true, nullptr},
                      GoingCase{"TheServiceIsDestroyed", Going::serviceDestroyed, false, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a malformed large line ---------------------------------------------------------------------

struct MalformedCase {
    const char* name;
    // The bad line for the request.
    std::function<std::string(const Json& request)> line;
};

class MalformedLargeLineTest : public ReplyParseTest,
                               public ::testing::WithParamInterface<MalformedCase> {};

// A line that is no reply ends the connection as a socket error, as a small one does; the call it
// may have been meant for ends by its time-out, and its entry still leaves after the grace period.
TEST_P(MalformedLargeLineTest, EndsTheConnectionAsASocketError) {
    Future<Json> answer = call(1s);
    const Json request = core_.nextRequest();
    const std::size_t before = service_->pendingCallCount();
    sendIntoParse(GetParam().line(request));
    if (HasFatalFailure()) {
        return;
    }
    async::runUntilIdle();
    EXPECT_FALSE(service_->parsingLargeLine());
    EXPECT_EQ(deaths_, std::vector<std::string>{"bridge socket error"}) << allLines();
    EXPECT_FALSE(answer.isCompleted()) << "the bridge fails no call itself";

    time_.advance(1s);
    async::runUntilIdle();
    ASSERT_TRUE(answer.isCompleted());
    EXPECT_EQ(answer.value(), kTimedOut);
    time_.advance(service_->timings().pendingCallGrace);
    EXPECT_EQ(service_->pendingCallCount(), before - 1) << "the entry left after its grace";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLargeLineTest,
    ::testing::Values(MalformedCase{"TruncatedJson",
                                    [](const Json& request) {
                                        std::string line =
                                            replyLine(request, proxyList("cut", 300u << 10));
                                        return line.substr(0, line.size() - 3) + "\n";
                                    }},
                      MalformedCase{
                          "NotAnObject",
                          [](const Json&) {
                              return Json::array({proxyList("array", 300u << 10)}).dump() + "\n";
                          }},
                      MalformedCase{"NoMethod",
                                    [](const Json& request) {
                                        return Json{{"id", request.at("id")},
                                                    {"data", proxyList("nomethod", 300u << 10)},
                                                    {"code", 0}}
                                                   .dump() +
                                               "\n";
                                    }}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a group list that comes back unchanged -----------------------------------------------------

// A getProxies reply: `count` proxies in the group "Pick", with `now` selected; long names make
// a large line of few proxies.
Json groupList(int count, const std::string& now) {
    Json reply = Json::object();
    Json names = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "proxy-" + std::to_string(i) + " ✈" + std::string(200, '-');
        reply[name] = Json{{"name", name}, {"type", "Shadowsocks"}, {"udp", true}};
        names.push_back(name);
    }
    reply["Pick"] = Json{{"name", "Pick"}, {"type", "Selector"}, {"all", names}, {"now", now}};
    reply["GLOBAL"] = Json{{"name", "GLOBAL"}, {"type", "Selector"}, {"all", Json{"Pick"}}};
    return reply;
}

struct RepeatCase {
    const char* name;
    int proxies;
};

class RepeatedGroupListTest : public ReplyParseTest,
                              public ::testing::WithParamInterface<RepeatCase> {
  protected:
    // Asks `core` for the groups; the core answers with `data`, written as `text` when given.
    List<Group> groupsAnswered(ClashCore& core, const Json& data, std::string text = {}) {
        Future<List<Group>> groups = core.getProxiesGroups();
        std::string line = replyLine(core_.nextRequest(), data);
        if (!text.empty()) {
            line.replace(line.find(data.dump()), data.dump().size(), text);
        }
        core_.send(line);
        async::runUntilCompleted(groups);
        EXPECT_TRUE(groups.hasValue()) << errorText(groups.error());
        return groups.hasValue() ? groups.value() : List<Group>();
    }
};

// The groups are asked for every 20 s; a list that comes back byte for byte the same is neither
// parsed nor converted again. Any change is read in full.
TEST_P(RepeatedGroupListTest, AnUnchangedListIsNotReadAgainAndAChangedOneIs) {
    ClashCore::Options options;
    options.homeDirPath = [home = dir_.path().string()] {
        return Future<std::string>::ready(home);
    };
    ClashCore core(*service_, std::move(options));
    Future<void> ready = core.ensureCoreReady(5s);
    async::runUntilCompleted(ready);
    ASSERT_FALSE(ready.hasError());
    const int count = GetParam().proxies;
    const Json first = groupList(count, "proxy-1 ✈" + std::string(200, '-'));
    const List<Group> read = groupsAnswered(core, first);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].all.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(read[1].now, first.at("Pick").at("now").get<std::string>());

    const List<Group> again = groupsAnswered(core, first);
    EXPECT_TRUE(again.sameAs(read)) << "the unchanged list was read again";

    const Json changed = groupList(count, "proxy-2 ✈" + std::string(200, '-'));
    const List<Group> reread = groupsAnswered(core, changed);
    EXPECT_FALSE(reread.sameAs(read));
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[1].now, changed.at("Pick").at("now").get<std::string>());
    EXPECT_TRUE(groupsAnswered(core, changed).sameAs(reread));

    // The same list written with other blanks is other bytes: read again, to the same groups.
    std::string respacedText = changed.dump();
    for (auto at = respacedText.find(",\"type\""); at != std::string::npos;
         at = respacedText.find(",\"type\"", at + 2)) {
        respacedText.insert(at + 1, " ");
    }
    const List<Group> respaced = groupsAnswered(core, changed, respacedText);
    EXPECT_FALSE(respaced.sameAs(reread));
    EXPECT_EQ(respaced, reread);

    // At the bridge: the repeated data was not parsed; the call learns it is the data it holds.
    Future<FreshPayload> fresh =
        service_->invokeKnowing(ActionMethod::getProxies, std::nullopt, 5s);
    core_.send(replyLine(core_.nextRequest(), changed));
    async::runUntilCompleted(fresh);
    ASSERT_TRUE(fresh.value().data && fresh.value().digest);
    Future<FreshPayload> repeated =
        service_->invokeKnowing(ActionMethod::getProxies, fresh.value().digest, 5s);
    core_.send(replyLine(core_.nextRequest(), changed));
    async::runUntilCompleted(repeated);
    EXPECT_FALSE(repeated.value().data.has_value());
    EXPECT_EQ(repeated.value().digest, fresh.value().digest);
    EXPECT_EQ(countLines(" error "), 0u) << allLines();
}

INSTANTIATE_TEST_SUITE_P(Sizes, RepeatedGroupListTest,
                         ::testing::Values(RepeatCase{"ParsedOnTheLoop", 20},
                                           RepeatCase{"ParsedOnAWorker", 1'000}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vostrel
