// The window layer against a real X server and window manager; run inside a
// test desktop by test_window_x11.py.
#include <gtest/gtest.h>

#include <poll.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "StartupWindows.h"
#include "about/About.h"
#include "capture/CaptureArea.h"
#include "editor/edit.h"
#include "platform/Session.h"
#include "platform/x11/Xcb.h"
#include "shell/Main.h"
#include "ui/Application.h"
#include "ui/Screen.h"

namespace {

// Handles events until `done` holds; the bound only ends a wait that failed.
bool Until(const std::function<bool()>& done) {
    QDeadlineTimer bound(20000);
    while (!done()) {
        if (bound.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Returns once the window manager has handled all we sent it so far: it answers a
// frame-extents request in turn. A window hidden before the window manager got to
// its show is withdrawn only then; shown again sooner, the late withdrawal takes
// it off the screen for good.
bool WindowManagerCaughtUp() {
    QWindow probe;
    probe.create();
    return Until(
        [&] { return platform::CurrentSession().windows->AskFrameExtents(probe.winId()).has_value(); });
}

struct Bounds {
    int left, top, width, height, clientWidth, clientHeight;
    bool operator==(const Bounds&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Bounds& b) {
    return o << b.left << "," << b.top << " " << b.width << "x" << b.height << " client " << b.clientWidth
             << "x" << b.clientHeight;
}

Bounds BoundsOf(const ui::Window& w) {
    return {w.Left(), w.Top(), w.Width(), w.Height(), w.ClientWidth(), w.ClientHeight()};
}

struct Started : ::testing::Test {
    StartupWindows windows;

    void SetUp() override {
        // The loop's first step: the main window is made visible, then hides itself.
        ui::Application::Instance().Call([] { Form1->SetVisible(true); });
        ASSERT_TRUE(Until([] { return !Form1->Visible(); }));
        ASSERT_TRUE(WindowManagerCaughtUp());
    }
};

}  // namespace

TEST_F(Started, TheFirstSelectionGivesBackTheOuterAndClientBoundsOfBefore) {
    const Bounds before = BoundsOf(*Form1);
    EXPECT_EQ(before.clientWidth, 246);
    EXPECT_EQ(before.clientHeight, 122);
    EXPECT_GT(before.width, 246) << "the frame is known before the window was ever framed: " << before;
    EXPECT_GT(before.height, 122) << before;

    Form1->start1Click();
    ASSERT_TRUE(Until([] { return Form1->windowHandle() && Form1->windowHandle()->isExposed(); }));
    Form1->startClip(ui::MouseButton::mbLeft, 10, 10);
    Form1->endClip(ui::MouseButton::mbLeft, 20, 20);
    EXPECT_EQ(BoundsOf(*Form1), before);
    // Closing the editor the grab opened shows the main window, which hides again.
    Form2->Close();
    ASSERT_TRUE(Until([] { return !Form2->Visible() && !Form1->Visible(); }));
    ASSERT_TRUE(WindowManagerCaughtUp());

    // And the window manager frames it so when it is shown.
    Form1->Show();
    QWindow* w = Form1->windowHandle();
    ASSERT_TRUE(Until([&] { return w->isExposed() && !w->frameMargins().isNull(); }));
    EXPECT_EQ(w->frameGeometry(), QRect(before.left, before.top, before.width, before.height));
    EXPECT_EQ(w->geometry().size(), QSize(before.clientWidth, before.clientHeight));
    Form1->Hide();
}

TEST_F(Started, WindowsThatGaveBackTheirPlatformWindowsWhileIdleComeBackWithTheirFramesWhereTheyWere) {
    const Bounds main = BoundsOf(*Form1);
    Form1->start1Click();
    ASSERT_TRUE(Until([] { return Form1->windowHandle() && Form1->windowHandle()->isExposed(); }));
    Form1->startClip(ui::MouseButton::mbLeft, 10, 10);
    Form1->endClip(ui::MouseButton::mbLeft, 110, 60);
    ASSERT_TRUE(Until([] {
        return Form2->windowHandle()->isExposed() && !Form2->windowHandle()->frameMargins().isNull();
    }));
    Form2->SetLeft(300);  // where the user left it
    Form2->SetTop(200);
    ASSERT_TRUE(Until([] { return Form2->windowHandle()->framePosition() == QPoint(300, 200); }));
    const Bounds editor = BoundsOf(*Form2);
    Form2->Close();
    ASSERT_TRUE(Until([] { return !Form2->Visible() && !Form1->Visible(); }));
    ASSERT_TRUE(WindowManagerCaughtUp());

    const QImage beneath = ui::GrabScreen(QRect(10, 10, 100, 50));
    ui::Application::Instance().GiveBackIdleMemory();
    EXPECT_EQ(Form1->windowHandle(), nullptr);
    EXPECT_EQ(Form2->windowHandle(), nullptr);
    EXPECT_EQ(BoundsOf(*Form1), main);
    EXPECT_EQ(BoundsOf(*Form2), editor);

    // The next selection covers the desktop and gives the main window its bounds
    // back; its editor opens where it was left, framed as before.
    Form1->start1Click();
    ASSERT_TRUE(Until([] { return Form1->windowHandle() && Form1->windowHandle()->isExposed(); }));
    EXPECT_EQ(Form1->windowHandle()->geometry(), ui::VirtualDesktop());
    Form1->startClip(ui::MouseButton::mbLeft, 10, 10);
    Form1->endClip(ui::MouseButton::mbLeft, 110, 60);
    EXPECT_EQ(BoundsOf(*Form1), main);
    EXPECT_EQ(Form2->GetPicture().pixels, beneath) << "read again once the memory went";
    QWindow* w = Form2->windowHandle();
    ASSERT_TRUE(Until([&] { return w->isExposed() && !w->frameMargins().isNull(); }));
    EXPECT_EQ(w->frameGeometry(), QRect(editor.left, editor.top, editor.width, editor.height));
    EXPECT_EQ(BoundsOf(*Form2), editor);
    Form2->Close();
    ASSERT_TRUE(Until([] { return !Form2->Visible() && !Form1->Visible(); }));
}

namespace {

// What a window manager's minimise does, asked for as XIconifyWindow asks.
void Iconify(QWidget& w) {
    xcb_connection_t* c = platform::x11::QtConnection();
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(w.winId());
    e.type = platform::x11::InternAtom(c, "WM_CHANGE_STATE");
    e.data.data32[0] = 3;  // IconicState
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

}  // namespace

// The editor shown and active, then iconified as the user does it.
struct Iconified : Started {
    QWindow* w = nullptr;

    void SetUp() override {
        Started::SetUp();
        Form2->Show();
        w = Form2->windowHandle();
        // Iconified before its activation reached the window manager, it would come back with it.
        ASSERT_TRUE(Until([&] { return w->isExposed() && Form2->isActiveWindow(); }));
        Iconify(*Form2);
        ASSERT_TRUE(Until([&] { return Form2->isMinimized() && !w->isExposed(); }));
    }
};

TEST_F(Iconified, ShowBringsItBackWithTheFocus) {
    Form2->Show();
    EXPECT_TRUE(Until([&] { return w->isExposed() && Form2->isActiveWindow(); }))
        << "exposed " << w->isExposed() << ", active " << Form2->isActiveWindow();
    EXPECT_FALSE(Form2->isMinimized());
}

TEST_F(Iconified, HiddenSinceItIsMadeVisibleNormally) {
    Form2->Hide();
    ASSERT_TRUE(WindowManagerCaughtUp());
    Form2->SetVisible(true);
    EXPECT_TRUE(Until([&] { return w->isExposed(); }));
    EXPECT_FALSE(Form2->isMinimized());
}

namespace {

struct SeenBox {
    QWidget* owner = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString caption, text;
    bool shown = false;
};

// Fails inside a handler and reads the error box the application shows, then
// answers it with its OK button.
SeenBox FailInAHandler(const std::string& message) {
    SeenBox seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
        seen = {box->parentWidget(), box->windowModality(), box->windowTitle(), box->text(), true};
        look.stop();
        box->button(QMessageBox::Ok)->click();
    });
    look.start(10);
    ui::Application::Instance().Call([&] { throw std::runtime_error(message); });
    return seen;
}

}  // namespace

TEST_F(Started, AFailureInAHandlerIsShownInAModalBoxOwnedByTheActiveWindow) {
    Form2->Show();
    ASSERT_TRUE(Until([] { return Form2->windowHandle()->isExposed() && Form2->isActiveWindow(); }));
    SeenBox seen = FailInAHandler("Socket Error # 10061\r\nConnection refused");
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.owner, Form2);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_EQ(seen.caption, "window_x11_test");
    EXPECT_EQ(seen.text, "Socket Error # 10061\nConnection refused.");

    // With none of the program's windows up, the box has no owner.
    Form2->Hide();
    seen = FailInAHandler("Read timed out.");
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.owner, nullptr);
    EXPECT_EQ(seen.text, "Read timed out.");
}

namespace {

// Resumes a stopped window manager once a window has asked it for its frame:
// the request goes to the root, where this connection listens for it too.
class ResumeOnRequest {
public:
    explicit ResumeOnRequest(pid_t wm) : wm_(wm), c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        std::free(
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // selected before the stop
        const xcb_atom_t request = platform::x11::InternAtom(c_, "_NET_REQUEST_FRAME_EXTENTS");
        kill(wm_, SIGSTOP);
        thread_ = std::thread([this, request] {
            QDeadlineTimer bound(20000);
            while (!bound.hasExpired() && !seen_) {
                while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                        reinterpret_cast<xcb_client_message_event_t*>(e)->type == request)
                        seen_ = true;
                    std::free(e);
                }
                pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
                if (!seen_) poll(&fd, 1, 50);
            }
            kill(wm_, SIGCONT);
        });
    }
    ~ResumeOnRequest() {
        thread_.join();
        kill(wm_, SIGCONT);
        xcb_disconnect(c_);
    }

private:
    pid_t wm_;
    xcb_connection_t* c_;
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

}  // namespace

