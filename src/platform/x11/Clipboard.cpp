#include "Clipboard.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <vector>

#include "Xcb.h"

namespace platform::x11 {

namespace {

// How long the program waits at exit for a clipboard manager to take the text.
constexpr int HandOverMs = 3000;

class XClipboard : public QAbstractNativeEventFilter {
public:
    explicit XClipboard(xcb_connection_t* c) : c_(c) {
        clipboard_ = Atom("CLIPBOARD");
        targets_ = Atom("TARGETS");
        multiple_ = Atom("MULTIPLE");
        atomPair_ = Atom("ATOM_PAIR");
        manager_ = Atom("CLIPBOARD_MANAGER");
        saveTargets_ = Atom("SAVE_TARGETS");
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
        return Owner(clipboard_) == window_;
    }

    // The clipboard manager convention: asked for SAVE_TARGETS, the manager fetches
    // what we offer, takes the selection over and then tells us it is done.
    void HandOver() {
        if (xcb_connection_has_error(c_)) return;
        if (Owner(clipboard_) != window_ || Owner(manager_) == XCB_NONE) return;
        const xcb_atom_t property = Atom("TARNPIXEL_SAVED");
        xcb_delete_property(c_, window_, property);  // no list: the manager saves every target offered
        xcb_convert_selection(c_, window_, manager_, saveTargets_, property, XCB_CURRENT_TIME);
        xcb_flush(c_);
        // The manager's requests come through this filter while the loop runs; its
        // answer, or the time running out, ends the loop.
        QEventLoop loop;
        handingOver_ = &loop;
        QTimer::singleShot(HandOverMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        handingOver_ = nullptr;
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
            case XCB_SELECTION_NOTIFY: {
                // The manager's answer to SAVE_TARGETS, whether it saved or refused.
                auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
                if (n->requestor != window_) return false;
                if (handingOver_ && n->selection == manager_) handingOver_->quit();
                return true;
            }
            default:
                return false;
        }
    }

private:
    xcb_atom_t Atom(const char* name) { return InternAtom(c_, name); }

    xcb_window_t Owner(xcb_atom_t selection) {
        const auto r =
            Own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection), nullptr));
        return r ? r->owner : xcb_window_t{XCB_NONE};
    }

    void Answer(const xcb_selection_request_event_t& r) {
        // Clients older than ICCCM 2 name no property: the target stands for it.
        const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
        bool done = false;
        if (r.target == multiple_)
            done = r.property != XCB_ATOM_NONE && ConvertEach(r.requestor, r.property);
        else
            done = Convert(r.requestor, r.target, property);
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

    bool Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
        if (target == targets_) {
            const std::vector<xcb_atom_t> offered{targets_,        multiple_, saveTargets_, utf8_,
                                                  XCB_ATOM_STRING, text_,     plain_,       plainUtf8_};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(offered.size()), offered.data());
            return true;
        }
        if (!IsText(target) || static_cast<std::size_t>(bytes_.size()) > maxBytes_) return false;
        // The bytes as they are: text in the locale's encoding, which is UTF-8 here.
        const xcb_atom_t kind = target == text_ ? utf8_ : target;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, kind, 8,
                            static_cast<uint32_t>(bytes_.size()), bytes_.constData());
        return true;
    }

    // MULTIPLE: the requestor's property lists (target, property) pairs; each is
    // converted as if asked alone, and a pair that fails gets None as its property.
    bool ConvertEach(xcb_window_t requestor, xcb_atom_t property) {
        const auto r = Own(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, requestor, property, atomPair_, 0, 0x1fffffff), nullptr));
        if (!r || r->type != atomPair_ || r->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        std::vector<xcb_atom_t> list(atoms, atoms + xcb_get_property_value_length(r.get()) / 4 / 2 * 2);
        bool refused = false;
        for (std::size_t i = 0; i < list.size(); i += 2)
            if (list[i + 1] == XCB_ATOM_NONE || !Convert(requestor, list[i], list[i + 1])) {
                list[i + 1] = XCB_ATOM_NONE;
                refused = true;
            }
        if (refused)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atomPair_, 32,
                                static_cast<uint32_t>(list.size()), list.data());
        return true;
    }

    bool IsText(xcb_atom_t a) const {
        return a == utf8_ || a == XCB_ATOM_STRING || a == text_ || a == plain_ || a == plainUtf8_;
    }

    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t clipboard_, targets_, multiple_, atomPair_, manager_, saveTargets_;
    xcb_atom_t utf8_, text_, plain_, plainUtf8_;
    std::size_t maxBytes_;
    QByteArray bytes_;
    QEventLoop* handingOver_ = nullptr;
};

// Made when the program first puts text on the clipboard; lives as long as the connection.
class Owner : public ClipboardOwner {
public:
    bool Take(const QByteArray& bytes) override {
        if (!owner_) owner_ = new XClipboard(QtConnection());
        return owner_->Take(bytes);
    }
    void HandOver() override {
        if (owner_) owner_->HandOver();
    }

private:
    XClipboard* owner_ = nullptr;
};

}  // namespace

std::unique_ptr<ClipboardOwner> NewClipboardOwner() { return std::make_unique<Owner>(); }

}  // namespace platform::x11
