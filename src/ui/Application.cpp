#include "Application.h"

#include <malloc.h>
#include <unistd.h>
#include <QFileInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "ErrorBox.h"
#include "StaleInput.h"
#include "TrayHost.h"
#include "Window.h"
#include "base/Failure.h"
#include "base/PictureMemory.h"
#include "platform/Session.h"

namespace ui {

namespace {

Application* theApp = nullptr;
int signalPipe[2] = {-1, -1};
// Past the file-size limit a write then fails with EFBIG and is reported like any
// other failed write, where the signal would end the program and lose the picture.
// Caught rather than ignored: programs we start get the default action back.
void OnFileTooBig(int) {}

// A write to an output whose reader has gone (the pipe of a terminal closed or of a
// program that ended) fails with EPIPE instead of ending the program; caught for
// the same reason.
void OnBrokenPipe(int) {}

void OnEndSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    theApp = this;
    ErrorBox = ShowErrorBox;
    TrayHostAvailable = [] { return WaitForTrayHost(TrayHostWait); };
    title_ = TitleFromPath(applicationFilePath().toStdString());
    setApplicationName(QString::fromStdString(title_));
    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::focusWindowChanged, this, &Application::FocusWindowChanged);
    // Agree to every log-off or shut-down query; nothing is asked or saved.
    connect(this, &QGuiApplication::commitDataRequest, this, [](QSessionManager&) {});
    idle_.setSingleShot(true);
    idle_.setInterval(IdleBeforeGivingBack);
    connect(&idle_, &QTimer::timeout, this, [this] {
        if (std::none_of(zorder_.begin(), zorder_.end(), [](Window* w) { return w->Visible(); }))
            GiveBackIdleMemory();
    });

    if (::pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { Terminate(); });
        struct sigaction sa {};
        sa.sa_handler = OnEndSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    struct sigaction tooBig {};
    tooBig.sa_handler = OnFileTooBig;
    sigemptyset(&tooBig.sa_mask);
    sigaction(SIGXFSZ, &tooBig, nullptr);
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = OnBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    sigaction(SIGPIPE, &brokenPipe, nullptr);
}

Application::~Application() {
    platform::CurrentSession().windows->EndWithZeroOnLostDisplay(false);
    theApp = nullptr;
}

Application& Application::Instance() { return *theApp; }

std::string Application::TitleFromPath(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    return name;
}

void Application::Call(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error(""));
    }
}

void Application::ShowException(const std::exception& e) {
    Window* owner = active_ && active_->Visible() ? active_ : nullptr;
    ErrorBox(owner, title_, ErrorBoxText(base::MessageOf(e)));
}

int Application::Run(Window* main) {
    main_ = main;
    if (ending_) return 0;  // asked to end while the windows were made
    Call([main] { main->SetVisible(true); });
    // From the start of the loop until the application object goes: the shutdown
    // after the loop (the clipboard's hand-over) still talks to the display.
    platform::CurrentSession().windows->EndWithZeroOnLostDisplay(true);
    return exec();
}

void Application::Terminate() {
    ending_ = true;
    exit(0);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    if (DropStaleInput(receiver, event)) return true;
    // Never let a failure unwind through Qt's event loop.
    bool handled = false;
    Call([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

bool Application::event(QEvent* e) {
    // A quit request from the session: end at once, without close handlers.
    if (e->type() == QEvent::Quit) {
        Terminate();
        return true;
    }
    return QApplication::event(e);
}

void Application::GiveBackIdleMemory() {
    for (Window* w : zorder_)
        if (!w->Visible()) w->GiveBackWhileHidden();
    base::GiveBackSparePictures();
    const platform::Session& session = platform::CurrentSession();
    session.screen->GiveBackMemory();
    session.seen->Keep(nullptr);
    // The heap keeps what was freed at its top for the next allocation.
    malloc_trim(0);
    givenBack_ = true;
}

void Application::Register(Window* w) {
    zorder_.push_back(w);
    if (!main_) main_ = w;  // the first window created is the main window
}

void Application::Unregister(Window* w) {
    std::erase(zorder_, w);
    if (record_ == w) record_ = nullptr;
    if (active_ == w) active_ = nullptr;
    if (requested_ == w) requested_ = nullptr;
    if (returning_ == w) returning_ = nullptr;
    if (main_ == w) main_ = nullptr;
}

void Application::BringToFront(Window* w) {
    std::erase(zorder_, w);
    zorder_.insert(zorder_.begin(), w);
}

void Application::Activate(Window* w, bool askFocus) {
    idle_.stop();
    BringToFront(w);
    active_ = w;
    requested_ = w;
    if (askFocus) w->RequestFocus();
    if (record_ == w) return;
    record_ = w;
    w->Activated();
}

void Application::RecordFocus(Window* w) {
    if (record_ == w) return;
    returning_ = active_ != w ? active_ : nullptr;
    record_ = w;
}

void Application::WindowHidden(Window* w) {
    if (std::none_of(zorder_.begin(), zorder_.end(), [](Window* v) { return v->Visible(); })) idle_.start();
    if (active_ != w) return;
    active_ = nullptr;
    for (Window* next : zorder_)
        if (next != w && next->Visible() && next->isEnabled()) {
            Activate(next);
            return;
        }
}

Window* Application::WindowOf(QWindow* handle) const {
    if (!handle) return nullptr;
    for (Window* w : zorder_)
        if (w->windowHandle() == handle) return w;
    return nullptr;
}

void Application::FocusWindowChanged(QWindow* focus) {
    if (!focus) {  // the user switched to another application
        active_ = nullptr;
        return;
    }
    Window* w = WindowOf(focus);
    // Focus on one of our dialogs or popups leaves the record as it is; so does the
    // window manager confirming an activation we made ourselves, or a late focus
    // event for a window that has been hidden since.
    if (!w || !w->Visible()) return;
    // The focus back on the window that had it when the program came to the front
    // with another (RecordFocus): news from the closing tray menu, no activation.
    const bool back = w == returning_;
    returning_ = nullptr;
    if (back) {
        active_ = w;
        return;
    }
    if (w == requested_) {
        active_ = w;
        return;
    }
    // The focus is there already: asking for it again would answer a late focus
    // event with a request of our own, and two windows could take turns for ever.
    Call([this, w] { Activate(w, false); });
}

}  // namespace ui
