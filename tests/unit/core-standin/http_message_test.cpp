// The small wire formats of the stand-in core: HTTP heads and chunked bodies, URLs, SOCKS5 and
// the safe-path check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core-standin/http_message.h"
#include "core-standin/http_url.h"
#include "core-standin/safe_paths.h"
#include "core-standin/socks5.h"

namespace vostrel::standin {
namespace {

TEST(HttpMessage, ChunkedBodyDecodesWhateverTheChunkBoundaries) {
    // Chunk sizes are hexadecimal and count only the data, not the CRLF after it. E is 14 bytes:
    // "in " is 3, the two CRLFs are 4 and "chunks." is 7. The extension after the semicolon and
    // the X-T trailer must not reach the body.
    const std::string wire =
        "4\r\nWiki\r\n6;ext=1\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\nX-T: 1\r\n\r\n";
    // A step of 1 splits every size line and every CRLF, 3 cuts at shifting places, and the full
    // size delivers the message in one call.
    for (std::size_t step : {std::size_t(1), std::size_t(3), wire.size()}) {
        SCOPED_TRACE(step);
        ChunkedDecoder decoder;
        std::string body;
        bool done = false;
        for (std::size_t i = 0; i < wire.size(); i += step) {
            // The body grows over the calls, but done is overwritten each time, so the feed that
            // takes the last bytes must itself report the end.
            done = decoder.feed(std::string_view(wire).substr(i, step), body);
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(body, "Wikipedia in \r\n\r\nchunks.");
    }
}

TEST(HttpMessage, MalformedChunkFramingIsAnError) {
    // The first wire has a size that is not hexadecimal. The second has an X where the CRLF after
    // its 3 bytes of data belongs.
    for (const char* wire : {"zz\r\n", "3\r\nabcX\r\n"}) {
        SCOPED_TRACE(wire);
        ChunkedDecoder decoder;
        std::string body;
        EXPECT_THROW(decoder.feed(wire, body), HttpFormatError);
    }
}

TEST(HttpMessage, ProxyRequestIsForwardedInOriginFormWithoutProxyHeaders) {
    std::string wire =
        "GET http://example.test:8080/a?b=1 HTTP/1.1\r\nHost: example.test:8080\r\n"
        "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic eA==\r\n"
        "Connection: keep-alive\r\nAccept: */*\r\n\r\nBODY";
    // The length includes the blank line that ends the head, so the body starts exactly at that
    // offset.
    std::size_t length = headLength(wire);
    ASSERT_EQ(wire.substr(length), "BODY");
    auto head = parseRequestHead(std::string_view(wire).substr(0, length));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "GET");
    auto url = parseHttpUrl(head->target);
    ASSERT_TRUE(url);
    // The absolute URL is reduced to its path and query. The client's own Connection header goes
    // too, and a single "Connection: close" is added at the end.
    EXPECT_EQ(forwardedRequestHead(*head, url->target, url->authority),
              "GET /a?b=1 HTTP/1.1\r\nHost: example.test:8080\r\nAccept: */*\r\n"
              "Connection: close\r\n\r\n");
}

TEST(HttpMessage, HeadsAndAuthorities) {
    // Zero means that the blank line ending the head has not arrived yet.
    EXPECT_EQ(headLength("GET / HTTP/1.1\r\nHost: a\r\n"), 0u);
    EXPECT_FALSE(parseRequestHead("GET /\r\n\r\n"));
    EXPECT_FALSE(parseRequestHead("GET / HTTP/1.1\r\nno colon\r\n\r\n"));
    auto response = parseResponseHead("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    // Header names are matched without regard to case: the head spells it "Location".
    EXPECT_EQ(findHeader(response->headers, "location"), "/next");
    // A status has exactly three digits, so 2000 is refused rather than cut to 200.
    EXPECT_FALSE(parseResponseHead("HTTP/1.1 2000 OK\r\n\r\n"));

    // The brackets only separate an IPv6 address from the port, and the returned host comes
    // without them.
    auto v6 = parseAuthority("[::1]:443");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->first, "::1");
    EXPECT_EQ(v6->second, 443);
    EXPECT_TRUE(parseAuthority("example.test:80"));
    // In order: no port, port zero, an empty host, a second colon without brackets, and no colon
    // between the bracket and the port.
    for (const char* bad : {"example.test", "example.test:0", ":80", "a:b:80", "[::1]443"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseAuthority(bad));
    }
}

TEST(HttpUrl, ParsesHttpAndHttpsOnly) {
    // The query belongs to the target sent to the server, while the fragment is dropped.
    auto plain = parseHttpUrl("http://127.0.0.1:8080/geo/GeoIP.dat?x=1#frag");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->tls);
    EXPECT_EQ(plain->host, "127.0.0.1");
    EXPECT_EQ(plain->port, 8080);
    EXPECT_EQ(plain->target, "/geo/GeoIP.dat?x=1");
    // The scheme is matched without regard to case, a missing port becomes 443 for https, and an
    // empty path before the query becomes "/".
    auto secure = parseHttpUrl("HTTPS://[::1]?q");
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->tls);
    EXPECT_EQ(secure->port, 443);
    EXPECT_EQ(secure->host, "::1");
    EXPECT_EQ(secure->target, "/?q");
    for (const char* bad : {"ftp://a/b", "http://", "http://user@host/", "http://a:99999/",
                            "http://a b/", "example.test/x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseHttpUrl(bad));
    }
    // A relative location replaces what follows the last slash of the base path, so "other" turns
    // /dir/file?q into /dir/other and the old query is lost. A location starting with "//" brings
    // its own host.
    auto base = *parseHttpUrl("http://a.test/dir/file?q");
    EXPECT_EQ(resolveRedirect(base, "/root")->target, "/root");
    EXPECT_EQ(resolveRedirect(base, "other")->target, "/dir/other");
    EXPECT_EQ(resolveRedirect(base, "//b.test/x")->host, "b.test");
    EXPECT_TRUE(resolveRedirect(base, "https://c.test/")->tls);
}

TEST(Socks5, GreetingAndRequestsOfEveryAddressType) {
    EXPECT_EQ(socks5::parseGreeting(std::string("\x05", 1)).state, socks5::Parse::Incomplete);
    // Lengths are given explicitly because a string built from the bare literal would stop at the
    // first NUL. The bytes are version 5, a count of 2, then methods 2 and 0, where 0 means no
    // authentication; hence a length of 4.
    auto greeting = socks5::parseGreeting(std::string("\x05\x02\x02\x00", 4));
    EXPECT_EQ(greeting.state, socks5::Parse::Complete);
    EXPECT_EQ(greeting.length, 4u);
    EXPECT_TRUE(greeting.offersNoAuth);
    EXPECT_FALSE(socks5::parseGreeting(std::string("\x05\x01\x02", 3)).offersNoAuth);
    EXPECT_EQ(socks5::parseGreeting(std::string("\x04\x01\x00", 3)).state, socks5::Parse::Invalid);

    // Version 5, command 1 (connect), a reserved byte and address type 1 (IPv4) come before the
    // four address bytes. The port is big-endian: 0x1f90 is 8080.
    auto v4 = socks5::parseRequest(std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90", 10));
    EXPECT_EQ(v4.state, socks5::Parse::Complete);
    EXPECT_EQ(v4.host, "127.0.0.1");
    EXPECT_EQ(v4.port, 8080);
    // A name carries its own length byte, so the request takes 4 + 1 + 4 + 2 = 11 bytes.
    auto name = socks5::parseRequest(std::string("\x05\x01\x00\x03\x04test\x00\x50", 11));
    EXPECT_EQ(name.host, "test");
    EXPECT_EQ(name.port, 80);
    EXPECT_EQ(name.length, 11u);
    // Fifteen zero bytes and a 1 form the address ::1, and 0x01bb is port 443.
    std::string v6req("\x05\x01\x00\x04", 4);
    v6req.append(15, '\0');
    v6req.append("\x01\x01\xbb", 3);
    auto v6 = socks5::parseRequest(v6req);
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 443);
    // The length byte promises 4 characters and only 2 are there, so more input is needed and the
    // request is not yet wrong.
    EXPECT_EQ(socks5::parseRequest(std::string("\x05\x01\x00\x03\x04te", 7)).state,
              socks5::Parse::Incomplete);
    EXPECT_TRUE(socks5::parseRequest(std::string("\x05\x01\x00\x09", 4)).unsupportedAddress);
    EXPECT_EQ(socks5::requestReply(socks5::ReplyCode::Succeeded),
              std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
}

TEST(SafePaths, OnlyPathsInsideTheAllowedDirectoriesPass) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart. Leftovers are removed first because creating a
    // symlink that already exists would throw.
    fs::path base = fs::temp_directory_path() / ("standin-safe-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "home" / "profiles");
    fs::create_directories(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", base / "home" / "escape");
    SafePaths paths((base / "home").string() + ":relative/ignored");
    EXPECT_TRUE(paths.allows((base / "home").string()));
    EXPECT_TRUE(paths.allows((base / "home" / "profiles" / "1.yaml").string()));
    EXPECT_TRUE(paths.allows((base / "home" / "not-yet" / "file").string()));
    EXPECT_FALSE(paths.allows((base / "home" / ".." / "elsewhere" / "x").string()));
    EXPECT_FALSE(paths.allows((base / "home" / "escape" / "x").string())) << "links are followed";
    // "homeless" begins with the text of the allowed "home", so the comparison has to respect
    // whole path components.
    EXPECT_FALSE(paths.allows((base / "homeless").string()));
    EXPECT_FALSE(paths.allows("profiles/1.yaml"));

    // A link followed by "..": the kernel goes up from where the link leads, not from the link.
    std::ofstream(base / "secret.yaml") << "secret";
    fs::create_directories(base / "elsewhere" / "dir");
    fs::create_directory_symlink(base / "elsewhere" / "dir", base / "home" / "lndir");
    EXPECT_FALSE(paths.allows((base / "home" / "lndir" / ".." / "secret.yaml").string()));
    EXPECT_FALSE(paths.allows((base / "home" / "lndir" / ".." / "newhome").string()));
    // The expected path is built from the canonical directory because the temporary directory may
    // itself be reached through a link.
    EXPECT_EQ(paths.resolve((base / "home" / "profiles" / ".." / "x.yaml").string()),
              fs::canonical(base / "home").string() + "/x.yaml");
    EXPECT_EQ(paths.resolve((base / "home" / "lndir" / "f").string()), std::nullopt);

    // Without an absolute directory in SAFE_PATHS nothing is allowed, not even "/".
    for (const char* variable : {"", ":", "relative/dir", "relative:also"}) {
        SCOPED_TRACE(variable);
        SafePaths none(variable);
        EXPECT_FALSE(none.allows((base / "home" / "x").string()));
        EXPECT_FALSE(none.allows("/"));
    }
    fs::remove_all(base);
}

TEST(SafePaths, FileNamesArePlain) {
    EXPECT_TRUE(isPlainFileName("GeoIP.dat"));
    for (const char* bad : {"", ".", "..", "a/b", "../GeoIP.dat"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isPlainFileName(bad));
    }
}

}  // namespace
}  // namespace vostrel::standin
