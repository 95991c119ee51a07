/*
 * Turns signed JSON documents into subscription URLs. Header values are first reduced to usable
 * keys and beacon URLs; resolveBeacon then fetches each URL in turn, hands the bytes to
 * verifyBeaconDocument and keeps the accepted document with the highest sequence number, or falls
 * back to the cached one. Nothing inside a payload is read until its signature holds, and the
 * cached sequence number is the floor below which a document is refused. State passes through
 * arguments and results; only libgcrypt's one-time set-up is shared. Accepted templates become
 * URLs in beaconSubscriptionUrls, which applies the link rule again to the finished text.
 */
#include "app/common/subscription_beacon.h"

#include <gcrypt.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>

#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "app/models/json.h"
#include "platform/async/clock.h"
#include "platform/common/json_integer.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/secure_random.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
constexpr std::string_view kIdPlaceholder = "{id}";

// Indexed by the numeric value of BeaconRejectReason, so the order here must follow the
// enumerators exactly. A new reason needs its text at the same position and a larger array size.
constexpr std::array<std::string_view, 13> kReasonTexts = {
    "too-large", "malformed",  "bad-signature",    "malformed-payload",
    "version",   "seq",        "rollback",         "expires",
    "expired",   "no-mirrors", "too-many-mirrors", "bad-template",
    "empty"};

// The characters of both base64 alphabets plus the padding sign. decodeBeaconBase64 uses it to
// limit what a percent-escape may stand for.
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_' || c == '=';
}

// GLib returns a buffer that must go back through g_free, hence the holder; the result is a copy.
// The output is the standard alphabet with padding, so equal bytes give equal text.
std::string encodeBase64(std::string_view bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
    return text.get();
}

// The curve arithmetic comes from libgcrypt, which the secret store loads anyway: the client
// keeps no second crypto library resident for a check that runs only when a beacon is read.
// libgcrypt wants its version checked once before first use; whoever needs its secure memory
// (the secret store) finishes the set-up.
void ensureGcrypt() {
    // call_once makes the first use from several threads run the set-up exactly once, and the
    // others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { gcry_check_version(nullptr); });
}

struct MpiDeleter {
    void operator()(gcry_mpi_t value) const noexcept { gcry_mpi_release(value); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;
struct SexpDeleter {
    void operator()(gcry_sexp_t sexp) const noexcept { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;
using FieldBytes = std::array<unsigned char, kEd25519KeyBytes>;

// The curve's field elements and scalars travel little-endian; libgcrypt's numbers big-endian.
Mpi mpiFromLittleEndian(FieldBytes bytes) {
    // The array came by value, so reversing it leaves the caller's bytes alone.
    std::reverse(bytes.begin(), bytes.end());
    gcry_mpi_t value = nullptr;
    if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) {
        return nullptr;
    }
    return Mpi(value);
}

// The number is printed without leading zero bytes, so fewer than 32 may be written. Reversing
// just those puts the lowest byte first and leaves zeros above: 258 prints as 01 02 and comes out
// as 02 01 followed by 30 zeros. A number longer than 32 bytes gives none.
std::optional<FieldBytes> littleEndianOf(gcry_mpi_t value) {
    FieldBytes bigEndian{};
    std::size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), &written, value) != 0) {
        return std::nullopt;
    }
    FieldBytes out{};
    std::reverse_copy(bigEndian.begin(), bigEndian.begin() + static_cast<std::ptrdiff_t>(written),
                      out.begin());
    return out;
}

