#pragma once
// ListItem: the row every settings screen is made of - leading control, title (one line),
// optional subtitle (up to two lines), trailing control - with a hover and a pressed layer. What a
// tap does is the row's delegate's business:
// - plain Delegate (none given): calls onTap; without onTap the row takes no taps;
// - OpenDelegate: pushes a page (CommonScaffold.open of the body) zooming from the row;
// - InputDelegate: asks for a text in an InputDialog, then onChanged(text, reset value or none);
// - OptionsDelegate<T>: offers the options in an OptionsDialog, then onChanged(option or none);
// - SwitchDelegate: a switch as trailing control; a tap flips it; disabled without onChanged;
// - RadioDelegate<T>: a radio as leading control that can be un-toggled; a tap picks the value.
// Dialogs open on the modal layers of the row's window.
//
// Sections: ListHeader, generateSection, generateSectionV2 and generateListView group rows.
//
// Ownership: all widgets handed in are taken as Gtk::make_managed widgets. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_dialog.h"
#include "app/widgets/gtk/input_dialog.h"
#include "app/widgets/gtk/list_view.h"
#include "app/widgets/list_model.h"
#include "platform/async/lifeline.h"

namespace vostrel::widgets {

struct Insets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The plain delegate: the row calls its own onTap.
struct Delegate {
    virtual ~Delegate() = default;
};

struct OpenDelegate : Delegate {
    OpenDelegate(std::string pageTitle, std::function<Gtk::Widget*()> pageBody)
        : title(std::move(pageTitle)), body(std::move(pageBody)) {}
    // A page titled from the current texts: `pageTitle` is read as the page opens and again on
    // each "texts changed".
    OpenDelegate(const std::function<std::string()>& pageTitle,
                 std::function<Gtk::Widget*()> pageBody)
        : title(pageTitle()),
          body(std::move(pageBody)),
          titleBuilder([pageTitle] { return std::optional<std::string>(pageTitle()); }) {}
    std::string title;
    // Builds the page's body when the page opens.
    std::function<Gtk::Widget*()> body;
    // Gives the page's title from the current texts (see CommonScaffoldOptions).
    std::function<std::optional<std::string>()> titleBuilder{};
    // Builds the page's only app-bar action, when given.
    std::function<Gtk::Widget*()> action{};
};

struct InputDelegate : Delegate {
    InputDelegate(std::string dialogTitle, std::string current,
                  std::function<void(std::optional<std::string>)> changed)
        : title(std::move(dialogTitle)), value(std::move(current)), onChanged(std::move(changed)) {}
    std::string title;
    std::string value;
    // Called on every close of the dialog: the text, the reset value, or none when dismissed.
    std::function<void(std::optional<std::string>)> onChanged;
    std::optional<std::string> suffixText{};
    Validator validator{};
    std::optional<std::string> resetValue{};
};

// The options delegate without its option type.
struct OptionsDelegateBase : Delegate {
    std::string title;
    std::function<std::optional<std::string>()> titleBuilder{};
    virtual std::vector<std::string> optionTexts() const = 0;
    virtual std::optional<std::size_t> selectedIndex() const = 0;
    // The dialog closed with the option at `index`, or with none.
    virtual void changed(std::optional<std::size_t> index) const = 0;
};

template <class T>
struct OptionsDelegate : OptionsDelegateBase {
    OptionsDelegate(std::string dialogTitle, std::vector<T> choices, std::optional<T> current,
                    std::function<std::string(const T&)> text,
                    std::function<void(std::optional<T>)> changed)
        : options(std::move(choices)),
          value(std::move(current)),
          textBuilder(std::move(text)),
          onChanged(std::move(changed)) {
        this->title = std::move(dialogTitle);
    }
    std::vector<T> options;
    std::optional<T> value;
    std::function<std::string(const T&)> textBuilder;
    std::function<void(std::optional<T>)> onChanged;

    std::vector<std::string> optionTexts() const override {
        std::vector<std::string> texts;
        for (const T& option : options) {
            texts.push_back(textBuilder ? textBuilder(option) : std::string());
        }
        return texts;
    }
    std::optional<std::size_t> selectedIndex() const override {
        return selectedOptionIndex(options, value);
    }
    void changed(std::optional<std::size_t> index) const override {
        if (!onChanged) {
            return;
        }
        if (index && *index < options.size()) {
            onChanged(options[*index]);
        } else {
            onChanged(std::nullopt);
        }
    }
};

struct SwitchDelegate : Delegate {
    explicit SwitchDelegate(bool current, std::function<void(bool)> changed = {})
        : value(current), onChanged(std::move(changed)) {}
    bool value;
    std::function<void(bool)> onChanged;
};

// The radio delegate without its value type.
struct RadioDelegateBase : Delegate {
    virtual bool selected() const = 0;
    // The radio itself was pressed: its value, or none when it was the selected one.
    virtual void pressRadio() const = 0;
    // The row was tapped: its value.
    virtual void choose() const = 0;
};

template <class T>
struct RadioDelegate : RadioDelegateBase {
    RadioDelegate(T own, std::optional<T> group, std::function<void(std::optional<T>)> changed)
        : value(std::move(own)), groupValue(std::move(group)), onChanged(std::move(changed)) {}
    T value;
    std::optional<T> groupValue;
    std::function<void(std::optional<T>)> onChanged;

