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
    void CanvasChanged();
    void Flush();

    bool visible_ = false;
    bool shownItself_ = false;  // at least once, not through a stand-in
    bool changing_ = false;
    bool applying_ = false;
    bool flushPending_ = false;
    // Device pixels: the outer top-left corner, and the client size inside the frame.
    QPoint pos_;
    QSize client_;
    double appliedRatio_ = 0;  // of the screen the bounds were last applied on
    mutable QMargins knownMargins_;
    BorderStyle border_ = BorderStyle::bsDialog;
    int alpha_ = 255;
    ui::Cursor cursor_ = ui::Cursor::crDefault;
    base::Canvas canvas_;
    std::vector<base::Canvas::Op> painted_;  // what the screen shows, as far as invalidated
    Backdrop backdrop_;                      // the screen beneath while translucent without a compositor
    QPointF windowPos_;  // the pointer as the platform window got it, before Qt rounds it
    std::unique_ptr<platform::Overlay> overlay_;  // shown in its place while up
};

}  // namespace ui
