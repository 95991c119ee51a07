// The libsoup client on its own: proxy decision per connection, header merging, body limits,
// phase time-outs on the virtual clock, cancellation, the certificate rule and broken peers.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/http.h"
#include "platform/async/cancel.h"
#include "platform/async/test_loop.h"
#include "platform/services/http/soup_http_client.h"
#include "tests/support/http/test_servers.h"
#include "tests/support/http/test_support.h"

namespace vostrel::testing {
namespace {

using namespace std::chrono_literals;
using http::HttpErrorKind;

// Fetches `url` and reads the body with `limit`.
async::Future<http::HttpBody> fetchBody(std::shared_ptr<http::HttpClient> client,
                                        http::HttpRequest request, std::size_t limit) {
    // The client is taken by value, so the coroutine holds a share of it. That lets a caller pass
    // a temporary client. Failures of the send and of the read both end in the one returned
    // future, and failureOf sees them alike.
    auto sending = client->send(std::move(request));
    std::shared_ptr<http::HttpResponse> response = co_await sending;
    auto reading = response->readBody(limit);
    http::HttpBody body = co_await reading;
    co_return body;
}

http::HttpRequest get(const std::string& url) {
    http::HttpRequest request;
    request.url = url;
    return request;
}

// The loop is declared first and therefore outlives the server. Its clock moves only when a test
// advances it, so time-outs do not fire by themselves.
class SoupClient : public ::testing::Test {
  protected:
    async::TestLoop loop_;
    TestServer server_;
};

TEST_F(SoupClient, EveryNewConnectionAsksTheProxyDecisionAndFollowsIt) {
    server_.serve("/x", Reply{200, "via proxy"});
    auto asked = std::make_shared<std::vector<std::string>>();
    std::string directive = "PROXY 127.0.0.1:" + std::to_string(server_.port());
    http::HttpClientOptions options;
    // The directive is captured by reference, so the later assignment changes what the client is
    // told next. The list is shared and collects each question in order.
    options.findProxy = [asked, &directive](const std::string& destination) {
        asked->push_back(destination);
        return directive;
    };
    auto client = http::makeSoupHttpClient(options);
    // The name does not resolve: only the proxy can have answered.
    auto body = finish(fetchBody(client, get("http://vostrel.invalid/x"), 100));
    EXPECT_EQ(body.view(), "via proxy");
    ASSERT_EQ(asked->size(), 1u);
    // The question carries the scheme, the host and the port, with 80 filled in although the URL
    // names none.
    EXPECT_EQ(asked->front(), "http://vostrel.invalid:80");

    // The decision changes: the next connection follows it (the pool is dropped first).
    client->close();
    directive = "DIRECT";
    // Names under .invalid are reserved and never resolve, so a direct connection must fail. That
    // proves the old proxy is no longer used.
    auto error = failureOf(fetchBody(client, get("http://vostrel.invalid/x"), 100));
    EXPECT_EQ(httpKindOf(error), HttpErrorKind::connectionError) << textOf(error);
    EXPECT_EQ(asked->size(), 2u);
}

TEST_F(SoupClient, RequestHeadersReplaceBaseHeadersAndNoUserAgentIsAddedByTheLibrary) {
    server_.serve("/h", Reply{200, "ok"});
    http::HttpClientOptions options;
    options.baseHeaders = [] {
        http::HttpHeaders headers;
        headers.add("User-Agent", "base agent");
        headers.add("X-Base", "kept");
        return headers;
    };
    auto client = http::makeSoupHttpClient(options);
    auto request = get(server_.url("/h"));
    // The name differs in case from the base header's. Header names are case-insensitive, so this
    // must replace the base value and not add a second one.
    request.headers.add("user-agent", "request agent");
    finish(fetchBody(client, request, 100));
    // The temporary client has no base headers, which leaves the library's own default as the one
    // possible source of an agent.
    finish(fetchBody(http::makeSoupHttpClient({}), get(server_.url("/h")), 100));

    auto seen = server_.requests("/h");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["user-agent"], "request agent");
    EXPECT_EQ(seen[0]["x-base"], "kept");
    // count is used because indexing a map would insert the missing key and yield an empty value.
    EXPECT_EQ(seen[1].count("user-agent"), 0u) << "a client without base headers sends no agent";
}

TEST_F(SoupClient, ReadingStopsJustPastTheLimitWithOrWithoutALength) {
    // The body is 786432 bytes, so the upper bound on the bytes read proves that the client
    // stopped early and did not fetch it all first.
    const std::string big(3 * 256 * 1024, 'b');
    server_.serve("/sized", Reply{200, big});
    server_.serve("/chunked", Reply{200, big, {}, true});
    auto client = http::makeSoupHttpClient({});
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        auto error = failureOf(fetchBody(client, get(server_.url(path)), 1000));
        ASSERT_EQ(httpKindOf(error), HttpErrorKind::bodyTooLarge);
        try {
            // The error has to be thrown again to get at bytesRead. With a limit of 1000, the
            // count must lie between 1001 and 2024.
            std::rethrow_exception(error);
        } catch (const http::HttpClientError& e) {
            EXPECT_GT(e.bytesRead(), 1000u);
            EXPECT_LE(e.bytesRead(), 1000u + 1024u) << "just past the limit, not the whole body";
        }
        // A limit equal to the body's size is not exceeded, so the limit is inclusive.
        EXPECT_EQ(finish(fetchBody(client, get(server_.url(path)), big.size())).size(), big.size());
    }
}

