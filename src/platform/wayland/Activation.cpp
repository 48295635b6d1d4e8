/*
 * Gets an activation token from the compositor and spends it at once on the window's surface. The
 * token arrives through a listener while RequestActivation dispatches events, so the call blocks
 * for up to three rounds.
 */
#include "Activation.h"

#include <wayland-client.h>

#include <QString>

#include "QtConnection.h"
#include "xdg-activation-v1-client-protocol.h"

namespace platform::wayland {

namespace {

void Done(void* data, xdg_activation_token_v1*, const char* token) {
    *static_cast<QString*>(data) = QString::fromUtf8(token);
}
const xdg_activation_token_v1_listener TokenListener = {Done};

}  // namespace

bool RequestActivation(QWindow* window) {
    QtConnection& c = QtConnection::Get();
    auto* activation = static_cast<xdg_activation_v1*>(c.Global(&xdg_activation_v1_interface, 1));
    wl_surface* surface = SurfaceOf(window);
    if (!activation || !surface) return false;
    QString token;
    xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(request, &TokenListener, &token);
    xdg_activation_token_v1_commit(request);
    // The compositor answers at once; a few round trips at most.
    for (int i = 0; i < 3 && token.isEmpty(); ++i)
        if (!c.Dispatch(true)) break;
    // The listener writes into the local token, so the request must go before this function
    // returns.
    xdg_activation_token_v1_destroy(request);
    if (token.isEmpty()) return false;
    xdg_activation_v1_activate(activation, token.toUtf8().constData(), surface);
    // Sends the activation now rather than at the next flush.
    wl_display_flush(c.Display());
    return true;
}

}  // namespace platform::wayland
