#include "app/manager/gtk/theme_manager_view.h"

#include <cmath>
#include <utility>

#include "app/models/json.h"
#include "app/providers/config.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel {

ThemeManagerView::ThemeManagerView(Gtk::Widget& content, reactive::Container& ref,
                                   std::function<void(ViewSize)> updateViewSize)
    : content_(content) {
    ThemeManager::Deps deps{ref, {}, {}, std::move(updateViewSize)};
    deps.platformTextScale = [this] {
        auto* installer = widgets::styleSheetInstallerOf(content_);
        return installer != nullptr ? installer->platformTextScale() : 1.0;
    };
    deps.applyTextScale = [this](double scale) {
        auto* installer = widgets::styleSheetInstallerOf(content_);
        if (installer == nullptr) {
            return;
        }
        ThemeProps props = installer->props();
        TextScale textScale;
        textScale.enable = AnyValue(Json(true));
        textScale.scale = AnyValue(Json(scale));
        props.textScale = textScale;
        installer->update(props, installer->accentColor());
    };
    manager_ = std::make_unique<ThemeManager>(std::move(deps));
    // The rest of the stored theme (preset, accent, scheme, pure black) goes to the style sheet
    // as it changes; the text scale stays the one applied above, so either listener may run
    // first on a change of both.
    themeFollower_ = ref.listen(
        providers::themeSettingProvider,
        [this](const std::optional<ThemeProps>&, const ThemeProps& next) {
            auto* installer = widgets::styleSheetInstallerOf(content_);
            if (installer == nullptr) {
                return;
            }
            ThemeProps props = next;
            props.textScale = installer->props().textScale;
            installer->update(props, installer->accentColor());
        },
        true);
    allocation_ = content_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        manager_->onLayout(allocation.get_width(), allocation.get_height());
    });
}

ThemeManagerView::~ThemeManagerView() {
    allocation_.disconnect();
}

}  // namespace vostrel