TEST_F(SoupClient, TheCappedReadGivesTheBodyOrWhereTheLimitWasPassed) {
    server_.serve("/ten", Reply{200, "0123456789"});
    server_.serve("/ten-chunked", Reply{200, "0123456789", {}, true});
    auto client = http::makeSoupHttpClient({});
    struct Row {
        const char* path;
        std::size_t limit;
        bool over;
    };
    // The ten-byte body meets its exact size and one byte less, both with a declared length and in
    // chunks, where the size is known only while reading.
    const Row rows[] = {{"/ten", 10, false},
                        {"/ten", 9, true},
                        {"/ten-chunked", 10, false},
                        {"/ten-chunked", 9, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " limit " + std::to_string(row.limit));
        auto response = finish(client->send(get(server_.url(row.path))));
        http::CappedBody capped = finish(http::readCappedBody(response, row.limit));
        EXPECT_EQ(capped.overLimitAfter.has_value(), row.over);
        if (row.over) {
            EXPECT_GT(*capped.overLimitAfter, row.limit);
            // A body over the limit is not handed out in part; the caller learns only after how
            // many bytes the limit was passed.
            EXPECT_TRUE(capped.body.empty());
        } else {
            EXPECT_EQ(capped.body.view(), "0123456789");
        }
    }
    // Other failures stay errors.
    server_.serve("/stall", Reply{.body = "first", .hangAfterFirstChunk = true});
    async::CancelToken token;
    auto request = get(server_.url("/stall"));
    // The request's token shares its state with the local one, so cancelling the local token later
    // reaches the running read.
    request.cancel = token;
    auto response = finish(client->send(request));
    auto reading = http::readCappedBody(response, 100);
    token.cancel("gone");
    // readCappedBody turns only the passed limit into a value. A cancelled read still fails its
    // future.
    EXPECT_EQ(httpKindOf(failureOf(reading)), HttpErrorKind::cancel);
}

