// Signed subscription beacons: verification, key and URL headers, resolution and expansion.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/subscription_beacon.h"
#include "app/models/json.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using Strings = std::vector<std::string>;

// Both the direct calls to verifyBeaconDocument and the starting wall clock of the test loop use
// this value, so an expiry written as kNow - 1 or kNow + 10 means the same on either path.
constexpr std::int64_t kNow = 1'800'000'000;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// hence the extra byte. For 32 bytes the buffer is 4 * 11 + 1 = 45, and the resize to the returned
// 44 drops the NUL. Empty input gives an empty string.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// An Ed25519 key pair made by OpenSSL for this test run.
class SigningKey {
  public:
    // Ed25519 takes no further key generation arguments. A null key has to stop here, since the
    // other methods hand it to OpenSSL without looking.
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
        if (!key_) {
            throw std::runtime_error("key generation failed");
        }
    }
    // Gives the standard padded Base64 of the 32 raw key bytes, the form in which the tests store
    // keys and put them into headers. The length is passed in as the buffer size and overwritten
    // with the size written.
    std::string publicKey() const {
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length);
        return base64(raw);
    }
    // Returns the 64 raw signature bytes; callers encode them. Ed25519 works only through the
    // one-shot EVP_DigestSign, not through separate update and final calls.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL refuses
        // a digest chosen by the caller.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }
    // The document for a payload text.
    std::string documentOf(std::string_view payload) const {
        // The signature covers the payload bytes as they were before Base64. Taking text instead
        // of Json lets a test correctly sign something that is not JSON, so that only the payload
        // check can refuse it.
        Json doc = Json::object();
        doc["payload"] = base64(payload);
        doc["sig"] = base64(sign(payload));
        return doc.dump();
    }
    // The payload is serialized once and that same text is both signed and embedded; a second
    // serialization with other spacing or key order would not match the signature.
    std::string document(const Json& payload) const { return documentOf(payload.dump()); }

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// Builds the smallest payload the tests expect to be accepted. It has no "expires", so a payload
// without one has no expiry to fail on.
Json payload(std::int64_t seq, Json mirrors = Json::array({"https://m.example.net/s/{id}"})) {
    Json p = Json::object();
    p["v"] = 1;
    p["seq"] = seq;
    p["mirrors"] = std::move(mirrors);
    return p;
}

// Turns the outcome into a comparable value: nullopt means accepted. Only BeaconRejected is
// caught, so another exception type escapes and fails the test.
std::optional<BeaconRejectReason> rejection(std::string_view doc, const Strings& keys,
                                            std::int64_t minimum = 0) {
    try {
        verifyBeaconDocument(doc, keys, minimum, kNow);
        return std::nullopt;
    } catch (const BeaconRejected& rejected) {
        return rejected.reason();
    }
}

// Each test gets fresh key pairs. The member order matters: keys is initialized from signer, so
// signer must be declared first. The stranger's pair is just as valid, but its public key is not
// in keys.
class BeaconTest : public ::testing::Test {
  protected:
    async::TestLoop loop{async::WallTime(std::chrono::seconds(kNow))};
    SigningKey signer;
    SigningKey stranger;
    Strings keys{signer.publicKey()};
};