TEST(SlowWindowManager, AWindowKnowsItsFrameAsSoonAsItIsMade) {
    const char* wm = std::getenv("TARNPIXEL_WM_PID");
    ASSERT_NE(wm, nullptr);
    // The window manager is busy when the window is made, and only answers
    // after the window has asked.
    std::unique_ptr<TAboutBox> about;
    {
        ResumeOnRequest resume(std::atoi(wm));
        about = std::make_unique<TAboutBox>();
        EXPECT_GT(about->Width(), about->ClientWidth());
        EXPECT_GT(about->Height(), about->ClientHeight());
    }
}

namespace {

// The requests to activate `window` that reach the root, where the window manager
// takes them: a connection of its own listens there too.
class ActivationRequests {
public:
    explicit ActivationRequests(xcb_window_t window) : window_(window), c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        active_ =
            platform::x11::InternAtom(c_, "_NET_ACTIVE_WINDOW");  // a round trip: selected from here on
    }
    ~ActivationRequests() { xcb_disconnect(c_); }

    // How many the server has had so far.
    int Count() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->type == active_ &&
                m->window == window_)
                ++count_;
            std::free(e);
        }
        return count_;
    }

private:
    xcb_window_t window_;
    xcb_connection_t* c_;
    xcb_atom_t active_ = XCB_ATOM_NONE;
    int count_ = 0;
};