TEST_F(SoupClient, EachPhaseHasItsOwnTimeoutOnTheSchedulersClock) {
    // A TLS peer that accepts and never answers holds the connect phase (the handshake).
    RawServer silentTls("", true);
    server_.serve("/hang", Reply{.hang = true});
    server_.serve("/stall", Reply{.body = "first", .hangAfterFirstChunk = true});
    http::HttpClientOptions options;
    // The connect limit of 15s ends the handshake row, and the receive limit of 30s ends the other
    // two. If the phases shared a timer, a row would end at the wrong moment.
    options.timeouts = {15s, 15s, 30s};
    auto client = http::makeSoupHttpClient(options);

    struct Row {
        const char* name;
        std::string url;
        std::chrono::seconds wait;
        HttpErrorKind kind;
    };
    const Row rows[] = {
        {"handshake never answered", "https://127.0.0.1:" + std::to_string(silentTls.port()) + "/",
         15s, HttpErrorKind::connectionTimeout},
        {"head never sent", server_.url("/hang"), 30s, HttpErrorKind::receiveTimeout},
        {"body stops after a chunk", server_.url("/stall"), 30s, HttpErrorKind::receiveTimeout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto body = fetchBody(client, get(row.url), 1000);
        // Let the request reach its peer, then move the clock to just before and past the limit.
        async::runUntil([&] { return silentTls.connections() > 0 || !server_.log().empty(); });
        // These passes do not block and the virtual clock stands still, so the client can handle
        // what has arrived and start the phase's timer before time is moved.
        for (int i = 0; i < 20; ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        // The clock stops one second short first. In the 30s rows nothing may have ended at 29s,
        // and the last second must end it.
        loop_.advance(row.wait - 1s);
        // Pending callbacks run before the check, so a timer that fired too early would show up as
        // a completed future.
        async::runUntilIdle();
        EXPECT_FALSE(body.isCompleted());
        loop_.advance(1s);
        auto error = failureOf(body);
        EXPECT_EQ(httpKindOf(error), row.kind) << textOf(error);
    }
}

TEST_F(SoupClient, CancellingTheTokenEndsTheRequestWithItsReason) {
    server_.serve("/hang", Reply{.hang = true});
    server_.serve("/stall", Reply{.body = "first", .hangAfterFirstChunk = true});
    auto client = http::makeSoupHttpClient({});
    // One path never sends a head and the other stops inside the body, so both the send and the
    // read are cancelled while waiting.
    for (const char* path : {"/hang", "/stall"}) {
        SCOPED_TRACE(path);
        async::CancelToken token;
        auto request = get(server_.url(path));
        request.cancel = token;
        auto body = fetchBody(client, request, 1000);
        std::size_t before = server_.requestCount(path);
        // The token is cancelled only after the server has seen the request. Cancelling earlier
        // would test a request that was never sent.
        async::runUntil([&] { return server_.requestCount(path) > before; });
        token.cancel("newer check");
        auto error = failureOf(body);
        EXPECT_EQ(httpKindOf(error), HttpErrorKind::cancel);
        // The reason given to the token must come out in the error text, so a log can tell why the
        // request ended.
        EXPECT_NE(textOf(error).find("newer check"), std::string::npos);
    }
    async::CancelToken early;
    early.cancel("gone");
    auto request = get(server_.url("/hang"));
    request.cancel = early;
    // A token cancelled before the send must fail the request too. The path never answers, so the
    // error cannot come from the server.
    EXPECT_EQ(httpKindOf(failureOf(client->send(request))), HttpErrorKind::cancel);
}

TEST(SoupClientTls, BadCertificatesPassOnlyForTheLocalNamesThroughTheHook) {
    async::TestLoop loop;
    VostrelHttpOverrides hook({});
    for (bool expired : {false, true}) {
        GTlsCertificate* certificate = makeCertificate(expired);
        TestServer local("127.0.0.1", certificate);
        local.serve("/tls", Reply{200, "secret"});
        // The second server uses another loopback address and the same certificate, so the host is
        // the only difference that can decide the outcome.
        TestServer other("127.0.0.2", certificate);
        other.serve("/tls", Reply{200, "secret"});
        // The test drops its own reference once both servers have been built with the certificate.
        g_object_unref(certificate);

        struct Row {
            std::string url;
            bool accepted;
        };
        // The first two rows reach the same server by address and by name, and both must be let
        // through.
        const Row rows[] = {
            {local.url("/tls"), true},
            {local.url("/tls", "localhost"), true},
            {other.url("/tls"), false},
        };
        auto client = hook.createHttpClient({});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.url + (expired ? " expired" : " self-signed"));
            auto body = fetchBody(client, get(row.url), 100);
            if (row.accepted) {
                EXPECT_EQ(finish(body).view(), "secret");
            } else {
                auto error = failureOf(body);
                EXPECT_EQ(httpKindOf(error), HttpErrorKind::badCertificate);
                EXPECT_NE(textOf(error).find("certificate verify failed"), std::string::npos);
            }
        }
        // The refusal has to happen during the handshake. A count of zero shows that no request
        // was sent over a connection whose certificate was rejected.
        EXPECT_EQ(other.requestCount("/tls"), 0u);
    }
}

