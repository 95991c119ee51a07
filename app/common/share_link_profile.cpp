/*
 * Converts a text of vless and trojan links into a mihomo configuration, and separately judges
 * whether a subscription body has the shape of one. For the conversion, parseShareLinkProxies
 * picks the usable lines, parseShareLink turns each into ordered fields, and emitMihomoYaml writes
 * them with two groups and one rule, passing every free text through yamlScalar. The judgement
 * feeds libfyaml's parse events to BodyShapeScan, which keeps only the shapes of a few root
 * values. It gives a reason only for a body it could read; whatever it cannot parse is passed on
 * without one.
 */
#include "app/common/share_link_profile.h"

#include <libfyaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

// Used only to count skipped links for the log. A line with a scheme that is neither here nor
// convertible is passed over without being counted.
constexpr std::array<std::string_view, 13> kSkippedSchemes = {
    "ss",        "ssr", "vmess",  "hy2",   "hysteria", "hysteria2", "tuic",
    "wireguard", "wg",  "anytls", "socks", "socks5",   "snell"};
// The closing MATCH rule and the group list refer to these groups by name, so each name must be
// written the same way everywhere; emitMihomoYaml takes them from here.
constexpr std::string_view kSelectGroupName = "🌍 VPN";
constexpr std::string_view kFastestGroupName = "⚡ Fastest";
// Connectivity check of the fastest-node group: a public endpoint answering 204 over plain HTTP.
constexpr std::string_view kConnectivityCheckUrl = "http://www.gstatic.com/generate_204";

// One field of a node: a text, an integer, a flag or a nested map, in insertion order.
struct Field {
    // Says which one of the members text, integer, flag and children holds the value; the others
    // keep their defaults.
    enum class Kind { text, integer, flag, map } kind = Kind::text;
    std::string name;
    std::string text;
    std::int64_t integer = 0;
    bool flag = false;
    std::vector<Field> children;

    static Field ofText(std::string_view key, std::string value) {
        Field f;
        f.name = key;
        f.text = std::move(value);
        return f;
    }
    static Field ofInteger(std::string_view key, std::int64_t value) {
        Field f;
        f.kind = Kind::integer;
        f.name = key;
        f.integer = value;
        return f;
    }
    static Field ofFlag(std::string_view key, bool value) {
        Field f;
        f.kind = Kind::flag;
        f.name = key;
        f.flag = value;
        return f;
    }
    static Field ofMap(std::string_view key, std::vector<Field> entries) {
        Field f;
        f.kind = Kind::map;
        f.name = key;
        f.children = std::move(entries);
        return f;
    }
};

struct ProxyEntry {
    std::string name;
    std::vector<Field> fields;

    // Gives the first field of that name or null. The pointer is good only until fields is
    // changed.
    const Field* find(std::string_view key) const {
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const Field& f) { return f.name == key; });
        return it == fields.end() ? nullptr : &*it;
    }
};

// Percent-decoded; the text as it stands when that fails.
std::string decodeOrKeep(std::string_view text) {
    auto decoded = percentDecodeUtf8(text);
    return decoded ? std::move(*decoded) : std::string(text);
}

// Query parameters decoded ("+" read as a blank); a repeated name keeps its last value.
std::unordered_map<std::string, std::string> queryParameters(std::string_view query) {
    std::unordered_map<std::string, std::string> parameters;
    // Blanks are put in before percent-decoding, so an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c".
    auto decode = [](std::string_view raw) {
        std::string plus(raw);
        std::replace(plus.begin(), plus.end(), '+', ' ');
        return decodeOrKeep(plus);
    };
    while (!query.empty()) {
        // The query is split before anything is decoded, so an encoded separator stays in its
        // value: "path=%2Fx%26y&type=ws" gives path "/x&y" and type "ws".
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        if (!pair.empty()) {
            // Only the first equals sign separates: "a=b=c" gives a the value "b=c". A name
            // without one gets an empty value, which the callers here treat like an absent
            // parameter.
            std::size_t equals = pair.find('=');
            std::string key = decode(pair.substr(0, equals));
            std::string value =
                equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
            parameters[std::move(key)] = std::move(value);
        }
        if (end == std::string_view::npos) {
            break;
        }
        query.remove_prefix(end + 1);
    }
    return parameters;
}

