/*
 * Sends each ask down one of three paths: a kept image is answered from a microtask, an ask for an
 * address in flight joins its waiting list, and any other starts a fetch. finished() ends a fetch
 * by keeping the bytes, if there are any, and then answering the askers in the order they came.
 * kept_ and recent_ hold the same addresses and keptBytes_ their total size, so the three must
 * change together.
 */
#include "app/pages/dashboard/shared_image_fetches.h"

#include <utility>

#include "platform/async/microtask.h"

namespace vostrel::pages {

std::shared_ptr<SharedImageFetches> SharedImageFetches::create(Fetch fetch) {
    return std::shared_ptr<SharedImageFetches>(new SharedImageFetches(std::move(fetch)));
}

void SharedImageFetches::fetch(std::string url, Done done) {
    if (auto found = kept_.find(url); found != kept_.end()) {
        recent_.splice(recent_.begin(), recent_, found->second.recent);
        // The task shares ownership of the bytes, so the answer holds even if the image is dropped
        // before the task runs.
        async::postMicrotask([bytes = found->second.bytes, done = std::move(done)] {
            done(std::optional<std::string>(*bytes));
        });
        return;
    }
    auto [waiting, first] = inFlight_.try_emplace(url);
    waiting->second.push_back(std::move(done));
    if (!first) {
        return;
    }
    ++started_;
    fetch_(url, [self = shared_from_this(), url](std::optional<std::string> bytes) {
        self->finished(url, std::move(bytes));
    });
}

std::function<void(std::string, SharedImageFetches::Done)> SharedImageFetches::asImageFetch() {
    return [self = shared_from_this()](std::string url, Done done) {
        self->fetch(std::move(url), std::move(done));
    };
}

void SharedImageFetches::finished(const std::string& url, std::optional<std::string> bytes) {
    auto waiting = inFlight_.find(url);
    if (waiting == inFlight_.end()) {
        return;
    }
    // The list is moved out and its entry erased before any asker is called, because an asker may
    // ask for the same address again and change inFlight_.
    std::vector<Done> askers = std::move(waiting->second);
    inFlight_.erase(waiting);
    if (bytes) {
        keep(url, *bytes);
    }
    for (Done& done : askers) {
        done(bytes);
    }
}

void SharedImageFetches::keep(const std::string& url, const std::string& bytes) {
    if (bytes.size() > kKeptBytes) {
        return;
    }
    // Drops from the back until the new image fits: with three images of 5 MiB kept, one of 2 MiB
    // would make 17, so the oldest goes and the total ends at 12.
    while (keptBytes_ + bytes.size() > kKeptBytes && !recent_.empty()) {
        auto oldest = kept_.find(recent_.back());
        keptBytes_ -= oldest->second.bytes->size();
        kept_.erase(oldest);
        recent_.pop_back();
    }
    recent_.push_front(url);
    kept_.emplace(url, Kept{std::make_shared<const std::string>(bytes), recent_.begin()});
    keptBytes_ += bytes.size();
}

}  // namespace vostrel::pages