// Whether the Ed25519 public key `key` (32 bytes) is a point of small order (the identity and the
// points of order 2, 4 or 8, in any encoding). For such a key a forged signature verifies many
// payloads (every payload for the identity), so it proves nothing.
//
// The test runs on the Montgomery form: the point's u = (1 + y) / (1 - y) goes into X25519 with a
// fresh private scalar, a multiple of 8, which turns exactly the small-order points into the
// all-zero result. A y of 1 (u at infinity) is the identity itself.
bool isSmallOrderKey(std::string_view key) {
    ensureGcrypt();
    FieldBytes y{};
    // Needs a key of at most 32 bytes, or the copy would run past the array. Both callers compare
    // the size before they call.
    std::copy(key.begin(), key.end(), y.begin());
    y.back() &= 0x7F;  // the sign of x does not change the order
    Mpi p(gcry_mpi_new(0)), value = mpiFromLittleEndian(y);
    Mpi numerator(gcry_mpi_new(0)), denominator(gcry_mpi_new(0)), inverse(gcry_mpi_new(0));
    Mpi one(gcry_mpi_set_ui(nullptr, 1));
    // A step that fails in this function answers true, so a key that could not be tested is
    // refused like a small-order one.
    if (!p || !value || !numerator || !denominator || !inverse || !one) {
        return true;
    }
    // Builds the field prime 2^255 - 19 from zero: bit 255 is set, then 19 is taken off.
    gcry_mpi_set_bit(p.get(), 255);
    gcry_mpi_sub_ui(p.get(), p.get(), 19);
    // An encoding may hold a y at or above the prime. Reducing it first makes p + 1 count as 1, so
    // another spelling of a small-order point is still recognised.
    gcry_mpi_mod(value.get(), value.get(), p.get());
    gcry_mpi_addm(numerator.get(), one.get(), value.get(), p.get());
    gcry_mpi_subm(denominator.get(), one.get(), value.get(), p.get());
    // gcry_mpi_invm returns 0 when there is no inverse. The zero test catches y = 1, where the
    // division below is impossible. With y = p - 1 the numerator is 0 instead, so u is 0 and the
    // multiplication decides.
    if (gcry_mpi_cmp_ui(denominator.get(), 0) == 0 ||
        gcry_mpi_invm(inverse.get(), denominator.get(), p.get()) == 0) {
        return true;
    }
    gcry_mpi_mulm(numerator.get(), numerator.get(), inverse.get(), p.get());
    auto u = littleEndianOf(numerator.get());
    if (!u) {
        return true;
    }
    FieldBytes scalar{};
    fillSecureRandom(scalar);
    // Clearing the low three bits makes the scalar a multiple of 8, which every small order (1, 2,
    // 4 or 8) divides. The top bit stays set, so the scalar is never zero and a zero result must
    // come from the point.
    scalar.front() &= 0xF8;  // X25519's clamping: a multiple of 8 ...
    scalar.back() &= 0x7F;
    scalar.back() |= 0x40;  // ... with its top bit at 254
    FieldBytes shared{};
    if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, shared.data(), scalar.data(), u->data()) != 0) {
        return true;
    }
    return std::all_of(shared.begin(), shared.end(), [](unsigned char b) { return b == 0; });
}

// Whether the little-endian scalar `s` is below the group order L = 2^252 +
// 27742317777372353535851937790883648493. A signature whose S is not is a malleated copy of a
// valid one and fails, as RFC 8032 asks.
bool isCanonicalScalar(std::string_view s) {
    // The order is stored lowest byte first, like the scalar it is compared with; the final 0x10
    // is the 2^252 part.
    static constexpr std::array<unsigned char, 32> kOrder = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Runs from the most significant byte, index 31, down to 0, and the first difference decides:
    // a top byte of 0x0f is below 0x10 and passes at once, 0x11 fails at once. `s` must hold 32
    // bytes.
    for (std::size_t i = kOrder.size(); i-- > 0;) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte != kOrder[i]) {
            return byte < kOrder[i];
        }
    }
    // All bytes were equal, so the scalar is L itself, which is not below L.
    return false;
}

bool ed25519Verifies(std::string_view publicKey, std::string_view signature,
                     std::string_view message) {
    // The sizes are tested first because the scalar check and the fixed 32-byte halves below read
    // without a bound of their own. The message limit is there because the "%b" format takes its
    // length as an int.
    if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes ||
        message.size() > static_cast<std::size_t>(INT_MAX) ||
        !isCanonicalScalar(signature.substr(32))) {
        return false;
    }
    ensureGcrypt();
    gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
    // The return values of the three builds are not looked at: a failed build leaves its pointer
    // null, which the final test turns into false. Each result goes into a holder at once, so it
    // is released on every way out.
    gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                    static_cast<int>(publicKey.size()), publicKey.data());
    Sexp keyHolder(key);
    gcry_sexp_build(&sig, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                    signature.data() + 32);
    Sexp sigHolder(sig);
    // The message goes in whole. EdDSA does the SHA-512 hashing itself, together with parts of the
    // signature and key, so the caller must not hash it beforehand.
    gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                    static_cast<int>(message.size()), message.data());
    Sexp dataHolder(data);
    return key && sig && data && gcry_pk_verify(sig, data, key) == 0;
}

// One matching key is enough, and keys that do not decode are passed over. Size and order are
// tested again here because the list is plain text that need not come from
// parseSubscriptionBeaconKeys. The size test must stay ahead of isSmallOrderKey, which copies into
// a fixed array. An empty list gives false.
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
    // The last argument turns parser exceptions off; a syntax error then shows as a discarded
    // value.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> integerValue(const Json& value) {
    return jsonInt64(value);
}

// Works in one pass from left to right and does not search inserted text again: "a{id}b{id}" with
// "7" gives "a7b7". `from` must not be empty, or the position would never advance.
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

// floor drops the fraction, so 100.9 is second 100 and a document with "expires" 100 is still
// accepted then.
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