// A missing type and the alias "raw" both mean plain TCP; any other type goes through unchanged.
std::string normalizeNetwork(const std::string& type) {
    return type.empty() || type == "raw" ? "tcp" : type;
}

// Adds the option map that belongs to the network, if the link sets anything for it. For "ws" with
// path /a and host h the result is ws-opts holding path /a and a nested headers map with Host h. A
// network without a branch here, such as tcp, gets no map.
void applyTransportOptions(std::vector<Field>& fields, std::string_view scheme,
                           const std::string& network,
                           const std::unordered_map<std::string, std::string>& parameters) {
    auto parameter = [&](const char* key) -> std::string {
        auto found = parameters.find(key);
        return found == parameters.end() ? std::string() : found->second;
    };
    auto addIfSet = [](std::vector<Field>& map, std::string_view key, std::string value) {
        if (!value.empty()) {
            map.push_back(Field::ofText(key, std::move(value)));
        }
    };
    std::vector<Field> options;
    std::string_view optionsKey;
    if (network == "ws") {
        optionsKey = "ws-opts";
        addIfSet(options, "path", parameter("path"));
        std::vector<Field> headers;
        addIfSet(headers, "Host", parameter("host"));
        // An empty map would be written as a bare "headers:", which YAML reads as null; the same
        // holds for the options below.
        if (!headers.empty()) {
            options.push_back(Field::ofMap("headers", std::move(headers)));
        }
    } else if (network == "grpc") {
        optionsKey = "grpc-opts";
        addIfSet(options, "grpc-service-name", parameter("serviceName"));
    } else if (network == "xhttp" && scheme == "vless") {
        optionsKey = "xhttp-opts";
        addIfSet(options, "path", parameter("path"));
        addIfSet(options, "host", parameter("host"));
        addIfSet(options, "mode", parameter("mode"));
    }
    if (!options.empty()) {
        fields.push_back(Field::ofMap(optionsKey, std::move(options)));
    }
}

// Builds the fields in the order they will be written. None comes back for a link that is not
// vless or trojan, or that lacks a host, a positive port or user information. The host must be
// UTF-8 because it goes into the YAML text as it is.
std::optional<ProxyEntry> parseShareLink(std::string_view link) {
    auto uri = UriReference::parse(link);
    if (!uri || (uri->scheme != "vless" && uri->scheme != "trojan") || uri->host.empty() ||
        uri->port <= 0 || uri->userInfo.empty() || !isValidUtf8(uri->host)) {
        return std::nullopt;
    }
    const std::string& scheme = uri->scheme;
    const bool vless = scheme == "vless";
    auto parameters = queryParameters(uri->query.value_or(""));
    auto parameter = [&](const char* key) -> std::string {
        auto found = parameters.find(key);
        return found == parameters.end() ? std::string() : found->second;
    };

    ProxyEntry entry;
    entry.name = std::string(trimAscii(decodeOrKeep(uri->fragment.value_or(""))));
    // A link with no name, or one of blanks only, is named after its target, such as "vless
    // example.org:443", so the groups have something to refer to.
    if (entry.name.empty()) {
        entry.name = scheme + " " + uri->host + ":" + std::to_string(uri->port);
    }
    auto& fields = entry.fields;
    fields.push_back(Field::ofText("type", scheme));
    fields.push_back(Field::ofText("server", uri->host));
    fields.push_back(Field::ofInteger("port", uri->port));
    // The user part is the credential: an id for vless, a password for trojan. It is decoded
    // because reserved characters arrive percent-encoded.
    fields.push_back(Field::ofText(vless ? "uuid" : "password", decodeOrKeep(uri->userInfo)));
    std::string network = normalizeNetwork(parameter("type"));
    fields.push_back(Field::ofText("network", network));
    applyTransportOptions(fields, scheme, network, parameters);

    std::string security = parameter("security");
    auto addIfSet = [&](std::string_view key, std::string value) {
        if (!value.empty()) {
            fields.push_back(Field::ofText(key, std::move(value)));
        }
    };
    // The two protocols differ in their TLS fields: vless needs the flag to turn TLS on and calls
    // the server name "servername", while trojan gets no flag and uses "sni".
    if (vless) {
        addIfSet("flow", parameter("flow"));
        if (security == "tls" || security == "reality") {
            fields.push_back(Field::ofFlag("tls", true));
        }
        addIfSet("servername", parameter("sni"));
    } else {
        addIfSet("sni", parameter("sni"));
    }
    addIfSet("client-fingerprint", parameter("fp"));
    std::string publicKey = parameter("pbk");
    // Both conditions are needed, so a stray pbk on a plain TLS link adds nothing. The short id is
    // written even when empty, and isValidRealityOpts later checks both values.
    if (security == "reality" && !publicKey.empty()) {
        fields.push_back(
            Field::ofMap("reality-opts", {Field::ofText("public-key", std::move(publicKey)),
                                          Field::ofText("short-id", parameter("sid"))}));
    }
    return entry;
}

