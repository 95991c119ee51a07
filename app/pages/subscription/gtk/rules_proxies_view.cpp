/*
 * Builds two views over the proxy groups and the functions that open them in sheets. Both views
 * get their rows from rulesRow, which binds a row to its group's selection, so a pick refreshes
 * the rows concerned without rebuilding the list. A tap on a group card opens a selector for a
 * copy of that group; a tap on a member goes through pick, which stores the choice, hands it to
 * the controller and closes the sheet. Work that runs later, such as card slices and delay tests,
 * is wrapped in the view's lifeline, which each destructor revokes.
 */
#include "app/pages/subscription/gtk/rules_proxies_view.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <utility>

#include "app/common/print.h"
#include "app/controller/app_controller.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/ports/core_api.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/liquid_menu.h"
#include "app/widgets/gtk/list_view.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/shape_clip.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "platform/drawing/superellipse.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

using async::Future;

namespace {

void rulesSetSource(cairo_t* cr, drawing::Argb color, double alpha) {
    // Splits 0xAARRGGBB into channels between 0 and 1. The colour's own top byte is ignored and
    // `alpha` decides the opacity, so 0xFFFFFFFF with 0.06 gives white at 6 %.
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, alpha);
}

// A tappable card of radius 26 with a thin border; its fill and border come from `look`.
class RulesCard : public widgets::BareButton {
  public:
    // One colour serves both the fill and the border; `fill` and `border` are their opacities,
    // from 0 to 1.
    struct Tint {
        drawing::Argb color;
        double fill;
        double border;
    };
    RulesCard(std::function<void()> onTap, std::function<Tint(Gtk::Widget&)> tint)
        : widgets::BareButton(std::move(onTap)), tint_(std::move(tint)) {
        // This is the gap to the next card. It counts towards kSelectorRowHeight, as do the 14
        // above and below the row.
        set_margin_bottom(12);
        row_.set_margin_start(16);
        row_.set_margin_end(16);
        row_.set_margin_top(14);
        row_.set_margin_bottom(14);
        add(row_);
    }
    Gtk::Box& row() { return row_; }
    void setTint(std::function<Tint(Gtk::Widget&)> tint) {
        tint_ = std::move(tint);
        // The tint function is called only while drawing, so without a redraw the card would keep
        // its old colours.
        queue_draw();
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cr = context->cobj();
        // Asked for on each draw and not cached, so a tint that reads the ambient theme uses the
        // theme in force at that moment.
        const Tint tint = tint_(*this);
        const drawing::Rect shape = widgets::localBounds(*this);
        drawing::roundedSuperellipsePath(cr, shape, 26);
        rulesSetSource(cr, tint.color, tint.fill);
        cairo_fill(cr);
        // A stroke lies centred on its path. Moving the path in by 0.5 puts the whole 1-wide line
        // inside the bounds, where it is not cut off, and the radius shrinks by the same 0.5, from
        // 26 to 25.5, to stay parallel to the fill's edge.
        const drawing::Rect inner{shape.x + 0.5, shape.y + 0.5, shape.width - 1, shape.height - 1};
        drawing::roundedSuperellipsePath(cr, inner, 25.5);
        rulesSetSource(cr, tint.color, tint.border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // The base class's drawing is not called, so the content has to be drawn here, after the
        // background; before it, the fill would cover the text.
        propagate_draw(row_, context);
        return false;
    }

  private:
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    std::function<Tint(Gtk::Widget&)> tint_;
};

RulesCard::Tint rulesGroupTint(Gtk::Widget& widget) {
    if (widgets::ambientTheme(widget).brightness == theme::Brightness::dark) {
        return {0xFFFFFFFF, 0.06, 0.10};
    }
    return {0xFF000000, 0.03, 0.08};
}

// A member row's height before it is laid out: the card's 14 down on either side of its two
// lines, and the 12 below it.
constexpr double kSelectorRowHeight = 80;

// A member row: tinted with the primary colour when selected, else faint white.
RulesCard::Tint rulesMemberTint(Gtk::Widget& widget, bool selected) {
    if (selected) {
        return {widgets::ambientTheme(widget).colorScheme.primary, 0.10, 0.35};
    }
    return {0xFFFFFFFF, 0.03, 0.06};
}

void rulesSemiBold(Gtk::Label& label) {
    Pango::AttrList attributes;
    Pango::Attribute weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attributes.insert(weight);
    label.set_attributes(attributes);
}

// Watching instead of reading makes the calling binding run again when this one group's selection
// changes. A group without a stored selection yields an empty string, which the callers pass on to
// be resolved.
std::string rulesSelectionOf(reactive::Ref& ref, const std::string& groupName) {
    return ref.watch(providers::getProxyNameProvider(groupName)).value_or(std::string());
}

Gtk::Widget* rulesNullStatus() {
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(
        AppLocalizations::current().nullProfileDesc(), "body-large",
        &theme::ColorScheme::onSurfaceVariant);
    label->set_name("null_status");
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_margin_top(48);
    label->set_margin_bottom(48);
    return label;
}

// What a row shows once its selection is known.
struct RulesRowLook {
    // The widget pointers stay null for parts a row does not have. Those that are set must be
    // managed widgets, because rulesFillRow packs them into the slot, which then owns them.
    Gtk::Widget* leading = nullptr;
    std::string title;
    widgets::ColorRole titleRole = &theme::ColorScheme::onSurface;
    bool semiBold = false;
    std::string subtitle;
    const char* subtitleName = nullptr;
    int lineGap = 0;
    Gtk::Widget* badge = nullptr;
    Gtk::Widget* trailing = nullptr;
};

void rulesFillRow(Gtk::Box& slot, const RulesRowLook& look) {
    // get_children returns a list of its own, so deleting the children while walking it is fine.
    // Deleting a child also takes it out of the slot.
    for (Gtk::Widget* child : slot.get_children()) {
        delete child;
    }
    if (look.leading != nullptr) {
        slot.pack_start(*look.leading, Gtk::PACK_SHRINK);
    }
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, look.lineGap);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* title = lineLabel(look.title, "body-large", look.titleRole);
    if (look.semiBold) {
        rulesSemiBold(*title);
    }
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    auto* subtitle = lineLabel(look.subtitle, "body-small", &theme::ColorScheme::onSurfaceVariant);
    if (look.subtitleName != nullptr) {
        subtitle->set_name(look.subtitleName);
    }
    texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
    // Only the texts expand; they take the spare width and so push the badge and the trailing
    // widget to the far end.
    slot.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    if (look.badge != nullptr) {
        slot.pack_start(*look.badge, Gtk::PACK_SHRINK);
    }
    if (look.trailing != nullptr) {
        slot.pack_start(*look.trailing, Gtk::PACK_SHRINK);
    }
    // A refill can happen long after the card itself was shown, and new GTK 3 widgets start
    // hidden, so the slot shows its content each time.
    slot.show_all();
}

