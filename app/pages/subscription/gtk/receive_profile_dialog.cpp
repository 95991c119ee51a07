/*
 * Shows a QR code through which a phone posts back a link, and resolves a future with that link.
 * The first mapping of the dialog runs start(), which picks an address, starts the server and
 * encodes its address, port and nonce. loading_, payload_ and error_ hold the outcome, and
 * showState() turns them into one page of the stack. A posted link goes through onLink(), which
 * closes the route with it; receiveAndStop() then stops the server if the dialog still lives and
 * passes the link on.
 */
#include "app/pages/subscription/gtk/receive_profile_dialog.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <any>
#include <exception>
#include <utility>

#include "app/l10n/l10n.h"
#include "app/pages/screens.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel::pages {

namespace {

// The box the code, the progress indicator or the error stands in.
constexpr int kHandoffBox = 300;

// The fallback text of showState(): start() leaves error_ empty when no address is found.
const char* const kNoAddress = "Could not get IP address";
const char* const kNoServer = "Could not start handoff server";

}  // namespace

// ---- HandoffQrView ----

HandoffQrView::HandoffQrView() {
    set_name("handoff_qr");
    set_size_request(kHandoffBox, kHandoffBox);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
}

// The runs are worked out once here, so a redraw only paints them. They are read from matrix_,
// since the parameter has been moved from by then. No matrix empties both, and on_draw() then
// paints nothing.
void HandoffQrView::setMatrix(std::optional<QrMatrix> matrix) {
    matrix_ = std::move(matrix);
    runs_ = matrix_ ? qrDarkRuns(*matrix_) : std::vector<QrRun>{};
    queue_draw();
}

bool HandoffQrView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (!matrix_) {
        return true;
    }
    const QrLayout layout =
        layoutQr(matrix_->side(), get_allocated_width(), get_allocated_height());
    if (layout.module <= 0) {
        return true;
    }
    cairo_t* c = cr->cobj();
    // Square modules on whole pixels: no smoothing at their edges.
    cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE);
    drawing::setSource(c, widgets::ambientTheme(*this).colorScheme.onSurface);
    // With modules of 6 pixels, a run at x 2, y 1 of length 3 becomes a rectangle 12 right of and
    // 6 below the layout's origin, 18 wide and 6 high. The rectangles gather in one path, filled
    // by a single call below.
    for (const QrRun& run : runs_) {
        cairo_rectangle(c, layout.x + run.x * layout.module, layout.y + run.y * layout.module,
                        run.length * layout.module, layout.module);
    }
    cairo_fill(c);
    return true;
}

// ---- ReceiveProfileDialog ----

struct ReceiveProfileDialog::Parts {
    // The widgets are made before the dialog's base class, which needs them in its options; these
    // pointers carry them on to the members.
    Gtk::Stack* body;
    HandoffQrView* qr;
    Gtk::Label* message;
    Gtk::Button* cancel;
    widgets::CommonDialogOptions options;
};

ReceiveProfileDialog::ReceiveProfileDialog(ReceiveProfileOptions options)
    : ReceiveProfileDialog(
          [] {
              const AppLocalizations& texts = AppLocalizations::current();
              Parts parts;
              parts.body = Gtk::make_managed<Gtk::Stack>();
              parts.body->set_name("handoff_body");
              parts.body->set_size_request(kHandoffBox, kHandoffBox);
              parts.body->set_halign(Gtk::ALIGN_CENTER);
              auto* spinner = Gtk::make_managed<widgets::Spinner>();
              spinner->set_name("handoff_loading");
              spinner->set_halign(Gtk::ALIGN_CENTER);
              spinner->set_valign(Gtk::ALIGN_CENTER);
              // The page names given to add() here and below must match those showState() selects.
              parts.body->add(*spinner, "loading");
              parts.qr = Gtk::make_managed<HandoffQrView>();
              parts.body->add(*parts.qr, "code");
              auto* message = Gtk::make_managed<widgets::ThemedLabel>(
                  "", "body-medium", &widgets::ColorScheme::onSurface);
              message->set_name("handoff_error");
              message->set_line_wrap(true);
              message->set_justify(Gtk::JUSTIFY_CENTER);
              message->set_max_width_chars(30);
              parts.message = message;
              parts.body->add(*message, "error");
              parts.cancel = Gtk::make_managed<Gtk::Button>();
              parts.cancel->set_name("handoff_cancel");
              parts.cancel->set_relief(Gtk::RELIEF_NONE);
              parts.cancel->add(*Gtk::make_managed<widgets::ThemedLabel>(
                  texts.cancel(), "label-large", &widgets::ColorScheme::primary));
              parts.options.title = texts.receiveSubscriptionTitle();
              parts.options.child = parts.body;
              parts.options.actions = {parts.cancel};
              return parts;
          }(),
          std::move(options)) {}