TEST_F(SoupClient, BrokenPeersGiveTypedErrorsAndNoPartialBody) {
    // The head promises 100 bytes and ten follow, so the end of the connection must not pass for
    // the end of the body.
    RawServer shortBody("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten!!", false);
    // The chunk announces nine bytes, but the connection ends after five.
    RawServer reset("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello", false);
    RawServer garbage("this is not http\r\n\r\n", false);
    struct Row {
        const char* name;
        std::string url;
    };
    const Row rows[] = {
        {"ends before its declared length", shortBody.url("/")},
        {"chunked body cut off", reset.url("/")},
        {"not HTTP at all", garbage.url("/")},
        {"nobody listening", "http://127.0.0.1:1/"},
    };
    auto client = http::makeSoupHttpClient({});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto error = failureOf(fetchBody(client, get(row.url), 1000));
        ASSERT_TRUE(error);
        HttpErrorKind kind = httpKindOf(error);
        // Either kind is accepted, as the rows fail at different stages. What matters is that each
        // one fails and returns no shortened body.
        EXPECT_TRUE(kind == HttpErrorKind::connectionError || kind == HttpErrorKind::unknown)
            << textOf(error);
    }
    // These cover an empty text, one without a scheme, a scheme other than HTTP, a missing host
    // and a bare path. The error must arrive through the returned future.
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "http://", "/relative"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(httpKindOf(failureOf(client->send(get(url)))), HttpErrorKind::badUrl);
    }
}

// The library read a chunk size it could not parse ("zz", "-5", one past 64 bits) as the end of
// the body, skipped bytes between chunks and took a connection closed before the last chunk for
// the end: each gave a shorter body as a success.
TEST_F(SoupClient, ABrokenChunkedBodyIsAnErrorAndAValidOneReadsWhole) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Broken {
        const char* name;
        std::string body;
        HttpErrorKind kind;
    };
    // Bytes that break the chunk syntax give protocolError, while a body that is correct so far
    // but ends early gives connectionError. The size past 64 bits is 2^64 + 5: cut to 64 bits it
    // would be 5, exactly the length of "world", and the body would look valid. The last row lacks
    // only the empty line that closes the trailer.
    const Broken broken[] = {
        {"a size that is not hexadecimal", "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n",
         HttpErrorKind::protocolError},
        {"a negative size", "5\r\nhello\r\n-5\r\nworld\r\n0\r\n\r\n", HttpErrorKind::protocolError},
        {"a size with a sign", "+5\r\nhello\r\n0\r\n\r\n", HttpErrorKind::protocolError},
        {"a size of 64 bits", "5\r\nhello\r\nffffffffffffffff\r\nworld\r\n0\r\n\r\n",
         HttpErrorKind::protocolError},
        {"a size past 64 bits", "5\r\nhello\r\n10000000000000005\r\nworld\r\n0\r\n\r\n",
         HttpErrorKind::protocolError},
        {"an empty size line", "5\r\nhello\r\n\r\n5\r\nworld\r\n0\r\n\r\n",
         HttpErrorKind::protocolError},
        {"garbage after a chunk's data", "5\r\nhelloGARBAGE\r\n5\r\nworld\r\n0\r\n\r\n",
         HttpErrorKind::protocolError},
        {"garbage after a size", "5 x\r\nhello\r\n0\r\n\r\n", HttpErrorKind::protocolError},
        {"a size line without end", "5" + std::string(5000, '0'), HttpErrorKind::protocolError},
        {"no body at all", "", HttpErrorKind::connectionError},
        {"the end after a chunk", "5\r\nhello\r\n", HttpErrorKind::connectionError},
        {"the end inside a chunk", "9\r\nhello", HttpErrorKind::connectionError},
        {"the end before a chunk's line end", "5\r\nhello", HttpErrorKind::connectionError},
        {"the end before the trailer's end", "5\r\nhello\r\n0\r\n", HttpErrorKind::connectionError},
    };
    // One client serves all rows, so a connection that broke in one row must not disturb the next.
    auto client = http::makeSoupHttpClient({});
    for (const Broken& row : broken) {
        SCOPED_TRACE(row.name);
        RawServer server(head + row.body, false);
        // The limit lies far above what the rows send, so bodyTooLarge cannot hide the expected
        // error.
        auto error = failureOf(fetchBody(client, get(server.url("/")), 100000));
        ASSERT_TRUE(error);
        EXPECT_EQ(httpKindOf(error), row.kind) << textOf(error);
    }

    // The size of this body is 100000, which is 186A0 in hexadecimal, the size line of the last
    // valid row.
    std::string large(100000, 'x');
    struct Valid {
        const char* name;
        std::string body;
        std::string expected;
    };
    // In the first row 5 bytes give "hello" and 006 gives " world" with its leading space; the
    // extensions and the trailer stay out of the body. Spaces before a semicolon are allowed,
    // while "5 x" among the broken rows is not.
    const Valid valid[] = {
        {"extensions, leading zeros and a trailer",
         "5;name=value\r\nhello\r\n006 ; x\r\n world\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
         "hello world"},
        {"bare line feeds", "5\nhello\n0\n\n", "hello"},
        {"upper-case digits", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"one large chunk", "186A0\r\n" + large + "\r\n0\r\n\r\n", large},
    };
    for (const Valid& row : valid) {
        SCOPED_TRACE(row.name);
        RawServer server(head + row.body, false);
        // The limit is twice the largest body, so each valid row can be read to its end.
        EXPECT_EQ(finish(fetchBody(client, get(server.url("/")), 200000)).view(), row.expected);
    }
}

