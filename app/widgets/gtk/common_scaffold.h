#pragma once
// CommonScaffold: the frame of every full page. Bottom first: the page colour, the mesh
// background (dark theme, unless the page is plain), the body, and the 56 px app bar (leading
// control, title, actions) with the 4 px indeterminate loading bar along its lower edge. In the
// dark theme the bar is transparent and the body extends behind it.
//
// CommonScaffoldState is the part pages talk to: setActions installs the app bar's actions,
// loadingRun runs a long operation under the loading bar (see LoadingRunner). A page finds the
// state of the scaffold it lies in with commonScaffoldStateOf.
//
// Ownership: the body, leading control and actions are taken as Gtk::make_managed widgets; the
// scaffold's containers own them from then on. Replaced actions are destroyed. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/mesh_background.h"
#include "app/widgets/kit_texts.h"
#include "app/widgets/scaffold_model.h"
#include "platform/animation/controller.h"
#include "platform/async/lifeline.h"

namespace vostrel::widgets {

// The indeterminate linear progress bar in the ambient primary colour over its secondary
// container, moving on the frame clock while active and shown.
class LoadingBar : public Gtk::DrawingArea {
  public:
    explicit LoadingBar(animation::TickerProvider* tickers = nullptr);
    ~LoadingBar() override;
    // Shown as moving while active; nothing is drawn while idle.
    void setActive(bool active);
    bool active() const { return active_; }
    double phase() const;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    void sync();

    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    bool active_ = false;
    sigc::connection mapped_;
    sigc::connection unmapped_;
};

class CommonScaffold;

class CommonScaffoldState {
  public:
    CommonScaffoldState(CommonScaffold& scaffold, LoadingRunEffects effects);

    // Replaces the installed actions (Gtk::make_managed widgets); an empty list falls back to
    // the scaffold's default actions.
    void setActions(std::vector<Gtk::Widget*> actions);
    std::size_t installedActionCount() const { return installed_.size(); }

    bool loading() const { return runner_.loading(); }
    // A scaffold made without effects of its own (a page pushed from a settings row, a page-form
    // sheet) runs with those of its navigator's first page, the application's root scaffold: a
    // failure there is logged and shown as on the home page.
    template <class T>
    async::Future<std::optional<T>> loadingRun(std::function<async::Future<T>()> task,
                                               std::optional<std::string> title = {}) {
        adoptRootEffects();
        return runner_.loadingRun<T>(std::move(task), std::move(title));
    }

  private:
    friend class CommonScaffold;
    void adoptRootEffects();
    CommonScaffold& scaffold_;
    std::vector<Gtk::Widget*> installed_;
    LoadingRunner runner_;
};

struct CommonScaffoldOptions {
    std::optional<std::string> title;
    // Gives the title from the current texts; read on every build of the title and again on each
    // "texts changed" notice (kit_texts.h). Its text, when it gives one, replaces `title`.
    std::function<std::optional<std::string>()> titleBuilder;
    Gtk::Widget* leading = nullptr;
    std::vector<Gtk::Widget*> actions;  // the defaults while the page has installed none
    std::optional<Argb> backgroundColor;
    bool plainBackground = false;
    // What loadingRun logs and shows; the application wires the log, the error dialog, the
    // localised texts and the error mapper.
    LoadingRunEffects effects;
    animation::TickerProvider* tickers = nullptr;  // tests hand in their own
};

class CommonScaffold : public Gtk::Overlay {
  public:
    CommonScaffold(Gtk::Widget* body, CommonScaffoldOptions options);
    ~CommonScaffold() override;

    // A page pushed from a settings row: a back button calling `onBack` as the leading control
    // and a plain background (no mesh, no image). The title is fixed text, or read from the
    // current texts by `titleBuilder` (see CommonScaffoldOptions).
    static CommonScaffold* open(Gtk::Widget* body, std::string title,
                                std::vector<Gtk::Widget*> actions, std::function<void()> onBack,
                                LoadingRunEffects effects = {},
                                animation::TickerProvider* tickers = nullptr,
                                std::function<std::optional<std::string>()> titleBuilder = {});