TEST_F(BeaconTest, EveryRejectionReasonInItsOrder) {
    using R = BeaconRejectReason;
    // Changes one field of an otherwise acceptable payload, overwriting "v", "seq" or "mirrors" or
    // adding "expires", so the row's reason can only come from that field.
    auto with = [](std::int64_t seq, const char* key, Json value) {
        Json p = payload(seq);
        p[key] = std::move(value);
        return p;
    };
    // Each of the nine templates is acceptable by itself, which leaves their number as the only
    // ground for refusal.
    Json nine = Json::array();
    for (int i = 0; i < 9; ++i) {
        nine.push_back("https://m" + std::to_string(i) + ".example.net/{id}");
    }
    // Has the length of a signature without being one. Rows about the payload field use it so that
    // a wrong signature length cannot be what refuses them.
    std::string signature64 = base64(std::string(64, 'x'));
    struct Row {
        const char* name;
        std::string doc;
        std::optional<R> reason;
    };
    // The rows also pin the order of the checks. 65537 spaces are not JSON either, yet the reason
    // is tooLarge, so size is judged before parsing. The stranger's well-formed payload gives
    // badSignature, while malformedPayload needs text that the stored key really signed. The
    // limits are inclusive: a seq equal to the minimum and an expiry equal to the current second
    // both pass.
    const Row rows[] = {
        {"valid", signer.document(payload(5)), std::nullopt},
        {"too large", std::string(65537, ' '), R::tooLarge},
        {"not JSON", "{", R::malformed},
        {"not UTF-8", "{\"payload\": \"\xFF\"}", R::malformed},
        {"not an object", "[1]", R::malformed},
        {"payload missing", R"({"sig": ")" + signature64 + "\"}", R::malformed},
        {"sig not a text", R"({"payload": "e30=", "sig": 5})", R::malformed},
        {"payload not base64", R"({"payload": "e30*", "sig": ")" + signature64 + "\"}",
         R::malformed},
        {"signature of 63 bytes",
         R"({"payload": "e30=", "sig": ")" + base64(std::string(63, 'x')) + "\"}", R::malformed},
        {"signature of 65 bytes",
         R"({"payload": "e30=", "sig": ")" + base64(std::string(65, 'x')) + "\"}", R::malformed},
        {"signed by a key not stored", stranger.document(payload(5)), R::badSignature},
        {"signature over other bytes",
         R"({"payload": "e30=", "sig": ")" + base64(signer.sign("{ }")) + "\"}", R::badSignature},
        {"payload not JSON", signer.documentOf("not json"), R::malformedPayload},
        {"payload not an object", signer.documentOf("[1]"), R::malformedPayload},
        {"version 2", signer.document(with(5, "v", 2)), R::version},
        {"version 1.0 is 1", signer.document(with(5, "v", 1.0)), std::nullopt},
        {"seq 0", signer.document(payload(0)), R::seq},
        {"seq fraction", signer.document(with(5, "seq", 1.5)), R::seq},
        {"seq text", signer.document(with(5, "seq", "5")), R::seq},
        {"seq below the cached one", signer.document(payload(3)), R::rollback},
        {"seq equal to the cached one", signer.document(payload(4)), std::nullopt},
        {"expires as text", signer.document(with(5, "expires", "soon")), R::expires},
        {"expired a second ago", signer.document(with(5, "expires", kNow - 1)), R::expired},
        {"expires this second", signer.document(with(5, "expires", kNow)), std::nullopt},
        {"mirrors not a list", signer.document(with(5, "mirrors", "x")), R::noMirrors},
        {"mirrors empty", signer.document(payload(5, Json::array())), R::noMirrors},
        {"nine mirrors", signer.document(payload(5, nine)), R::tooManyMirrors},
        {"template without {id}",
         signer.document(payload(5, {"https://a.example/{id}", "https://b.example/x"})),
         R::badTemplate},
        {"template to plain http", signer.document(payload(5, {"http://remote.example/{id}"})),
         R::badTemplate},
        {"template not a text", signer.document(payload(5, {7})), R::badTemplate},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // With a minimum of 4, seq 3 is a rollback, seq 4 is still accepted and the usual seq 5 is
        // clear of the limit.
        EXPECT_EQ(rejection(row.doc, keys, 4), row.reason);
    }
    // No row above expects R::empty, so its text is checked on its own here.
    EXPECT_STREQ(BeaconRejected(R::badSignature).what(), "BeaconRejected: bad-signature");
    EXPECT_EQ(beaconRejectReasonText(R::empty), "empty");
}

TEST_F(BeaconTest, AcceptedDocumentGivesTrimmedTemplates) {
    auto doc =
        signer.document(payload(9, {"  https://a.example/{id}/x  ", "https://b.example/{id}"}));
    // Keys that do not decode to 32 bytes are skipped, the first that verifies wins.
    Strings mixedKeys = {"AAAA", stranger.publicKey(), signer.publicKey()};
    // "AAAA" decodes to 3 bytes and the stranger's key has the right length but did not sign, so
    // success needs the search to go on past both to the third key.
    BeaconPayload result = verifyBeaconDocument(doc, mixedKeys, 0, kNow);
    EXPECT_EQ(result.seq, 9);
    EXPECT_EQ(result.mirrors, (Strings{"https://a.example/{id}/x", "https://b.example/{id}"}));
}

