#include "Window.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QVariant>
#include <QWindow>
#include <cmath>
#include <optional>
#include <utility>

#include "Application.h"
#include "Screen.h"
#include "base/Cover.h"
#include "base/Exception.h"
#include "platform/Session.h"
#include "platform/WindowSystem.h"

namespace ui {

namespace {

const platform::WindowSystem& Windows() { return *platform::CurrentSession().windows; }

const QEvent::Type PostedMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedMessage : QEvent {
    explicit PostedMessage(unsigned m) : QEvent(PostedMessageType), message(m) {}
    unsigned message;
};

constexpr int BandRows = 64;

int Ceil(double v) { return static_cast<int>(std::ceil(v)); }

QRect ToLogical(const QRect& r, double d) { return base::CoverOver(r, {d, d}); }
QRect ToDevice(const QRect& r, double d) { return base::CoverTimes(r, {d, d}); }

}  // namespace

std::optional<MouseButton> ButtonOf(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return MouseButton::mbLeft;
        case Qt::RightButton:
            return MouseButton::mbRight;
        case Qt::MiddleButton:
            return MouseButton::mbMiddle;
        default:
            return std::nullopt;  // side buttons give no events
    }
}

Window::Window(QWidget* parent)
    : QWidget(parent, Qt::Window),
      canvas_([this] { CanvasChanged(); }, [this] { return QRect(0, 0, ClientWidth(), ClientHeight()); },
              [this] { return Color(); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    Application::Instance().Register(this);
    ApplyFlags();
    // A grab after the window went reads what is repainted in its place.
    Windows().WatchWhatWindowUncovers(this);
}

Window::~Window() { Application::Instance().Unregister(this); }

void Window::LoadDefinition() {
    const double d = Ratio();
    const QString border = property("borderStyle").toString();
    border_ = border == QLatin1String("bsNone")       ? BorderStyle::bsNone
              : border == QLatin1String("bsSizeable") ? BorderStyle::bsSizeable
                                                      : BorderStyle::bsDialog;
    if (property("alphaBlend").toBool() && property("alphaBlendValue").isValid())
        alpha_ = property("alphaBlendValue").toInt();
    pos_ = QPoint(property("left").toInt(), property("top").toInt());
    client_ = QSize(Ceil(width() * d), Ceil(height() * d));
    ApplyFlags();
    ApplyBounds();
    // The outer bounds count from the first selection on, before the window was
    // ever framed on the screen: ask the window manager now.
    if (border_ != BorderStyle::bsNone)
        if (const auto extents = Windows().AskFrameExtents(winId())) knownMargins_ = *extents;
}

double DeviceRatio(const QWidget* widget) {
    if (const QWindow* w = widget->window()->windowHandle()) {
        if (const auto scale = Windows().SurfaceScale(w->screen())) return scale->Value();
        return w->devicePixelRatio();
    }
    return widget->devicePixelRatioF();
}

double Window::Ratio() const { return DeviceRatio(this); }

QMargins Window::FrameMargins() const {
    if (border_ == BorderStyle::bsNone) return {};
    if (const QWindow* w = windowHandle()) {
        const QMargins m = w->frameMargins();
        const double d = Ratio();
        if (!m.isNull())
            knownMargins_ =
                QMargins(Ceil(m.left() * d), Ceil(m.top() * d), Ceil(m.right() * d), Ceil(m.bottom() * d));
    }
    if (knownMargins_.isNull())
        if (const auto extents = Windows().FrameExtents(internalWinId())) knownMargins_ = *extents;
    return knownMargins_;
}

int Window::Left() const { return pos_.x(); }
int Window::Top() const { return pos_.y(); }
int Window::Width() const {
    const QMargins m = FrameMargins();
    return client_.width() + m.left() + m.right();
}
int Window::Height() const {
    const QMargins m = FrameMargins();
    return client_.height() + m.top() + m.bottom();
}
int Window::ClientWidth() const { return client_.width(); }
int Window::ClientHeight() const { return client_.height(); }

void Window::ApplyFlags() {
    Qt::WindowFlags f = Qt::Window;
    if (border_ == BorderStyle::bsNone)
        f |= Qt::FramelessWindowHint;
    else if (border_ == BorderStyle::bsSizeable)
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    else  // a dialog frame: caption and close box only
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    if (windowFlags() == f) return;
    const bool shown = isVisible();
    setWindowFlags(f);  // hides the window
    if (shown) QWidget::show();
}

void Window::ApplyBounds() {
    applying_ = true;
    const double d = Ratio();
    appliedRatio_ = d;
    const QSize size(std::max(1, Ceil(client_.width() / d)), std::max(1, Ceil(client_.height() / d)));
    if (FillsOutput()) {
        setMinimumSize(fill_);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(size);
    } else {
        setFixedSize(size);
    }
    if (!Windows().PlacesOwnWindows()) {
        // The compositor places the window. Asked for a place, Qt would take the
        // screen there for the window's, and keep drawing at that screen's scale
        // on whatever output the compositor shows it.
        applying_ = false;
        return;
    }
    const QPoint at = LogicalPosition(pos_);
    const QMargins m = FrameMargins();
    if (border_ == BorderStyle::bsNone)
        setGeometry(QRect(at, size));
    else if (!m.isNull() && testAttribute(Qt::WA_WState_Created))
        // Once hidden, Qt forgets the frame and would put the client where the
        // frame belongs: place the client inside the frame we know.
        setGeometry(QRect(LogicalPosition(pos_ + QPoint(m.left(), m.top())), size));
    else
        move(at);  // the frame's top-left corner
    applying_ = false;
}

void Window::SyncBoundsFromScreen() {
    // While the user sees the framed window, the window manager may move it.
    if (applying_ || !visible_ || border_ == BorderStyle::bsNone || !isVisible()) return;
    const double d = Ratio();
    pos_ = DevicePosition(frameGeometry().topLeft());
    client_ = ToDevice(geometry(), d).size();
}

void Window::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    SyncBoundsFromScreen();
    if (border_ == BorderStyle::bsNone) {
        // Its client area shows from another corner now; where exactly, the server
        // tells when it is next painted.
        placed_.reset();
        update();
    }
}