// The row of a group in RulesProxiesView (`member` none) or of one of its members in the
// selector. The row follows the group's selection by itself; `group` is shared by every row of a
// list, so a group of many members is not copied per row.
RulesCard* rulesRow(const ScreenDeps& deps, std::shared_ptr<const Group> group,
                    std::optional<std::size_t> member, std::function<void()> onTap) {
    // The group tint is only the starting value for a member row: its binding below replaces it
    // when the row is filled.
    auto* card = Gtk::make_managed<RulesCard>(std::move(onTap), rulesGroupTint);
    auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    card->row().pack_start(*slot, Gtk::PACK_EXPAND_WIDGET);
    // The binding runs after this function has returned, so it captures the container's address
    // and not the `deps` parameter.
    reactive::Container* container = &deps.ref;
    if (!member) {
        card->set_name("group_card");
        card->set_tooltip_text(group->name);
        reactive::bindWidget(*slot, deps.ref, [slot, group, container](reactive::Ref& watch) {
            // The model is worked out again on each selection change, because the subtitle and the
            // badge both depend on the selected member.
            const GroupCardModel model =
                groupCardModel(*group, rulesSelectionOf(watch, group->name), LocalizedGroupTexts());
            RulesRowLook look;
            if (model.icon) {
                auto* icon = Gtk::make_managed<Gtk::Label>(*model.icon);
                icon->set_margin_end(12);
                icon->set_size_request(20, -1);
                look.leading = icon;
            }
            look.title = group->name;
            look.semiBold = true;
            look.subtitle = model.subtitle;
            look.subtitleName = "group_subtitle";
            look.lineGap = 2;
            if (model.hasBadge) {
                // The badge watches its delay through the container by itself, so a new
                // measurement does not refill the row.
                look.badge =
                    watchedDelayBadge(*container, model.selectedName, group->testUrl, true);
            }
            auto* chevron = Gtk::make_managed<widgets::IconView>(
                "chevron-right", 14, &theme::ColorScheme::onSurfaceVariant);
            chevron->set_size_request(24, 24);
            chevron->set_valign(Gtk::ALIGN_CENTER);
            chevron->set_margin_start(8);
            look.trailing = chevron;
            rulesFillRow(*slot, look);
        });
        return card;
    }
    card->set_tooltip_text(group->all[*member].name);
    // Filled again only when the row's own mark changes, not on every pick in the group.
    auto shownSelected = std::make_shared<std::optional<bool>>();
    reactive::bindWidget(
        *slot, deps.ref,
        [slot, card, group, index = *member, container, shownSelected](reactive::Ref& watch) {
            const Proxy& proxy = group->all[index];
            const bool selected = proxy.name == GroupExt::resolveSelectedName(
                                                    *group, rulesSelectionOf(watch, group->name));
            // An empty optional equals neither true nor false, so the first run fills the row.
            // Later, when the pick moves from A to B, the rows of A and B change their mark and
            // are filled again, while the row of C returns here.
            if (*shownSelected == selected) {
                return;
            }
            *shownSelected = selected;
            card->set_name(selected ? "selector_row_selected" : "selector_row");
            // `selected` is captured by value, so the tint stays tied to this fill until the next
            // change of mark installs another.
            card->setTint(
                [selected](Gtk::Widget& widget) { return rulesMemberTint(widget, selected); });
            RulesRowLook look;
            if (selected) {
                auto* check =
                    Gtk::make_managed<widgets::IconView>("check", 18, &theme::ColorScheme::primary);
                check->set_size_request(18, 18);
                check->set_margin_end(12);
                look.leading = check;
            } else {
                // 30 is the check's 18 plus its end margin of 12, so titles start at the same
                // place with and without the mark. Change the three numbers together.
                auto* space = Gtk::make_managed<Gtk::Box>();
                space->set_size_request(30, -1);
                look.leading = space;
            }
            look.title = proxy.name;
            look.titleRole =
                selected ? &theme::ColorScheme::primary : &theme::ColorScheme::onSurface;
            look.semiBold = selected;
            look.subtitle = proxy.type;
            look.badge = watchedDelayBadge(*container, proxy.name, group->testUrl);
            rulesFillRow(*slot, look);
        });
    return card;
}

}  // namespace