// Unlike the other tests, this one reads a document and key fixed in advance, so a mistake shared
// by the signing helpers and the verifier would still show. VOSTREL_SOURCE_DIR must be set; the
// assertion stops the test before a null pointer reaches std::string.
TEST_F(BeaconTest, CommittedVectorVerifies) {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // A file that cannot be opened reads as an empty string, which then fails in verification and
    // not here.
    auto read = [&](const char* name) {
        std::ifstream file(std::string(source) + "/tests/fixtures/beacon/" + name);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    };
    std::string key = read("signed_seq3.key");
    // Removes the trailing newlines of the key file. If nothing else is in it, npos + 1 wraps to 0
    // and the whole text is erased.
    key.erase(key.find_last_not_of('\n') + 1);
    BeaconPayload result = verifyBeaconDocument(read("signed_seq3.json"), {key}, 3, kNow);
    EXPECT_EQ(result.seq, 3);
    EXPECT_EQ(result.mirrors, (Strings{"https://mirror.example.net/sub/{id}",
                                       "https://backup.example.org/s?id={id}"}));
    // The same document passed with minimum 3, its own seq; raising the minimum by one is enough
    // to make it a rollback.
    EXPECT_EQ(rejection(read("signed_seq3.json"), {key}, 4), BeaconRejectReason::rollback);
}

TEST(BeaconHeaders, KeysAreDecodedDeduplicatedAndLimited) {
    std::string k1 = base64(std::string(32, '\x01'));
    std::string k2 = base64(std::string(32, '\x02'));
    std::string k3 = base64(std::string(32, '\x03'));
    std::string k4 = base64(std::string(32, '\x04'));
    // Three bytes of 0xfb encode as "+/v7", so this key has both characters in which the two
    // alphabets differ.
    std::string urlSafe = base64(std::string(32, '\xfb'));  // "+" and "/" in standard form
    std::string urlSafeForm = urlSafe;
    for (char& c : urlSafeForm) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    // 32 bytes leave two over after ten groups of three, so there is a single "=" at the end, and
    // erasing from it removes just the padding.
    urlSafeForm.erase(urlSafeForm.find('='));
    // Both spellings decode to the same 32 bytes, so they count as one key, returned in the
    // standard padded form.
    EXPECT_EQ(parseSubscriptionBeaconKeys(urlSafeForm + ", " + urlSafe), Strings{urlSafe});
    // Comma, semicolon and space all separate keys, and the fourth valid key is dropped.
    EXPECT_EQ(parseSubscriptionBeaconKeys(k1 + ";" + k2 + " " + k3 + "," + k4),
              (Strings{k1, k2, k3}));
    // Keys of 31 and 33 bytes are skipped without ending the scan, so the good key after them is
    // still found.
    EXPECT_EQ(parseSubscriptionBeaconKeys(base64(std::string(31, 'a')) + "," +
                                          base64(std::string(33, 'a')) + "," + k1),
              Strings{k1});
    std::string escaped = k1;
    escaped.replace(escaped.find('='), 1, "%3D");
    EXPECT_EQ(parseSubscriptionBeaconKeys(escaped), Strings{k1});
    // Broken escapes, foreign characters and misplaced padding yield an empty list, not an
    // exception, as does a missing header.
    EXPECT_TRUE(parseSubscriptionBeaconKeys("%41%ZZ,***,=AAA").empty());
    EXPECT_TRUE(parseSubscriptionBeaconKeys(std::nullopt).empty());

    // The plain http entry is left out without using up one of the four places: the fifth URL
    // still gets in and the sixth does not.
    EXPECT_EQ(parseSubscriptionBeaconUrls("https://1.example https://2.example http://3.example "
                                          "https://4.example https://5.example https://6.example"),
              (Strings{"https://1.example", "https://2.example", "https://4.example",
                       "https://5.example"}));
}