// The URL-safe Base64 alphabet, without the padding sign: keys are expected unpadded.
bool isBase64UrlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decides whether parseShareLinkProxies keeps the node. A node without REALITY options passes, as
// there is nothing to check.
bool isValidRealityOpts(const ProxyEntry& entry) {
    const Field* opts = entry.find("reality-opts");
    if (opts == nullptr || opts->kind != Field::Kind::map) {
        return true;
    }
    std::string publicKey;
    std::string shortId;
    // The map holds just the two entries parseShareLink put there, so whatever is not the public
    // key is the short id.
    for (const Field& f : opts->children) {
        (f.name == "public-key" ? publicKey : shortId) = f.text;
    }
    if (publicKey.empty()) {
        return true;
    }
    // A 32-byte key has 256 bits, and at 6 bits a character it takes 43 unpadded Base64 characters
    // (42 would carry only 252).
    bool keyOk =
        publicKey.size() == 43 && std::all_of(publicKey.begin(), publicKey.end(), isBase64UrlChar);
    // Whole bytes in hexadecimal, at most eight of them: "6ba8" passes, "6ba" fails for its odd
    // length, and an empty id passes.
    bool idOk = shortId.size() % 2 == 0 && shortId.size() <= 16 &&
                std::all_of(shortId.begin(), shortId.end(), isHexDigit);
    return keyOk && idOk;
}

std::optional<std::string> schemeBeforeSeparator(std::string_view line) {
    std::size_t at = line.find("://");
    if (at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    return asciiLower(line.substr(0, at));
}

// Works in three passes: sort the lines into candidates and skipped schemes, parse and check the
// candidates, then make the names unique. A bad link costs only itself, and the nodes keep the
// order of the body.
std::vector<ProxyEntry> parseShareLinkProxies(std::string_view body, const ShareLinkLog& log) {
    // Views into body's text, not copies; they are used up before the function returns.
    std::vector<std::string_view> candidates;
    // A vector rather than a map, so the log names the schemes in the order they first appeared.
    std::vector<std::pair<std::string, int>> skipped;
    while (!body.empty()) {
        std::size_t end = body.find('\n');
        std::string_view line = trimAscii(body.substr(0, end));
        // Moves past the line before any of the continue statements below, which keeps the loop
        // advancing. The last line may lack its line feed.
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.starts_with("vless://") || line.starts_with("trojan://")) {
            candidates.push_back(line);
            continue;
        }
        auto scheme = schemeBeforeSeparator(line);
        if (!scheme || std::find(kSkippedSchemes.begin(), kSkippedSchemes.end(), *scheme) ==
                           kSkippedSchemes.end()) {
            continue;
        }
        auto counted = std::find_if(skipped.begin(), skipped.end(),
                                    [&](const auto& s) { return s.first == *scheme; });
        if (counted == skipped.end()) {
            skipped.emplace_back(std::move(*scheme), 1);
        } else {
            ++counted->second;
        }
    }
    // The log function may be empty and is tested before each use. Three ss links and one vmess
    // link give "ss×3, vmess×1".
    if (!skipped.empty() && log) {
        std::string line = "share-link import: unsupported schemes skipped: ";
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            line +=
                (i == 0 ? "" : ", ") + skipped[i].first + "×" + std::to_string(skipped[i].second);
        }
        log(line);
    }

    std::vector<ProxyEntry> entries;
    int droppedReality = 0;
    for (std::string_view link : candidates) {
        auto entry = parseShareLink(link);
        if (!entry) {
            continue;
        }
        // The whole node is dropped and counted, while the others are still imported.
        if (!isValidRealityOpts(*entry)) {
            ++droppedReality;
            continue;
        }
        entries.push_back(std::move(*entry));
    }
    if (droppedReality > 0 && log) {
        log("share-link import: dropped " + std::to_string(droppedReality) +
            " node(s) with invalid REALITY keys");
    }

    // Repeated names get " #2", " #3", ...; a marked name that is itself taken moves on to the
    // next free number, so every node keeps a name of its own.
    std::unordered_map<std::string, int> seen;
    // Every name handed out so far, marked ones included. The counts in seen alone would miss a
    // clash with a node that brought such a name itself.
    std::unordered_set<std::string> taken;
    for (auto& entry : entries) {
        int& count = seen[entry.name];
        ++count;
        std::string name = count == 1 ? entry.name : entry.name + " #" + std::to_string(count);
        // Names A, "A #2", A show the loop at work: the third has count 2, finds "A #2" taken,
        // raises the count to 3 and becomes "A #3". Because count refers to the entry in seen, the
        // next A starts from there.
        while (!taken.insert(name).second) {
            name = entry.name + " #" + std::to_string(++count);
        }
        entry.name = std::move(name);
    }
    return entries;
}