std::optional<DelayTestDeps> screenDelayTestDeps(const ScreenDeps& deps,
                                                 std::size_t maxConcurrent) {
    // Without a core there is nothing to run a test on. Callers take the empty result as a reason
    // to skip the test, not as an error.
    if (!deps.ports.hasCore()) {
        return std::nullopt;
    }
    return DelayTestDeps{deps.controller, deps.ports, maxConcurrent};
}

// ---- RulesProxiesView ----

RulesProxiesView::RulesProxiesView(const ScreenDeps& deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(deps) {
    set_name("rules_proxies_view");
    cards_.set_margin_start(16);
    cards_.set_margin_end(16);
    cards_.set_margin_top(8);
    cards_.set_margin_bottom(8);
    pull_ = Gtk::make_managed<PullToRefresh>(cards_);
    // Lets the scroller ask for the height of its cards, so a short list gives a short sheet;
    // openServersAndGroups sets the upper limit.
    pull_->scroller().set_propagate_natural_height(true);
    pull_->setOnRefresh([this] { return pingAllProxies(); });
    pack_start(*pull_, Gtk::PACK_EXPAND_WIDGET);
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) { rebuild(ref); });
    show_all();
}

RulesProxiesView::~RulesProxiesView() {
    // Revoked before the members go, so a pending card slice or a test waiting for the next frame
    // does nothing when its turn comes.
    lifeline_.revoke();
}