bool Window::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // Mapped full screen, a window manager may first put it elsewhere and then move
    // it back where Qt thinks it is, which makes no move event: the next painting
    // asks the server again.
    if (border_ == BorderStyle::bsNone && placed_ && Windows().MayHaveMoved(eventType, message)) {
        placed_.reset();
        update();
    }
    return QWidget::nativeEvent(eventType, message, result);
}

bool Window::Placeable() const {
    return border_ == BorderStyle::bsNone && visible_ && isVisible() && Windows().PlacesOwnWindows();
}

QPoint Window::Misplacement() const {
    if (!Placeable()) return {};
    // Until the server has told, Qt's idea, which may miss a move the window
    // manager made while the window was being mapped.
    return placed_.value_or(DevicePosition(geometry().topLeft())) - pos_;
}

void Window::NotePlace(const QMouseEvent* e) {
    if (!Placeable() || !placed_) return;
    const QPoint seen =
        DevicePosition(e->globalPosition().toPoint()) - LocalToDevice(e->position(), Ratio());
    if ((seen - *placed_).manhattanLength() <= 1) return;  // rounding under a fractional scale
    placed_ = Windows().WhereOnScreen(winId());
    update();
}

void Window::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    SyncBoundsFromScreen();
}

void Window::SetLeft(int v) {
    if (Left() == v) return;
    pos_.setX(v);
    ApplyBounds();
}

void Window::SetTop(int v) {
    if (Top() == v) return;
    pos_.setY(v);
    ApplyBounds();
}

void Window::SetWidth(int v) {
    if (Width() == v) return;
    client_.setWidth(v - FrameMargins().left() - FrameMargins().right());
    ApplyBounds();
}

void Window::SetHeight(int v) {
    if (Height() == v) return;
    client_.setHeight(v - FrameMargins().top() - FrameMargins().bottom());
    ApplyBounds();
}

QSize Window::OutputRoom() const { return Windows().OutputRoom(windowHandle(), isVisible()); }

void Window::SetFillsOutput(const QSize& least) {
    if (fill_ == least) return;
    fill_ = least;
    ApplyBounds();
    const Qt::WindowStates state = windowState();
    setWindowState(FillsOutput() ? state | Qt::WindowMaximized : state & ~Qt::WindowMaximized);
}

