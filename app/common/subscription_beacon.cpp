#include "app/common/subscription_beacon.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "app/models/json.h"
#include "platform/async/clock.h"
#include "platform/common/json_integer.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
constexpr std::string_view kIdPlaceholder = "{id}";

constexpr std::array<std::string_view, 13> kReasonTexts = {
    "too-large", "malformed",  "bad-signature",    "malformed-payload",
    "version",   "seq",        "rollback",         "expires",
    "expired",   "no-mirrors", "too-many-mirrors", "bad-template",
    "empty"};

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_' || c == '=';
}

std::string encodeBase64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    return out;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct BnDeleter {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
struct BnCtxDeleter {
    void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Whether the Ed25519 public key `key` (32 bytes) is a point of small order (the identity and the
// points of order 2, 4 or 8, in any encoding). For such a key a forged signature verifies many
// payloads (every payload for the identity), so it proves nothing.
//
// The test runs on the Montgomery form: the point's u = (1 + y) / (1 - y) goes into X25519 with a
// fresh private scalar, a multiple of 8, which turns exactly the small-order points into the
// all-zero result that X25519 refuses. A y of 1 (u at infinity) is the identity itself.
bool isSmallOrderKey(std::string_view key) {
    std::array<unsigned char, kEd25519KeyBytes> y{};
    std::copy(key.begin(), key.end(), y.begin());
    y.back() &= 0x7F;  // the sign of x does not change the order
    std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    Bn p(BN_new()), value(BN_lebin2bn(y.data(), static_cast<int>(y.size()), nullptr));
    Bn one(BN_new()), numerator(BN_new()), denominator(BN_new()), u(BN_new());
    if (!ctx || !p || !value || !one || !numerator || !denominator || !u ||
        BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1 || BN_one(one.get()) != 1 ||
        BN_nnmod(value.get(), value.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_add(numerator.get(), one.get(), value.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_sub(denominator.get(), one.get(), value.get(), p.get(), ctx.get()) != 1) {
        return true;
    }
    if (BN_is_zero(denominator.get())) {
        return true;
    }
    Bn inverse(BN_mod_inverse(nullptr, denominator.get(), p.get(), ctx.get()));
    std::array<unsigned char, kEd25519KeyBytes> uBytes{};
    if (!inverse || BN_mod_mul(u.get(), numerator.get(), inverse.get(), p.get(), ctx.get()) != 1 ||
        BN_bn2lebinpad(u.get(), uBytes.data(), static_cast<int>(uBytes.size())) < 0) {
        return true;
    }
    std::unique_ptr<EVP_PKEY, PkeyDeleter> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, uBytes.data(), uBytes.size()));
    std::unique_ptr<EVP_PKEY, PkeyDeleter> own(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!peer || !own) {
        return true;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> derive(EVP_PKEY_CTX_new(own.get(), nullptr));
    std::array<unsigned char, kEd25519KeyBytes> shared{};
    std::size_t length = shared.size();
    return !derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
           EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
           EVP_PKEY_derive(derive.get(), shared.data(), &length) != 1;
}

bool ed25519Verifies(std::string_view publicKey, std::string_view signature,
                     std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
        publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool verifiedByAnyKey(const std::vector<std::string>& keys, std::string_view signature,
                      std::string_view payload) {
    for (const auto& text : keys) {
        auto key = decodeBeaconBase64(text);
        if (key && key->size() == kEd25519KeyBytes && !isSmallOrderKey(*key) &&
            ed25519Verifies(*key, signature, payload)) {
            return true;
        }
    }
    return false;
}

// Parses strict UTF-8 JSON; none for anything else.
std::optional<Json> parseJsonText(std::string_view bytes) {
    if (!isValidUtf8(bytes) || !jsonWithinLimits(bytes)) {
        return std::nullopt;
    }
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> integerValue(const Json& value) {
    return jsonInt64(value);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        std::size_t next = text.find(from, at);
        if (next == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, next - at)).append(to);
        at = next + from.size();
    }
}

// Percent-encoding of every UTF-8 byte except letters, digits and - _ . ! ~ * ' ( ).
std::string encodeUriComponent(std::string_view text) {
    return percentEncode(text, "-_.!~*'()");
}

std::int64_t unixSecond(async::WallTime now) {
    return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace

std::string_view beaconRejectReasonText(BeaconRejectReason reason) {
    return kReasonTexts.at(static_cast<std::size_t>(reason));
}

BeaconRejected::BeaconRejected(BeaconRejectReason reason)
    : std::runtime_error("BeaconRejected: " + std::string(beaconRejectReasonText(reason))),
      reason_(reason) {}

std::string BeaconState::encode() const {
    Json json = Json::object();
    json["seq"] = seq;
    json["doc"] = doc;
    return dumpJson(json);
}

std::optional<BeaconState> BeaconState::decode(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    auto json = parseJsonText(*text);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    auto seq = json->find("seq");
    auto doc = json->find("doc");
    if (seq == json->end() || doc == json->end() || !doc->is_string()) {
        return std::nullopt;
    }
    auto number = integerValue(*seq);
    if (!number) {
        return std::nullopt;
    }
    return BeaconState{*number, doc->get<std::string>()};
}

std::optional<std::string> decodeBeaconBase64(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain.push_back(text[i]);
            continue;
        }
        auto escape = percentDecodeUtf8(text.substr(i, 3));
        if (!escape || escape->size() != 1 || !isBase64Char(escape->front())) {
            return std::nullopt;
        }
        plain.push_back(escape->front());
        i += 2;
    }
    return decodeBase64(plain);
}

std::vector<std::string> parseSubscriptionBeaconKeys(const std::optional<std::string>& value) {
    std::vector<std::string> keys;
    if (!value) {
        return keys;
    }
    for (std::string_view piece : splitHeaderList(*value)) {
        auto bytes = decodeBeaconBase64(piece);
        if (!bytes || bytes->size() != kEd25519KeyBytes || isSmallOrderKey(*bytes)) {
            continue;
        }
        std::string key = encodeBase64(*bytes);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            continue;
        }
        keys.push_back(std::move(key));
        if (keys.size() == kMaxBeaconKeys) {
            break;
        }
    }
    return keys;
}

std::vector<std::string> parseSubscriptionBeaconUrls(const std::optional<std::string>& value) {
    auto urls = parseSubscriptionMirrors(value);
    if (urls.size() > kMaxBeaconUrls) {
        urls.resize(kMaxBeaconUrls);
    }
    return urls;
}

BeaconPayload verifyBeaconDocument(std::string_view bytes, const std::vector<std::string>& keys,
                                   std::int64_t minimumSeq, std::int64_t nowSecond) {
    using R = BeaconRejectReason;
    if (bytes.size() > kMaxBeaconDocumentBytes) {
        throw BeaconRejected(R::tooLarge);
    }
    auto document = parseJsonText(bytes);
    if (!document || !document->is_object()) {
        throw BeaconRejected(R::malformed);
    }
    auto payloadText = document->find("payload");
    auto sigText = document->find("sig");
    if (payloadText == document->end() || sigText == document->end() || !payloadText->is_string() ||
        !sigText->is_string()) {
        throw BeaconRejected(R::malformed);
    }
    auto payloadBytes = decodeBeaconBase64(payloadText->get_ref<const std::string&>());
    auto signature = decodeBeaconBase64(sigText->get_ref<const std::string&>());
    if (!payloadBytes || !signature || signature->size() != kEd25519SignatureBytes) {
        throw BeaconRejected(R::malformed);
    }
    if (!verifiedByAnyKey(keys, *signature, *payloadBytes)) {
        throw BeaconRejected(R::badSignature);
    }
    auto payload = parseJsonText(*payloadBytes);
    if (!payload || !payload->is_object()) {
        throw BeaconRejected(R::malformedPayload);
    }
    auto version = payload->find("v");
    if (version == payload->end() || !version->is_number() || version->get<double>() != 1.0) {
        throw BeaconRejected(R::version);
    }
    auto seqValue = payload->find("seq");
    auto seq = seqValue == payload->end() ? std::nullopt : integerValue(*seqValue);
    if (!seq || *seq <= 0) {
        throw BeaconRejected(R::seq);
    }
    if (*seq < minimumSeq) {
        throw BeaconRejected(R::rollback);
    }
    auto expiresValue = payload->find("expires");
    if (expiresValue != payload->end()) {
        auto expires = integerValue(*expiresValue);
        if (!expires) {
            throw BeaconRejected(R::expires);
        }
        if (*expires < nowSecond) {
            throw BeaconRejected(R::expired);
        }
    }
    auto mirrors = payload->find("mirrors");
    if (mirrors == payload->end() || !mirrors->is_array() || mirrors->empty()) {
        throw BeaconRejected(R::noMirrors);
    }
    if (mirrors->size() > kMaxBeaconMirrors) {
        throw BeaconRejected(R::tooManyMirrors);
    }
    BeaconPayload result;
    result.seq = *seq;
    for (const Json& entry : *mirrors) {
        if (!entry.is_string()) {
            throw BeaconRejected(R::badTemplate);
        }
        std::string_view text = trimAscii(entry.get_ref<const std::string&>());
        if (text.find(kIdPlaceholder) == std::string_view::npos ||
            !isAllowedSubscriptionUri(
                UriReference::parse(replaceAll(text, kIdPlaceholder, "id")))) {
            throw BeaconRejected(R::badTemplate);
        }
        result.mirrors.emplace_back(text);
    }
    return result;
}

async::Future<std::optional<BeaconResolution>> resolveBeacon(
    std::vector<std::string> urls, std::optional<BeaconState> cached, BeaconFetch fetch,
    std::vector<std::string> keys, BeaconErrorCallback onError, const async::Clock& clock) {
    if (keys.empty()) {
        co_return std::nullopt;
    }
    const std::int64_t minimum = cached ? cached->seq : 0;
    const std::size_t count = urls.size();
    std::optional<BeaconResolution> best;
    for (std::size_t index = 0; index < count; ++index) {
        std::exception_ptr failure;
        try {
            async::Future<std::string> pending = fetch(urls[index]);
            std::string bytes = co_await pending;
            BeaconPayload payload =
                verifyBeaconDocument(bytes, keys, minimum, unixSecond(clock.now()));
            if (!best || payload.seq > best->payload.seq) {
                std::int64_t seq = payload.seq;
                best = BeaconResolution{std::move(payload), BeaconState{seq, std::move(bytes)}};
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && onError) {
            onError(index, count, failure);
        }
    }
    if (best) {
        co_return best;
    }
    if (!cached) {
        co_return std::nullopt;
    }
    try {
        BeaconPayload payload =
            verifyBeaconDocument(cached->doc, keys, cached->seq, unixSecond(clock.now()));
        co_return BeaconResolution{std::move(payload), *cached};
    } catch (...) {
        if (onError) {
            onError(count, count, std::current_exception());
        }
    }
    co_return std::nullopt;
}

std::vector<std::string> beaconSubscriptionUrls(const std::vector<std::string>& templates,
                                                std::string_view subscriptionId) {
    std::string encodedId = encodeUriComponent(subscriptionId);
    std::vector<std::string> urls;
    for (const auto& entry : templates) {
        std::string expanded(trimAscii(replaceAll(entry, kIdPlaceholder, encodedId)));
        auto uri = UriReference::parse(expanded);
        if (!isAllowedSubscriptionUri(uri)) {
            continue;
        }
        std::string text = uri->toString();
        if (std::find(urls.begin(), urls.end(), text) == urls.end()) {
            urls.push_back(std::move(text));
        }
    }
    return urls;
}

}  // namespace vostrel