    bool selected() const override { return groupValue && *groupValue == value; }
    void pressRadio() const override {
        if (onChanged) {
            onChanged(radioPressValue(value, groupValue));
        }
    }
    void choose() const override {
        if (onChanged) {
            onChanged(value);
        }
    }
};

struct ListItemOptions {
    Gtk::Widget* leading = nullptr;
    // The title view; `titleText` makes one when it is absent.
    Gtk::Widget* title = nullptr;
    std::string titleText;
    Gtk::Widget* subtitle = nullptr;
    std::optional<std::string> subtitleText{};
    // The content padding; none: 16 left and right.
    std::optional<Insets> padding{};
    Gtk::Widget* trailing = nullptr;
    // None: the plain delegate.
    std::shared_ptr<const Delegate> delegate{};
    // Between the leading control and the title; none: 16.
    std::optional<int> horizontalTitleGap{};
    // Type-scale classes overriding the row's text styles.
    std::optional<std::string> titleStyle{};
    std::optional<std::string> subtitleStyle{};
    std::function<void()> onTap{};
};

// The radio mark a radio row leads with: a ring, filled in its middle when selected.
class RadioMark : public BareButton {
  public:
    RadioMark(bool selected, std::function<void()> onPressed);
    bool selected() const { return selected_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    bool selected_;
};

class ListItem : public BareButton {
  public:
    explicit ListItem(ListItemOptions options);
    ~ListItem() override;

    // Whether a tap on the row does anything.
    bool tappable() const { return enabled(); }
    // The switch of a switch row, or nullptr.
    Gtk::Switch* switchControl() const { return switch_; }
    // The radio of a radio row, or nullptr.
    RadioMark* radio() const { return radio_; }
    // Shows `value` on the switch without reporting it.
    void setSwitchValue(bool value);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    void tap();
    void openPage(const OpenDelegate& open);
    void askInput(const InputDelegate& input);
    void offerOptions(const OptionsDelegateBase& options);

    ListItemOptions options_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Switch* switch_ = nullptr;
    RadioMark* radio_ = nullptr;
    bool syncingSwitch_ = false;
    // Revoked once the row is gone (a page zooming from it asks on every frame).
    async::Lifeline lifeline_;
};

// The dialog of an options row: a radio row per option; choosing one closes the dialog with its
// index (std::size_t), un-toggling the selected one closes it with nothing. It opens scrolled so
// that the selected row is at the top, as far as the content scrolls.
class OptionsDialog : public CommonDialog {
  public:
    OptionsDialog(std::string title, std::function<std::optional<std::string>()> titleBuilder,
                  const std::vector<std::string>& texts, std::optional<std::size_t> selected);
    // The row of the option at `index`, or nullptr.
    ListItem* row(std::size_t index) const;

  private:
    struct Built {
        CommonDialogOptions dialog;
        std::vector<ListItem*> rows;
    };
    static Built build(std::string title, std::function<std::optional<std::string>()> titleBuilder,
                       const std::vector<std::string>& texts, std::optional<std::size_t> selected);
    OptionsDialog(Built built, std::optional<std::size_t> selected);
    void scrollToSelected();
    std::vector<ListItem*> rows_;
    std::optional<std::size_t> selected_;
    bool scrolled_ = false;
};

// A section title: padding 16 left, 24 top, 8 right, 8 bottom; the title at 80 % of the
// on-surface-variant colour, the actions at the end.
class ListHeader : public Gtk::Box {
  public:
    explicit ListHeader(const std::string& title, std::vector<Gtk::Widget*> actions = {});
};

// A header of `title` when there are rows and a title, then the rows with a flat divider between
// each two.
std::vector<Gtk::Widget*> generateSection(const std::vector<Gtk::Widget*>& rows,
                                          const std::optional<std::string>& title = {});
// A header when there are rows, then a filled card of radius 18 holding the rows in a column
// (the card also when there are none).
Gtk::Widget* generateSectionV2(const std::vector<Gtk::Widget*>& rows, const std::string& title);
// A vertical scrolling list of exactly these views with 16 below the last; only the views in
// and near the visible area are attached (the list keeps the others).
LazyListView* generateListView(const std::vector<Gtk::Widget*>& views);
// The same for `count` views built by `build` only while they are in or near the visible area
// (see LazyListView), `heightOf` giving their heights where known.
LazyListView* generateListView(std::size_t count, LazyListView::Builder build,
                               LazyListView::HeightHint heightOf = {});

}  // namespace vostrel::widgets
