// Downloads, redirects and limits, the direct fallback race, the manifest race and the IP check
// against loopback servers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/http/request_fixture.h"

namespace vostrel::testing {
namespace {

using namespace std::chrono_literals;
using http::HttpErrorKind;

// Exercises the application's HTTP requests against servers on the loopback: downloads with their
// redirects, limits and direct fallback, the race between update manifests, and the IP lookup over
// a list of services. A call returns a future, which finish turns into its value and failureOf
// into its error. Tests of time-outs first wait until a server has seen the request, then move the
// test clock to just before the limit and finally onto it, so no real waiting is needed. The size
// limit is small, so that bodies one byte over it are cheap to serve.
constexpr std::size_t kLimit = 1000;

class Downloads : public RequestTest {
  protected:
    async::Future<FileResponse> fetch(const std::string& path, std::size_t limit = kLimit) {
        return request_->getFileResponseForUrl(server_.url(path), std::nullopt, limit);
    }
    // Serves a chain of `hops` redirects ending at "/end".
    void chain(int hops, int status = 302) {
        // With 6 hops, "/hop0" to "/hop4" each name the next one and "/hop5" names "/end". A
        // later, longer chain serves the same paths again, so "/hop5" then leads to "/hop6".
        for (int i = 0; i < hops; ++i) {
            std::string next = i + 1 == hops ? "/end" : "/hop" + std::to_string(i + 1);
            server_.serve("/hop" + std::to_string(i), Reply{status, "", {{"Location", next}}});
        }
        server_.serve("/end", Reply{200, "the profile"});
    }
};

TEST_F(Downloads, SixRedirectsAreFollowedAndTheSeventhFails) {
    chain(6);
    FileResponse file = finish(fetch("/hop0"));
    EXPECT_EQ(file.statusCode, 200);
    EXPECT_EQ(file.body.view(), "the profile");
    // Six redirects and the final page make seven requests.
    EXPECT_EQ(server_.log().size(), 7u);

    chain(7);
    EXPECT_EQ(textOf(failureOf(fetch("/hop0"))), "Too many redirects (max 6).");
    // The single request for "/end" is the one from the first chain, as the server's counts run on
    // through the test.
    EXPECT_EQ(server_.requestCount("/end"), 1u) << "the seventh location is never requested";
}

TEST_F(Downloads, RedirectsResolveRelativeLocationsAndEveryKindIsFollowed) {
    struct Row {
        const char* name;
        int status;
        std::string location;
    };
    server_.serve("/dir/end", Reply{200, "relative"});
    server_.serve("/end", Reply{200, "absolute"});
    // Locations are resolved against "/dir/start": "end", "./end?x=1" and "../dir/end" all lead to
    // "/dir/end", while "/end" leaves the directory.
    const Row rows[] = {
        {"301 absolute", 301, server_.url("/end")},
        {"302 path", 302, "/end"},
        {"303 relative", 303, "end"},
        {"307 dot segments", 307, "./end?x=1"},
        {"308 parent", 308, "../dir/end"},
        {"localhost alias", 302, server_.url("/end", "localhost")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.serve("/dir/start", Reply{row.status, "", {{"Location", row.location}}});
        FileResponse file = finish(fetch("/dir/start"));
        EXPECT_EQ(file.statusCode, 200);
        EXPECT_FALSE(file.body.empty());
    }
    // Every hop is a GET carrying the same headers, the application agent included.
    for (const auto& seen : server_.requests("/dir/end")) {
        EXPECT_EQ(seen.at(":method"), "GET");
        EXPECT_EQ(seen.at("user-agent"), "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux");
    }
}

TEST_F(Downloads, BadRedirectsFailWithTheirOwnTexts) {
    server_.serve("/none", Reply{302, "", {}});
    server_.serve("/empty", Reply{301, "", {{"Location", ""}}});
    server_.serve("/loop", Reply{302, "", {{"Location", "/loop"}}});
    server_.serve("/huge", Reply{302, "", {{"Location", "/" + std::string(1 << 20, 'a')}}});
    // A missing and an empty location share one text, so an empty one is not resolved back to the
    // page that sent it.
    const std::string noLocation = "Redirect detected, but no location header was found.";
    EXPECT_EQ(textOf(failureOf(fetch("/none"))), noLocation);
    EXPECT_EQ(textOf(failureOf(fetch("/empty"))), noLocation);
    EXPECT_EQ(textOf(failureOf(fetch("/loop"))), "Too many redirects (max 6).");
    // The first request plus six followed redirects. The seventh redirect is received but not
    // followed.
    EXPECT_EQ(server_.requestCount("/loop"), 7u);
    // A location that is not text loops back here until the hop limit.
    RawServer binary("HTTP/1.1 302 Found\r\nLocation: /\xff\xfe\x01\r\nContent-Length: 0\r\n\r\n",
                     false);
    EXPECT_NE(textOf(failureOf(request_->getFileResponseForUrl(binary.url("/")))), "");
    // A megabyte of location: a typed error, whatever layer refuses it first.
    auto huge = failureOf(fetch("/huge"));
    ASSERT_TRUE(huge);
    EXPECT_NE(textOf(huge), "");
}

TEST_F(Downloads, StatusesOutsideTheRulesFail) {
    server_.serve("/304", Reply{304});
    server_.serve("/300", Reply{300});
    server_.serve("/404", Reply{404, "missing"});
    server_.serve("/500", Reply{500, "broken"});
    // 304 and 300 are neither a success nor a redirect to follow, and they get a text of their
    // own.
    EXPECT_EQ(textOf(failureOf(fetch("/304"))), "Unexpected HTTP 304 for subscription request.");
    EXPECT_EQ(textOf(failureOf(fetch("/300"))), "Unexpected HTTP 300 for subscription request.");
    // Client and server errors are reported as a bad response instead. Only the part of the text
    // that names the status is compared.
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        auto error = failureOf(fetch("/" + std::to_string(status)));
        EXPECT_EQ(httpKindOf(error), HttpErrorKind::badResponse);
        EXPECT_NE(textOf(error).find("status code of " + std::to_string(status)),
                  std::string::npos);
    }
}

TEST_F(Downloads, SizesAtAndOverTheLimit) {
    const std::string exact(kLimit, 'x');
    const std::string over(kLimit + 1, 'x');
    struct Row {
        const char* name;
        Reply reply;
        std::string error;
    };
    const std::string overText = "Subscription too large: 1001 bytes (max 1000)";
    // The limit is inclusive: 1000 bytes pass and 1001 fail. A chunked reply declares no total
    // length, so its size is known only by counting while it is read, yet both ways must give the
    // same error text.
    const Row rows[] = {
        {"exact with length", Reply{200, exact}, ""},
        {"exact chunked", Reply{200, exact, {}, true}, ""},
        {"over by one with length", Reply{200, over}, overText},
        {"over by one chunked", Reply{200, over, {}, true}, overText},
        {"empty body", Reply{200, ""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Serving the same path again replaces the reply of the row before.
        server_.serve("/size", row.reply);
        auto download = fetch("/size");
        if (row.error.empty()) {
            EXPECT_EQ(finish(download).body.size(), row.reply.body.size());
        } else {
            EXPECT_EQ(textOf(failureOf(download)), row.error);
        }
    }
}

TEST_F(Downloads, TheDeclaredLengthIsCheckedBeforeTheBodyAndAnyLieIsCaught) {
    // Declares more than the limit: refused on the head, with the declared text.
    RawServer declared("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\nshort", true);
    // Only 5 of the declared 1001 bytes are sent, so the size in the error can come only from the
    // header.
    EXPECT_EQ(
        textOf(failureOf(request_->getFileResponseForUrl(declared.url("/"), std::nullopt, kLimit))),
        "Subscription too large: 1001 bytes (max 1000)");
    // Declares nothing and streams on without end: stopped just past the limit, and the text
    // says how far the reading got.
    RawServer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(50000, 'z'),
                      true);
    const std::string text =
        textOf(failureOf(request_->getFileResponseForUrl(endless.url("/"), std::nullopt, kLimit)));
    // The number is parsed instead of compared as fixed text, because where the reading stops
    // depends on how the data arrives. Anything from 1001 to 2024 is accepted, far below the 50000
    // bytes on offer.
    unsigned long read = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "Subscription too large: %lu bytes (max 1000)", &read), 1)
        << text;
    EXPECT_GT(read, kLimit);
    EXPECT_LE(read, kLimit + 1024);
    // Declares less than it sends: only the declared bytes are the body.
    RawServer understated("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyand more", false);
    EXPECT_EQ(finish(request_->getFileResponseForUrl(understated.url("/"))).body.view(), "body");
}

// A chunk size the library could not read ended the body there: the download was a file with
// what had come before it.
TEST_F(Downloads, ABrokenChunkedBodyIsAnErrorNeverAFile) {
    // The first chunk is well formed: size 8 and the eight characters "proxies:". The next size,
    // "zz", is not hexadecimal, so a reader that simply stopped there would return a short but
    // plausible body.
    RawServer broken(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "8\r\nproxies:\r\nzz\r\n - name: a\r\n0\r\n\r\n",
        false);
    auto error = failureOf(request_->getFileResponseForUrl(broken.url("/")));
    ASSERT_TRUE(error);
    EXPECT_EQ(httpKindOf(error), HttpErrorKind::protocolError) << textOf(error);
}

TEST_F(Downloads, TheApplicationAgentIsSentAndReadAgainAtEveryDownload) {
    server_.serve("/ua", Reply{200, "ok"});
    http::HttpHeaders headers;
    // This agent must lose to the application's, while the other header is passed on.
    headers.add("user-agent", "caller's own");
    headers.add("X-Device", "d1");
    finish(request_->getFileResponseForUrl(server_.url("/ua"), headers));
    // The same request object is used throughout and each download is finished before the setting
    // changes, so an agent remembered from an earlier download would show up in the list below.
    state_.globalUa = "";
    finish(fetch("/ua"));
    state_.globalUa = "custom/1";
    finish(fetch("/ua"));
    auto seen = server_.requests("/ua");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["user-agent"], "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux");
    EXPECT_EQ(seen[0]["x-device"], "d1");
    EXPECT_EQ(seen[1]["user-agent"], "") << "a present empty global-ua is sent unchanged";
    EXPECT_EQ(seen[2]["user-agent"], "custom/1");
}

