/*
 * Works out the text scale and reports view sizes through the callbacks in Deps. The subscription
 * made in the constructor feeds apply() with the stored scale, which is combined with the
 * desktop's factor. onLayout() runs apart from that and passes on sizes that differ from the last
 * one.
 */
#include "app/manager/theme_manager.h"

#include <utility>

#include "app/providers/config.h"
#include "app/theme/text_style.h"

namespace vostrel {

double appliedTextScale(const TextScale& setting, double platformFactor) {
    return theme::textScaleFactor(setting, platformFactor);
}

// On a screen 800 high the limit is 240: an inset of 200 stays, one of 250 becomes 20.
double appliedTopPadding(double systemTop, double screenHeight) {
    return systemTop > 0.3 * screenHeight ? kOversizedTopPadding : systemTop;
}

ThemeManager::ThemeManager(Deps deps) : deps_(std::move(deps)) {
    // The final `true` runs apply() during construction, so deps_ has to be filled by then.
    subscription_ = deps_.ref.listen(
        providers::themeSettingProvider.select(
            [](const ThemeProps& props) { return props.textScale; }),
        [this](const std::optional<TextScale>&, const TextScale& next) { apply(next); }, true);
}

void ThemeManager::apply(const TextScale& setting) {
    // The factor is kept after the first read, so a later change on the desktop has no effect
    // here.
    if (!platformFactor_) {
        platformFactor_ = deps_.platformTextScale ? deps_.platformTextScale() : 1.0;
    }
    scale_ = appliedTextScale(setting, *platformFactor_);
    if (deps_.applyTextScale) {
        deps_.applyTextScale(scale_);
    }
}

void ThemeManager::onLayout(double width, double height) {
    // A pass that offers the size already reported changes nothing downstream.
    if (lastLayout_ && lastLayout_->width == width && lastLayout_->height == height) {
        return;
    }
    // Stored before the callback, so a nested pass with the same size stops at the check above.
    lastLayout_ = ViewSize{};
    lastLayout_->width = width;
    lastLayout_->height = height;
    if (deps_.updateViewSize) {
        ViewSize size;
        size.width = width;
        size.height = height;
        deps_.updateViewSize(size);
    }
}

}  // namespace vostrel
