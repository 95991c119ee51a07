// Account refresh figure, beside its target:
// - one token refresh (a new connection with its TLS handshake, the POST and the JSON answer)
//   through AccountApi against a loopback HTTPS base, against curl sending the same request to
//   the same base in the same run (curl's own time_total, so its process start is not counted):
//   at most 1.5x curl's time.
//
// The base is a SoupServer on a thread of its own with its own main context, with a self-signed
// certificate made at start. 21 alternating rounds; the target is judged on the medians, and the
// best rounds and a refresh over an open connection are printed beside them.

#include <glib.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/common/http.h"
#include "app/services/account/account_api.h"
#include "platform/async/test_loop.h"

namespace {

constexpr int kRounds = 21;
constexpr const char* kAnswer =
    R"({"access_token":"access-0123456789abcdef","refresh_token":"refresh-0123456789abcdef","expires_in":900,"user":{"email":"user@example.org"}})";

std::string selfSignedPem() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
}

// The account base: answers POST /cabinet/auth/refresh on its own thread and main context.
class Base {
  public:
    Base() {
        std::promise<int> port;
        auto ready = port.get_future();
        thread_ = std::thread([this, &port] { run(port); });
        port_ = ready.get();
    }
    ~Base() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    void run(std::promise<int>& port) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, false);
        const std::string pem = selfSignedPem();
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), nullptr);
        SoupServer* server = soup_server_new("tls-certificate", certificate, nullptr);
        soup_server_add_handler(
            server, "/cabinet/auth/refresh",
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "application/json", SOUP_MEMORY_STATIC,
                                                 kAnswer, std::char_traits<char>::length(kAnswer));
            },
            nullptr, nullptr);
        GInetAddress* inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(inet, 0);
        soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, nullptr);
        g_object_unref(address);
        g_object_unref(inet);
        GSList* uris = soup_server_get_uris(server);
        port.set_value(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
        g_main_loop_run(loop_);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_object_unref(certificate);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    int port_ = 0;
};

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

// Seconds of one refresh by curl (its own measurement); 0 when curl failed.
double curlRefresh(const std::string& base, const std::string& userAgent) {
    const std::string command =
        "curl -s -k -o /dev/null -w '%{http_code} %{time_total}' -X POST -H 'Accept: "
        "application/json' -H 'Content-Type: application/json' -H 'User-Agent: " +
        userAgent + "' --data '{\"refresh_token\":\"refresh-0\"}' '" + base +
        "/cabinet/auth/refresh' 2>/dev/null";
    int status = 0;
    double seconds = 0;
    if (std::sscanf(capture(command).c_str(), "%d %lf", &status, &seconds) != 2 || status != 200) {
        return 0;
    }
    return seconds;
}

// Seconds of one refresh through `api`; 0 when it failed.
double ourRefresh(vostrel::AccountApi& api) {
    const auto start = std::chrono::steady_clock::now();
    auto refreshing = api.refresh("refresh-0");
    vostrel::async::runUntilCompleted(refreshing, std::chrono::seconds(30));
    const auto end = std::chrono::steady_clock::now();
    if (refreshing.hasError()) {
        return 0;
    }
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    using namespace vostrel;
    Base base;
    const std::string userAgent = PackageInfoExtension::ua("2.0.0");
    VostrelHttpOverrides overrides(HttpStateReaders{
        .userAgent = [userAgent] { return userAgent; },
        .startTime = [] { return std::optional<async::WallTime>(); },
        .mixedPort = [] { return std::int64_t{7890}; },
        .coreRunning = [] { return false; },
    });
    const std::string url = base.url();
    auto fresh = [&] {
        return AccountApi([url] { return std::vector<std::string>{url}; },
                          [userAgent] { return userAgent; }, makeAccountHttpClient(overrides));
    };
    {
        // Loads the TLS and I/O modules once, as curl has its own loaded when it starts.
        AccountApi warmup = fresh();
        ourRefresh(warmup);
    }

    std::vector<double> ours;
    std::vector<double> curls;
    std::vector<double> reused;
    bool curlMissing = false;
    for (int i = 0; i < kRounds; ++i) {
        AccountApi api = fresh();
        const double a = ourRefresh(api);
        const double b = curlRefresh(url, userAgent);
        if (a <= 0) {
            std::printf("account refresh against the loopback base failed\n");
            return 1;
        }
        curlMissing = curlMissing || b <= 0;
        ours.push_back(a);
        curls.push_back(b);
        reused.push_back(ourRefresh(api));
    }
    if (curlMissing) {
        std::printf("curl missing or failing: install it with scripts/install-deps\n");
        return 1;
    }
    const double ourMedian = median(ours) * 1000;
    const double curlMedian = median(curls) * 1000;
    const double ratio = ourMedian / curlMedian;
    std::printf(
        "account refresh, new TLS connection, median of %d: AccountApi %.3f ms, curl %.3f ms\n",
        kRounds, ourMedian, curlMedian);
    std::printf(
        "  best rounds: AccountApi %.3f ms, curl %.3f ms; over an open connection %.3f ms\n",
        *std::min_element(ours.begin(), ours.end()) * 1000,
        *std::min_element(curls.begin(), curls.end()) * 1000, median(reused) * 1000);
    std::printf("  ratio %.2fx (target: at most 1.50x) %s\n", ratio,
                ratio <= 1.5 ? "ok" : "OVER TARGET");
    return 0;
}
