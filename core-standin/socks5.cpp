/*
 * Reads and writes the byte messages of the SOCKS5 handshake without touching a socket. Both
 * parsers are given everything received so far and start again from the first byte on each call,
 * so the caller keeps the buffer and calls again with more bytes while the state is Incomplete.
 * Once it is Complete, length says how many bytes belong to the message.
 */
#include "core-standin/socks5.h"

#include <arpa/inet.h>

namespace vostrel::standin::socks5 {

namespace {
unsigned char byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}
}  // namespace

Greeting parseGreeting(std::string_view bytes) {
    Greeting g;
    if (bytes.size() < 2) {
        return g;
    }
    if (byteAt(bytes, 0) != kVersion || byteAt(bytes, 1) == 0) {
        g.state = Parse::Invalid;
        return g;
    }
    // The bytes 05 02 00 02 offer two methods: length becomes 4, and the 00 sets offersNoAuth. A
    // Complete greeting may still lack that offer.
    std::size_t methods = byteAt(bytes, 1);
    if (bytes.size() < 2 + methods) {
        return g;
    }
    g.state = Parse::Complete;
    g.length = 2 + methods;
    for (std::size_t i = 0; i < methods; ++i) {
        if (byteAt(bytes, 2 + i) == 0x00) {
            g.offersNoAuth = true;
        }
    }
    return g;
}

ConnectRequest parseRequest(std::string_view bytes) {
    ConnectRequest r;
    if (bytes.size() < 4) {
        return r;
    }
    if (byteAt(bytes, 0) != kVersion || byteAt(bytes, 2) != 0x00) {
        r.state = Parse::Invalid;
        return r;
    }
    // The command is only recorded; the caller has to check that it is CONNECT.
    r.command = byteAt(bytes, 1);
    unsigned char type = byteAt(bytes, 3);
    std::size_t addressLength = 0;
    std::size_t offset = 4;
    switch (type) {
        case 0x01:
            addressLength = 4;
            break;
        case 0x04:
            addressLength = 16;
            break;
        case 0x03:
            if (bytes.size() < 5) {
                return r;
            }
            // A host name carries its own length byte, so the address starts one byte later. An
            // 11-byte name makes a request of 5 + 11 + 2 = 18 bytes.
            addressLength = byteAt(bytes, 4);
            offset = 5;
            if (addressLength == 0) {
                r.state = Parse::Invalid;
                return r;
            }
            break;
        default:
            // The rest of the request cannot be delimited; it is answered and the connection
            // closed.
            r.state = Parse::Complete;
            r.length = bytes.size();
            r.unsupportedAddress = true;
            return r;
    }
    if (bytes.size() < offset + addressLength + 2) {
        return r;
    }
    if (type == 0x03) {
        r.host = std::string(bytes.substr(offset, addressLength));
    } else {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(type == 0x01 ? AF_INET : AF_INET6, bytes.data() + offset, text, sizeof text);
        r.host = text;
    }
    // The port is in network byte order: 01 BB gives 443.
    r.port = static_cast<std::uint16_t>((byteAt(bytes, offset + addressLength) << 8) |
                                        byteAt(bytes, offset + addressLength + 1));
    r.length = offset + addressLength + 2;
    r.state = Parse::Complete;
    return r;
}

std::string greetingReply(bool accepted) {
    return std::string{static_cast<char>(kVersion), static_cast<char>(accepted ? 0x00 : 0xFF)};
}

std::string requestReply(ReplyCode code) {
    std::string reply{static_cast<char>(kVersion), static_cast<char>(code), 0x00, 0x01};
    // Four address bytes and two port bytes, all zero, for a reply of 10 bytes.
    reply.append(6, '\0');
    return reply;
}

}  // namespace vostrel::standin::socks5
