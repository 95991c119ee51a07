// redactUrls: the documented examples as one table, the credential headers, and idempotence over
// generated inputs.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/common/log_redaction.h"

namespace vostrel {
namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(RedactUrls, DocumentedExamples) {
    const std::vector<Case> cases = {
        {"query, fragment and deep path",
         "fetch https://sub.example.com/api/sub/list/abcdef?lang=en#top done",
         "fetch https://sub.example.com/api/[REDACTED]?[REDACTED]#[REDACTED] done"},
        {"user info and token segment", "https://user:secret@example.com:8443/0123456789abcdef",
         "https://[REDACTED]@example.com:8443/[REDACTED]"},
        {"default port dropped", "https://example.com:443/a/b", "https://example.com/a/[REDACTED]"},
        {"already redacted kept byte for byte", "https://example.com:443/health",
         "https://example.com:443/health"},
        {"benign name", "https://example.com/manifest.json", "https://example.com/manifest.json"},
        {"benign name in other case", "https://EXAMPLE.com/Version", "https://EXAMPLE.com/Version"},
        {"short hexadecimal segment", "https://example.com/0123abcd",
         "https://example.com/[REDACTED]"},
        {"13 characters", "https://example.com/profile-12345", "https://example.com/[REDACTED]"},
        {"deep link query", "clash://install-config?url=https%3A%2F%2Fh%2Fs",
         "clash://install-config?[REDACTED]"},
        {"pumvale scheme", "pumvale://install-config?url=x", "pumvale://install-config?[REDACTED]"},
        {"vostrel scheme", "VOSTREL://install-config?url=x", "vostrel://install-config?[REDACTED]"},
        {"trailing punctuation belongs to the match", "(see https://example.com/a/b).",
         "(see https://example.com/a/[REDACTED]"},
        {"port that is not a number", "http://host:port/x", "[URL_REDACTED]"},
        {"authorization header", "Authorization: Bearer abc.def\nnext line",
         "Authorization: [REDACTED]\nnext line"},
        {"set-cookie header", "Set-Cookie: id=1; Path=/\r\nX: y", "Set-Cookie: [REDACTED]\r\nX: y"},
        {"proxy authorization inside a line", "> Proxy-Authorization:\tBasic Zm9v",
         "> Proxy-Authorization:\t[REDACTED]"},
        {"plain text", "[vostrel] [boot] nothing to hide: a/b?c",
         "[vostrel] [boot] nothing to hide: a/b?c"},
        {"token as the first of several segments",
         "GET https://host.example/4f1c2a9be0d34c7f9a1b2c3d4e5f6a7b/sub ok",
         "GET https://host.example/[REDACTED]/[REDACTED] ok"},
        {"empty query and fragment", "http://example.com/?#",
         "http://example.com/?[REDACTED]#[REDACTED]"},
        {"non-default port kept, upper-case host lowered", "HTTP://Example.COM:8080/a/b",
         "http://example.com:8080/a/[REDACTED]"},
        {"already redacted shape keeps its letter case", "HTTP://Example.COM:8080",
         "HTTP://Example.COM:8080"},
        {"header name inside a URL", "https://a.example/xcookie:v", "https://a.example/[REDACTED]"},
        {"IPv6 host", "http://[::1]:9090/ui", "http://::1:9090/ui"},
        {"invalid percent escape", "https://example.com/a%zz/b", "[URL_REDACTED]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string once = redactUrls(row.input);
        EXPECT_EQ(once, row.expected);
        EXPECT_EQ(redactUrls(once), once);
    }
}

TEST(RedactUrls, SecretsInTheShapesRealLogLinesCarryAreRemoved) {
    // A password holding "@" survived in part, and these shapes of headers, values and links
    // passed through with their secrets.
    const std::vector<Case> cases = {
        {"password with @", "https://user:P@SSSECRET@host.example/x",
         "https://[REDACTED]@host.example/x"},
        {"password with several @", "get https://u:a@b@c@host.example:8443/ ok",
         "get https://[REDACTED]@host.example:8443/ ok"},
        {"@ in the path is not user info", "https://host.example/a@b", "https://host.example/a@b"},
        {"authorization in JSON form", R"({"Authorization": "Bearer X", "n": 1})",
         R"({"Authorization": "[REDACTED]", "n": 1})"},
        {"blank before the colon", "Authorization : Bearer X\nnext",
         "Authorization : [REDACTED]\nnext"},
        {"folded onto the next line", "Authorization:\r\n  Bearer X\r\nHost: h",
         "Authorization:[REDACTED]\r\nHost: h"},
        {"folded continuation", "Cookie: a=1;\n b=SECRET\nnext", "Cookie: [REDACTED]\nnext"},
        {"api key header", "> X-Api-Key: SECRET", "> X-Api-Key: [REDACTED]"},
        {"password field", "login password=SECRET&x=1", "login password=[REDACTED]&x=1"},
        {"quoted password field", "password = 'SE CRET' done", "password = [REDACTED] done"},
        {"apostrophe-quoted query value", "get https://h.example/s?token='SECRET' done",
         "get https://h.example/s?[REDACTED] done"},
        {"apostrophe inside the query", "get https://h.example/s?name=it's&token=SECRET done",
         "get https://h.example/s?[REDACTED] done"},
        {"double-quoted query value", R"(get https://h.example/s?token="SE CRET" done)",
         "get https://h.example/s?[REDACTED] done"},
        {"apostrophe before the URL ends it", "'https://h.example/s' x", "'https://h.example/s' x"},
        {"trojan", "trojan://SECRET@h.example:443?sni=a#name",
         "trojan://[REDACTED]@h.example:443?[REDACTED]#[REDACTED]"},
        {"ss with encoded user info", "ss://YWVzLTI1Ni1nY206cGFzcw==@h.example:8388#n",
         "ss://[REDACTED]@h.example:8388#[REDACTED]"},
        {"legacy ss link all encoded", "ss://YWVzLTI1Ni1nY206cGFzc0BleGFtcGxlLmNvbTo4Mzg4#n",
         "[URL_REDACTED]"},
        {"vless", "vless://0d5e2f3a-1b2c-4d5e-8f90-a1b2c3d4e5f6@h.example:443?type=ws",
         "vless://[REDACTED]@h.example:443?[REDACTED]"},
        {"vmess",
         "vmess://eyJ2IjoiMiIsImlkIjoiMGQ1ZTJmM2EtMWIyYy00ZDVlLThmOTAifQ==", "[URL_REDACTED]"},
        {"socks5", "socks5://user:pass@127.0.0.1:1080", "socks5://[REDACTED]@127.0.0.1:1080"},
        {"wss with a token", "wss://h.example/ws?token=SECRET", "wss://h.example/ws?[REDACTED]"},
        {"hysteria2", "hysteria2://SECRET@h.example:443/?obfs=salamander",
         "hysteria2://[REDACTED]@h.example:443/?[REDACTED]"},
        {"tuic", "tuic://uuid:SECRET@h.example:443?alpn=h3",
         "tuic://[REDACTED]@h.example:443?[REDACTED]"},
        {"JSON-escaped URL", R"({"url":"https:\/\/h.example\/api\/sub\/SECRET?token=SECRET"})",
         R"({"url":"https:\/\/h.example\/api\/[REDACTED]?[REDACTED]"})"},
        {"marker in lower case is already redacted", "https://h.example/a/[redacted]?[redacted]",
         "https://h.example/a/[redacted]?[redacted]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string once = redactUrls(row.input);
        EXPECT_EQ(once, row.expected);
        EXPECT_EQ(once.find("SECRET"), std::string::npos) << once;
        EXPECT_EQ(redactUrls(once), once);
    }
}

TEST(RedactUrls, HugeUrlIsRedactedWhole) {
    std::string url = "https://example.com/" + std::string(1 << 20, 'a') + "?token=1";
    EXPECT_EQ(redactUrls("x " + url + " y"), "x https://example.com/[REDACTED]?[REDACTED] y");
}

// Random texts built from URL fragments, separators and header names: a second pass over any
// output changes nothing.
TEST(RedactUrls, IsIdempotentOnGeneratedTexts) {
    const std::vector<std::string> pieces = {"https://",
                                             "http://",
                                             "clash://",
                                             "VOSTREL://",
                                             "pumvale://",
                                             "user:pw@",
                                             "[::1]",
                                             "example.com",
                                             ":443",
                                             ":80",
                                             ":8080",
                                             ":x",
                                             "/",
                                             "/api",
                                             "/health",
                                             "/0123abcd",
                                             "/[REDACTED]",
                                             "?",
                                             "?q=1",
                                             "#",
                                             "#frag",
                                             "%2F",
                                             "%zz",
                                             "@",
                                             " ",
                                             "\n",
                                             "\t",
                                             "(",
                                             ")",
                                             ".",
                                             ",",
                                             "\"",
                                             "'",
                                             "<",
                                             ">",
                                             "Authorization: ",
                                             "\"Authorization\" : \"",
                                             "X-Api-Key:",
                                             "password=",
                                             "\n  ",
                                             "trojan://",
                                             "vmess://",
                                             "https:\\/\\/",
                                             "\\/",
                                             "=\"",
                                             "user:p@ss@",
                                             "cookie:",
                                             "Set-Cookie:\t",
                                             "tok_ABCDEFGHIJKLMNOP",
                                             "é",
                                             "[REDACTED]",
                                             "[URL_REDACTED]",
                                             "://",
                                             "a"};
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i) {
            text += pieces[pick(random)];
        }
        std::string once = redactUrls(text);
        ASSERT_EQ(redactUrls(once), once) << "input: " << text;
    }
}

}  // namespace
}  // namespace vostrel
