// ErrorMapper: every rule in its order, the status sentence, the language choice, and the texts
// of the project's own error types reaching the rules written for them.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/common/error_mapper.h"
#include "platform/async/errors.h"
#include "platform/services/platform_exceptions.h"

namespace vostrel {
namespace {

// Feeds error texts to ErrorMapper::mapError and compares the sentence that comes back, or the
// empty optional when nothing matches. The locale source is static state of ErrorMapper, so a
// language chosen in one test would carry over into the next; the fixture's destructor puts an
// empty source back. Tests that expect English without choosing a locale rely on that reset.
// Tables are walked in a loop, and the trace names the row that failed.
class ErrorMapperTest : public ::testing::Test {
  protected:
    // The lambda keeps its own copy, because the source outlives this call and its parameter.
    // Calling again replaces the source, so one test can go through several languages.
    void useLocale(std::string locale) {
        ErrorMapper::setLocaleSource([locale] { return locale; });
    }
    ~ErrorMapperTest() override { ErrorMapper::setLocaleSource({}); }
};

struct Row {
    const char* text;
    const char* english;
};

// Some texts share words, and the rows show which sentence wins. "TUN listener start timed out"
// and "core call timed out" both contain "timed out" yet have their own sentences, and "i/o
// timeout" is answered differently from "receive timeout". A reordering in the mapper that lets
// another rule win shows up here as a wrong sentence.
TEST_F(ErrorMapperTest, EachRuleInOrder) {
    // Capitals differ between texts: "Connection refused" here and "connection refused" in the
    // language test give the same sentence. The limit in the too-large row, 52428800, is 50 x 1024
    // x 1024.
    const std::vector<Row> rows = {
        {"activeInAnotherSession", "Vostrel is already active in another Windows session."},
        {"TUN listener start timed out after 20s",
         "The VPN interface is taking longer than usual. Wait a moment and try again."},
        {"core call timed out: getProxies", "VPN core is not responding. Restart the app."},
        {"dial tcp: connect: Network is unreachable",
         "No internet connection. Check your Wi-Fi or mobile network."},
        {"lookup a.example: no such host", "Cannot find server. Check your internet connection."},
        {"read tcp: i/o timeout", "Server is not responding. Try a different server or wait."},
        {"request failed: receive timeout",
         "Server is not responding. Check your internet connection and try again."},
        {"dial tcp 1.2.3.4:443: Connection refused",
         "Server refused the connection. Try a different server."},
        {"write: broken pipe", "Connection was interrupted. Try reconnecting."},
        {"read: unexpected EOF", "Lost connection to server. Try again."},
        {"x509: certificate verify failed",
         "Could not verify the server certificate. Check your device date and time or try a "
         "different server."},
        {"tls: handshake failure",
         "Secure connection failed. Update your subscription or try a different server."},
        {"proxy adapter not found", "Server not found in configuration. Update your subscription."},
        {"listen tcp :7890: bind: address already in use",
         "Port is already in use by another app. Restart VPN."},
        {"accept: too many open files", "Too many connections. Restart VPN."},
        {"401 Unauthorized", "Authentication failed. Update your subscription."},
        {"the server answered with status code of 404", "Subscription not found. Check the link."},
        {"403 Forbidden", "Access denied. Contact your provider."},
        {"status code of 503", "Subscription server is temporarily unavailable. Try later."},
        {"yaml: unmarshal errors: line 3",
         "Your provider does not support this app. Contact your provider or use a different "
         "subscription link."},
        {"yaml:  found character that cannot start any token",
         "Your provider does not support this app. Contact your provider or use a different "
         "subscription link."},
        {"Subscription too large: 60000000 bytes (max 52428800)",
         "Subscription file is too large — contact your provider."},
        {"Redirect detected, but no location header was found.",
         "Subscription server returned an invalid response. Try later."},
        {"HttpClientError [unknown]: connection error while reading",
         "No internet connection. Check your connection and try again."},
        {"MissingPluginException(No implementation found for method x on channel y)",
         "This feature is not available on your platform."},
        {"FormatException: Unexpected character",
         "Received an invalid response. Check the link or configuration."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The expected text is wrapped in an optional, so an input that matches no rule fails as
        // an empty value and the loop goes on.
        EXPECT_EQ(ErrorMapper::mapError(row.text), std::optional<std::string>(row.english));
    }
}

// Where an error is built here, its text comes from what(), so rewording the type's message can
// fail this test. HandshakeException lands on the certificate sentence, whereas the raw "tls:
// handshake failure" above gets the secure connection one.
TEST_F(ErrorMapperTest, ProjectErrorTypesReachTheirRules) {
    // The first member is a std::string because the error objects are temporaries: their text must
    // be copied before they are destroyed at the end of this initializer.
    const std::vector<std::pair<std::string, const char*>> errors = {
        {async::TimeoutError("Future not completed", std::chrono::seconds(5)).what(),
         "Server is not responding. Check your internet connection and try again."},
        {"HttpClientError [connectionTimeout]: no connection within 5000ms",
         "Server is not responding. Check your internet connection and try again."},
        {"HttpClientError [badCertificate]: the certificate was refused",
         "Could not verify the server certificate. Check your device date and time or try a "
         "different server."},
        {HandshakeException("the peer closed the connection").what(),
         "Could not verify the server certificate. Check your device date and time or try a "
         "different server."},
        {"HttpClientError [connectionError]: host unreachable",
         "No internet connection. Check your connection and try again."},
        {SocketException::failedHostLookup("sub.example.com").what(),
         "No internet connection. Check your connection and try again."},
        {MissingPluginException("setMacOSDns", "vostrel/system").what(),
         "This feature is not available on your platform."},
        {FormatException("config root is not a JSON object").what(),
         "Received an invalid response. Check the link or configuration."},
        // Row 8 comes before the socket row.
        {SocketException("Connection refused (errno 111)").what(),
         "Server refused the connection. Try a different server."},
    };
    for (const auto& [text, english] : errors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ErrorMapper::mapError(text), std::optional<std::string>(english));
    }
}

TEST_F(ErrorMapperTest, StatusSentenceAndNoMatch) {
    // 418 has no sentence of its own, unlike 404 or 503, so the number is taken from the text and
    // put into a general sentence.
    EXPECT_EQ(ErrorMapper::mapError("bad answer: status code of 418"),
              "Server returned error 418. Try again later.");
    // The capitals keep the status phrase from being recognised, so that search is case-sensitive,
    // and no other rule applies.
    EXPECT_EQ(ErrorMapper::mapError("Status Code Of 418"), std::nullopt);
    EXPECT_EQ(ErrorMapper::mapError(""), std::nullopt);
    EXPECT_EQ(ErrorMapper::mapError("something else entirely"), std::nullopt);
    // The letters "eof" inside "geofile" are enough to get the sentence of "unexpected EOF": the
    // match is on a substring, not a whole word.
    EXPECT_EQ(ErrorMapper::mapError("missing geofile"), "Lost connection to server. Try again.");
    useLocale("zh_CN");
    // With two codes in one text the first is reported, 418 and not 420.
    EXPECT_EQ(ErrorMapper::mapError("status code of 418 and status code of 420"),
              "服务器返回错误 418。请稍后再试。");
}

// "ru" and "ru_RU" both give Russian, as only the start of the locale counts. An empty locale,
// "uk" and the capitalised "RU" fall back to English.
TEST_F(ErrorMapperTest, LanguageFollowsTheLocalePrefix) {
    struct Case {
        const char* locale;
        const char* refused;
    };
    const std::vector<Case> cases = {
        {"", "Server refused the connection. Try a different server."},
        {"ru", "Сервер отклонил подключение. Попробуйте другой сервер."},
        {"ru_RU", "Сервер отклонил подключение. Попробуйте другой сервер."},
        {"ja", "サーバーが接続を拒否しました。別のサーバーを試してください。"},
        {"zh_CN", "服务器拒绝了连接。请尝试其他服务器。"},
        {"uk", "Server refused the connection. Try a different server."},
        {"RU", "Server refused the connection. Try a different server."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.locale);
        useLocale(row.locale);
        EXPECT_EQ(ErrorMapper::mapError("connection refused"), row.refused);
    }
    useLocale("ja_JP");
    // This sentence needs no error text, but it follows the same locale source as mapError.
    EXPECT_EQ(ErrorMapper::vpnStartFailed(),
              "VPNを起動できませんでした。別のVPNアプリが有効になっている可能性があります。");
    EXPECT_EQ(ErrorMapper::mapError("Server returned status code of 418"),
              "サーバーがエラー418を返しました。後でもう一度お試しください。");
}

}  // namespace
}  // namespace vostrel
