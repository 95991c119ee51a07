#include "app/state/config_document.h"

#include <thread>
#include <utility>

#include "app/models/json.h"
#include "platform/async/worker.h"

namespace vostrel {

namespace {

// Frees the tree where it costs the main loop nothing: on the thread that lets it go unless that
// is the one that shared it, else on a worker.
class ReleaseOffSharer {
  public:
    ReleaseOffSharer() : sharer_(std::this_thread::get_id()) {}
    void operator()(const Json* tree) const {
        if (std::this_thread::get_id() != sharer_) {
            delete tree;
            return;
        }
        // A background worker like any other, so a test loop waits for it before it calls the
        // loop idle.
        static_cast<void>(async::runInBackground([tree] { delete tree; }));
    }

  private:
    std::thread::id sharer_;
};

}  // namespace

ConfigDocument shareConfigDocument(Json document) {
    return ConfigDocument(new Json(std::move(document)), ReleaseOffSharer());
}

Json ownConfigOf(ConfigDocument document) {
    if (!document) {
        return Json();
    }
    if (document.use_count() == 1) {
        // The last holder: nobody can read the tree any more (no weak reference is ever made), and
        // it was made as a mutable Json by shareConfigDocument, so it may be taken apart.
        return std::move(
            const_cast<Json&>(*document));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    return *document;
}

}  // namespace vostrel
