#pragma once
// ConfigRepository: the one place the client's persisted configuration (`Config`) lives while it
// runs. The global state owns it; start-up fills it with the stored configuration or the default,
// the settings notifiers replace it slice by slice, the data reset puts the default back. It never
// saves: the debounced save reads it when it fires.
//
// The Config is a value: each change replaces it with a new one, so a copy taken by a reader
// never changes under it.
//
// Threading: UI thread only.

#include <optional>
#include <stdexcept>
#include <utility>

#include "app/models/config.h"

namespace vostrel {

class ConfigRepository {
  public:
    ConfigRepository() = default;
    ConfigRepository(const ConfigRepository&) = delete;
    ConfigRepository& operator=(const ConfigRepository&) = delete;

    // Whether start-up has set a configuration yet.
    bool hasConfig() const noexcept { return config_.has_value(); }
    // The current configuration. Reading it before start-up set one is a programming error and
    // throws std::logic_error.
    const Config& config() const {
        if (!config_) {
            throw std::logic_error("configuration read before start-up loaded it");
        }
        return *config_;
    }
    void setConfig(Config config) { config_ = std::move(config); }

    // config := fn(config). `fn` takes the current Config and returns the complete next one; if
    // it throws, the configuration stays as it was.
    template <class F>
    void syncSlice(F&& fn) {
        Config next = std::forward<F>(fn)(config());
        config_ = std::move(next);
    }

  private:
    std::optional<Config> config_;
};

}  // namespace vostrel
