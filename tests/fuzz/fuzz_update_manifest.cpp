// An app-update manifest body: decoded as the check does, its mirrors read, the update resolved
// for this build, and a provider's manifest header taken as a source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/common/update_resolver.h"
#include "platform/services/platform_exceptions.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    const std::string_view body = fuzz::textOf(data, size);
    std::optional<nlohmann::ordered_json> manifest;
    try {
        manifest = decodeUpdateManifest(body);
    } catch (const FormatException&) {
        return 0;
    }
    const UpdateEndpoints endpoints;
    (void)providerManifestSource(std::string(body.substr(0, 512)), endpoints.manifestUrl);
    if (!manifest) {
        return 0;
    }
    if (std::optional<std::vector<std::string>> mirrors = parseManifestMirrors(*manifest)) {
        if (mirrors->size() > kMaxManifestMirrors) {
            fuzz::broken("more manifest mirrors than the limit");
        }
        (void)trustedManifestSources(*mirrors, endpoints.manifestUrl);
    }
    for (std::int64_t build : {std::int64_t{0}, std::int64_t{7}, std::int64_t{1} << 40}) {
        (void)resolveAppUpdate(build, *manifest);
    }
    return 0;
}
