// The preferences file as the client finds it on disk (any bytes, written by an older or broken
// version, or by hand): opened, and the configuration, the core patch and the port read from it.
// A file that does not read is set aside by the store and the defaults are used.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/models/clash_config.h"
#include "app/models/config.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fuzz_input.h"

namespace {

template <class T>
void settle(const vostrel::async::Future<T>& future) {
    vostrel::async::runUntilCompleted(future);
    if (!future.isCompleted()) {
        vostrel::fuzz::broken("a preferences read never completed");
    }
}

// A private directory for the file, removed when the process ends.
struct TempHome {
    TempHome() {
        std::string pattern = std::filesystem::temp_directory_path() / "vostrel-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

const std::string& home() {
    static const TempHome made;
    return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    using async::Future;
    static FileLogger files(
        FileLogger::Options{[] { return Future<std::string>::ready(std::string("/nonexistent")); },
                            [] { return false; }},
        async::currentClock());
    static CommonPrint print(files, [](std::string_view) {});

    std::filesystem::remove_all(home());
    std::filesystem::create_directories(home());
    const std::string path = home() + "/shared_preferences.json";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SecureProfileUrlStore secure(std::make_shared<fakes::MemorySecretStore>());
    Preferences preferences(openPreferenceFile(Future<std::string>::ready(path)), secure, print,
                            Future<std::string>::ready(home()));
    settle(preferences.getConfig());
    settle(preferences.getClashConfig());
    settle(preferences.getSocksPort());
    settle(preferences.isInit());
    return 0;
}