void RulesProxiesView::rebuild(reactive::Ref& ref) {
    const List<Group> groups = ref.watch(providers::currentGroupsStateProvider).value;
    // The cards are rebuilt only when the groups themselves change; each card follows its own
    // selection and delay.
    if (groups.empty()) {
        // The null status is already on display. On the very first run shown_ is empty too, but
        // empty_ is still null, so the label does get built.
        if (empty_ != nullptr && shown_.empty()) {
            return;
        }
        for (Gtk::Widget* child : cards_.get_children()) {
            delete child;
        }
        empty_ = nullptr;
        shown_ = groups;
        // Ends any card slices still waiting; they would otherwise run against a list that has
        // been replaced.
        ++generation_;
        if (empty_ == nullptr) {
            empty_ = rulesNullStatus();
            cards_.pack_start(*empty_, Gtk::PACK_SHRINK);
        }
        cards_.show_all();
        return;
    }
    // Groups are compared by value, so a list that is published again with equal content keeps its
    // cards.
    if (!shown_.empty() && shown_ == groups) {
        return;
    }
    for (Gtk::Widget* child : cards_.get_children()) {
        delete child;
    }
    // The label, if there was one, was among the children just deleted, so the pointer must not
    // survive it.
    empty_ = nullptr;
    shown_ = groups;
    // pinged_ is set before the test is scheduled, so a second rebuild within the same frame
    // cannot schedule another.
    const bool first = !pinged_;
    pinged_ = true;
    buildCards(0, ++generation_);
    if (first) {
        // Holds its own copy of the groups: the test covers those of this first build even if
        // shown_ has changed by the time it runs.
        auto run = lifeline_.guard([this, shown = groups] { pingSelectedProxies(shown); });
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(run);
        } else {
            run();
        }
    }
}

namespace {

// Cards that fill the tallest sheet at once; the rest follow a few per turn.
constexpr std::size_t kFirstCards = 12;
constexpr std::size_t kCardSlice = 4;

}  // namespace

void RulesProxiesView::buildCards(std::size_t from, std::uint64_t generation) {
    // A slice queued for an earlier list ends here, and as it queues no successor, its whole chain
    // stops.
    if (generation != generation_) {
        return;
    }
    // With 20 groups the first call builds cards 0 to 11, the next 12 to 15 and the last 16 to 19;
    // then `end` equals the size and no further idle is queued.
    const std::size_t end = std::min(shown_.size(), from + (from == 0 ? kFirstCards : kCardSlice));
    for (std::size_t i = from; i < end; ++i) {
        // Each card keeps a shared copy of its group, used by its binding and its tap alike, so
        // neither depends on shown_, which a rebuild replaces.
        auto held = std::make_shared<const Group>(shown_[i]);
        Gtk::Widget* card = rulesRow(deps_, held, std::nullopt,
                                     [this, held] { openProxySelector(*this, deps_, *held); });
        cards_.pack_start(*card, Gtk::PACK_SHRINK);
        // Later slices run after the constructor's show_all, so each card has to be shown on its
        // own.
        card->show_all();
    }
    if (end < shown_.size()) {
        // After the frame: idles of this priority run once the frame has been drawn.
        Glib::signal_idle().connect_once(
            lifeline_.guard([this, end, generation] { buildCards(end, generation); }));
    }
}

void RulesProxiesView::pingSelectedProxies(const List<Group>& groups) {
    std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_);
    if (!testing) {
        return;
    }
    reactive::Container& ref = deps_.ref;
    const std::vector<DelayBatch> batches =
        selectedProxyBatches(groups, [&ref](const std::string& name) {
            // Read and not watched: the test needs the selection once and must not run again
            // whenever it changes.
            return ref.read(providers::getProxyNameProvider(name)).value_or(std::string());
        });
    for (const DelayBatch& batch : batches) {
        // Each batch is spawned without waiting for the one before it.
        async::spawn(delayTest(*testing, batch.proxies, batch.testUrl));
    }
}

Future<void> RulesProxiesView::pingAllProxies() {
    std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_, kPullDelayTestLimit);
    const std::vector<Proxy> members = distinctMembers(deps_.ref.read(providers::groupsProvider));
    if (!testing || members.empty()) {
        // A future that is already done lets the pull end at once when there is nothing to test.
        return Future<void>::ready();
    }
    // The members come from several groups, so no single group's test URL is passed along.
    return delayTest(*testing, members, std::nullopt);
}

// ---- ProxySelectorSheet ----