// ---- YAML scalars ----

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Unlike std::all_of, false for an empty text, so a bare "0x" or "0o" does not pass as a number.
bool allOf(std::string_view text, bool (*test)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

// What YAML 1.2's core schema reads a plain scalar as something other than a text.
bool isCoreSchemaNonText(std::string_view text) {
    static constexpr std::array<std::string_view, 16> kWords = {
        "null",  "Null",  "NULL", "~",    "true", "True", "TRUE", "false",
        "False", "FALSE", ".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF"};
    if (std::find(kWords.begin(), kWords.end(), text) != kWords.end()) {
        return true;
    }
    // Only the infinity and decimal tests use the text without its sign; octal and hexadecimal
    // below look at the full text, since the schema allows them no sign.
    std::string_view unsignedText = text;
    if (!unsignedText.empty() && (unsignedText.front() == '+' || unsignedText.front() == '-')) {
        unsignedText.remove_prefix(1);
    }
    if (unsignedText == ".inf" || unsignedText == ".Inf" || unsignedText == ".INF") {
        return true;
    }
    if (text.starts_with("0o") &&
        allOf(text.substr(2), [](char c) { return c >= '0' && c <= '7'; })) {
        return true;
    }
    if (text.starts_with("0x") && allOf(text.substr(2), isHexDigit)) {
        return true;
    }
    // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    std::string_view rest = unsignedText;
    // Consumes the leading digits of rest and returns how many there were; the steps below walk
    // along the number with it.
    auto digits = [&rest] {
        std::size_t n = 0;
        while (n < rest.size() && isDigit(rest[n])) {
            ++n;
        }
        rest.remove_prefix(n);
        return n;
    };
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        fraction = digits();
        // A point needs a digit on at least one side: "5." and ".5" are numbers, "." is not.
        if (whole == 0 && fraction == 0) {
            return false;
        }
    } else if (whole == 0) {
        return false;
    }
    if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
        rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
            rest.remove_prefix(1);
        }
        // An exponent needs digits: "1e3" is a number, "12e" is a text.
        if (digits() == 0) {
            return false;
        }
    }
    // Anything left over makes it a text, as in "1.2.3", where ".3" remains after the fraction.
    return rest.empty();
}

// U+2028 LINE SEPARATOR or U+2029 PARAGRAPH SEPARATOR (E2 80 A8/A9) at `i`: line breaks to
// YAML 1.1 and to the readers that follow libyaml.
bool isUnicodeLineBreak(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
            static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

// Characters a single-quoted scalar cannot carry as they are: line breaks fold (the Unicode
// separators among them), and the other control characters are not printable in YAML.
bool needsEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || isUnicodeLineBreak(text, i)) {
            return true;
        }
        // U+0080 to U+009F (C2 80..9F) and U+FEFF, U+FFFE, U+FFFF (EF BB BF, EF BF BE/BF).
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return true;
        }
        if (byte == 0xEF && i + 2 < text.size()) {
            auto b1 = static_cast<unsigned char>(text[i + 1]);
            auto b2 = static_cast<unsigned char>(text[i + 2]);
            if ((b1 == 0xBB && b2 == 0xBF) || (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF))) {
                return true;
            }
        }
    }
    return false;
}