void Window::SetBorderStyle(BorderStyle style) {
    if (border_ == style) return;
    // The outer rectangle stays; the client area grows or shrinks with the frame.
    const QSize outer(Width(), Height());
    border_ = style;
    const QMargins m = FrameMargins();
    client_ = outer.shrunkBy(m);
    ApplyFlags();
    ApplyBounds();
}

void Window::SetAlphaBlendValue(int value) {
    if (alpha_ == value) return;
    alpha_ = value;
    if (alpha_ == 255) backdrop_.Clear();
    if (backdrop_.Empty()) SetOpacity(alpha_ / 255.0);
    update();
}

void Window::SetCursor(ui::Cursor c) {
    if (cursor_ == c) return;
    cursor_ = c;
    setCursor(c == ui::Cursor::crCross ? Qt::CrossCursor : Qt::ArrowCursor);
    if (overlay_) overlay_->SetCursor(c == ui::Cursor::crCross ? Qt::CrossCursor : Qt::ArrowCursor);
}

void Window::SetOpacity(double opacity) {
    // Where windows have no window-wide opacity (Qt would say so once per call), the
    // overlay's stand-in blends the frozen picture itself.
    if (Windows().HasWindowOpacity()) setWindowOpacity(opacity);
}

QColor Window::Color() const { return palette().color(QPalette::Button); }

void Window::SetVisible(bool visible) {
    if (visible_ == visible) return;
    if (changing_) throw base::InvalidOperation("Cannot change Visible in OnShow or OnHide");
    changing_ = true;
    const auto unlock = qScopeGuard([this] { changing_ = false; });
    // Where the session shows a translucent full-desktop window as a stand-in over a
    // frozen picture, the picture is taken before anything changes, so that a
    // session without one leaves the window as it was.
    std::unique_ptr<platform::FrozenScreen> frozen;
    if (visible && border_ == BorderStyle::bsNone && alpha_ < 255) frozen = Windows().FreezeForOverlay();
    visible_ = visible;
    Application& app = Application::Instance();
    if (!visible) {
        // What the user saw beneath, for a grab made before the uncovered windows repaint.
        if (overlay_)
            KeepScreenAsSeen(std::exchange(overlay_, nullptr)->Close());
        else
            KeepScreenAsSeen(backdrop_.Release(),
                             pos_ + QPoint(FrameMargins().left(), FrameMargins().top()));
        focusWanted_ = false;
        QWidget::hide();
        app.WindowHidden(this);
        return;
    }
    canvas_.Clear();
    painted_.clear();
    try {
        if (OnShow) OnShow();
    } catch (...) {
        visible_ = false;
        throw;
    }
    ApplyBounds();
    if (frozen) {
        overlay_ = frozen->Show(
            pos_, alpha_,
            platform::OverlayOwner{
                [this]() -> const std::vector<base::Canvas::Op>& { return canvas_.Ops(); },
                [this] { return Color(); },
                [this](QEvent::Type type, Qt::MouseButton button, QPoint p) {
                    const auto b = ButtonOf(button);
                    const auto& handler = type == QEvent::MouseButtonPress ? OnMouseDown : OnMouseUp;
                    if (b && handler) Application::Instance().Call([&] { handler(*b, p.x(), p.y()); });
                },
                [this](QPoint p) {
                    if (OnMouseMove) Application::Instance().Call([&] { OnMouseMove(p.x(), p.y()); });
                }});
        overlay_->SetCursor(cursor_ == ui::Cursor::crCross ? Qt::CrossCursor : Qt::ArrowCursor);
        app.Activate(this);
        return;
    }
    // Without a compositor a window cannot be blended over the screen: then it is
    // drawn blended over what the screen showed beneath it.
    backdrop_.Clear();
    if (alpha_ < 255 && !CompositorRunning()) {
        // A press made while the screen is read is this window's.
        Windows().HoldPointerUntilShown(this);
        backdrop_.Take(QRect(pos_ + QPoint(FrameMargins().left(), FrameMargins().top()), client_), alpha_);
    }
    SetOpacity(backdrop_.Empty() ? alpha_ / 255.0 : 1.0);
    Restore();  // hidden while iconified, it would come back iconified
    std::vector<QRect> monitors;
    for (const Monitor& m : Monitors()) monitors.push_back(m.geometry);
    // Frameless over the whole desktop, it asks the window manager for all of it,
    // above the panels; else it takes back what the last showing asked, which Qt
    // would otherwise ask again.
    const bool cover = border_ == BorderStyle::bsNone && QRect(pos_, client_) == EnclosingRect(monitors);
    placed_.reset();
    if (!cover && (windowState() & Qt::WindowFullScreen))
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    Windows().AskToCover(winId(), monitors, cover);
    shownItself_ = true;
    QWidget::show();
    if (cover) Windows().SpanMonitors(winId(), monitors);
    RatioChanged();  // shown on another output than the one it was hidden on
    raise();
    app.Activate(this);
}

