#pragma once
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWindow;

namespace ui {

class Window;

// Once none of the program's windows has been on the screen for so long, what only
// a capture needs is given back (Application::GiveBackIdleMemory).
constexpr std::chrono::seconds IdleBeforeGivingBack{30};

// The application object: the message loop, the title, the record of the
// program's last focused window, and the error box for failures in handlers.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application& Instance();

    // Executable name without directory, cut at its first ".", all characters
    // after the first in lower case.
    static std::string TitleFromPath(const std::string& path);
    const std::string& Title() const { return title_; }

    // Runs a handler; a failure escaping it is shown in the error box and the loop goes on.
    void Call(const std::function<void()>& handler);
    void ShowException(const std::exception& e);
    // How ShowException shows a failure: the error box (ShowErrorBox) unless
    // something else is put in its place.
    std::function<void(QWidget* owner, const std::string& caption, const std::string& text)> ErrorBox;
    // Whether the desktop has a notification area to take the tray icon, waiting a
    // while for one to appear (WaitForTrayHost) unless something else is put in its place.
    std::function<bool()> TrayHostAvailable;

    // Makes `main` visible, then runs the loop until Terminate or the end of the session.
    int Run(Window* main);
    void Terminate();
    // Terminate was called, also before the loop ran.
    bool Ending() const { return ending_; }
    Window* MainWindow() const { return main_; }

    // Activation rule: focus enters `w` (shown, brought to the front or clicked).
    void Activate(Window* w, bool askFocus = true);
    // Hiding the active window passes activation to the frontmost remaining one.
    void WindowHidden(Window* w);
    Window* LastFocused() const { return record_; }
    // The program comes to the front with `w`, a window put up from outside its
    // windows (the tray menu, the selector): the record names `w` from now on,
    // though `w` stays as it is and no handler runs; the focus coming back to the
    // window that had it, as the tray menu closes, is no activation.
    void RecordFocus(Window* w);
    Window* ActiveWindow() const { return active_; }

    // Gives back what only a capture needs: the platform windows of the hidden
    // windows with the memory of their pictures, the spare picture, what reading
    // the screen holds and the picture kept as the screen was seen. Each is set up
    // again as the next capture needs it.
    void GiveBackIdleMemory();
    // Whether that is to come, once none has been shown for IdleBeforeGivingBack.
    bool GivingBackWhenIdle() const { return idle_.isActive(); }
    // Whether that was done since the last call.
    bool TakeGivenBack() { return std::exchange(givenBack_, false); }

    void Register(Window* w);
    void Unregister(Window* w);
    void BringToFront(Window* w);

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool event(QEvent* e) override;

private:
    void FocusWindowChanged(QWindow* focus);
    Window* WindowOf(QWindow* handle) const;

    std::string title_;
    bool ending_ = false;
    Window* main_ = nullptr;
    Window* record_ = nullptr;     // last of our windows to get the focus
    Window* active_ = nullptr;     // ours that has the focus now, if any
    Window* requested_ = nullptr;  // the last one we activated ourselves
    Window* returning_ = nullptr;  // had the focus when the program came to the front with another
    std::vector<Window*> zorder_;  // front first
    QTimer idle_;                  // from the hiding of the last window shown
    bool givenBack_ = false;
};

}  // namespace ui