// Decides whether the text can stand unquoted; it may say yes more often than YAML demands. The
// text must not be empty, because its first and last characters are read; yamlScalar deals with
// the empty one beforehand.
bool needsQuoting(std::string_view text) {
    // A plain scalar loses blanks at its ends.
    if (text != trimAscii(text)) {
        return true;
    }
    // A "#" after a blank would start a comment and ": " would start a mapping value. Names marked
    // by parseShareLinkProxies, such as "A #2", are therefore quoted.
    if (text.find('#') != std::string_view::npos || text.find(": ") != std::string_view::npos ||
        text.find_first_of("\n\t\r") != std::string_view::npos) {
        return true;
    }
    // Yes, no, on and off are booleans to YAML 1.1 readers, though not to 1.2; the comparison
    // ignores case.
    static constexpr std::array<std::string_view, 8> kWords = {"true", "false", "null", "yes",
                                                               "no",   "on",    "off",  "~"};
    if (std::find(kWords.begin(), kWords.end(), asciiLower(text)) != kWords.end()) {
        return true;
    }
    // Characters that mean something to YAML at the start of a scalar, such as "*" for an alias or
    // "[" for a list.
    static constexpr std::string_view kIndicators = "?:-,[]{}&*!|>%@'\"`";
    if (kIndicators.find(text.front()) != std::string_view::npos) {
        return true;
    }
    // Beyond the rules above: whatever YAML 1.2 would not read back as this very text.
    return text.back() == ':' || isCoreSchemaNonText(text) || needsEscapes(text);
}

// Must escape everything needsEscapes reports, because yamlScalar sends such texts here. Other
// bytes are copied as they are, so ordinary UTF-8 such as an emoji stays readable.
std::string doubleQuoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            appendUpperHex(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // In UTF-8, C2 followed by a byte from 80 to BF stands for the code point with that
            // byte's value, so the second byte is the code itself: C2 85 is U+0085. The increment
            // consumes it.
            auto code = static_cast<unsigned char>(text[++i]);
            out += "\\x";
            appendUpperHex(out, code);
        } else if (isUnicodeLineBreak(text, i)) {
            out += text[i + 2] == static_cast<char>(0xA8) ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes all three bytes of the character.
            i += 2;
        } else if (byte == 0xEF && i + 2 < text.size() &&
                   ((static_cast<unsigned char>(text[i + 1]) == 0xBB &&
                     static_cast<unsigned char>(text[i + 2]) == 0xBF) ||
                    (static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                     static_cast<unsigned char>(text[i + 2]) >= 0xBE))) {
            out += text[i + 1] == static_cast<char>(0xBB)   ? "\\uFEFF"
                   : text[i + 2] == static_cast<char>(0xBE) ? "\\uFFFE"
                                                            : "\\uFFFF";
            i += 2;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    out += "\"";
    return out;
}

// Inside single quotes only the quote itself is special and is doubled: it's becomes 'it''s'.
// Backslashes stay literal, so texts that need escapes cannot go this way.
std::string singleQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') {
            out.push_back('\'');
        }
    }
    out += "'";
    return out;
}

// Writes one line per field and indents nested maps two blanks further. Field names go out
// unquoted, which works because they are constants of this code; texts from a link pass through
// yamlScalar.
void writeFields(std::string& out, const std::vector<Field>& fields, int indent) {
    for (const Field& f : fields) {
        out.append(static_cast<std::size_t>(indent), ' ');
        out += f.name;
        switch (f.kind) {
            case Field::Kind::text:
                out += ": " + yamlScalar(f.text) + "\n";
                break;
            case Field::Kind::integer:
                out += ": " + std::to_string(f.integer) + "\n";
                break;
            case Field::Kind::flag:
                out += f.flag ? ": true\n" : ": false\n";
                break;
            case Field::Kind::map:
                out += ":\n";
                writeFields(out, f.children, indent + 2);
                break;
        }
    }
}