// Reads two digits per byte; an odd last digit is ignored.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Small-order points in every encoding (little-endian y, the top bit the sign of x).
struct SmallOrderKey {
    const char* name;
    std::string bytes;
};
std::vector<SmallOrderKey> smallOrderKeys() {
    // The prime p = 2^255 - 19 is, in little-endian order, ed, thirty ff bytes and 7f. Changing
    // the first byte to ec or ee gives p - 1 or p + 1. The last two values from p upwards reduce
    // to 0 and 1, so they are second spellings of points already listed.
    const std::string ff30 = std::string(30, '\xff');
    // Zero bytes come from the counting constructor because a literal would end at its first NUL.
    // The sign bit is the top bit of the last byte, which turns 05 into 85 in the order 8 rows.
    std::vector<SmallOrderKey> keys = {
        {"identity", fromHex("01") + std::string(31, '\0')},
        {"identity, sign bit set", fromHex("01") + std::string(30, '\0') + "\x80"},
        {"order 4 (y = 0)", std::string(32, '\0')},
        {"order 2 (y = p - 1)", "\xec" + ff30 + "\x7f"},
        {"y = p, another zero", "\xed" + ff30 + "\x7f"},
        {"y = p + 1, another one", "\xee" + ff30 + "\x7f"},
        {"order 8", fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
        {"order 8, other",
         fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
        {"order 8, sign bit set",
         fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85")},
    };
    return keys;
}

// A small-order key let a forged signature verify any payload.
TEST_F(BeaconTest, SmallOrderKeysAreRefusedAndVerifyNothing) {
    // R = the identity, S = 0: valid for every payload under the identity key.
    const std::string forgedSignature = fromHex("01") + std::string(63, '\0');
    // Verification checks S·B = R + k·A, with k a hash that depends on the message. With S = 0 and
    // R the identity, this holds whenever k·A is the identity: for any k under the identity key,
    // and for k divisible by n under a key of order n. The payload itself is well formed, so the
    // key or signature is all there is to refuse.
    Json doc = Json::object();
    doc["payload"] = base64(payload(5).dump());
    doc["sig"] = base64(forgedSignature);
    for (const auto& row : smallOrderKeys()) {
        SCOPED_TRACE(row.name);
        // A row of the wrong length would be refused for its length and prove nothing about small
        // orders.
        ASSERT_EQ(row.bytes.size(), 32u);
        const std::string key = base64(row.bytes);
        EXPECT_EQ(parseSubscriptionBeaconKeys(key + "," + signer.publicKey()),
                  Strings{signer.publicKey()});
        // The key goes straight to the verifier here, bypassing the header parser, so both places
        // have to refuse it independently.
        EXPECT_EQ(rejection(doc.dump(), Strings{key}), BeaconRejectReason::badSignature);
    }
    // Keys of a large order still parse and verify.
    EXPECT_EQ(parseSubscriptionBeaconKeys(stranger.publicKey()), Strings{stranger.publicKey()});
    EXPECT_EQ(rejection(signer.document(payload(5)), keys), std::nullopt);
}

// The first test vector of RFC 8032 (an empty message), and signatures that must not pass: one bit
// changed, and the same signature with the group order L added to its S (a malleated copy that a
// lenient verifier accepts).
TEST_F(BeaconTest, KnownVectorAndMalleatedSignatures) {
    using R = BeaconRejectReason;
    // Packs the signature exactly as given, so altered ones can be tested; SigningKey::documentOf
    // would sign afresh.
    auto documentWith = [](std::string_view payloadBytes, std::string_view signature) {
        Json doc = Json::object();
        doc["payload"] = base64(payloadBytes);
        doc["sig"] = base64(signature);
        return doc.dump();
    };
    const std::string rfcKey =
        base64(fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    const std::string rfcSignature = fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
        "f9b46bd25bf5f0595bbe24655141438e7a100b");
    // The signature holds, so the empty payload is what fails.
    EXPECT_EQ(rejection(documentWith("", rfcSignature), Strings{rfcKey}), R::malformedPayload);
    std::string flipped = rfcSignature;
    // Byte 40 lies in S, the second half of the signature; R in bytes 0 to 31 is unchanged.
    flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
    EXPECT_EQ(rejection(documentWith("", flipped), Strings{rfcKey}), R::badSignature);

    const std::string bytes = payload(5).dump();
    const std::string signature = signer.sign(bytes);
    ASSERT_EQ(rejection(documentWith(bytes, signature), keys), std::nullopt);
    const std::string order =
        fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::string malleated = signature;
    unsigned carry = 0;
    // Adds L to S byte by byte from the lowest, as both are little-endian. For example, f0 + ed =
    // 1dd stores dd and carries 1 into the next byte.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) +
                             static_cast<unsigned char>(order[i]) + carry;
        malleated[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    // A proper S is below L, which is slightly above 2^252, so the sum fits in 32 bytes. A carry
    // out would mean a truncated sum that no longer equals S modulo L.
    ASSERT_EQ(carry, 0u);
    // L·B is the identity, so S + L satisfies the same equation as S. Only a check that S is below
    // L tells the two apart.
    EXPECT_EQ(rejection(documentWith(bytes, malleated), keys), R::badSignature);
}

TEST(BeaconHeaders, LenientBase64) {
    struct Row {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Padding may be missing, escaped as %3D or complete, but not wrong: "aGk==" is five
    // characters long. A lone "a" carries 6 bits, less than one byte. Whitespace is refused both
    // bare and as %20. Empty text is a valid encoding of no bytes, distinct from nullopt.
    const Row rows[] = {
        {"aGk=", "hi"},           {"aGk", "hi"},
        {"aGk%3D", "hi"},         {"-_8=", "\xfb\xff"},
        {"aGk==", std::nullopt},  {"a", std::nullopt},
        {"aG k=", std::nullopt},  {"aGk%", std::nullopt},
        {"aGk%20", std::nullopt}, {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decodeBeaconBase64(row.text), row.bytes);
    }
}

TEST(BeaconState, EncodesAndDecodes) {
    BeaconState state{7, "{\"payload\":\"x\"}"};
    // The document is stored as a JSON string, not as a nested object, so its exact text, which
    // carries the signature, survives the round trip.
    EXPECT_EQ(state.encode(), R"({"seq":7,"doc":"{\"payload\":\"x\"}"})");
    EXPECT_EQ(BeaconState::decode(state.encode()), state);
    // Wrong types are refused without conversion: neither the text "7" nor the fraction 7.5 passes
    // as a seq, and unparsable text gives nullopt instead of throwing.
    const char* invalid[] = {"",
                             "{",
                             "[]",
                             R"({"seq": "7", "doc": "d"})",
                             R"({"seq": 7, "doc": 1})",
                             R"({"seq": 7.5, "doc": "d"})",
                             R"({"doc": "d"})"};
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_EQ(BeaconState::decode(std::string(text)), std::nullopt);
    }
    EXPECT_EQ(BeaconState::decode(std::nullopt), std::nullopt);
}

// Records what resolveBeacon returned along with its callbacks: errors holds the (index, count)
// pairs as reported, and fetched the URLs in the order requested.
struct ResolveRun {
    std::optional<BeaconResolution> result;
    std::vector<std::pair<std::size_t, std::size_t>> errors;
    std::vector<std::string> fetched;
};

// Answers each URL with the document mapped to it; an unmapped URL fails as a network error would.
ResolveRun resolve(const async::Clock& clock, const std::map<std::string, std::string>& answers,
                   const Strings& urls, std::optional<BeaconState> cached, const Strings& keys) {
    ResolveRun run;
    // The callbacks write into run by reference, so the loop is run until idle before this
    // function returns, and the future must be complete before its value is read.
    auto future = resolveBeacon(
        urls, std::move(cached),
        [&](const std::string& url) {
            run.fetched.push_back(url);
            auto found = answers.find(url);
            if (found == answers.end()) {
                return async::Future<std::string>::failed(std::runtime_error("unreachable"));
            }
            return async::Future<std::string>::ready(found->second);
        },
        keys,
        [&](std::size_t index, std::size_t count, std::exception_ptr) {
            run.errors.emplace_back(index, count);
        },
        clock);
    async::runUntilIdle();
    EXPECT_TRUE(future.isCompleted());
    run.result = future.value();
    return run;
}

TEST_F(BeaconTest, ResolveTakesTheHighestSequenceAndTheFirstOnATie) {
    std::string seq5 = signer.document(payload(5));
    std::string seq7 = signer.document(payload(7));
    auto run = resolve(loop.clock(), {{"https://a", seq5}, {"https://b", seq7}},
                       {"https://a", "https://b"}, std::nullopt, keys);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->payload.seq, 7);
    // The state keeps the winning document's text as fetched, so it can be verified again when it
    // later serves as the cached one.
    EXPECT_EQ(run.result->state, (BeaconState{7, seq7}));

    // Same seq but other mirrors, so the two texts differ and the test can tell which document
    // won.
    std::string other5 = signer.document(payload(5, {"https://other.example/{id}"}));
    auto tie = resolve(loop.clock(), {{"https://a", seq5}, {"https://b", other5}},
                       {"https://a", "https://b"}, std::nullopt, keys);
    ASSERT_TRUE(tie.result);
    EXPECT_EQ(tie.result->state.doc, seq5);
}

TEST_F(BeaconTest, ResolveReportsEachFailureAndRefusesRollback) {
    std::string seq3 = signer.document(payload(3));
    std::string seq6 = signer.document(payload(6));
    // The cached seq 5 acts as the minimum: the document with seq 3 is refused although its
    // signature is good.
    BeaconState cached{5, signer.document(payload(5))};
    auto run = resolve(loop.clock(), {{"https://old", seq3}, {"https://new", seq6}},
                       {"https://down", "https://old", "https://new"}, cached, keys);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->payload.seq, 6);
    // The unreachable URL at index 0 and the rollback at index 1 are reported the same way, each
    // with the total of 3, and neither stops the third from being tried.
    EXPECT_EQ(run.errors, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}}));
    EXPECT_EQ(run.fetched.size(), 3u);
}