// The document goes in as one JSON string rather than as nested JSON, so its exact text survives
// and its signature can be checked again.
std::string BeaconState::encode() const {
    Json json = Json::object();
    json["seq"] = seq;
    json["doc"] = doc;
    return dumpJson(json);
}

// Checks only the form and does not compare "seq" with the document. resolveBeacon verifies the
// text again with this number as the floor, which refuses a document whose own number is lower.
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
        // Takes the "%" and the two characters after it, fewer at the end of the text, which then
        // fails. "%2B" becomes "+", while "%25" is refused because "%" is not a base64 character,
        // so nothing is unescaped twice.
        auto escape = percentDecodeUtf8(text.substr(i, 3));
        if (!escape || escape->size() != 1 || !isBase64Char(escape->front())) {
            return std::nullopt;
        }
        plain.push_back(escape->front());
        // Two steps here and one from the loop pass over the whole escape.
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
        // Encoding the bytes again gives one spelling per key, so the same key written in the
        // URL-safe alphabet, without padding or with escapes is found as a repeat. Only accepted
        // keys count towards the limit.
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
    // Comes before the parser, so an oversized document costs no parsing; exactly 65536 bytes
    // still pass.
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
    // The payload travels as base64 text and the signature covers the decoded bytes, so the layout
    // of the outer JSON does not matter. Other members of the outer object are unsigned and
    // ignored.
    auto payloadBytes = decodeBeaconBase64(payloadText->get_ref<const std::string&>());
    auto signature = decodeBeaconBase64(sigText->get_ref<const std::string&>());
    if (!payloadBytes || !signature || signature->size() != kEd25519SignatureBytes) {
        throw BeaconRejected(R::malformed);
    }
    // Must stay ahead of the payload's parsing: every later check relies on the content being
    // signed.
    if (!verifiedByAnyKey(keys, *signature, *payloadBytes)) {
        throw BeaconRejected(R::badSignature);
    }
    auto payload = parseJsonText(*payloadBytes);
    if (!payload || !payload->is_object()) {
        throw BeaconRejected(R::malformedPayload);
    }
    auto version = payload->find("v");
    // Compared as a double, so 1 and 1.0 both pass; the text "1" does not.
    if (version == payload->end() || !version->is_number() || version->get<double>() != 1.0) {
        throw BeaconRejected(R::version);
    }
    auto seqValue = payload->find("seq");
    auto seq = seqValue == payload->end() ? std::nullopt : integerValue(*seqValue);
    if (!seq || *seq <= 0) {
        throw BeaconRejected(R::seq);
    }
    // With a floor of 7, a document numbered 6 is refused and 7 passes, so the current document
    // can be read again.
    if (*seq < minimumSeq) {
        throw BeaconRejected(R::rollback);
    }
    auto expiresValue = payload->find("expires");
    // Without "expires" the document does not expire, but a member that is no integer is refused
    // rather than ignored.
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
        // The link rule is tried on a copy with "id" filled in, while the stored template keeps
        // its placeholder. One bad entry refuses the whole document, even if the others are fine.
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
    // Without a cached document the floor is 0, which every accepted number exceeds.
    const std::int64_t minimum = cached ? cached->seq : 0;
    const std::size_t count = urls.size();
    std::optional<BeaconResolution> best;
    for (std::size_t index = 0; index < count; ++index) {
        std::exception_ptr failure;
        try {
            async::Future<std::string> pending = fetch(urls[index]);
            std::string bytes = co_await pending;
            // The floor is the cached number, not the best one so far: an older but acceptable
            // document loses quietly and is not reported as a failure. The clock is read after the
            // fetch, so waiting time counts towards expiry.
            BeaconPayload payload =
                verifyBeaconDocument(bytes, keys, minimum, unixSecond(clock.now()));
            // Strictly greater keeps the earlier URL on a tie: for 5, 7, 7 the second document
            // wins.
            if (!best || payload.seq > best->payload.seq) {
                std::int64_t seq = payload.seq;
                best = BeaconResolution{std::move(payload), BeaconState{seq, std::move(bytes)}};
            }
        } catch (...) {
            // Keeping the exception lets one URL fail without ending the loop, and the callback
            // runs after the handler has finished.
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
        // The cached text goes through the full check again because it may have expired, or its
        // key may have left the list, since it was stored.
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
        // The id is percent-encoded before it goes in, so a "/" or "?" inside it cannot add a path
        // segment or start a query.
        std::string expanded(trimAscii(replaceAll(entry, kIdPlaceholder, encodedId)));
        auto uri = UriReference::parse(expanded);
        // verifyBeaconDocument tried the template with a sample id only, so the finished link is
        // tested again. Here a bad entry is skipped and the others remain.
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
