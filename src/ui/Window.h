#pragma once
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Backdrop.h"
#include "base/Canvas.h"

namespace platform {
class Overlay;
}

namespace ui {

enum class CloseAction { caNone, caHide, caFree, caMinimize };
enum class BorderStyle { bsDialog, bsNone, bsSizeable };
enum class Cursor { crDefault, crCross };
enum class MouseButton { mbLeft, mbRight, mbMiddle };

constexpr unsigned WM_USER = 0x0400;

// Holds a window in its global variable from the start of its construction until
// it is destroyed, and empties the variable also when the construction fails, so
// that nothing reaches a window that is gone. A window's first member.
template <class T>
class HeldIn {
public:
    HeldIn(T*& slot, T* self) : slot_(slot) { slot_ = self; }
    ~HeldIn() { slot_ = nullptr; }
    HeldIn(const HeldIn&) = delete;
    HeldIn& operator=(const HeldIn&) = delete;

private:
    T*& slot_;
};

// Left, right and middle; other buttons give no events.
std::optional<MouseButton> ButtonOf(Qt::MouseButton b);

// Device pixels per Qt unit of what `widget` shows: its top-level window's scale.
// That follows the output the compositor shows the window on; a widget's own
// devicePixelRatioF() follows the screen Qt thinks the window is on, which under
// Wayland is wherever it was last asked to move, not where it is.
double DeviceRatio(const QWidget* widget);

// A top-level window with the rules the handlers are written against:
// - show rule: OnShow runs each time the window goes from hidden to visible,
//   before it is drawn; making a visible window visible runs nothing;
// - showing lock: while visibility is being changed it cannot be changed again;
// - activation rule (see Application::Activate);
// - hiding the active window passes activation on;
// - close request: OnClose gets caHide; caNone cancels, the main window ends the
//   application, caHide hides any other window.
// Bounds, client size and mouse coordinates are device pixels.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // Reads the definition's own properties: borderStyle ("bsDialog"/"bsNone"),
    // alphaBlend, alphaBlendValue, left, top, and the client size from geometry.
    void LoadDefinition();

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show();
    void Hide() { SetVisible(false); }
    void Close();
    // Raises the visible window, iconified or not, and activates it.
    void BringToFront();
    // Runs `putUp`, which shows this window, as put up from outside the program's
    // windows (the tray menu, the selector): the program comes to the front with
    // this window first, so that showing it is no change of focus in the program
    // (Application::RecordFocus); if it is not shown after all, the record of the
    // last focused window is as it was.
    void ShowFromOutside(const std::function<void()>& putUp);
    // A hidden window of an idle program gives back what it holds only for being
    // on the screen: its platform window, and with it the memory of its picture
    // there; showing it makes a new one, where the window was. Nothing while shown.
    virtual void GiveBackWhileHidden();
    // A hidden window that was on the screen itself before (not through a stand-in)
    // makes its platform window and the memory of its picture there ahead of a
    // showing with a client area of `client` (device pixels).
    void PrepareToShow(const QSize& client);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    int ClientWidth() const;
    int ClientHeight() const;
    // The frame around the client area, device pixels; none while not yet known.
    QMargins FrameMargins() const;

    // The largest client area (device pixels) that leaves the window with its frame
    // on its output, before it is shown on any output. Unbounded on X11, where windows
    // keep their own places; on Wayland the compositor places them, and one larger
    // than its output opens partly off it.
    QSize OutputRoom() const;
    // On Wayland: the window as large as the compositor lets it be (maximized, its
    // client area what that gives, at least `least` in Qt's units) in place of its
    // own size; an empty size gives it its own size again.
    void SetFillsOutput(const QSize& least);
    bool FillsOutput() const { return !fill_.isEmpty(); }

    BorderStyle GetBorderStyle() const { return border_; }
    void SetBorderStyle(BorderStyle style);
    int AlphaBlendValue() const { return alpha_; }
    void SetAlphaBlendValue(int value);
    ui::Cursor GetCursor() const { return cursor_; }
    void SetCursor(ui::Cursor c);
    QColor Color() const;

    base::Canvas& GetCanvas() { return canvas_; }

    // Handled by the loop after everything already queued.
    bool PostMessage(unsigned message);

    std::function<void()> OnShow;
    std::function<void()> OnActivate;
    std::function<void(CloseAction&)> OnClose;
    std::function<void(MouseButton, int, int)> OnMouseDown;
    std::function<void(int, int)> OnMouseMove;
    std::function<void(MouseButton, int, int)> OnMouseUp;
    std::map<unsigned, std::function<void()>> Messages;

    // The pointer in device pixels relative to `widget`, one of this window's own
    // or a control on it, as its mouse event `e` reports it.
    QPoint DevicePointIn(const QWidget* widget, const QMouseEvent* e) const;

    // Device pixels per Qt unit of this window (see DeviceRatio).
    double Ratio() const;

    // Called by the application object.
    void Activated();
    void RequestFocus();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Restore();
    void ApplyFlags();
    void ApplyBounds();
    void SyncBoundsFromScreen();
    void RatioChanged();
    QPoint DevicePoint(const QMouseEvent* e) const;
    // Where a frameless window really lies against where it asked to lie, device
    // pixels: a window manager may have put it elsewhere all the same. Its client
    // pixels, painted and pointed at, stay where they belong on the screen.
    bool Placeable() const;
    QPoint Misplacement() const;
    // The pointer's place on the screen and in the window disagree with where the
    // window is thought to lie: it has been moved since.
    void NotePlace(const QMouseEvent* e);
    void CanvasChanged();
    void Flush();
    void SetOpacity(double opacity);

    bool visible_ = false;
    bool shownItself_ = false;  // at least once, not through a stand-in
    bool changing_ = false;
    bool applying_ = false;
    bool flushPending_ = false;
    bool focusWanted_ = false;  // asked for the focus before it was on the screen
    // Device pixels: the outer top-left corner, and the client size inside the frame.
    QPoint pos_;
    QSize client_;
    double appliedRatio_ = 0;  // of the screen the bounds were last applied on
    mutable QMargins knownMargins_;
    BorderStyle border_ = BorderStyle::bsDialog;
    int alpha_ = 255;
    QSize fill_;  // Qt's units; empty: the window's own size
    ui::Cursor cursor_ = ui::Cursor::crDefault;
    base::Canvas canvas_;
    std::vector<base::Canvas::Op> painted_;  // what the screen shows, as far as invalidated
    Backdrop backdrop_;                      // the screen beneath while translucent without a compositor
    QPointF windowPos_;             // the pointer as the platform window got it, before Qt rounds it
    std::optional<QPoint> placed_;  // frameless: its top-left corner on the screen, as the server told
    std::unique_ptr<platform::Overlay> overlay_;  // shown in its place while up
};

}  // namespace ui