// A server streaming "100 Continue" heads fast froze the loop inside one dispatch for good (the
// library parsed them for as long as they came, growing to ~0.9 GB), so no time-out could run.
TEST_F(SoupClient, AStreamOfInterimAnswersEndsTheRequestWhileTheLoopRunsOn) {
    struct Row {
        const char* name;
        // A rate of 0 means that the server does not hold back. The slow rows matter as well,
        // because there the heads arrive over many reads.
        std::size_t bytesPerSecond;
    };
    const Row rows[] = {
        {"as fast as the socket takes", 0},
        {"16 MB/s", std::size_t(16) << 20},
        {"1 MB/s", std::size_t(1) << 20},
        {"2 KB/s", 2048},
    };
    auto client = http::makeSoupHttpClient({});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The unit is 25 bytes long. Even at 2048 bytes per second, nine of them take only about
        // 0.11 seconds, so the slowest row ends quickly in real time.
        StreamingServer server("", "HTTP/1.1 100 Continue\r\n\r\n", row.bytesPerSecond);
        LoopWatchdog watchdog;
        // Nothing advances the virtual clock, so a phase time-out cannot end the request. The
        // client has to give up because of the interim heads themselves.
        auto error = failureOf(fetchBody(client, get(server.url("/")), 1000));
        EXPECT_EQ(httpKindOf(error), HttpErrorKind::protocolError) << textOf(error);
        // The server thread counts a unit after writing it, so the client may see the ninth first.
        for (int waited = 0; server.unitsSent() <= 8u && waited < 100; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // More than eight units must have gone out, which rules out that the request failed on the
        // first few heads.
        EXPECT_GT(server.unitsSent(), 8u) << "the peer streamed more than the client accepts";
    }
    // A few interim answers before the real one are still read through.
    RawServer hints(
        "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        false);
    // Three interim heads stay below what the client accepts, and the body must come from the
    // final answer alone.
    EXPECT_EQ(finish(fetchBody(client, get(hints.url("/")), 100)).view(), "ok");
}

// A server that sent a byte now and then kept a download pending for ever: every phase time-out
// was satisfied.
TEST_F(SoupClient, ATrickleEndsAtTheOverallDeadlineOrBelowTheMinimumRate) {
    struct Row {
        const char* name;
        // Each row leaves the receive limit at 60s, which is never reached, so the ending must
        // come from the other limit that the row sets.
        http::HttpTimeouts timeouts;
        // Virtual time that must pass without an end, then the step that ends it.
        std::chrono::seconds quiet;
        std::chrono::seconds step;
        HttpErrorKind kind;
    };
    // With a total of 5s, four seconds pass quietly and the fifth ends the read. Ten bytes are
    // below 100 per 2s, so the second row ends at 2s. They satisfy 5 per 2s in the first window,
    // but the next window brings nothing, so the third row ends at 4s, after 3s and 1s.
    const Row rows[] = {
        {"overall deadline",
         {.receive = 60s, .total = 5s, .minimumRate = std::nullopt},
         4s,
         1s,
         HttpErrorKind::totalTimeout},
        {"below the rate in the first window",
         {.receive = 60s, .total = std::nullopt, .minimumRate = http::MinimumRate{100, 2s}},
         1s,
         1s,
         HttpErrorKind::transferTooSlow},
        {"enough in the first window, nothing in the second",
         {.receive = 60s, .total = std::nullopt, .minimumRate = http::MinimumRate{5, 2s}},
         3s,
         1s,
         HttpErrorKind::transferTooSlow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Ten bytes of a body of 100000, then silence on an open connection.
        StreamingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 0, 10);
        http::HttpClientOptions options;
        options.timeouts = row.timeouts;
        auto client = http::makeSoupHttpClient(options);
        // The head is read before the clock moves, so only the reading of the body is left to time
        // out.
        auto response = finish(client->send(get(server.url("/"))));
        auto body = response->readBody(1000);
        async::runUntil([&] { return server.unitsSent() == 10; });
        // The client must take in the ten bytes before time advances, or the first window would
        // count too few of them.
        for (int i = 0; i < 20; ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        loop_.advance(row.quiet);
        async::runUntilIdle();
        EXPECT_FALSE(body.isCompleted());
        loop_.advance(row.step);
        auto error = failureOf(body);
        EXPECT_EQ(httpKindOf(error), row.kind) << textOf(error);
        // The kinds differ, but the words "receive timeout" must be in the text of each.
        EXPECT_NE(textOf(error).find("receive timeout"), std::string::npos)
            << "the error mapper reads it as a server that does not answer";
    }
}

// Error texts of the library quote the links they refuse, and links carry tokens.
TEST(HttpClientErrorText, LinksInLibraryTextsAreCutToSchemeAndHost) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"quoted location",
         "Invalid URI \u201Cftp://user:pw@host/secret?token=T1\u201D in Location",
         "Invalid URI \u201C[REDACTED]\u201D in Location"},
        {"quoted relative reference", "bad \u2018/sub/T2?x=1\u2019", "bad \u2018[REDACTED]\u2019"},
        {"plain quotes", "refused 'javascript:alert(1)?token=T3'", "refused '[REDACTED]'"},
        {"bare link", "cannot reach https://u:p@Host.example:8443/path/T4?token=T4#f now",
         "cannot reach https://Host.example:8443/[REDACTED] now"},
        {"password with @", "at http://user:P@SS@host.example/x",
         "at http://host.example/[REDACTED]"},
        {"bare path and query", "GET /api/T5 ?token=T6", "GET /[REDACTED] ?[REDACTED]"},
        {"host names stay",
         "Error resolving \u201Cvostrel.invalid\u201D: Name or service not known",
         "Error resolving \u201Cvostrel.invalid\u201D: Name or service not known"},
        {"own texts stay", "receive timeout: fewer than 1024 bytes came in 60s",
         "receive timeout: fewer than 1024 bytes came in 60s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The error is built directly, so the cutting is tested without a server.
        http::HttpClientError error(HttpErrorKind::unknown, row.text);
        EXPECT_EQ(error.message(), row.expected);
        // what() puts the kind in front of the message. Both texts are compared, since either may
        // end up in a log.
        EXPECT_EQ(std::string(error.what()), "HttpClientError [unknown]: " + row.expected);
    }
}

TEST_F(SoupClient, ARefusedLocationReachesTheCallerWithoutItsToken) {
    RawServer server(
        "HTTP/1.1 302 Found\r\nLocation: ftp://user:pw@host/secret?token=T1\r\n"
        "Content-Length: 0\r\n\r\n",
        false);
    auto request = get(server.url("/"));
    // Redirects must be followed for the client to look at the Location and refuse its scheme.
    request.followRedirects = true;
    auto error = failureOf(fetchBody(http::makeSoupHttpClient({}), request, 100));
    ASSERT_TRUE(error);
    const std::string text = textOf(error);
    // The text must still name the header, so an empty or general message would not pass the
    // search for secrets below.
    EXPECT_NE(text.find("Location"), std::string::npos) << text;
    for (const char* secret : {"T1", "pw", "secret", "user"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

}  // namespace
}  // namespace vostrel::testing
