#pragma once
// The phone hand-off of a television build, decided without a server: the one-time nonce, the
// QR payload that tells the phone where to send a link, the status document, the check of a
// posted body and the answer each request gets. The hand-off server (app/services) serves these
// over HTTP; the receive dialog (app/pages/subscription) shows the QR code.
//
// The nonce is compared in constant time, and a body longer than kHandoffMaxBody is refused
// before it is parsed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

inline constexpr std::uint16_t kHandoffPort = 8899;
inline constexpr std::size_t kHandoffMaxBody = 16 * 1024;

// 16 bytes from the secure random source as 32 lower-case hexadecimal digits.
std::string generateHandoffNonce();

// Equal texts, compared without stopping at the first difference.
bool constantTimeEquals(std::string_view a, std::string_view b);

struct HandoffValidation {
    int status = 400;
    // For 200: the URL, unchanged.
    std::optional<std::string> url;
    bool operator==(const HandoffValidation&) const = default;
};
// 400: not a JSON object; 403: "nonce" missing, not a text, or not exactly the nonce; 400: "url"
// missing, not a text or empty; else 200 with the URL.
HandoffValidation validateHandoffBody(std::string_view body, std::string_view nonce);

// {"type":"vostrel_tv_sync","ip":...,"port":...,"nonce":...}, in that order.
std::string handoffQrPayload(const std::string& ip, std::uint16_t port, const std::string& nonce);
// {"state":"received"} once a link was accepted, else {"state":"waiting"}.
std::string handoffStatusBody(bool received);

// The answer to one POST of a link.
struct HandoffReply {
    int status = 400;
    std::string body;
    // Set for an accepted link: the dialog closes with it.
    std::optional<std::string> url;
    bool operator==(const HandoffReply&) const = default;
};
// `completed`: a link was accepted already (403 "Handoff already completed", body unread);
// a body over kHandoffMaxBody is a bad request; otherwise the validation's 200 "Link received by
// TV", 403 "Invalid handoff token" or 400 "Bad request".
HandoffReply handoffAddProfileReply(bool completed, std::string_view body, std::string_view nonce);

// The address the server binds: the Wi-Fi address when not empty, else the first interface
// address not starting with "169.254.", else the first of them, else none.
std::optional<std::string> resolveHandoffAddress(const std::optional<std::string>& wifiAddress,
                                                 const std::vector<std::string>& ipv4Addresses);

// The IPv4 addresses of the machine's interfaces that are up, in the order the system lists them,
// without loopback ones.
std::vector<std::string> localIpv4Addresses();

}  // namespace vostrel
