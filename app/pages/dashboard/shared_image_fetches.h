#pragma once
// One fetch per image address for the whole client (the dashboard's header images and the
// subscription logo). An ask for an address whose fetch is in flight waits for that fetch; the
// bytes of a finished fetch are kept (at most kKeptBytes in all, the least recently asked dropped
// first) and answer later asks without a fetch. A failed fetch is not kept: the next ask tries
// again. A provider's layout that names one logo a thousand times, or a screen rebuilt on every
// change of the state, costs one download.
//
// Threading: main thread only. A kept answer is given from the microtask queue, never inside the
// ask. The application root owns the instance; the ImageFetch it hands out (asImageFetch) holds it
// alive, so a fetch that finishes after the root is gone still answers its askers.

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::pages {

class SharedImageFetches : public std::enable_shared_from_this<SharedImageFetches> {
  public:
    using Done = std::function<void(std::optional<std::string> bytes)>;
    // The fetch that reaches the network: calls `done` once, with the bytes or with none.
    using Fetch = std::function<void(std::string url, Done done)>;

    // Kept bytes over all addresses (each image is at most 5 MiB).
    static constexpr std::size_t kKeptBytes = 16 * 1024 * 1024;

    static std::shared_ptr<SharedImageFetches> create(Fetch fetch);
    SharedImageFetches(const SharedImageFetches&) = delete;
    SharedImageFetches& operator=(const SharedImageFetches&) = delete;

    void fetch(std::string url, Done done);
    // fetch() as an ImageFetch (screens.h) that holds this object alive.
    std::function<void(std::string, Done)> asImageFetch();

    // Fetches handed to the network so far.
    std::size_t fetchesStarted() const { return started_; }

  private:
    explicit SharedImageFetches(Fetch fetch) : fetch_(std::move(fetch)) {}
    void finished(const std::string& url, std::optional<std::string> bytes);
    void keep(const std::string& url, const std::string& bytes);

    struct Kept {
        std::shared_ptr<const std::string> bytes;
        // Where the address stands in recent_.
        std::list<std::string>::iterator recent;
    };
    Fetch fetch_;
    std::map<std::string, std::vector<Done>> inFlight_;
    std::map<std::string, Kept> kept_;
    // Kept addresses, the most recently asked first.
    std::list<std::string> recent_;
    std::size_t keptBytes_ = 0;
    std::size_t started_ = 0;
};

}  // namespace vostrel::pages
