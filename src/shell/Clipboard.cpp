#include "Clipboard.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/Exception.h"
#include "ui/X11.h"

namespace {

// On X the program owns the CLIPBOARD selection with a window of its own and answers
// every text target with the same bytes: Qt would re-encode STRING and TEXT.
class XClipboard : public QAbstractNativeEventFilter {
public:
    explicit XClipboard(xcb_connection_t* c) : c_(c) {
        clipboard_ = Atom("CLIPBOARD");
        targets_ = Atom("TARGETS");
        utf8_ = Atom("UTF8_STRING");
        text_ = Atom("TEXT");
        plain_ = Atom("text/plain");
        plainUtf8_ = Atom("text/plain;charset=utf-8");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Whole replies only; the largest one the server takes, less room for the request.
        maxBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c_)) * 4 - 64;
        qApp->installNativeEventFilter(this);
    }

    bool Take(const QByteArray& text) {
        bytes_ = text;
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* r =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
        const bool owned = r && r->owner == window_;
        free(r);
        return owned;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        switch (e->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST: {
                auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                if (r->owner != window_) return false;
                Answer(*r);
                return true;
            }
            case XCB_SELECTION_CLEAR: {
                auto* r = reinterpret_cast<xcb_selection_clear_event_t*>(e);
                if (r->owner != window_) return false;
                bytes_.clear();  // another program has it now
                return true;
            }
            default:
                return false;
        }
    }

private:
    xcb_atom_t Atom(const char* name) { return ui::InternAtom(c_, name); }

    void Answer(const xcb_selection_request_event_t& r) {
        // Clients older than ICCCM 2 name no property: the target stands for it.
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        bool done = false;
        if (r.target == targets_) {
            const std::vector<xcb_atom_t> offered{targets_, utf8_,  XCB_ATOM_STRING,
                                                  text_,    plain_, plainUtf8_};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(offered.size()), offered.data());
            done = true;
        } else if (IsText(r.target) && static_cast<std::size_t>(bytes_.size()) <= maxBytes_) {
            // The bytes as they are: text in the locale's encoding, which is UTF-8 here.
            xcb_atom_t kind = r.target;
            if (r.target == utf8_ || r.target == text_) kind = utf8_;
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, property, kind, 8,
                                static_cast<uint32_t>(bytes_.size()), bytes_.constData());
            done = true;
        }
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = done ? property : xcb_atom_t{XCB_ATOM_NONE};
        xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }

    bool IsText(xcb_atom_t a) const {
        return a == utf8_ || a == XCB_ATOM_STRING || a == text_ || a == plain_ || a == plainUtf8_;
    }

    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t clipboard_, targets_, utf8_, text_, plain_, plainUtf8_;
    std::size_t maxBytes_;
    QByteArray bytes_;
};

}  // namespace

void SetClipboardText(const std::string& text) {
    // The text ends at its first zero byte, as a C string on the clipboard does.
    const QByteArray bytes(text.c_str());
    if (xcb_connection_t* c = ui::QtConnection()) {
        static XClipboard* owner = new XClipboard(c);  // lives as long as the connection
        if (!owner->Take(bytes)) throw ui::Exception("EClipboardException", "Cannot open clipboard");
        return;
    }
    // Elsewhere Qt's clipboard; raw data goes out as it is.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), bytes);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    if (clipboard->mimeData(QClipboard::Clipboard) != data)
        throw ui::Exception("EClipboardException", "Cannot open clipboard");
}