    CommonScaffoldState& state() { return state_; }
    // Presses the leading control when it is a back button on screen (Escape on a pushed page);
    // false when there is none to press.
    bool pressBack();
    // A new title resets the state: installed actions go, the defaults show again.
    void setTitle(std::optional<std::string> title);
    std::string shownTitle() const;
    // The profile's background image URL (the image layer is not drawn by this scaffold; in the
    // dark theme the opaque page covers it).
    void setBackgroundUrl(std::optional<std::string> url);
    void setMeshTheme(const MeshTheme& theme);
    // What the page's route says (current: nothing covers it; animating: its transition or one
    // above it runs); the mesh stands still unless current and settled.
    void setRoute(bool current, bool animating);
    ScaffoldLook look();
    // The mesh under the page in the dark theme, or nullptr.
    MeshBackground* mesh() const { return mesh_.get(); }

    Gtk::Widget& appBar() { return appBar_; }
    LoadingBar& loadingBar() { return loadingBar_; }
    Gtk::Widget* body() const { return body_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_style_updated() override;
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

  private:
    friend class CommonScaffoldState;
    void watchSurroundings();
    void followPushedRoute();
    void applyLook();
    void rebuildActions();
    void updateTitle();

    CommonScaffoldOptions options_;
    Gtk::Widget* body_;
    std::optional<std::string> backgroundUrl_;
    std::optional<MeshTheme> meshTheme_;
    std::optional<std::pair<bool, bool>> route_;
    Gtk::DrawingArea filler_;
    std::unique_ptr<MeshBackground> mesh_;
    Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box leadingSlot_{Gtk::ORIENTATION_HORIZONTAL};
    ThemedLabel titleLabel_;
    Gtk::Box actionsRow_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box defaultActions_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box installedActions_{Gtk::ORIENTATION_HORIZONTAL};
    LoadingBar loadingBar_;
    CommonScaffoldState state_;
    // The stored theme's orbs reach the mesh through the style-sheet installer; a pushed page
    // follows its route (the first page is told by FirstPageRouteWatch).
    sigc::connection themeChanged_;
    sigc::connection routesChanged_;
    sigc::connection layersChanged_;
    // The title is read again when the interface language changes.
    TextsChangedSubscription textsChanged_;
};

// A guard on the back requests of the page it lies in (`CommonPopScope`): the page's back button
// asks `onPop` first and goes back only when it answers true while the guard is still on the
// page. Without `onPop` back goes on at once. The child is taken as a Gtk::make_managed widget.
class CommonPopScope : public Gtk::Box {
  public:
    CommonPopScope(Gtk::Widget* child, std::function<async::Future<bool>()> onPop);
    ~CommonPopScope() override;
    // A back request: `back` runs once onPop has answered true (and not after the guard went).
    void request(std::function<void()> back);

  private:
    std::function<async::Future<bool>()> onPop_;
    async::Lifeline lifeline_;
};

// The first guard on screen under `root` (root included), or nullptr.
CommonPopScope* popScopeIn(Gtk::Widget& root);
// The first scaffold on screen under `root` (root included), or nullptr.
CommonScaffold* scaffoldIn(Gtk::Widget& root);

// The state of the nearest enclosing scaffold (the widget itself included), or nullptr.
CommonScaffoldState* commonScaffoldStateOf(Gtk::Widget& widget);

class Navigator;
class ModalOverlayLayers;

// Keeps the navigator's first page told about its route: it is not current while a pushed page
// or an open modal layer (dialog, sheet) lies over it, and still animating while a popped page
// zooms out above it. So its mesh stands still while covered. The page, the navigator and the
// layers must outlive the watch. Main thread only.
class FirstPageRouteWatch {
  public:
    FirstPageRouteWatch(CommonScaffold& page, Navigator& navigator, ModalOverlayLayers& layers);
    ~FirstPageRouteWatch();
    FirstPageRouteWatch(const FirstPageRouteWatch&) = delete;
    FirstPageRouteWatch& operator=(const FirstPageRouteWatch&) = delete;

  private:
    void update();

    CommonScaffold& page_;
    Navigator& navigator_;
    ModalOverlayLayers& layers_;
    sigc::connection routes_;
    sigc::connection open_;
};

// Wraps a page body that does not pad itself: pads it by the app bar's height while the
// enclosing scaffold draws its body behind a transparent bar (the dark look), else not at all.
Gtk::Widget* safeArea(Gtk::Widget* body);

// Pushes a page of the settings kind (CommonScaffold::open, with a back button closing it) onto
// the navigator of `opener`: titled by what `title` gives from the current texts (read again on
// each "texts changed"), named `name`, its body made by `body` only when there is a navigator to
// push onto.
void pushPage(Gtk::Widget& opener, const std::string& name, std::function<std::string()> title,
              const std::function<Gtk::Widget*()>& body);

}  // namespace vostrel::widgets