// Each node name appears three times: in the proxy list and in both groups. Groups refer to nodes
// by name only, so the names must already be unique, and the list must not be empty, or the
// fastest group would have no members.
std::string emitMihomoYaml(const std::vector<ProxyEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 256 + 512);
    out += "mixed-port: 7890\nmode: rule\nproxies:\n";
    for (const auto& entry : entries) {
        out += "  - name: " + yamlScalar(entry.name) + "\n";
        // Four blanks line the fields up with "name", which follows the dash of its list entry.
        writeFields(out, entry.fields, 4);
    }
    // Shared by both groups, so they list the same nodes in the same order.
    auto memberLines = [&] {
        for (const auto& entry : entries) {
            out += "      - " + yamlScalar(entry.name) + "\n";
        }
    };
    out += "proxy-groups:\n";
    out += "  - name: " + yamlScalar(kSelectGroupName) + "\n";
    out += "    type: select\n    proxies:\n";
    // The fastest group comes first in the selection, ahead of the single nodes and DIRECT.
    out += "      - " + yamlScalar(kFastestGroupName) + "\n";
    memberLines();
    out += "      - DIRECT\n";
    out += "  - name: " + yamlScalar(kFastestGroupName) + "\n";
    out += "    type: url-test\n";
    out += "    url: " + yamlScalar(kConnectivityCheckUrl) + "\n";
    out += "    interval: 300\n    tolerance: 50\n    proxies:\n";
    memberLines();
    out += "rules:\n";
    // The only rule: whatever traffic arrives goes to the selection group.
    out += "  - " + yamlScalar("MATCH," + std::string(kSelectGroupName)) + "\n";
    return out;
}

// ---- The reject check ----

struct DiagDeleter {
    void operator()(fy_diag* diag) const noexcept { fy_diag_destroy(diag); }
};
struct ParserDeleter {
    void operator()(fy_parser* parser) const noexcept { fy_parser_destroy(parser); }
};

// What the reject check needs of a body, gathered from its parse events: whether the first
// document's root is a mapping, and the shape of the root's first "proxies" and
// "proxy-providers" values (through an alias to an earlier anchored node as well).
struct BodyShapeScan {
    // The value none stands for a key that did not occur or an alias whose anchor is unknown.
    enum class Kind { none, scalar, sequence, mapping };
    struct Shape {
        Kind kind = Kind::none;
        bool nonEmpty = false;
    };
    // Which root key a collection is the value of.
    enum class Role { other, proxies, providers };
    // One collection that is still open. Its anchor is kept because the shape it stands for is
    // known only when the collection closes.
    struct Frame {
        Kind kind;
        std::string anchor;
        std::size_t children = 0;
        Role role = Role::other;
        // Root mapping only: the key of the value that comes next ("" for a key that is no
        // scalar), and whether the next node is a key.
        std::string key;
        bool expectKey = true;
    };

    bool rootIsMapping = false;
    Shape proxies;
    Shape providers;
    // Set when the key's value starts, so a repeated root key is ignored and the first one counts.
    bool proxiesSeen = false;
    bool providersSeen = false;
    // The root's proxy list has an entry (or its provider map a key): whatever follows, the body
    // is not refused, so the scan may stop here.
    bool accepted = false;
    bool rootSeen = false;
    // Set at the end of the first document that has a node; events of later documents are then
    // ignored.
    bool documentDone = false;
    // The open collections, outermost first: front is the root, and a size of 1 means the scan
    // stands directly inside it.
    std::vector<Frame> stack;
    // The shape of each anchored node seen so far; an anchor defined again replaces the earlier
    // one.
    std::map<std::string, Shape, std::less<>> anchors;

    // Copies the text, since the event owning the token is freed soon after. A missing token, such
    // as the anchor of an unanchored node, gives an empty string.
    static std::string tokenText(fy_token* token) {
        if (token == nullptr) {
            return {};
        }
        size_t length = 0;
        const char* data = fy_token_get_text(token, &length);
        return data == nullptr ? std::string() : std::string(data, length);
    }

