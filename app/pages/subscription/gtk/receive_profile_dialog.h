#pragma once
// ReceiveProfileDialog: a phone on the same network hands a subscription link to a television.
// While it is open the dialog serves the hand-off (a HandoffServerPort) on the local address, port
// 8899, and shows a QR code that tells the phone where to post the link with the one-time
// nonce; it closes with the received link (a std::string), or with nothing when cancelled.
// Only a television build opens it (the add-profile list's phone row); the desktop never does.
//
// The server starts when the dialog is first mapped and stops on every close (a link, Cancel,
// a tap outside, Escape) and when the dialog goes; open requests are cut then. An accepted link
// closes the dialog once its answer has been sent.
//
// Lifetime: taken as a Gtk::make_managed widget by ModalLayers::showDialog. Main thread only.

#include <gtkmm/drawingarea.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/handoff.h"
#include "app/pages/subscription/handoff_qr.h"
#include "app/ports/handoff_server_port.h"
#include "app/widgets/gtk/common_dialog.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace Gtk {
class Stack;
class Label;
}  // namespace Gtk

namespace vostrel::pages {

struct ReceiveProfileOptions {
    // The platform's Wi-Fi IPv4 address; empty or none: not known (always so on this platform).
    std::function<std::optional<std::string>()> wifiAddress{};
    // The IPv4 addresses of the network interfaces in the platform's order; empty function: the
    // machine's own (localIpv4Addresses).
    std::function<std::vector<std::string>()> interfaceAddresses{};
    std::uint16_t port = kHandoffPort;
    // The nonce of this opening; none: a fresh one from the secure random source.
    std::optional<std::string> nonce{};
    // Makes the server of this opening; empty: none can be started (the dialog says so).
    HandoffServerFactory makeServer{};
};

// The QR code of a payload, in whole-pixel modules centred in its 300 x 300 box, in the ambient
// scheme's foreground colour, without smoothing.
class HandoffQrView : public Gtk::DrawingArea {
  public:
    HandoffQrView();
    void setMatrix(std::optional<QrMatrix> matrix);
    const std::optional<QrMatrix>& matrix() const { return matrix_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::optional<QrMatrix> matrix_;
    std::vector<QrRun> runs_;
};

class ReceiveProfileDialog : public widgets::CommonDialog {
  public:
    explicit ReceiveProfileDialog(ReceiveProfileOptions options = {});
    ~ReceiveProfileDialog() override;

    bool loading() const { return loading_; }
    const std::optional<std::string>& payload() const { return payload_; }
    // The text shown in place of the code, or none.
    const std::optional<std::string>& error() const { return error_; }
    const std::string& nonce() const { return nonce_; }
    // Whether the server listens now, and on which port.
    bool serving() const;
    std::uint16_t servedPort() const;
    HandoffQrView& qrView() { return *qr_; }

    // Stops the server (cutting open requests); safe to call more than once.
    void stopServer();
    // Revoked first thing in the destructor: its watches tell whether the dialog still lives.
    const async::Lifeline& lifeline() const noexcept { return lifeline_; }

  private:
    struct Parts;
    ReceiveProfileDialog(Parts parts, ReceiveProfileOptions options);
    void start();
    void showState();
    void onLink(const std::string& url);

    ReceiveProfileOptions options_;
    std::string nonce_;
    bool loading_ = true;
    bool started_ = false;
    bool closed_ = false;
    std::optional<std::string> payload_;
    std::optional<std::string> error_;
    std::unique_ptr<HandoffServerPort> server_;
    Gtk::Stack* body_;
    HandoffQrView* qr_;
    Gtk::Label* message_;
    async::Lifeline lifeline_;
};

// Shows the dialog over the modal layers of `context`'s window (a tap outside closes it) and
// answers with the received link, or nothing; the server is stopped by then.
async::Future<std::optional<std::string>> showReceiveProfileDialog(
    Gtk::Widget& context, ReceiveProfileOptions options = {});

}  // namespace vostrel::pages