// The device's identity went to every hop, whatever host a redirect named.
TEST_F(Downloads, DeviceHeadersStayOnTheHostTheUrlNames) {
    // Both redirects end at the same server and port. Only the host name in the location differs,
    // which is enough to count as another host.
    server_.serve("/same", Reply{302, "", {{"Location", server_.url("/same-end")}}});
    server_.serve("/away", Reply{302, "", {{"Location", server_.url("/away-end", "localhost")}}});
    server_.serve("/same-end", Reply{200, "the profile"});
    server_.serve("/away-end", Reply{200, "the profile"});
    http::HttpHeaders headers;
    headers.add("x-hwid", "hw-1");
    headers.add("x-device-os", "Linux");
    struct Row {
        const char* name;
        const char* start;
        const char* end;
        bool deviceAtEnd;
    };
    const Row rows[] = {
        {"a redirect on the same host keeps them", "/same", "/same-end", true},
        {"a redirect to another host drops them", "/away", "/away-end", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        finish(request_->getFileResponseForUrl(server_.url(row.start), headers, kLimit));
        const auto first = server_.requests(row.start);
        const auto last = server_.requests(row.end);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(first[0].at("x-hwid"), "hw-1");
        // The header is counted instead of looked up with at(), which would throw where it is
        // rightly absent.
        EXPECT_EQ(last[0].count("x-hwid"), row.deviceAtEnd ? 1u : 0u);
        EXPECT_EQ(last[0].count("x-device-os"), row.deviceAtEnd ? 1u : 0u);
        // The application agent is not a device header and still reaches the other host.
        EXPECT_EQ(last[0].at("user-agent"), "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux");
    }
}

TEST_F(Downloads, AHangingServerEndsAtTheReceiveTimeout) {
    server_.serve("/hang", Reply{.hang = true});
    auto download = fetch("/hang");
    // The request has to be under way before the clock moves, so that the 29 and 1 seconds below
    // fall within its 30 second wait for an answer.
    async::runUntil([&] { return server_.requestCount("/hang") == 1; });
    loop_.advance(29s);
    EXPECT_FALSE(download.isCompleted());
    loop_.advance(1s);
    EXPECT_EQ(httpKindOf(failureOf(download)), HttpErrorKind::receiveTimeout);
}

// A server sending a byte now and then kept getFileResponseForUrl pending for ever.
TEST_F(Downloads, EveryDownloadHasAnOverallDeadlineAndAMinimumRate) {
    struct Row {
        const char* name;
        http::HttpTimeouts client;
        std::chrono::seconds quiet;
        HttpErrorKind kind;
    };
    // The receive time-out is long here, so only the limit under test can end the download.
    const Row rows[] = {
        {"overall deadline", {15s, 15s, 120s, 20s, std::nullopt}, 20s, HttpErrorKind::totalTimeout},
        {"minimum rate",
         {15s, 15s, 120s, std::nullopt, http::MinimumRate{1024, 10s}},
         10s,
         HttpErrorKind::transferTooSlow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestTimeouts timeouts;
        timeouts.client = row.client;
        Request request(hook_, loop_.clock(), defaultIpServices(), timeouts);
        // Ten single bytes arrive out of 500 declared. The body therefore stays incomplete, and 10
        // bytes are far below the 1024 that the rate asks for.
        StreamingServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", "x", 0, 10);
        auto download = request.getFileResponseForUrl(trickle.url("/"), std::nullopt, kLimit);
        async::runUntil([&] { return trickle.unitsSent() == 10; });
        // The server's count says what was sent, not what the client has read. These turns of the
        // main context, which do not block, let the client take the bytes in before the clock
        // moves.
        for (int i = 0; i < 20; ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        // The download must still be pending one second before the limit, at 19 or 9 seconds, and
        // fail once that last second has passed.
        loop_.advance(row.quiet - 1s);
        async::runUntilIdle();
        EXPECT_FALSE(download.isCompleted());
        loop_.advance(1s);
        EXPECT_EQ(httpKindOf(failureOf(download)), row.kind);
    }
    // The defaults every client of the process gets.
    const http::HttpTimeouts defaults = RequestTimeouts().client;
    // Both limits are optional values, so they must be present before they are read below.
    ASSERT_TRUE(defaults.total && defaults.minimumRate);
    EXPECT_EQ(*defaults.total, std::chrono::minutes(10));
    EXPECT_EQ(defaults.minimumRate->bytes, 1024u);
    EXPECT_EQ(defaults.minimumRate->window, 60s);
}

TEST_F(Downloads, MalformedUrlsAreFormatErrors) {
    // In turn: nothing at all, no scheme, a scheme other than HTTP, a missing colon and a missing
    // host. The error comes through the future, not as an exception from the call.
    for (const char* url : {"", "::", "ftp://127.0.0.1/x", "http//missing", "http://"}) {
        SCOPED_TRACE(url);
        auto error = failureOf(request_->getFileResponseForUrl(url));
        EXPECT_EQ(textOf(error), "FormatException: Invalid URL");
    }
}

// While connected: the core's mixed port is a socket that accepts and never answers.
TEST_F(Downloads, ConnectedAndTheProxyBlackHolesTheDirectDownloadStartsAfterThreeSeconds) {
    RawServer blackHole("", true);
    state_.connect(blackHole.port());
    server_.serve("/sub", Reply{200, "direct copy"});
    ::testing::internal::CaptureStdout();
    auto download = request_->getFileResponseForUrl(server_.url("/sub", "localhost"));
    async::runUntil([&] { return blackHole.connections() == 1; });
    // 2900 and 100 milliseconds add up to the 3 second head start of the proxy. The server's
    // request count shows on which side of it the direct download began.
    loop_.advance(2900ms);
    EXPECT_EQ(server_.requestCount("/sub"), 0u) << "no direct traffic within the 3 seconds";
    loop_.advance(100ms);
    EXPECT_EQ(finish(download).body.view(), "direct copy");
    EXPECT_EQ(server_.requestCount("/sub"), 1u);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("find http://localhost:" + std::to_string(server_.port()) + " proxy:true"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("subscription fetched outside VPN"), std::string::npos) << log;
}

TEST_F(Downloads, ConnectedAndTheProxyRefusesTheDirectDownloadStartsAtOnce) {
    state_.connect(1);  // nothing listens on port 1
    server_.serve("/sub", Reply{200, "direct copy"});
    auto download = request_->getFileResponseForUrl(server_.url("/sub", "localhost"));
    // The test clock stands still here, so the refused connection itself must have started the
    // direct download, not the 3 second timer.
    EXPECT_EQ(finish(download).body.view(), "direct copy") << "without moving the clock";
}

TEST_F(Downloads, HostOneTwoSevenIsAlwaysDirectEvenWhileConnected) {
    state_.connect(1);  // a proxy that would refuse: only a direct connection can succeed
    server_.serve("/sub", Reply{200, "direct"});
    EXPECT_EQ(finish(fetch("/sub")).body.view(), "direct");
}

// Manifests served by the test server.
class Manifests : public RequestTest {
  protected:
    std::string serveManifest(const std::string& path, const std::string& body, int status = 200,
                              bool hang = false) {
        // With hang set, the request is counted but gets no answer, which keeps one entrant of the
        // race open.
        server_.serve(path, Reply{.status = status, .body = body, .hang = hang});
        return server_.url(path);
    }
};

TEST_F(Manifests, TheFreshestWithinTheWindowWinsWhereverItIsInTheList) {
    // The versions are equal, so the build decides and 121 beats 120. The third body is valid JSON
    // but not an object, so it cannot win.
    std::vector<std::string> urls = {
        serveManifest("/a", R"({"version":"1.0.0","build":120})"),
        serveManifest("/b", R"({"version":"1.0.0","build":121})"),
        serveManifest("/c", "[1,2]"),
    };
    // The second pass turns the list round, so a choice made by position would give a different
    // build in one of the two passes.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        if (reversed) {
            std::reverse(urls.begin(), urls.end());
        }
        auto manifest = finish(request_->fetchFirstUpdateManifest(urls));
        ASSERT_TRUE(manifest);
        EXPECT_EQ((*manifest)["build"], 121);
    }
}

TEST_F(Manifests, TheWindowClosesThreeSecondsAfterTheFirstValidAnswerAndCancelsTheRest) {
    std::vector<std::string> urls = {
        serveManifest("/fast", R"({"version":"1.0.0"})"),
        serveManifest("/slow", "", 200, true),
    };
    auto manifest = request_->fetchFirstUpdateManifest(urls);
    async::runUntil([&] { return server_.requestCount("/slow") == 1; });
    // The valid answer is held back for 2900 milliseconds in case a fresher one arrives. At 3000
    // the window closes, although "/slow" has still not answered.
    loop_.advance(2900ms);
    EXPECT_FALSE(manifest.isCompleted());
    loop_.advance(100ms);
    ASSERT_TRUE(finish(manifest));
    EXPECT_EQ((*manifest.value())["version"], "1.0.0");
}

TEST_F(Manifests, InvalidAnswersGiveNothingAsSoonAsTheLastOneSettles) {
    // The padding alone fills the whole character limit, so the JSON around it pushes the body
    // over.
    const std::string tooLong =
        R"({"version":"1.0.0","pad":")" + std::string(kMaxManifestChars, 'p') + "\"}";
    // Multi-byte characters count once each: this one is within the limit.
    const std::string wide = R"({"version":"1.0.0","pad":")" + [] {
        std::string s;
        // Each of these letters takes two bytes in UTF-8, so the padding is 200,000 bytes long but
        // counts as 100,000 characters.
        for (int i = 0; i < 100000; ++i) {
            s += "ü";
        }
        return s;
    }() + "\"}";
    // Each entry breaks a different rule: length, status, object at the top, blank version,
    // version that is not a string, JSON syntax, text encoding and the URL itself. The last one
    // must settle as a failure too, or the race would never end.
    std::vector<std::string> urls = {
        serveManifest("/long", tooLong),
        serveManifest("/status", R"({"version":"1.0.0"})", 404),
        serveManifest("/array", "[]"),
        serveManifest("/blank", R"({"version":"  "})"),
        serveManifest("/number", R"({"version":1})"),
        serveManifest("/broken", "{not json"),
        serveManifest("/latin1", "{\"version\":\"1.0\xe9\"}"),
        "not a url",
    };
    auto manifest = request_->fetchFirstUpdateManifest(urls);
    EXPECT_FALSE(finish(manifest).has_value());
    EXPECT_EQ(loop_.clock().pendingTimers(), 0u) << "decided without waiting for any timer";

    auto accepted = finish(request_->fetchFirstUpdateManifest({serveManifest("/wide", wide)}));
    EXPECT_TRUE(accepted.has_value());
    // An empty list has no answer to wait for and must complete with nothing.
    EXPECT_FALSE(finish(request_->fetchFirstUpdateManifest({})).has_value());
}

TEST_F(Manifests, ViaProxyTheRequestsCarryTheApplicationAgent) {
    state_.globalUa = "agent/9";
    // The flag at the end selects the agent: true sends the application's, false the browser's.
    // Both calls use the same path, so back() picks the request just made.
    auto manifest = finish(
        request_->fetchFirstUpdateManifest({serveManifest("/m", R"({"version":"2"})")}, true));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(server_.requests("/m").back()["user-agent"], "agent/9");
    finish(request_->fetchFirstUpdateManifest({server_.url("/m")}, false));
    EXPECT_EQ(server_.requests("/m").back()["user-agent"], kBrowserUserAgent);
}

// IP services served by the test server, in the table's order.
class IpCheck : public RequestTest {
  protected:
    IpCheck() {
        // Replaces the fixture's request with one whose services are paths of the test server. The
        // first three replies are read for "country_code" and the fourth for "country", so a reply
        // that suits one reader fails in the other.
        request_ =
            std::make_unique<Request>(hook_, loop_.clock(),
                                      std::vector<IpService>{
                                          {server_.url("/one"), IpInfo::fromCountryCodeJson},
                                          {server_.url("/two"), IpInfo::fromCountryCodeJson},
                                          {server_.url("/three"), IpInfo::fromCountryCodeJson},
                                          {server_.url("/four"), IpInfo::fromCountryJson},
                                      });
    }
};

