/*
 * Turns plain inputs into what a page shows, and holds the non-template half of the loading runs.
 * A run calls start(), then either done() or fail() with the label start() returned. All three
 * work on the Shared state, which each run keeps alive by its own pointer, so the destructor has
 * to cut the ties to the owner itself.
 */
#include "app/widgets/scaffold_model.h"
#include "platform/async/errors.h"

#include <cmath>
#include <stdexcept>

namespace vostrel::widgets {

std::vector<ActionSlot> genActionsLayout(std::size_t controls, double space) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(space > 0)) {
        space = 0;
    }
    std::vector<ActionSlot> slots;
    slots.reserve(controls * 2 + 1);
    for (std::size_t i = 0; i < controls; ++i) {
        slots.push_back({i, 0});
        // The last control gets no gap of its own, only the closing one: three controls at space 4
        // give 0, gap 4, 1, gap 4, 2, gap 8.
        if (i + 1 < controls) {
            slots.push_back({std::nullopt, space});
        }
    }
    slots.push_back({std::nullopt, 8});
    return slots;
}

ScaffoldLook scaffoldLook(const ScaffoldLookInput& input) {
    const bool hasUrl = !input.plainBackground && input.backgroundUrl.has_value();
    ScaffoldLook look;
    look.imageLayer = hasUrl;
    look.mesh = input.dark && !input.plainBackground;
    if (input.dark) {
        look.pageColor = kDarkPageColor;
    } else if (!hasUrl) {
        // With an image in a light theme the colour stays empty, since a filled page would cover
        // the image layer below it.
        look.pageColor = input.backgroundColor;
    }
    look.appBarTransparent = input.dark || hasUrl;
    look.bodyBehindAppBar = input.dark;
    return look;
}

std::string resolveTitle(const std::optional<std::string>& title,
                         const std::function<std::optional<std::string>()>& titleBuilder) {
    if (titleBuilder) {
        // An empty string from the builder still counts as a text and wins; only nullopt falls
        // back to the fixed title.
        if (std::optional<std::string> built = titleBuilder()) {
            return *built;
        }
    }
    return title.value_or(std::string());
}

LoadingRunner::LoadingRunner(LoadingRunEffects effects) : shared_(std::make_shared<Shared>()) {
    shared_->effects = std::move(effects);
}

bool LoadingRunner::hasEffects() const {
    const LoadingRunEffects& e = shared_->effects;
    return e.log || e.showError || e.errorTitle || e.genericErrorMessage || e.mapError;
}

LoadingRunner::~LoadingRunner() {
    lifeline_.revoke();
    // Runs may keep Shared alive after this point, so the listener is dropped before it can be
    // called for an owner that is gone.
    shared_->onChanged = nullptr;
}

void LoadingRunner::Shared::setLoading(bool value) {
    if (loading == value) {
        return;
    }
    // Stored before the listener runs, so that a listener asking loading() sees the new value.
    loading = value;
    if (onChanged) {
        onChanged(value);
    }
}

std::string LoadingRunner::Shared::start(const std::optional<std::string>& title) {
    std::string label = title.value_or("loadingRun");
    setLoading(true);
    if (effects.log) {
        effects.log("[loadingRun] start: " + label);
    }
    return label;
}

void LoadingRunner::Shared::done(const std::string& label) {
    setLoading(false);
    if (effects.log) {
        effects.log("[loadingRun] done: " + label);
    }
}

void LoadingRunner::Shared::fail(const std::string& label, const std::optional<std::string>& title,
                                 const std::exception_ptr& error) {
    const std::string text = async::errorMessage(error);
    if (effects.log) {
        effects.log("[loadingRun] error/timeout: " + label + " -> " + text);
    }
    // The mapper sees the raw error text; no result or an empty one leads to the generic message.
    std::optional<std::string> mapped = effects.mapError ? effects.mapError(text) : std::nullopt;
    std::string message = mapped && !mapped->empty()
                              ? *mapped
                              : (effects.genericErrorMessage ? effects.genericErrorMessage() : "");
    std::string dialogTitle =
        title ? *title : (effects.errorTitle ? effects.errorTitle() : std::string());
    if (effects.showError) {
        effects.showError(dialogTitle, message);
    }
    setLoading(false);
}

}  // namespace vostrel::widgets