void Window::Show() {
    SetVisible(true);
    BringToFront();
}

void Window::BringToFront() {
    if (!visible_) return;
    Restore();
    raise();
    Application::Instance().Activate(this);
}

void Window::ShowFromOutside(const std::function<void()>& putUp) {
    Application& app = Application::Instance();
    Window* last = app.LastFocused();
    app.RecordFocus(this);
    const auto notShown = qScopeGuard([&] {
        if (!visible_) app.RecordFocus(last);
    });
    putUp();
}

void Window::GiveBackWhileHidden() {
    if (visible_ || isVisible() || !testAttribute(Qt::WA_WState_Created)) return;
    destroy();
}

void Window::PrepareToShow(const QSize& client) {
    if (visible_ || isVisible() || !shownItself_) return;
    create();
    QBackingStore* store = backingStore();
    if (!store) return;
    const double d = Ratio();
    const QSize logical(std::max(1, Ceil(client.width() / d)), std::max(1, Ceil(client.height() / d)));
    if (store->size() == logical) return;
    store->resize(logical);
    // Memory is the program's only once written: at once, not at the first paint.
    store->beginPaint(QRect(QPoint(), logical));
    if (QPaintDevice* device = store->paintDevice())
        QPainter(device).fillRect(QRect(QPoint(), logical), Color());
    store->endPaint();
}

void Window::Restore() {
    // An iconified window takes neither the front nor the focus; the platform
    // activates it once it is mapped again.
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void Window::Close() {
    CloseAction action = CloseAction::caHide;
    if (OnClose) OnClose(action);
    if (action == CloseAction::caNone) return;
    Application& app = Application::Instance();
    if (app.MainWindow() == this) {
        app.Terminate();
        return;
    }
    if (action == CloseAction::caMinimize)
        showMinimized();
    else
        Hide();
}

void Window::Activated() {
    if (OnActivate) OnActivate();
}

void Window::RequestFocus() {
    if (overlay_) overlay_->Activate();
    if (!isVisible()) return;
    // Asked before the window is on the screen, Qt keeps the request until the window
    // is next mapped, also once it has been hidden again: a window manager that gets
    // to the showing only after the hiding maps it all the same, and would be asked to
    // activate a hidden window, which Qt would then count as having the focus. So the
    // request waits here for the window on the screen, and goes with the hiding.
    if (windowHandle() && windowHandle()->isExposed())
        Windows().AskForFocus(this);
    else
        focusWanted_ = true;
}

bool Window::PostMessage(unsigned message) {
    QCoreApplication::postEvent(this, new PostedMessage(message));
    return true;
}

void Window::RatioChanged() {
    // The compositor put the window on an output of another scale, keeping its
    // size in Qt's units: so many device pixels it has there.
    const double d = Ratio();
    if (appliedRatio_ == 0 || d == appliedRatio_) return;
    appliedRatio_ = d;
    client_ = QSize(Ceil(width() * d), Ceil(height() * d));
}

bool Window::event(QEvent* e) {
    if (e->type() == QEvent::ScreenChangeInternal) RatioChanged();
    if (e->type() == PostedMessageType) {
        const auto it = Messages.find(static_cast<PostedMessage*>(e)->message);
        if (it != Messages.end()) Application::Instance().Call(it->second);
        return true;
    }
    return QWidget::event(e);
}

void Window::closeEvent(QCloseEvent* e) {
    e->ignore();  // the close request decides for itself
    Application::Instance().Call([this] { Close(); });
}

void Window::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (QWindow* w = windowHandle()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
    }
}

bool Window::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::Expose:
            if (watched == windowHandle() && focusWanted_ && windowHandle()->isExposed()) {
                focusWanted_ = false;
                Windows().AskForFocus(this);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            if (watched == windowHandle()) windowPos_ = static_cast<QMouseEvent*>(e)->position();
            break;
        default:
            break;
    }
    return false;
}