    // The role of a node starting now: a value of the root mapping under a key that counts.
    Role roleOfNextNode() {
        // Call once per node and before childOfParent: a match marks its key as seen, and
        // childOfParent flips expectKey, which is read here.
        if (stack.size() != 1 || stack.front().kind != Kind::mapping) {
            return Role::other;
        }
        Frame& root = stack.front();
        if (root.expectKey) {
            return Role::other;
        }
        if (root.key == "proxies" && !proxiesSeen) {
            proxiesSeen = true;
            return Role::proxies;
        }
        if (root.key == "proxy-providers" && !providersSeen) {
            providersSeen = true;
            return Role::providers;
        }
        return Role::other;
    }
    void record(Role role, Shape shape) {
        if (role == Role::proxies) {
            proxies = shape;
        } else if (role == Role::providers) {
            providers = shape;
        }
    }
    // Whether a scalar coming now is a key of the root mapping (the one place its text is kept).
    bool nextScalarIsRootKey() const {
        return !documentDone && stack.size() == 1 && stack.back().kind == Kind::mapping &&
               stack.back().expectKey;
    }
    // Bookkeeping of the parent for one child node; a scalar key of the root is remembered.
    void childOfParent(const std::string* scalarKey) {
        if (stack.empty()) {
            return;
        }
        // For "proxies: [a]" in a root mapping, the key flips expectKey to false and is
        // remembered, the list's start takes the role and flips it back, and the scalar a then
        // arrives with the list as parent and sets accepted.
        Frame& parent = stack.back();
        parent.children += 1;
        if ((parent.role == Role::proxies && parent.kind == Kind::sequence) ||
            (parent.role == Role::providers && parent.kind == Kind::mapping)) {
            accepted = true;
        }
        if (stack.size() == 1 && parent.kind == Kind::mapping) {
            if (parent.expectKey) {
                // A list or mapping used as a key clears the name, so its value cannot be taken
                // for that of the previous key.
                parent.key = scalarKey != nullptr ? *scalarKey : std::string();
            }
            parent.expectKey = !parent.expectKey;
        }
    }
    void start(Kind kind, fy_token* anchor) {
        if (documentDone) {
            return;
        }
        if (!rootSeen) {
            rootSeen = true;
            rootIsMapping = kind == Kind::mapping;
        }
        // The order counts: the role depends on the parent's state before this node, the parent
        // must be updated while it is still on top, and only then is the new frame pushed.
        Role role = roleOfNextNode();
        childOfParent(nullptr);
        stack.push_back(Frame{kind, tokenText(anchor), 0, role, {}, true});
    }
    void end() {
        if (documentDone || stack.empty()) {
            return;
        }
        Frame frame = std::move(stack.back());
        stack.pop_back();
        Shape shape{frame.kind, frame.children > 0};
        if (!frame.anchor.empty()) {
            // Entered only at the close, so an alias inside the collection does not find the shape
            // of the collection it stands in.
            anchors[frame.anchor] = shape;
        }
        record(frame.role, shape);
    }
    // Handles a node without children of its own: a scalar, or an alias standing for the shape it
    // refers to. A scalar root leaves rootIsMapping false.
    void leaf(Shape shape, fy_token* anchor, const std::string* scalar) {
        if (documentDone) {
            return;
        }
        if (!rootSeen) {
            rootSeen = true;
        }
        record(roleOfNextNode(), shape);
        childOfParent(scalar);
        if (anchor != nullptr) {
            anchors[tokenText(anchor)] = shape;
        }
    }
    void take(fy_event* event) {
        switch (event->type) {
            case FYET_MAPPING_START:
                start(Kind::mapping, event->mapping_start.anchor);
                break;
            case FYET_SEQUENCE_START:
                start(Kind::sequence, event->sequence_start.anchor);
                break;
            case FYET_MAPPING_END:
            case FYET_SEQUENCE_END:
                end();
                break;
            case FYET_SCALAR: {
                // Only a key of the root mapping is read as text; of every other scalar (the
                // thousands of a proxy list) only whether it is empty counts.
                if (nextScalarIsRootKey()) {
                    const std::string value = tokenText(event->scalar.value);
                    leaf(Shape{Kind::scalar, !value.empty()}, event->scalar.anchor, &value);
                } else {
                    const std::size_t length = fy_token_get_text_length(event->scalar.value);
                    // The largest size_t is how libfyaml reports a failure here; it counts as
                    // empty.
                    leaf(Shape{Kind::scalar, length != 0 && length != static_cast<std::size_t>(-1)},
                         event->scalar.anchor, nullptr);
                }
                break;
            }
            case FYET_ALIAS: {
                auto found = anchors.find(tokenText(event->alias.anchor));
                // An alias takes over the recorded shape, so "proxies: *list" counts as a sequence
                // if the anchor list was one. Its own token is a reference, not an anchor, hence
                // the null.
                leaf(found == anchors.end() ? Shape{} : found->second, nullptr, nullptr);
                break;
            }
            case FYET_DOCUMENT_END:
                // A document end before any node does not finish the scan; the first document with
                // content is the one judged.
                if (rootSeen) {
                    documentDone = true;
                }
                break;
            default:
                break;
        }
    }
};

