#pragma once
// CommonDialog: the card every dialog with content of its own is drawn on - a title (none when
// its text is empty), the content in a vertical scroll view sized to the window (see
// dialogContentBox), and the action buttons in a row at the end. Shown through
// ModalLayers::showDialog; its actions close it with closeRouteOf.
//
// Ownership: the child and the actions are taken as Gtk::make_managed widgets. Main thread only.

#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::widgets {

struct CommonDialogOptions {
    std::string title;
    // Gives the title from the current texts; its text, when it gives one, replaces `title`.
    std::function<std::optional<std::string>()> titleBuilder{};
    Gtk::Widget* child = nullptr;
    std::vector<Gtk::Widget*> actions{};
    // Padding around the content in px; none: the default of 24.
    std::optional<int> contentPadding{};
    // Padding above and below the content in px when it differs from `contentPadding`.
    std::optional<int> contentPaddingVertical{};
};

struct CommonDialogParts;

class CommonDialog : public Gtk::EventBox {
  public:
    explicit CommonDialog(CommonDialogOptions options);
    ~CommonDialog() override;

    // The scroll view the content lies in.
    Gtk::ScrolledWindow& scroller();

  private:
    void followView();
    void applyViewSize(int width, int height);
    std::unique_ptr<CommonDialogParts> parts_;
};

}  // namespace vostrel::widgets