// Only parts.options is moved from, so the widget pointers stay usable in the initializers and the
// body. nonce_ reads options_, not the moved-from parameter, and so relies on options_ being
// declared before it.
ReceiveProfileDialog::ReceiveProfileDialog(Parts parts, ReceiveProfileOptions options)
    : widgets::CommonDialog(std::move(parts.options)),
      options_(std::move(options)),
      nonce_(options_.nonce.value_or(generateHandoffNonce())),
      body_(parts.body),
      qr_(parts.qr),
      message_(parts.message) {
    set_name("receive_profile_dialog");
    showState();
    parts.cancel->signal_clicked().connect([this] {
        stopServer();
        widgets::closeRouteOf(*this);
    });
    // Started when the dialog opens, once.
    signal_map().connect([this] {
        // A widget can be mapped more than once; without the flag each mapping would start another
        // server.
        if (!started_) {
            started_ = true;
            start();
        }
    });
}

ReceiveProfileDialog::~ReceiveProfileDialog() {
    // Revoked before the server stops, so a link reported during the stop no longer reaches
    // onLink().
    lifeline_.revoke();
    closed_ = true;
    stopServer();
}

bool ReceiveProfileDialog::serving() const {
    return server_ != nullptr && server_->listening();
}

std::uint16_t ReceiveProfileDialog::servedPort() const {
    return serving() ? server_->port() : 0;
}

void ReceiveProfileDialog::stopServer() {
    // The server is stopped but not destroyed, so a call from within its own link callback leaves
    // the object in place. It is empty until start() has succeeded.
    if (server_) {
        server_->stop();
    }
}

void ReceiveProfileDialog::start() {
    const std::optional<std::string> wifi =
        options_.wifiAddress ? options_.wifiAddress() : std::nullopt;
    const std::vector<std::string> interfaces =
        options_.interfaceAddresses ? options_.interfaceAddresses() : localIpv4Addresses();
    const std::optional<std::string> address = resolveHandoffAddress(wifi, interfaces);
    if (!address) {
        loading_ = false;
        showState();
        return;
    }
    if (!options_.makeServer) {
        // This platform offers no server.
        error_ = kNoServer;
        loading_ = false;
        showState();
        return;
    }
    try {
        // The callback checks the watch before it touches the dialog, as the server may call it
        // late.
        std::unique_ptr<HandoffServerPort> server =
            options_.makeServer(nonce_, [life = lifeline_.watch(), this](const std::string& url) {
                if (life.alive()) {
                    onLink(url);
                }
            });
        server->listen(*address, options_.port);
        // If a link arrives during listen(), onLink() finds server_ still empty and stops nothing,
        // so the local server is stopped here.
        if (closed_) {
            server->stop();
            return;
        }
        // The port is asked of the server after listen(), so the code names the one it reports
        // rather than the one requested.
        const std::string payload = handoffQrPayload(*address, server->port(), nonce_);
        qr_->setMatrix(encodeQr(payload));
        // Set only after encoding: an exception before this leaves server_ empty, the local server
        // is destroyed, and the error page shows.
        payload_ = payload;
        server_ = std::move(server);
    } catch (const std::exception&) {
        payload_.reset();
        error_ = kNoServer;
    }
    loading_ = false;
    showState();
}

void ReceiveProfileDialog::showState() {
    // Loading outranks the rest. After a failed listen(), loading_ is false and payload_ empty, so
    // the error page shows kNoServer.
    if (loading_) {
        body_->set_visible_child("loading");
    } else if (payload_) {
        body_->set_visible_child("code");
    } else {
        message_->set_text(error_.value_or(kNoAddress));
        body_->set_visible_child("error");
    }
}

void ReceiveProfileDialog::onLink(const std::string& url) {
    if (closed_) {
        return;
    }
    // Set before the server stops, so a second link, even one reported during the stop, is
    // ignored.
    closed_ = true;
    // The phone has had its answer by now.
    stopServer();
    // The std::any holds a std::string, the type showDialog is asked for below.
    widgets::closeRouteOf(*this, std::any(url));
}

namespace {

async::Future<std::optional<std::string>> receiveAndStop(
    async::Future<std::optional<std::string>> answering, ReceiveProfileDialog* dialog,
    async::LifeWatch life) {
    std::optional<std::string> url = co_await answering;
    // Closed by a tap outside or Escape: the dialog may still be on its way out.
    if (life.alive()) {
        // The pointer is used only after the watch confirms the dialog lives. After a link or
        // Cancel this is a repeated stop.
        dialog->stopServer();
    }
    co_return url;
}

}  // namespace

async::Future<std::optional<std::string>> showReceiveProfileDialog(Gtk::Widget& context,
                                                                   ReceiveProfileOptions options) {
    widgets::ModalLayers* layers = widgets::modalLayersOf(context);
    // Without modal layers no dialog is made, and the caller gets an empty result at once.
    if (layers == nullptr) {
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    auto* dialog = Gtk::make_managed<ReceiveProfileDialog>(std::move(options));
    async::LifeWatch life = dialog->lifeline().watch();
    return receiveAndStop(layers->showDialog<std::string>(dialog, true), dialog, std::move(life));
}

async::Future<std::optional<std::string>> receiveProfileFromPhone(Gtk::Widget& context,
                                                                  HandoffServerFactory makeServer) {
    // The address sources stay empty, so start() falls back to localIpv4Addresses(); the nonce is
    // freshly generated.
    ReceiveProfileOptions options;
    options.makeServer = std::move(makeServer);
    return showReceiveProfileDialog(context, std::move(options));
}

}  // namespace vostrel::pages
