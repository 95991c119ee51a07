#pragma once
// TextField: the outlined text field of the dialogs. It starts one line high and grows with its
// wrapped text up to `maxLines` lines, then scrolls; Enter is its done action (signal_activate)
// and never breaks the line, and Tab moves the focus on. A masked field is one line of an entry
// that hides what is typed. Main thread only; the field owns its children.

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <string>

namespace vostrel::widgets {

class TextField : public Gtk::Box {
  public:
    explicit TextField(int maxLines, bool masked = false);

    std::string get_text() const;
    void set_text(const std::string& text);
    // Every change of the text, and the done action (Enter).
    sigc::signal<void>& signal_changed() { return changed_; }
    sigc::signal<void>& signal_activate() { return activate_; }
    // Runs the done action, as Enter does.
    void activate() { activate_.emit(); }
    bool is_focus() const;
    void grab_focus();
    // False for a masked field.
    bool get_visibility() const { return !masked_; }

    int maxLines() const { return maxLines_; }
    // The lines of text the field is high now, 1 to maxLines.
    int shownLines() const;
    // The text view of a field that is not masked (null for a masked one), and the entry of a
    // masked one (null otherwise).
    Gtk::TextView* view() { return masked_ ? nullptr : &view_; }
    Gtk::Entry* entry() { return masked_ ? &entry_ : nullptr; }

  protected:
    void on_style_updated() override;

  private:
    // One line's height in the view's font.
    int lineHeight() const;
    void applyHeights();

    int maxLines_;
    bool masked_;
    Gtk::ScrolledWindow frame_;
    Gtk::TextView view_;
    Gtk::Entry entry_;
    sigc::signal<void> changed_;
    sigc::signal<void> activate_;
};

}  // namespace vostrel::widgets
