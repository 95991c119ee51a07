// Subscription downloads end to end: a loopback provider, the real HTTP client with its download
// rules, the real stand-in core validating every body, the real keyring holding the secrets, and
// the profile file written through its temporary file.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/common/geodata.h"
#include "app/common/http.h"
#include "app/common/request.h"
#include "app/common/secure_profile_store.h"
#include "app/controller/controller_profile_ports.h"
#include "app/services/profile_extension.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/fakes/profile_fakes.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;
using test_support::ProviderReply;
using test_support::readFile;
using Json = nlohmann::json;

const std::string kYaml =
    "proxies:\n"
    "  - {name: node-a, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, "
    "password: pw}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [node-a]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

// Runs the loop until the future completes and hands back the same reference, so the call can be
// nested. The 60 s limit is above the 30 s given to the core's start and the 2 s receive timeout,
// so those report their own failure first.
template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    return future;
}

// Returns a copy, so the result outlives the temporary future that update() gives. It does not
// look at hasError(), so expected failures go through failureOf() instead.
template <class T>
T valueOf(const Future<T>& future) {
    settled(future);
    return future.value();
}

// Gives the error's what() text, or the marker "(no failure)" when the update succeeded. Tables
// with an empty expected error rely on the marker to tell a failure with any text from a success.
std::string failureOf(const Future<Profile>& future) {
    settled(future);
    if (!future.hasError()) {
        return "(no failure)";
    }
    try {
        std::rethrow_exception(future.error());
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // which the extra byte makes room for. For a 32-byte key that is 4 * 11 + 1 = 45 bytes, and
    // the returned length of 44 cuts the NUL off again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The test's own Ed25519 key, signing beacon documents.
class BeaconSigner {
  public:
    // Each instance generates a fresh key, so two signers in one test stand for a trusted and an
    // unknown publisher.
    BeaconSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
    // The raw 32-byte key as base64, which is the form used both in the beacon key header and in
    // the stored preferences.
    std::string publicKey() const {
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length);
        return base64(raw);
    }
    // The payload is serialized once, and the same bytes are signed and then encoded. The
    // signature therefore covers the JSON text itself, not its base64 form, and a reader can check
    // it without serializing again.
    std::string document(const Json& payload) const {
        const std::string text = payload.dump();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        // Ed25519 takes no separate digest, so the digest argument stays null and the whole
        // message goes through the one-shot EVP_DigestSign.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size());
        return Json{{"payload", base64(text)}, {"sig", base64(signature)}}.dump();
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

class ProfileDownloadTest : public ::testing::Test {
  protected:
    // The members are initialized before this body runs, so the callbacks can capture this and use
    // the core, the preferences and home_. The objects are built in the order they need each
    // other, with the operations last.
    ProfileDownloadTest() {
        profileCore_ = std::make_unique<CoreProfileOps>([this]() -> CoreApi& { return core(); });

        HttpStateReaders readers;
        readers.userAgent = [] { return applicationUserAgent(std::nullopt, "2.0.0"); };
        readers.startTime = [] { return std::optional<async::WallTime>(); };
        readers.mixedPort = [] { return std::int64_t{7890}; };
        readers.coreRunning = [] { return false; };
        RequestTimeouts timeouts;
        // Short enough that the stalled reply ends in a receive timeout long before settled()
        // gives up.
        timeouts.client.receive = 2s;
        request_ = std::make_unique<Request>(std::make_shared<VostrelHttpOverrides>(readers),
                                             async::currentClock(), defaultIpServices(), timeouts);

        ProfileExtension::Operations::Deps deps;
        // The size limit comes from the operations and is passed on unchanged, so the test of the
        // endless body exercises their limit and not one set here.
        deps.getFileResponseForUrl = [this](std::string url,
                                            std::optional<http::HttpHeaders> headers,
                                            std::size_t maxBytes) {
            return request_->getFileResponseForUrl(std::move(url), std::move(headers), maxBytes);
        };
        deps.preferences = &prefs_.preferences();
        deps.core = profileCore_.get();
        // Must build the same path as filePath(), or the tests would look for the saved file in
        // the wrong place.
        deps.profilePath = [this](std::string id) {
            return Future<std::string>::ready(home_ + "/profiles/" + id + ".yaml");
        };
        deps.deviceDetails = [] {
            return DeviceDetails{"HWID0123456789AB", "Linux", "Debian 12", "Desktop"};
        };
        // Kept apart from the core's output, so that a test can compare the complete list of
        // download lines.
        deps.log = [this](std::string_view line) { downloadLines_.emplace_back(line); };
        extension_ = std::make_unique<ProfileExtension::Operations>(std::move(deps));
    }

    // The keyring outlives the temporary directory, so the secrets of each created id are removed
    // here while prefs_ still exists. A failed removal is not examined.
    ~ProfileDownloadTest() override {
        for (const auto& id : ids_) {
            settled(prefs_.secure().removeProfile(id));
        }
        standin_.stop();
    }

    // Waits for the core before each test, because saving a profile includes validation by it. The
    // check sits here rather than in the constructor because a fatal assertion returns from its
    // function, which a constructor does not allow.
    void SetUp() override {
        auto ready = core().ensureCoreReady(30s);
        settled(ready);
        ASSERT_FALSE(ready.hasError()) << allLines();
    }

    // A profile with a fresh id (secrets live in the shared keyring).
    Profile profile(const std::string& url, std::vector<std::string> mirrors = {}) {
        Profile p;
        // The number of ids so far separates profiles within a test, and the clock value separates
        // tests and runs that share the keyring.
        p.id = "i24-test-" + std::to_string(ids_.size()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        p.url = url;
        // Differs from the 12 hours sent by the header test, so that a header which was ignored
        // would show.
        p.autoUpdateDuration = std::chrono::hours(24);
        p.mirrorUrls = List<std::string>(std::move(mirrors));
        // Registers the id for removal in the destructor; a profile made without this helper would
        // need its own cleanup.
        ids_.push_back(p.id);
        return p;
    }
    std::string filePath(const Profile& p) const { return home_ + "/profiles/" + p.id + ".yaml"; }
    void record(std::string_view line) { coreLines_.emplace_back(line); }
    ClashCore& core() { return standin_.core(); }
    // The core's home is <dir_>/home; the core's shipped seeds are read from the source tree's
    // assets.
    harness::StandinCore::Options standinOptions() {
        // Called from the initializer of standin_, so it may touch only members declared before
        // it. The log callback needs coreLines_ to exist already for the same reason.
        harness::StandinCore::Options options;
        options.dir = dir_.path();
        options.log = [this](std::string_view line) { record(line); };
        options.tune = [](ClashServiceOptions&, ClashCore::Options& core) {
            // Needs VOSTREL_SOURCE_DIR in the environment; asset names are resolved relative to
            // that directory.
            core.assetLoader = [](const std::string& name) {
                return Future<std::string>::ready(
                    readFile(std::filesystem::path(std::getenv("VOSTREL_SOURCE_DIR")) / name));
            };
        };
        return options;
    }
    std::string allLines() const {
        std::string text;
        for (const auto& line : coreLines_) {
            text += line + "\n";
        }
        return text;
    }
    std::string downloadLog() const {
        std::string text;
        for (const auto& line : downloadLines_) {
            text += line + "\n";
        }
        return text;
    }
    // No line of the download names a URL or a token.
    void expectNoUrlInLog() const {
        const std::string text = downloadLog();
        // The search is case-sensitive, so the error name "HttpClientError" passes while a URL
        // scheme in lower case is caught.
        EXPECT_EQ(text.find("http"), std::string::npos) << text;
        EXPECT_EQ(text.find("token"), std::string::npos) << text;
    }

    // Declaration order matters from here on: the directory comes first because the core and the
    // preferences are built from its path, and it is destroyed after them.
    test_support::TempDir dir_;
    std::vector<std::string> coreLines_;
    std::vector<std::string> downloadLines_;
    std::vector<std::string> ids_;
    harness::StandinCore standin_{standinOptions()};
    const std::string home_ = standin_.home();
    std::unique_ptr<CoreProfileOps> profileCore_;
    test_support::PreferencesHarness prefs_{dir_.path(), services::makeLibsecretStore()};
    std::unique_ptr<Request> request_;
    // Declared after the core operations, preferences and request it uses, so it is destroyed
    // before them.
    std::unique_ptr<ProfileExtension::Operations> extension_;
    test_support::SubscriptionServer server_;
};

TEST_F(ProfileDownloadTest, FirstCandidateFailsAndTheSecondServes) {
    // Replies are registered by path alone, while the profile's URLs carry a query with a token.
    // That gives expectNoUrlInLog() something to find if a line ever quoted the URL.
    server_.serve("/primary", {404, "gone"});
    server_.serve("/mirror", {200, kYaml, {{"profile-title", "Mirror"}}});
    Profile p = profile(server_.url("/primary?token=abc"), {server_.url("/mirror?token=abc")});
    Profile updated = valueOf(extension_->update(p));
    EXPECT_EQ(readFile(filePath(updated)), kYaml);
    EXPECT_TRUE(updated.lastUpdateDate.has_value());
    const Map<std::string, std::string> kept({{"profile-title", "Mirror"}});
    EXPECT_EQ(updated.providerHeaders, kept);
    // The line gives the candidate's position and the kind of error, and the successful second
    // candidate adds no line.
    EXPECT_EQ(downloadLines_,
              std::vector<std::string>{"subscription candidate 1/2 failed: HttpClientError"});
    expectNoUrlInLog();
    // The device headers went out with the application user agent.
    const auto& seen = server_.requests("/mirror").front();
    EXPECT_EQ(seen.at("x-hwid"), "HWID0123456789AB");
    EXPECT_EQ(seen.at("x-device-model"), "Desktop");
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the user agent is left open.
    EXPECT_EQ(seen.at("user-agent").rfind("norvik-wave/v2.0.0", 0), 0u);
    // The mirror that answered is remembered and asked first next time.
    EXPECT_EQ(valueOf(prefs_.preferences().getProfilePreferredUrl(p)),
              server_.url("/mirror?token=abc"));
    valueOf(extension_->update(updated));
    EXPECT_EQ(server_.log().back(), "/mirror");
    // The one request is from the first update, so the second update went to the mirror without
    // trying the primary.
    EXPECT_EQ(server_.requests("/primary").size(), 1u);
    // Once the primary answers again, the preference is deleted.
    server_.serve("/primary", {200, kYaml});
    // The remembered mirror has to fail here; if it still answered, the update would end there and
    // the primary would not be reached.
    server_.serve("/mirror", {500, "down"});
    valueOf(extension_->update(updated));
    EXPECT_EQ(valueOf(prefs_.preferences().getProfilePreferredUrl(p)), std::nullopt);
}

TEST_F(ProfileDownloadTest, WithoutDeviceHeadersOnlyTheUserAgentGoesOut) {
    server_.serve("/s", {200, kYaml});
    // The second argument set to false turns the device headers off.
    valueOf(extension_->update(profile(server_.url("/s")), false));
    const auto& seen = server_.requests("/s").front();
    for (const char* name : {"x-hwid", "x-device-os", "x-ver-os", "x-device-model"}) {
        EXPECT_EQ(seen.count(name), 0u) << name;
    }
    EXPECT_EQ(seen.count("user-agent"), 1u);
}

TEST_F(ProfileDownloadTest, ResponseHeadersFillTheNewRecord) {
    BeaconSigner signer;
    server_.serve(
        "/s",
        {200,
         kYaml,
         {{"Profile-Update-Interval", "12"},
          {"Subscription-Userinfo", "upload=1; download=2; total=30; expire=1800000000"},
          {"Content-Disposition", "attachment; filename*=UTF-8''My%20Sub.yaml; filename=x.yaml"},
          {"fallback-url", "https://fallback.example/s"},
          {"pumvale-sub-mirrors", "https://m1.example/s, file:///etc/passwd, https://m2.example/s"},
          {"pumvale-sub-id", "sub-42"},
          {"pumvale-sub-beacon", "https://beacon.example/b"},
          {"pumvale-sub-beacon-key", signer.publicKey()},
          {"pumvale-theme", "vibrant"},
          {"announce", std::string(4 * 1024, 'a')}}});
    Profile p = profile(server_.url("/s"));
    Profile updated = valueOf(extension_->update(p));
    // The encoded filename* wins over the plain filename, so "My%20Sub.yaml" becomes the label and
    // "x.yaml" is ignored.
    EXPECT_EQ(updated.label, "My Sub.yaml");
    EXPECT_EQ(updated.autoUpdateDuration, std::chrono::hours(12));
    EXPECT_EQ(updated.subscriptionInfo, (SubscriptionInfo{1, 2, 30, 1800000000}));
    EXPECT_EQ(updated.fallbackUrl, "https://fallback.example/s");
    EXPECT_EQ(updated.mirrorUrls,
              List<std::string>({"https://m1.example/s", "https://m2.example/s"}));
    EXPECT_EQ(updated.subId, "sub-42");
    // Ten headers are scripted above, but the record keeps three entries; the theme and the 4 KiB
    // announcement checked next are two of them.
    EXPECT_EQ(updated.providerHeaders.entries().size(), 3u);
    EXPECT_EQ(*updated.providerHeaders.find("pumvale-theme"), "vibrant");
    EXPECT_EQ(updated.providerHeaders.find("announce")->size(), 4u * 1024);
    // Beacon addresses and keys are stored in the preferences under the profile's id, not in the
    // returned record.
    EXPECT_EQ(valueOf(prefs_.preferences().getProfileBeaconUrls(p.id)),
              std::vector<std::string>{"https://beacon.example/b"});
    EXPECT_EQ(valueOf(prefs_.preferences().getProfileBeaconKeys(p.id)),
              std::vector<std::string>{signer.publicKey()});

    // A labelled profile keeps its label; links to other schemes in "fallback-url" are refused
    // and the previous fallback stays; an interval below one hour keeps the previous interval.
    const std::vector<std::string> refused = {"file:///etc/passwd", "data:text/plain,x",
                                              "pumvale://install-config?url=x",
                                              "http://remote.example/s", "javascript:alert(1)"};
    for (const auto& link : refused) {
        SCOPED_TRACE(link);
        server_.serve("/s",
                      {200, kYaml, {{"fallback-url", link}, {"profile-update-interval", "0"}}});
        // Each round starts again from the same record, so one link's result cannot influence the
        // next.
        Profile again = valueOf(extension_->update(updated));
        EXPECT_EQ(again.label, "My Sub.yaml");
        EXPECT_EQ(again.fallbackUrl, "https://fallback.example/s");
        EXPECT_EQ(again.autoUpdateDuration, std::chrono::hours(12));
        EXPECT_EQ(again.mirrorUrls, updated.mirrorUrls);
        // No header: usage back to zero.
        EXPECT_EQ(again.subscriptionInfo, SubscriptionInfo{});
    }
    // No label and no content-disposition: the id.
    server_.serve("/plain", {200, kYaml});
    // This reply has no headers to name the profile, and the new profile has no label of its own.
    Profile unlabelled = profile(server_.url("/plain"));
    EXPECT_EQ(valueOf(extension_->update(unlabelled)).label, unlabelled.id);
}

// Labels kept NUL, escape, line feeds and U+202E from the server's file name; an interval of
// 3,000,000,000 hours overflowed the microsecond duration.
TEST_F(ProfileDownloadTest, LabelsLoseControlAndBidiCharactersAndHugeIntervalsAreHeld) {
    struct Row {
        const char* name;
        std::string disposition;
        // The id exists only once profile() has run, so the table marks the case and the loop
        // fills in the value.
        bool labelIsId;
        std::string label;
    };
    // In the first row U+202E, the line feed, the escape, the NUL and U+009B disappear, while
    // "[31m" stays because its characters are ordinary text. The last row holds nothing but
    // removable characters, so no label is left and the id takes its place.
    const std::vector<Row> rows = {
        {"controls and a right-to-left override in an encoded name",
         "attachment; filename*=UTF-8''Evil%E2%80%AEcod.yaml%0A%1B%5B31m%00%C2%9Bx", false,
         "Evilcod.yaml[31mx"},
        {"a plain name with a tab", "attachment; filename=\"a\tb.yaml\"", false, "ab.yaml"},
        {"a name of controls only gives the id", "attachment; filename*=UTF-8''%1B%0D%0A%E2%81%A6",
         true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.serve("/label", {200,
                                 kYaml,
                                 {{"content-disposition", row.disposition},
                                  {"profile-update-interval", "3000000000"}}});
        Profile p = profile(server_.url("/label"));
        Profile updated = valueOf(extension_->update(p));
        EXPECT_EQ(updated.label, row.labelIsId ? p.id : row.label);
        // The most whole hours that fit in 64-bit microseconds: 9,223,372,036,854,775,807 /
        // 3,600,000,000 is a little over 2,562,047,788. The 3,000,000,000 hours sent are held to
        // that value.
        EXPECT_EQ(updated.autoUpdateDuration, std::chrono::hours(2'562'047'788));
        EXPECT_EQ(readFile(filePath(updated)), kYaml) << "the file keeps the id as its name";
    }
}

TEST_F(ProfileDownloadTest, RefusedBodiesLeaveTheOldProfileUntouched) {
    server_.serve("/s", {200, kYaml});
    Profile p = profile(server_.url("/s?token=abc"));
    // A successful first update puts kYaml on disk, which each refused reply below must leave in
    // place.
    Profile good = valueOf(extension_->update(p));
    struct Row {
        const char* name;
        ProviderReply reply;
        // Empty means that any failure will do; otherwise the text must match exactly.
        std::string error;
    };
    const std::vector<Row> rows = {
        {"HTML page", {200, "<!DOCTYPE html><html><body>Sign in</body></html>"}, ""},
        {"empty body", {200, ""}, "Invalid subscription response: empty body"},
        {"YAML list", {200, "- a\n- b\n"}, "Invalid subscription response: not a proxy config"},
        {"no proxies",
         {200, "mode: rule\n"},
         "Invalid subscription response: no proxies or proxy-providers"},
        {"core refuses the YAML",
         {200, "proxies:\n  - {name: a, type: ss, server: 1.2.3.4, port: not-a-port}\n"},
         ""},
        {"invalid UTF-8 inside", {200, "proxies:\n  - {name: \"\xff\xfe\", type: ss}\n"}, ""},
        {"status 429", {429, "slow down"}, ""},
        {"status 503", {503, "down"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.serve("/s", row.reply);
        // Clears the previous row's lines, so the log check speaks for this reply alone.
        downloadLines_.clear();
        std::string error = failureOf(extension_->update(good));
        EXPECT_NE(error, "(no failure)");
        if (!row.error.empty()) {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_EQ(error.find("token"), std::string::npos) << error;
        EXPECT_EQ(readFile(filePath(good)), kYaml);
        // Saving goes through a temporary file beside the target, and a refused body must not
        // leave it behind.
        EXPECT_FALSE(std::filesystem::exists(filePath(good) + ".tmp"));
        expectNoUrlInLog();
    }
}

TEST_F(ProfileDownloadTest, ShareLinkListIsSavedAsItsConfiguration) {
    const std::string links =
        "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=tls&type=tcp"
        "&sni=a.example#First\n"
        "trojan://secret@127.0.0.1:443?sni=b.example#Second\n";
    server_.serve("/links", {200, links});
    Profile updated = valueOf(extension_->update(profile(server_.url("/links"))));
    const std::string saved = readFile(filePath(updated));
    // The response body itself is not what gets saved: the link scheme is gone, while the names
    // after '#' survive in the resulting configuration.
    EXPECT_EQ(saved.find("vless://"), std::string::npos);
    EXPECT_NE(saved.find("First"), std::string::npos);
    EXPECT_NE(saved.find("Second"), std::string::npos);
    // The same links as base64 text are no configuration: refused, nothing written.
    server_.serve("/base64-links", {200, base64(links)});
    Profile encoded = profile(server_.url("/base64-links"));
    EXPECT_EQ(failureOf(extension_->update(encoded)),
              "Invalid subscription response: not a proxy config");
    // This profile is new, so a missing file shows that the refused body was not written at all.
    EXPECT_FALSE(std::filesystem::exists(filePath(encoded)));
}

TEST_F(ProfileDownloadTest, HostileProvidersGetClearErrors) {
    // Redirects to itself, so the chain can end only at the redirect limit.
    server_.serve("/loop", {302, "", {{"Location", "/loop"}}});
    server_.serve("/endless", {200, std::string(1 << 20, 'x'), {}, false, true});
    server_.serve("/stall", {200, "proxies:\n", {}, true});
    server_.serve("/to-file", {302, "", {{"Location", "file:///etc/passwd"}}});
    // The header test accepts 4 KiB in the same header; 100 KiB makes the request itself fail
    // although status and body are good.
    server_.serve("/huge-header", {200, kYaml, {{"announce", std::string(100 * 1024, 'a')}}});
    struct Row {
        const char* path;
        // Compared as a prefix, so the size message may go on with details. The empty prefix
        // matches any text, which is why the loop also rules out "(no failure)".
        std::string error;
    };
    const std::vector<Row> rows = {
        {"/loop", "Too many redirects (max 6)."},
        {"/endless", "Subscription too large: "},
        {"/stall", "HttpClientError [receiveTimeout]"},
        {"/to-file", ""},
        {"/huge-header", "HttpClientError"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        Profile p = profile(server_.url(row.path));
        std::string error = failureOf(extension_->update(p));
        EXPECT_NE(error, "(no failure)");
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        EXPECT_FALSE(std::filesystem::exists(filePath(p)));
    }
    // A URL of blanks asks nobody.
    const auto asked = server_.log().size();
    std::string error = failureOf(extension_->update(profile("   ")));
    EXPECT_NE(error.find("has no subscription URL"), std::string::npos);
    // The request count is unchanged, so the blank URL was refused before anything was sent.
    EXPECT_EQ(server_.log().size(), asked);
}

TEST_F(ProfileDownloadTest, BeaconSuppliesAMirrorWhenEveryCandidateFails) {
    BeaconSigner signer;
    // Its key is not stored for the profile, so whatever it signs must be rejected.
    BeaconSigner stranger;
    server_.serve("/primary", {503, "down"});
    server_.serve("/fallback", {404, "gone"});
    // The forged document has the higher sequence number, 9 against 3, so choosing by number
    // before checking the signature would pick the wrong mirror.
    server_.serve("/beacon-forged",
                  {200, stranger.document(Json{
                            {"v", 1}, {"seq", 9}, {"mirrors", {server_.url("/forged/{id}")}}})});
    server_.serve(
        "/beacon",
        {200, signer.document(
                  Json{{"v", 1}, {"seq", 3}, {"mirrors", {server_.url("/beacon-mirror/{id}")}}})});
    server_.serve("/beacon-mirror/sub-7", {200, kYaml, {{"profile-title", "From beacon"}}});
    Profile p = profile(server_.url("/primary"));
    p.fallbackUrl = server_.url("/fallback");
    p.subId = "sub-7";
    // The forged address comes first, so the update must reject it and carry on to the second one.
    valueOf(prefs_.preferences().setProfileBeaconUrls(
        p.id, {server_.url("/beacon-forged"), server_.url("/beacon")}));
    valueOf(prefs_.preferences().setProfileBeaconKeys(p.id, {signer.publicKey()}));

    Profile updated = valueOf(extension_->update(p));
    EXPECT_EQ(readFile(filePath(updated)), kYaml);
    // The "{id}" in the mirror template was replaced by subId, giving "/beacon-mirror/sub-7".
    EXPECT_EQ(updated.mirrorUrls, List<std::string>({server_.url("/beacon-mirror/sub-7")}));
    EXPECT_EQ(valueOf(prefs_.preferences().getProfilePreferredUrl(p)),
              server_.url("/beacon-mirror/sub-7"));
    EXPECT_EQ(server_.requests("/forged/sub-7").size(), 0u);
    EXPECT_TRUE(valueOf(prefs_.preferences().getProfileBeaconState(p.id)).has_value());
    EXPECT_EQ(downloadLines_,
              (std::vector<std::string>{"subscription candidate 1/2 failed: HttpClientError",
                                        "subscription candidate 2/2 failed: HttpClientError",
                                        "subscription beacon 1/2 failed: BeaconRejected"}));
    // Beacon documents go out without the device headers.
    EXPECT_EQ(server_.requests("/beacon").front().count("x-hwid"), 0u);

    // Only forged documents: the first candidate's error comes back.
    valueOf(prefs_.preferences().setProfileBeaconUrls(p.id, {server_.url("/beacon-forged")}));
    valueOf(prefs_.preferences().setProfileBeaconState(p.id, std::nullopt));
    // The first half left the working beacon mirror as the preferred URL; without this reset it
    // would answer and the update would not fail.
    valueOf(prefs_.preferences().setProfilePreferredUrl(p.id, std::nullopt));
    Profile other = p;
    other.mirrorUrls = {};
    std::string error = failureOf(extension_->update(other));
    // 503 is the primary's status; the fallback's 404 and the rejected beacon must not replace it.
    EXPECT_NE(error.find("503"), std::string::npos) << error;
}

TEST_F(ProfileDownloadTest, MissingGeodataSeedIsInstalledAndAPresentOneLeftAlone) {
    Geodata geodata(Geodata::Deps{
        .currentProfileId = [] { return std::optional<std::string>("p"); },
        .getProfileConfig = {},
        .homeDirPath = [this] { return Future<std::string>::ready(home_); },
        .initGeo = [this] { return core().initGeo(); },
        .log = {},
        .life = {},
    });
    const std::string source = std::getenv("VOSTREL_SOURCE_DIR");
    const std::string seedIp = readFile(source + "/assets/data/GeoIP.dat");
    const std::string seedSite = readFile(source + "/assets/data/GeoSite.dat");
    // With an empty seed, the comparisons of the GeoIP file below would only compare empty
    // strings.
    ASSERT_FALSE(seedIp.empty());
    // Present with the seed's length but other bytes: never rewritten.
    std::ofstream(home_ + "/GeoIP.dat", std::ios::binary) << std::string(seedIp.size(), 'x');
    // A stale temporary file from an earlier crash.
    std::ofstream(home_ + "/GeoSite.dat.tmp", std::ios::binary) << "stale";
    auto done = geodata.ensureGeoFilesIfNeeded(true);
    settled(done);
    ASSERT_FALSE(done.hasError());
    EXPECT_EQ(readFile(home_ + "/GeoIP.dat"), std::string(seedIp.size(), 'x'));
    EXPECT_EQ(readFile(home_ + "/GeoSite.dat"), seedSite);
    EXPECT_FALSE(std::filesystem::exists(home_ + "/GeoSite.dat.tmp"));
}

}  // namespace
}  // namespace vostrel
