// libFuzzer target for the record readers: any input either fails to read with ModelError or
// gives a record whose written text reads back to an equal record (no crash, no other exception,
// no partial record). Built with -DVOSTREL_FUZZ=ON and clang; run
//     build-fuzz/fuzz/fuzz_record_readers -max_total_time=60 [corpus-dir]

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/models/config.h"
#include "app/models/core_protocol.h"
#include "app/models/core_reports.h"
#include "app/models/record.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    std::abort();
}

// Reads T; when it reads, its text must read back to an equal value.
template <class T>
void readAndRoundTrip(const Json& json) {
    T value;
    try {
        value = readValue<T>(json);
    } catch (const ModelError&) {
        return;
    }
    const std::string text = toJsonText(value);
    if (text != dumpJson(writeValue(value)))
        fail("direct and document writers differ", text);
    const Json again = Json::parse(text, nullptr, false);
    if (again.is_discarded())
        fail("written text does not parse", text);
    try {
        if (!(readValue<T>(again) == value))
            fail("written text reads back different", text);
    } catch (const ModelError& e) {
        fail("written text fails to read", std::string(e.what()) + "\n" + text);
    }
}

// Reads T, whose written form may differ by design; reading must only fail cleanly.
template <class T>
void readOnly(const Json& json) {
    try {
        (void)readValue<T>(json);
    } catch (const ModelError&) {
    }
}

}  // namespace
}  // namespace vostrel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    Json json = Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    readAndRoundTrip<Config>(json);
    readAndRoundTrip<Profile>(json);
    readAndRoundTrip<ClashConfig>(json);
    readAndRoundTrip<ActionResult>(json);
    readAndRoundTrip<AppMessage>(json);
    readAndRoundTrip<List<Group>>(json);
    readAndRoundTrip<Connection>(json);
    readAndRoundTrip<Delay>(json);
    readOnly<Log>(json);
    readOnly<ExternalProvider>(json);
    try {
        Json migrated = json;
        (void)Config::compatibleFromJson(migrated, [](const std::string&) {});
    } catch (const ModelError&) {
    }
    return 0;
}
