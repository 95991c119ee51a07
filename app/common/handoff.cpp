/*
 * Implements the rules of a link handoff between devices: making the nonce, describing the
 * endpoint for a QR code, judging a posted body and choosing the address to announce. The reply
 * function checks completion and size before it lets the validator parse the body, then turns the
 * validator's status into a message. Nothing here keeps state, so the caller supplies the nonce
 * and the completed flag on each call.
 */
#include "app/common/handoff.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "platform/common/secure_random.h"

namespace vostrel {

std::string generateHandoffNonce() {
    // Sixteen random bytes, two hex digits each.
    return secureRandomHex(16);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // The length is not secret (the nonce always has 32 digits); the contents are.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    // Only the common prefix is compared, which keeps the index in range; unequal lengths have
    // already made `difference` nonzero.
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Differences pile up without an early exit, so the time taken does not show where the
        // first mismatch lies. For "ab" and "ac" the last bytes give 0x62 ^ 0x63 = 1, and the
        // result is false.
        difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^
                                            static_cast<unsigned char>(b[i]));
    }
    return difference == 0;
}

// The nonce is judged before the link: an object without the right nonce gets 403 whatever its
// url, and only a sender who has it can get 400 for a missing or empty url.
HandoffValidation validateHandoffBody(std::string_view body, std::string_view nonce) {
    // The false turns exceptions off, so malformed input comes back as a discarded value.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return HandoffValidation{400, std::nullopt};
    }
    const auto sent = parsed.find("nonce");
    if (sent == parsed.end() || !sent->is_string() ||
        !constantTimeEquals(sent->get_ref<const std::string&>(), nonce)) {
        return HandoffValidation{403, std::nullopt};
    }
    const auto url = parsed.find("url");
    if (url == parsed.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
        return HandoffValidation{400, std::nullopt};
    }
    return HandoffValidation{200, url->get<std::string>()};
}

std::string handoffQrPayload(const std::string& ip, std::uint16_t port, const std::string& nonce) {
    nlohmann::ordered_json payload;
    payload["type"] = "vostrel_tv_sync";
    payload["ip"] = ip;
    payload["port"] = port;
    payload["nonce"] = nonce;
    // Compact output on one line; invalid UTF-8 is replaced, where the default handler would
    // throw.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string handoffStatusBody(bool received) {
    return received ? R"({"state":"received"})" : R"({"state":"waiting"})";
}

// A completed handoff refuses further bodies, even with the right nonce. A body of exactly
// kHandoffMaxBody bytes is still accepted for parsing.
HandoffReply handoffAddProfileReply(bool completed, std::string_view body, std::string_view nonce) {
    if (completed) {
        return HandoffReply{403, "Handoff already completed", std::nullopt};
    }
    if (body.size() > kHandoffMaxBody) {
        return HandoffReply{400, "Bad request", std::nullopt};
    }
    HandoffValidation checked = validateHandoffBody(body, nonce);
    switch (checked.status) {
        case 200:
            return HandoffReply{200, "Link received by TV", std::move(checked.url)};
        case 403:
            return HandoffReply{403, "Invalid handoff token", std::nullopt};
        default:
            return HandoffReply{400, "Bad request", std::nullopt};
    }
}

std::optional<std::string> resolveHandoffAddress(const std::optional<std::string>& wifiAddress,
                                                 const std::vector<std::string>& ipv4Addresses) {
    if (wifiAddress && !wifiAddress->empty()) {
        return wifiAddress;
    }
    for (const std::string& address : ipv4Addresses) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The prefix is IPv4's link-local range, which is used only when the list holds
        // nothing else.
        if (address.rfind("169.254.", 0) != 0) {
            return address;
        }
    }
    if (!ipv4Addresses.empty()) {
        return ipv4Addresses.front();
    }
    return std::nullopt;
}

std::vector<std::string> localIpv4Addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (ifaddrs* each = list; each != nullptr; each = each->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET ||
            (each->ifa_flags & IFF_UP) == 0 || (each->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* inet = reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
        if (inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    // The entries belong to the list, and their addresses have been copied out as text by now.
    freeifaddrs(list);
    return addresses;
}

}  // namespace vostrel