QPoint Window::DevicePoint(const QMouseEvent* e) const { return DevicePointIn(this, e); }

QPoint Window::DevicePointIn(const QWidget* widget, const QMouseEvent* e) const {
    // Widgets get the pointer rounded to whole logical pixels, which under a
    // fractional scale is not the pixel under it. The platform window's position is
    // the device pixel divided by the scale: multiplying back lands next to it.
    const QPointF offset = widget == this ? QPointF() : QPointF(widget->mapTo(this, QPoint(0, 0)));
    QPointF at = e->position() + offset;
    if (std::abs(windowPos_.x() - at.x()) <= 1 && std::abs(windowPos_.y() - at.y()) <= 1) at = windowPos_;
    return LocalToDevice(at, Ratio()) - LocalToDevice(offset, Ratio()) + Misplacement();
}

void Window::mousePressEvent(QMouseEvent* e) {
    NotePlace(e);
    const auto b = ButtonOf(e->button());
    if (!b || !OnMouseDown) return;
    const QPoint p = DevicePoint(e);
    Application::Instance().Call([&] { OnMouseDown(*b, p.x(), p.y()); });
}

void Window::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void Window::mouseMoveEvent(QMouseEvent* e) {
    NotePlace(e);
    if (!OnMouseMove) return;
    const QPoint p = DevicePoint(e);
    Application::Instance().Call([&] { OnMouseMove(p.x(), p.y()); });
}

void Window::mouseReleaseEvent(QMouseEvent* e) {
    NotePlace(e);
    const auto b = ButtonOf(e->button());
    if (!b || !OnMouseUp) return;
    const QPoint p = DevicePoint(e);
    Application::Instance().Call([&] { OnMouseUp(*b, p.x(), p.y()); });
}

void Window::CanvasChanged() {
    if (flushPending_) return;
    flushPending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Flush(); }, Qt::QueuedConnection);
}

void Window::Flush() {
    flushPending_ = false;
    const QRegion changed = base::Canvas::Changed(painted_, canvas_.Ops());
    painted_ = canvas_.Ops();
    if (overlay_) {
        overlay_->Changed(changed);
        return;
    }
    if (changed.isEmpty() || !isVisible()) return;
    const double d = Ratio();
    const QPoint off = Misplacement();
    QRegion logical;
    for (const QRect& r : changed) logical += ToLogical(r.translated(-off), d);
    update(logical);
}

void Window::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const double d = Ratio();
    p.scale(1 / d, 1 / d);  // paint in device pixels
    // Painted once it is on the screen, where the window manager has put it.
    if (Placeable() && !placed_) placed_ = Windows().WhereOnScreen(winId());
    const QPoint off = Misplacement();
    p.translate(-off);  // paint in client pixels where the window really lies
    QImage content;
    for (const QRect& logical : e->region()) {
        const QRect area = ToDevice(logical, d).translated(off);
        // Qt hands a drawing of more than a few dozen rows to a pool of threads, which
        // for the thin strips of a moving frame costs far more than it saves.
        for (int y = area.top(); y <= area.bottom(); y += BandRows) {
            const QRect band(area.left(), y, area.width(), std::min(BandRows, area.bottom() + 1 - y));
            // Most of an overlay is one colour: painted without replaying the ops.
            const std::optional<QColor> solid = base::Canvas::SolidIn(canvas_.Ops(), band, Color());
            if (solid && backdrop_.Empty()) {
                p.fillRect(band, *solid);
                continue;
            }
            if (solid == QColor(Qt::black) && backdrop_.HasDarkened()) {
                backdrop_.PaintBlack(p, band);
                continue;
            }
            if (content.size() != band.size()) content = QImage(band.size(), QImage::Format_RGB32);
            content.fill(Color());
            {
                QPainter cp(&content);
                cp.translate(-band.topLeft());
                for (const base::Canvas::Op& op : canvas_.Ops()) base::Canvas::Draw(cp, op);
            }
            if (backdrop_.Empty())
                p.drawImage(band.topLeft(), content);
            else
                backdrop_.Paint(p, band.topLeft(), content, content.rect(), alpha_);
        }
    }
}

}  // namespace ui
