#pragma once
// PageMixin: what a page mixes in to put its own actions into the home scaffold's app bar when
// it becomes the current page. initPageState, after the current frame, finds the nearest
// enclosing common scaffold of the page's widget and installs the page's actions there; a page
// outside any scaffold does nothing. Main thread only.

#include <gtkmm/widget.h>

#include <memory>
#include <vector>

#include "platform/async/lifeline.h"

namespace vostrel::widgets {
class CommonScaffold;
}

namespace vostrel {

// The nearest enclosing common scaffold of `widget` (itself included), or null.
widgets::CommonScaffold* commonScaffoldOf(Gtk::Widget& widget);

class PageMixin {
  public:
    virtual ~PageMixin() { lifeline_.revoke(); }

    // The app-bar actions the page contributes (Gtk::make_managed widgets); none by default.
    virtual std::vector<Gtk::Widget*> actions() { return {}; }

    // After the current frame, installs actions() in the scaffold around `page`.
    void initPageState(Gtk::Widget& page);

  private:
    // Revoked with the page: an installation still queued does nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel
