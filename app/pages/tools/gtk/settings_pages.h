#pragma once
// The settings pages the hub opens: the basic configuration with its General, Network and DNS
// pages, the application settings, and the pieces of them that have more than a row: the port
// dialog, the resets, opening the logs folder and clearing all data. Each page is a list of rows
// that watch one field each and write through the slice's settings notifier; no page saves.
//
// Ownership: every widget returned is a Gtk::make_managed widget. Main thread only.

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include <array>
#include <memory>
#include <string>

#include "app/pages/screens.h"
#include "app/pages/tools/settings_model.h"
#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/common_dialog.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel::pages {

// The three rows General, Network and DNS.
Gtk::Widget* buildConfigView(const ScreenDeps& deps);
// The fifteen rows of the General page.
Gtk::Widget* buildGeneralView(const ScreenDeps& deps);
// The system proxy, bypass list, override, TUN and stack rows.
Gtk::Widget* buildNetworkView(const ScreenDeps& deps);
// buildNetworkRow and switchTun, which the dashboard shares, are in screens.h.
// The bypass list's editor page body.
Gtk::Widget* buildBypassDomainView(const ScreenDeps& deps);
// The DNS override row and the two DNS sections.
Gtk::Widget* buildDnsView(const ScreenDeps& deps);
// The twelve rows of the application settings.
Gtk::Widget* buildApplicationSettingView(const ScreenDeps& deps);

// Each asks first (title `reset`, message `resetTip`) and changes only on a confirmation.
void resetDns(const ScreenDeps& deps);
void resetNetwork(const ScreenDeps& deps);
void resetBypassDomain(const ScreenDeps& deps);

// Creates <home>/logs when missing, then runs `xdg-open <dir>` (an argument vector) and waits
// for it. Every failure is logged as "Failed to open logs folder: <error>"; never fails.
async::Future<void> openLogsFolder(ScreenDeps deps);
// Asks (clearData, clearDataTip); on a confirmation clears through the controller and ends the
// process. A failure of the clearing goes on to the caller, and the process keeps running.
async::Future<void> clearAllData(ScreenDeps deps);

// The port dialog: the mixed port and, while expanded, the plain, SOCKS, redirect and
// transparent-proxy ports. Submit validates all five (hidden ones too: a hidden field in error
// expands the dialog so its message shows), writes them and closes; Reset asks, then writes
// 7890 and four zeros and closes.
class PortDialog : public widgets::CommonDialog {
  public:
    explicit PortDialog(const ScreenDeps& deps);
    ~PortDialog() override;

    Gtk::Entry& field(std::size_t index) { return *parts_->fields[index]; }
    // The message under the field, empty when none.
    std::string shownError(std::size_t index) const;
    bool expanded() const { return parts_->expanded; }
    bool fieldShown(std::size_t index) const;
    // What the buttons do (tests call them as the buttons do).
    void toggleExpanded();
    bool submit();
    void reset();

  private:
    struct Parts {
        std::array<Gtk::Entry*, kPortFieldCount> fields{};
        std::array<Gtk::Label*, kPortFieldCount> errors{};
        std::array<Gtk::Widget*, kPortFieldCount> boxes{};
        // Holds the four fields after the mixed port; opens and closes over 200 ms.
        Gtk::Revealer* more = nullptr;
        widgets::CommonExpandIcon* chevron = nullptr;
        Gtk::Widget* content = nullptr;
        std::vector<Gtk::Widget*> actions;
        bool expanded = false;
    };
    static std::shared_ptr<Parts> build(const ScreenDeps& deps);
    PortDialog(const ScreenDeps& deps, std::shared_ptr<Parts> parts);
    PortTexts texts() const;
    // Shows each field's message; true when all five are valid.
    bool validate(bool all);
    void applyExpanded();

    ScreenDeps deps_;
    std::shared_ptr<Parts> parts_;
    // Revoked first in the destructor: a reset answered after the dialog went closes nothing.
    async::Lifeline lifeline_;
};

// Opens the port dialog over the window `anchor` lies in.
void showPortDialog(Gtk::Widget& anchor, const ScreenDeps& deps);

}  // namespace vostrel::pages