TEST_F(IpCheck, AHangingServiceTimesOutAndTheNextOneAnswers) {
    server_.serve("/one", Reply{.hang = true});
    server_.serve("/two", Reply{200, R"({"ip":"203.0.113.7","country_code":"DE"})"});
    auto check = request_->checkIp(async::CancelToken());
    async::runUntil([&] { return server_.requestCount("/one") == 1; });
    // One service gets 3 seconds, then the next is asked. The second reply is served from the
    // start, so only the time-out of the first stands in its way.
    loop_.advance(3s);
    auto result = finish(check);
    EXPECT_EQ(result.type, ResultType::success);
    // There are two levels to check: that data is present and that it holds an address record.
    ASSERT_TRUE(result.data && *result.data);
    EXPECT_EQ((*result.data)->ip(), "203.0.113.7");
    EXPECT_EQ((*result.data)->countryCode(), "DE");
    EXPECT_EQ(server_.requests("/two").back().count("user-agent"), 0u);
}

TEST_F(IpCheck, FailingServicesAreSkippedAndTheFourthReadsCountry) {
    // The three failures differ: an error status, a reply with "country" where "country_code" is
    // read, and a body that is not JSON.
    server_.serve("/one", Reply{500, "oops"});
    server_.serve("/two", Reply{200, R"({"ip":"x","country":"DE"})"});
    server_.serve("/three", Reply{200, "not json"});
    server_.serve("/four", Reply{200, R"({"ip":"198.51.100.1","country":"NL"})"});
    auto result = finish(request_->checkIp(async::CancelToken()));
    ASSERT_TRUE(result.data && *result.data);
    EXPECT_EQ((*result.data)->countryCode(), "NL");

    // One byte over the reply limit makes the last service fail as well, so the whole list is used
    // up.
    server_.serve("/four", Reply{200, std::string(kMaxIpReplyBytes + 1, ' ')});
    auto none = finish(request_->checkIp(async::CancelToken()));
    // Finding no address is still a success, only without data. The error type is what a cancelled
    // check returns.
    EXPECT_EQ(none.type, ResultType::success);
    EXPECT_FALSE(none.data.has_value());
    EXPECT_EQ(none.message, "");
}

TEST_F(IpCheck, CancellingDuringALookupEndsTheCheckAsCancelled) {
    server_.serve("/one", Reply{.hang = true});
    server_.serve("/two", Reply{200, R"({"ip":"203.0.113.7","country_code":"DE"})"});
    async::CancelToken token;
    auto check = request_->checkIp(token);
    async::runUntil([&] { return server_.requestCount("/one") == 1; });
    // The token is cancelled while the first lookup is open. The second service would have
    // answered, so its count of zero shows that the check stopped instead of treating the
    // cancelled lookup as one more failure to skip.
    token.cancel();
    auto result = finish(check);
    EXPECT_EQ(result.type, ResultType::error);
    EXPECT_EQ(result.message, "cancelled");
    EXPECT_EQ(server_.requestCount("/two"), 0u);
}

}  // namespace
}  // namespace vostrel::testing
