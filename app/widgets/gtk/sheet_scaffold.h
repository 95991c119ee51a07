#pragma once
// AdaptiveSheetScaffold: one content view framed either as a bottom sheet (a rounded surface with
// a drag handle, a centred title and the actions, then the body) or as a page (a CommonScaffold
// with a back button whose body appears once the page's zoom has ended). showExtend pushes the
// page form through the navigator; ModalLayers::showSheet opens the sheet form.
//
// DeferredPageBody holds its child back while the page it lies in is still zooming in, so the
// zoom moves an image of the empty page, not of a body still being laid out.
//
// Ownership: the body and actions are taken as Gtk::make_managed widgets. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/kit_texts.h"
#include "app/widgets/sheet_geometry.h"
#include "platform/animation/controller.h"

namespace vostrel::widgets {

class DeferredPageBody : public Gtk::Box {
  public:
    // Once revealed the child fades in over 150 ms, easing out (at once without animations).
    explicit DeferredPageBody(Gtk::Widget* child, animation::TickerProvider* tickers = nullptr);
    ~DeferredPageBody() override;
    bool revealed() const { return revealed_; }

  protected:
    void on_map() override;

  private:
    bool check();
    void reveal();
    Gtk::Widget* child_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController fade_;
    bool revealed_ = false;
    guint tick_ = 0;
};

// A bottom sheet's plate: a colour role of the ambient scheme at `alpha`, with only its top
// corners rounded by `radius`; what lies in it is clipped to that shape.
class SheetSurface : public Gtk::Box {
  public:
    SheetSurface(ColorRole role, double alpha, double radius);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    ColorRole role_;
    double alpha_;
    double radius_;
};

struct AdaptiveSheetScaffoldOptions {
    SheetType type = SheetType::bottomSheet;
    Gtk::Widget* body = nullptr;
    std::string title;
    // Gives the title from the current texts; its text, when it gives one, replaces `title`. Read
    // as the sheet is built and again on each "texts changed" notice (kit_texts.h).
    std::function<std::optional<std::string>()> titleBuilder{};
    std::vector<Gtk::Widget*> actions{};
    // Only for the side-sheet form.
    bool plainBackground = false;
    // When given, a tap anywhere on the title's box calls it.
    std::function<void()> onTitleTap{};
};

class AdaptiveSheetScaffold : public Gtk::EventBox {
  public:
    explicit AdaptiveSheetScaffold(AdaptiveSheetScaffoldOptions options);
    SheetType type() const { return type_; }
    std::string shownTitle() const { return title_; }

  private:
    SheetType type_;
    std::optional<std::string> fixedTitle_;
    std::function<std::optional<std::string>()> titleBuilder_;
    std::string title_;
    // The label showing the title, when the sheet draws it itself (not through a scaffold).
    Gtk::Label* titleLabel_ = nullptr;
    // The title is read again when the interface language changes.
    TextsChangedSubscription textsChanged_;
};

// Pushes the builder's page form onto the navigator `opener` lies in, zooming from the centred
// 90 % rectangle. What the page is popped with, or nothing (also when `opener` has no navigator
// or the builder gives nothing).
template <class T>
async::Future<std::optional<T>> showExtend(Gtk::Widget& opener, const SheetBuilder& builder) {
    Navigator* navigator = navigatorOf(opener);
    Gtk::Widget* page = navigator != nullptr && builder ? builder(SheetType::page) : nullptr;
    if (page == nullptr) {
        return async::Future<std::optional<T>>::ready(std::optional<T>());
    }
    return navigator->push<T>(page);
}

}  // namespace vostrel::widgets