// Notes whether libfyaml reported an error; its messages themselves are not needed.
void noteErrors(fy_diag* /*diag*/, void* user, const char* buf, size_t len) {
    if (std::string_view(buf, len).find(": error: ") != std::string_view::npos) {
        *static_cast<bool*>(user) = true;
    }
}

}  // namespace

// Picks the lightest form that reads back as the same text: DIRECT stays plain, "A #2" gets single
// quotes, and a text with a line feed gets double quotes. The empty text comes first, as
// needsQuoting may not see it.
std::string yamlScalar(std::string_view text) {
    if (text.empty()) {
        return "''";
    }
    if (!needsQuoting(text)) {
        return std::string(text);
    }
    return needsEscapes(text) ? doubleQuoted(text) : singleQuoted(text);
}

// None means that no line gave a usable node, so no configuration with empty groups is produced.
std::optional<std::string> convertShareLinkSubscriptionToMihomo(std::string_view body,
                                                                const ShareLinkLog& log) {
    auto entries = parseShareLinkProxies(body, log);
    if (entries.empty()) {
        return std::nullopt;
    }
    return emitMihomoYaml(entries);
}

// A returned text is the reason to refuse the body. None means only that nothing speaks against it
// here, which includes bodies this check could not read.
std::optional<std::string> subscriptionBodyRejectReason(std::string_view text) {
    if (trimAscii(text).empty()) {
        return "empty body";
    }
    // YAML is Unicode text, and libfyaml 0.7 loops forever on a malformed sequence inside a
    // directive line ("%\xBA"): text that is not UTF-8 never reaches it and is, like any text that
    // is not YAML, left to the core's own check.
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    fy_diag_cfg diagCfg;
    fy_diag_cfg_default(&diagCfg);
    // Without a file and with its own output function, libfyaml prints nothing; uncoloured text
    // keeps the words noteErrors looks for in one piece.
    diagCfg.fp = nullptr;
    bool failed = false;
    diagCfg.output_fn = &noteErrors;
    diagCfg.user = &failed;
    diagCfg.colorize = false;
    std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagCfg));
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_DEFAULT_VERSION_1_2);
    cfg.diag = diag.get();
    // The body is read as a stream of events, never built into a document: a subscription of
    // thousands of proxies would otherwise cost tens of times its size in nodes. The scan stops at
    // the common nesting limit (the one libfyaml's document builder keeps), and aliases are looked
    // up by name, never expanded.
    static_assert(kMaxNestingDepth + 1 == FYPCF_GUARANTEED_MINIMUM_DEPTH_LIMIT);
    // Declared after diag and so destroyed before it, because the parser still refers to the
    // diagnostics object. It reads from text directly, which outlives it.
    std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
    if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
        return std::nullopt;
    }
    BodyShapeScan scan;
    // A null event means the end of the stream or an error; the check after the loop tells the two
    // apart.
    while (fy_event* event = fy_parser_parse(parser.get())) {
        scan.take(event);
        fy_parser_event_free(parser.get(), event);
        // Every way on from here (the rest read, a later error, a deeper nesting) ends without a
        // reason: the thousands of proxies after the first need no reading.
        if (scan.accepted) {
            return std::nullopt;
        }
        // Deeper than any configuration nests: no proxy configuration, left to the core.
        if (scan.stack.size() > kMaxNestingDepth) {
            return std::nullopt;
        }
    }
    if (failed || fy_parser_get_stream_error(parser.get())) {
        return std::nullopt;
    }
    // The root of a plain sentence is a scalar and that of a bare list a sequence; both end here,
    // as does a body without any node.
    if (!scan.rootIsMapping) {
        return "not a proxy config";
    }
    // A filled list written in place has already left the loop through accepted; this test catches
    // one reached through an alias. The same goes for the providers below.
    if (scan.proxies.kind == BodyShapeScan::Kind::sequence && scan.proxies.nonEmpty) {
        return std::nullopt;
    }
    if (scan.providers.kind == BodyShapeScan::Kind::mapping && scan.providers.nonEmpty) {
        return std::nullopt;
    }
    // Reached by a mapping whose two keys are missing, empty or of the wrong shape, such as
    // "proxies: []".
    return "no proxies or proxy-providers";
}

}  // namespace vostrel
