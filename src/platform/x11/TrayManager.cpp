/*
 * Turns changes in who owns the XEmbed tray selection into calls of a callback. The watcher asks
 * XFixes for owner notices on Qt's connection and joins Qt's native event filters, so they arrive
 * through the application's event loop. The callback is not told the owner; Owner() asks the
 * server for it afresh.
 */
#include "TrayManager.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <string>

#include "Xcb.h"

namespace platform::x11 {

namespace {

// An XEmbed tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>; XFixes
// reports each new owner.
class XEmbedManager : public TrayManagerWatch, public QAbstractNativeEventFilter {
public:
    explicit XEmbedManager(std::function<void()> news) : news_(std::move(news)), c_(QtConnection()) {
        if (!c_) return;
        root_ = RootScreen(c_)->root;
        selection_ = InternAtom(c_, "_NET_SYSTEM_TRAY_S" + std::to_string(ScreenNumber()));
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!selection_ || !xfixes || !xfixes->present) return;
        // The XFixes version has to be negotiated before its other requests are used; the reply is
        // freed unread.
        Own(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        // The server assigns extension event codes at run time, so the code is the extension's
        // base plus an offset.
        notify_ = static_cast<uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        // Its going too: a host of the other kind may be left.
        xcb_xfixes_select_selection_input(c_, root_, selection_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c_);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XEmbedManager() override {
        // notify_ stays 0 unless the constructor got as far as installing the filter; at 0 there
        // is nothing to undo.
        if (!notify_) return;
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_xfixes_select_selection_input(c_, root_, selection_, 0);
        xcb_flush(c_);
    }
    XEmbedManager(const XEmbedManager&) = delete;
    XEmbedManager& operator=(const XEmbedManager&) = delete;

    unsigned Owner() const override {
        if (!c_ || !selection_) return XCB_NONE;
        const auto r =
            Own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
        return r ? r->owner : xcb_window_t{XCB_NONE};
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent with SendEvent: 0xD7 & 0x7f is 0x57. Notices for other
        // selections carry the same code, hence the second test.
        if ((e->response_type & 0x7f) == notify_ &&
            reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e)->selection == selection_)
            news_();
        // False lets the event go on to Qt.
        return false;
    }

private:
    std::function<void()> news_;
    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    uint8_t notify_ = 0;
};

}  // namespace

std::unique_ptr<TrayManagerWatch> WatchTrayManager(std::function<void()> news) {
    return std::make_unique<XEmbedManager>(std::move(news));
}

}  // namespace platform::x11