ProxySelectorSheet::ProxySelectorSheet(const ScreenDeps& deps, Group group, int maxHeight)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      deps_(deps),
      group_(std::make_shared<const Group>(std::move(group))) {
    set_name("proxy_selector_sheet");
    // Only the rows in and near the visible part exist; each follows the selection by itself.
    auto shared = group_;
    list_ = Gtk::make_managed<widgets::LazyListView>(
        group_->all.size(),
        [this, shared](std::size_t index) -> Gtk::Widget* {
            const std::string name = shared->all[index].name;
            // The name is copied into the tap handler; the row itself shares the group with all
            // the others and is found by its index.
            RulesCard* row = rulesRow(deps_, shared, index, [this, name] { pick(name); });
            row->set_margin_start(16);
            row->set_margin_end(16);
            if (index == 0) {
                row->set_margin_top(8);
            }
            return row;
        },
        [](std::size_t index) -> std::optional<double> {
            // An estimate for rows not built yet, which has to match the real layout: the first
            // row is 80 + 8 = 88 because of its extra top margin, the others 80. If a margin here
            // or in RulesCard changes, this has to follow.
            return index == 0 ? kSelectorRowHeight + 8 : kSelectorRowHeight;
        });
    list_->set_propagate_natural_height(true);
    // At most 60 % of the window's height.
    list_->set_max_content_height(maxHeight * 6 / 10);
    pack_start(*list_, Gtk::PACK_EXPAND_WIDGET);
    show_all();

    // Set even when the group is empty or no core is there: it records that opening was handled,
    // not that a test ran.
    pinged_ = true;
    if (!group_->all.empty()) {
        // At most kPullDelayTestLimit at once, as a pull: a group of thousands of members would
        // otherwise store thousands of starts in one go and hold the window.
        auto run = lifeline_.guard([this] {
            // The core is looked up when the callback runs, not when it is scheduled, so the state
            // after the frame counts.
            if (std::optional<DelayTestDeps> testing =
                    screenDelayTestDeps(deps_, kPullDelayTestLimit)) {
                async::spawn(delayTest(*testing, group_->all.vector(), group_->testUrl));
            }
        });
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(run);
        } else {
            run();
        }
    }
}

ProxySelectorSheet::~ProxySelectorSheet() {
    lifeline_.revoke();
}

void ProxySelectorSheet::pick(const std::string& proxyName) {
    deps_.controller.updateCurrentSelectedMap(group_->name, proxyName);
    deps_.controller.changeProxyDebounce(group_->name, proxyName);
    // Closing comes last, because this sheet is part of the route being closed and group_ is still
    // needed by the two calls above.
    widgets::closeRouteOf(*this);
}

// ---- sheets ----

namespace {

Gtk::Widget* rulesSheet(widgets::SheetType type, std::string title, Gtk::Widget* body) {
    widgets::AdaptiveSheetScaffoldOptions options;
    options.type = type;
    options.title = std::move(title);
    options.body = body;
    return Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
}

}  // namespace

namespace {

// Opens a scroll-controlled sheet over the opener's modal layers; `build` gets the window's height.
void showRulesSheet(Gtk::Widget& opener,
                    std::function<Gtk::Widget*(widgets::SheetType, int height)> build) {
    // An opener outside a window with modal layers gets no sheet and no error.
    widgets::ModalLayers* layers = widgets::modalLayersOf(opener);
    if (layers == nullptr) {
        return;
    }
    widgets::SheetProps props;
    props.isScrollControlled = true;
    // Measured once at opening, so the limits derived from it do not follow a later resize of the
    // window.
    const int height = windowHeightOf(opener);
    async::spawn(layers->showSheet<bool>(
        [build = std::move(build), height](widgets::SheetType type) { return build(type, height); },
        props));
}

}  // namespace

void openServersAndGroups(Gtk::Widget& opener, const ScreenDeps& deps) {
    // `deps` is captured by value because the sheet's content is built by a callback and not
    // during this call.
    showRulesSheet(opener, [deps](widgets::SheetType type, int height) -> Gtk::Widget* {
        auto* view = Gtk::make_managed<RulesProxiesView>(deps);
        // At most 85 % of the window's height.
        view->pullToRefresh()->scroller().set_max_content_height(height * 85 / 100);
        return rulesSheet(type, AppLocalizations::current().serversAndGroups(), view);
    });
}

void openProxySelector(Gtk::Widget& opener, const ScreenDeps& deps, const Group& group) {
    // The group is copied as well: the caller's reference may belong to a card that a rebuild
    // deletes.
    showRulesSheet(opener, [deps, group](widgets::SheetType type, int height) -> Gtk::Widget* {
        return rulesSheet(type, group.name,
                          Gtk::make_managed<ProxySelectorSheet>(deps, group, height));
    });
}

}  // namespace vostrel::pages
