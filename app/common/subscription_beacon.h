#pragma once
// Signed subscription beacons: small documents a provider publishes at a few URLs to announce
// further addresses of a subscription. A document is accepted only when one of the profile's
// stored Ed25519 keys signed it, it is not older than the last accepted one and it has not
// expired; its mirror templates and the profile's subscription id then give new subscription URLs.
//
// The parsers, verifyBeaconDocument and beaconSubscriptionUrls are pure (the current second is
// given); resolveBeacon fetches through the routine it is given, one URL after the other, and
// reads the time from the clock it is given. Main thread for resolveBeacon; everything else is
// safe from any thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

inline constexpr std::size_t kMaxBeaconDocumentBytes = 65536;
inline constexpr std::size_t kMaxBeaconKeys = 3;
inline constexpr std::size_t kMaxBeaconUrls = 4;
inline constexpr std::size_t kMaxBeaconMirrors = 8;

// Why a document was refused, in the order the checks run.
enum class BeaconRejectReason {
    tooLarge,
    malformed,
    badSignature,
    malformedPayload,
    version,
    seq,
    rollback,
    expires,
    expired,
    noMirrors,
    tooManyMirrors,
    badTemplate,
    empty,
};

// "too-large", "malformed", "bad-signature", ...
std::string_view beaconRejectReasonText(BeaconRejectReason reason);

// what() is "BeaconRejected: " + the reason's text.
class BeaconRejected : public std::runtime_error {
  public:
    explicit BeaconRejected(BeaconRejectReason reason);
    BeaconRejectReason reason() const noexcept { return reason_; }

  private:
    BeaconRejectReason reason_;
};

// The verified content of a document.
struct BeaconPayload {
    std::int64_t seq = 0;
    // Mirror templates, trimmed, each holding "{id}".
    std::vector<std::string> mirrors;

    friend bool operator==(const BeaconPayload&, const BeaconPayload&) = default;
};

// The last accepted document, cached per profile in secure storage.
struct BeaconState {
    std::int64_t seq = 0;
    // The document text exactly as it was verified.
    std::string doc;

    // {"seq": seq, "doc": doc}
    std::string encode() const;
    // None for none, empty text, or anything but an object with an integer "seq" and a text "doc".
    static std::optional<BeaconState> decode(const std::optional<std::string>& text);

    friend bool operator==(const BeaconState&, const BeaconState&) = default;
};

struct BeaconResolution {
    BeaconPayload payload;
    BeaconState state;
};

// Keys of a "pumvale-sub-beacon-key" value: each piece that decodes to 32 bytes and is not a
// point of small order (for which forged signatures verify), as standard base64 with padding,
// without repeats, at most kMaxBeaconKeys.
std::vector<std::string> parseSubscriptionBeaconKeys(const std::optional<std::string>& value);

// URLs of a "pumvale-sub-beacon" value: the allowed links of the mirror rule, at most
// kMaxBeaconUrls.
std::vector<std::string> parseSubscriptionBeaconUrls(const std::optional<std::string>& value);

// Base64 as beacons use it: either alphabet, percent-escapes of base64 characters resolved,
// missing padding added; none for anything else.
std::optional<std::string> decodeBeaconBase64(std::string_view text);

// Checks a fetched document; throws BeaconRejected with the first reason that applies.
// `minimumSeq` is the cached sequence number (equal passes); a document whose "expires" lies
// before `nowSecond` (Unix seconds) has expired.
BeaconPayload verifyBeaconDocument(std::string_view bytes, const std::vector<std::string>& keys,
                                   std::int64_t minimumSeq, std::int64_t nowSecond);

// Fetches one beacon URL's document bytes.
using BeaconFetch = std::function<async::Future<std::string>(const std::string& url)>;
// Told about every URL that failed (index from 0, number of URLs) and about a cached document that
// no longer verifies (index == count).
using BeaconErrorCallback =
    std::function<void(std::size_t index, std::size_t count, std::exception_ptr error)>;

// The best document of all beacon URLs (highest "seq"; the first on a tie), else the cached
// document verified again, else none. Nothing is fetched without keys. Never fails. Expiry is
// judged on `clock`, which outlives the run.
async::Future<std::optional<BeaconResolution>> resolveBeacon(
    std::vector<std::string> urls, std::optional<BeaconState> cached, BeaconFetch fetch,
    std::vector<std::string> keys, BeaconErrorCallback onError, const async::Clock& clock);

// The subscription URLs of the templates with "{id}" replaced by the percent-encoded id: allowed
// links only, written out, without repeats.
std::vector<std::string> beaconSubscriptionUrls(const std::vector<std::string>& templates,
                                                std::string_view subscriptionId);

}  // namespace vostrel