bool Mapped(xcb_window_t window) {
    xcb_connection_t* c = platform::x11::QtConnection();
    const auto a = platform::x11::Own(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return a && a->map_state != XCB_MAP_STATE_UNMAPPED;
}

}  // namespace

// Window managers that carry out a showing they got to late even when the window
// has been withdrawn since (fluxbox and xfwm4; openbox drops it): run on those.
TEST(LateMapping, AWindowHiddenBeforeItWasMappedAsksForNoFocusAndIsWithdrawnOnceItIs) {
    const char* wm = std::getenv("TARNPIXEL_WM_PID");
    ASSERT_NE(wm, nullptr);
    StartupWindows windows;
    const auto main = static_cast<xcb_window_t>(Form1->winId());
    ActivationRequests requests(main);
    // The loop's first step, with the window manager too busy to map the window
    // before it hides itself again; it maps it after that.
    kill(std::atoi(wm), SIGSTOP);
    ui::Application::Instance().Call([] { Form1->SetVisible(true); });
    const bool hidden = Until([] { return !Form1->Visible(); });
    kill(std::atoi(wm), SIGCONT);
    ASSERT_TRUE(hidden);
    // A window shown after it: once the program has heard of its mapping, it has
    // heard of the main window's.
    QWindow later;
    later.resize(20, 20);
    later.show();
    ASSERT_TRUE(Until([&] { return later.isExposed(); }));
    EXPECT_EQ(requests.Count(), 0);
    EXPECT_NE(QGuiApplication::focusWindow(), Form1->windowHandle());
    EXPECT_TRUE(Until([&] { return !Mapped(main); })) << "the hidden main window left on the screen";
    EXPECT_FALSE(Form1->Visible());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ui::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