TEST_F(BeaconTest, CachedDocumentStandsInOnlyWhileItStillVerifies) {
    Json expiring = payload(5);
    // Valid at kNow and until kNow + 10, so moving the clock to kNow + 11 below is enough to
    // expire it.
    expiring["expires"] = kNow + 10;
    BeaconState cached{5, signer.document(expiring)};
    auto run = resolve(loop.clock(), {}, {"https://a", "https://b"}, cached, keys);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->state, cached);
    EXPECT_EQ(run.result->payload.mirrors, Strings{"https://m.example.net/s/{id}"});

    loop.clock().setWallTime(async::WallTime(std::chrono::seconds(kNow + 11)));
    auto expired = resolve(loop.clock(), {}, {"https://a", "https://b"}, cached, keys);
    EXPECT_FALSE(expired.result);
    // After the two URLs, the failed cached document is reported too, under index 2, one past the
    // last URL, while the count stays at 2.
    EXPECT_EQ(expired.errors,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));

    // Without keys nothing could be verified, so no URL is requested and the cached document is
    // not used either.
    auto noKeys = resolve(loop.clock(), {}, {"https://a"}, cached, {});
    EXPECT_FALSE(noKeys.result);
    EXPECT_TRUE(noKeys.fetched.empty());
    EXPECT_FALSE(resolve(loop.clock(), {}, {"https://a"}, std::nullopt, keys).result);
}

TEST(BeaconSubscriptionUrls, ExpandTheEncodedIdIntoAllowedLinks) {
    Strings templates = {"https://a.example/sub/{id}", " https://b.example/s?id={id}&x={id} ",
                         "http://remote.example/{id}", "https://a.example/sub/{id}",
                         "http://localhost:8080/{id}"};
    // The id is percent-encoded and replaces each {id} in a template: "/" becomes %2F and the
    // space %20, while "~" and "*" stay. Templates are trimmed, the repeated one appears once, and
    // plain http is kept for localhost but dropped for the remote host.
    EXPECT_EQ(beaconSubscriptionUrls(templates, "ab/c d~*"),
              (Strings{"https://a.example/sub/ab%2Fc%20d~*",
                       "https://b.example/s?id=ab%2Fc%20d~*&x=ab%2Fc%20d~*",
                       "http://localhost:8080/ab%2Fc%20d~*"}));
}

}  // namespace
}  // namespace vostrel
