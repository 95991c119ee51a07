#pragma once
// The standard tappable card and its parts:
// - CommonCard: a rounded (continuous-corner) card drawn as an outlined button of kind plain or
//   filled, coloured per theme brightness, kind, selection and interaction by the card rules of
//   card_style.h. Optional header (InfoHeader of an Info), optional overlay shown only while
//   selected, optional one-time entrance (FadeScaleEnterBox). Without an action it takes no
//   input and keeps its idle colours.
// - InfoHeader: an optional icon and a one-line title (a tooltip shows it when cut) on the left,
//   actions on the right, inside a padding (baseInfoEdgeInsets by default).
// - SelectIcon: the round check badge laid over selected cards; its colours change over 200 ms.
// Widgets handed in (content, icon, overlay, actions) are shown in place; the caller keeps
// owning them and they must outlive the card. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/common/constant.h"
#include "app/widgets/card_style.h"
#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/bare_button.h"

namespace vostrel::widgets {

struct Info {
    std::string label;
    Gtk::Widget* icon = nullptr;
};

class InfoHeader : public Gtk::Box {
  public:
    explicit InfoHeader(Info info, std::vector<Gtk::Widget*> actions = {},
                        std::optional<EdgeInsets> padding = std::nullopt);
    ThemedLabel& title() { return title_; }

  private:
    Gtk::Box leading_;
    ThemedLabel title_;
    Gtk::Box actions_;
};

class SelectIcon : public Gtk::DrawingArea {
  public:
    explicit SelectIcon(animation::TickerProvider* tickers = nullptr);
    // The fill and the check as drawn now (the fill moves towards the scheme's over 200 ms).
    Argb fillColor() const;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    Argb from_ = 0;
    Argb to_ = 0;
    bool started_ = false;
};

// The button a CommonCard draws: background and 1 px border by the card rules, content clipped
// to the shape.
class CardButton : public BareButton {
  public:
    CardButton(CommonCardType type, double radius);
    void setSelected(bool selected);
    CardState state();

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    CommonCardType type_;
    double radius_;
    bool selected_ = false;
};

class CommonCard : public Gtk::Bin {
  public:
    struct Options {
        CommonCardType type = CommonCardType::plain;
        std::function<void()> onPressed;
        std::optional<Info> info;
        bool isSelected = false;
        Gtk::Widget* selectedOverlay = nullptr;
        double radius = 12;
        bool enterAnimation = false;
        animation::TickerProvider* tickers = nullptr;  // tests: the entrance's clock
    };

    CommonCard(Gtk::Widget& child, Options options);
    ~CommonCard() override;

    void setSelected(bool selected);
    void setOnPressed(std::function<void()> onPressed);
    bool isSelected() const { return options_.isSelected; }
    CardButton& button() { return button_; }
    InfoHeader* header() { return header_.get(); }
    FadeScaleEnterBox* entrance() { return entrance_.get(); }

  private:
    // Puts the content, the header and the overlay where the current state wants them.
    void arrange();

    Options options_;
    Gtk::Widget& child_;
    CardButton button_;
    std::unique_ptr<InfoHeader> header_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Overlay stack_;
    std::unique_ptr<FadeScaleEnterBox> entrance_;
};

}  // namespace vostrel::widgets
