#pragma once
// What the page scaffold shows and how its long operations run, without GTK:
// - genActionsLayout: the app bar's action row (controls, gaps between them, a closing gap);
// - scaffoldLook: page colour, mesh, image layer and app-bar transparency for a theme;
// - LoadingRunner: the loading flag and loadingRun (a task under a 300 s time-out whose failure
//   ends in a log line and the error dialog, never in an error for the caller).
// Main thread only.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/combinators.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/drawing/paint.h"

namespace vostrel::widgets {

using drawing::Argb;

// One slot of an action row: the control at `control` (an index into the given controls), or,
// when `control` is empty, an empty gap `gap` wide.
struct ActionSlot {
    std::optional<std::size_t> control;
    double gap = 0;
    bool operator==(const ActionSlot&) const = default;
};

// The controls separated by gaps `space` wide and followed by one gap 8 wide (just that gap for
// no controls). A negative or NaN space counts as 0.
std::vector<ActionSlot> genActionsLayout(std::size_t controls, double space = 4);

inline constexpr double kAppBarHeight = 56;
inline constexpr double kLoadingBarHeight = 4;
inline constexpr Argb kDarkPageColor = 0xFF030305;

struct ScaffoldLookInput {
    bool dark = true;
    bool plainBackground = false;
    // The profile's background image URL (never looked at with a plain background).
    std::optional<std::string> backgroundUrl;
    std::optional<Argb> backgroundColor;  // the page colour asked for in a light theme
};

struct ScaffoldLook {
    std::optional<Argb> pageColor;  // none: transparent
    bool mesh = false;
    bool imageLayer = false;  // the image and its gradient lie under the page
    bool appBarTransparent = false;
    bool bodyBehindAppBar = false;
    bool operator==(const ScaffoldLook&) const = default;
};

ScaffoldLook scaffoldLook(const ScaffoldLookInput& input);

// The title shown: what the builder gives when it gives a text, else the fixed title.
std::string resolveTitle(const std::optional<std::string>& title,
                         const std::function<std::optional<std::string>()>& titleBuilder);

// The outside effects of loadingRun, handed in by the owner.
struct LoadingRunEffects {
    std::function<void(const std::string&)> log;
    // Opens the error dialog (title, message) without waiting for it.
    std::function<void(const std::string&, const std::string&)> showError;
    // The localised "errorTitle" and "genericErrorMessage" texts.
    std::function<std::string()> errorTitle;
    std::function<std::string()> genericErrorMessage;
    // Maps a raw error text to a user sentence, or nothing.
    std::function<std::optional<std::string>(const std::string&)> mapError;
};

inline constexpr std::chrono::seconds kLoadingRunTimeout{300};

// The loading flag of a scaffold and the operations run under it. The flag is plain, not a
// counter: of two overlapping runs the first to finish hides the bar. A run that outlives its
// runner completes with nothing and touches no freed state.
class LoadingRunner {
  public:
    explicit LoadingRunner(LoadingRunEffects effects);
    LoadingRunner(const LoadingRunner&) = delete;
    LoadingRunner& operator=(const LoadingRunner&) = delete;
    ~LoadingRunner();

    bool loading() const { return shared_->loading; }
    // Whether any effect was handed in; a runner without them logs and shows nothing.
    bool hasEffects() const;
    const LoadingRunEffects& effects() const { return shared_->effects; }
    // Replaces the effects for the runs started from now on.
    void setEffects(LoadingRunEffects effects) { shared_->effects = std::move(effects); }
    // Called whenever the flag changes.
    void setOnLoadingChanged(std::function<void(bool)> listener) {
        shared_->onChanged = std::move(listener);
    }

    // Runs `task` with the bar shown. The result is the task's value, or nothing after an
    // error or the time-out; a late outcome of the task is ignored.
    template <class T>
    async::Future<std::optional<T>> loadingRun(std::function<async::Future<T>()> task,
                                               std::optional<std::string> title = {});

  private:
    struct Shared {
        LoadingRunEffects effects;
        bool loading = false;
        std::function<void(bool)> onChanged;
        void setLoading(bool value);
        std::string start(const std::optional<std::string>& title);
        void done(const std::string& label);
        void fail(const std::string& label, const std::optional<std::string>& title,
                  const std::exception_ptr& error);
    };
    // Shared with the runs, which may end after the runner.
    std::shared_ptr<Shared> shared_;
    // Revoked with the runner: a run that ends later completes with nothing.
    async::Lifeline lifeline_;
};

template <class T>
async::Future<std::optional<T>> LoadingRunner::loadingRun(std::function<async::Future<T>()> task,
                                                          std::optional<std::string> title) {
    std::shared_ptr<Shared> shared = shared_;
    std::string label = shared->start(title);
    async::Future<T> started;
    try {
        started = task ? task() : async::Future<T>::failed(std::invalid_argument("no task"));
        if (!started.valid()) {
            started = async::Future<T>::failed(std::invalid_argument("no task"));
        }
    } catch (...) {
        started = async::Future<T>::failed(std::current_exception());
    }
    async::Future<T> limited = async::withTimeout(std::move(started), kLoadingRunTimeout);
    async::Completer<std::optional<T>> result;
    limited.onComplete([shared, life = lifeline_.watch(), limited, result, label, title]() mutable {
        if (!life.alive()) {
            result.complete(std::nullopt);
            return;
        }
        if (limited.hasError()) {
            shared->fail(label, title, limited.error());
            result.complete(std::nullopt);
            return;
        }
        shared->done(label);
        result.complete(std::optional<T>(limited.value()));
    });
    return result.future();
}

}  // namespace vostrel::widgets
