#include "Overlay.h"

#include <QBackingStore>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "DeviceSurface.h"
#include "Outputs.h"
#include "Unhidden.h"
#include "base/Cover.h"
#include "base/Exception.h"

namespace platform::wayland {

namespace {

[[noreturn]] void Fail(const std::string& why) {
    throw base::Exception("EScreenGrab", "The screen could not be taken: " + why);
}

// c × alpha + p × (255 − alpha), over 255, rounded: black at 100 shows p × 155 / 255.
uint32_t Blend(uint32_t c, uint32_t p, int alpha) {
    uint32_t out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sum =
            ((c >> shift) & 0xff) * uint32_t(alpha) + ((p >> shift) & 0xff) * uint32_t(255 - alpha);
        out |= ((sum + 127) / 255) << shift;
    }
    return out;
}

// The picture under plain black: each channel p × keep / 255, rounded, with keep
// = 255 − alpha. Red and blue at once in two 16-bit lanes, and x / 255 as
// (x + 1 + x / 256) / 256, which is exact for x < 65535: one pass that the
// compiler vectorizes.
void Darken(const uint32_t* picture, uint32_t* to, int count, uint32_t keep) {
    for (int x = 0; x < count; ++x) {
        const uint32_t p = picture[x];
        uint32_t rb = (p & 0xff00ffu) * keep + 0x7f007fu;
        rb = ((rb + 0x10001u + ((rb >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
        uint32_t g = ((p >> 8) & 0xffu) * keep + 0x7fu;
        g = ((g + 1 + (g >> 8)) >> 8) & 0xffu;
        to[x] = 0xff000000u | rb | g << 8;
    }
}

// The picture as the output's own pixels. A picture a pixel or two off is the same
// pixels, cut or filled with black at its far edges; GNOME's portal paints the whole
// desktop at its largest scale, and there an output of a smaller scale comes larger
// than it is: it is shrunk back to the output's pixels, the closest that picture has.
QImage AtOutputSize(QImage picture, const QSize& pixels) {
    if (picture.size() == pixels || pixels.isEmpty()) return picture;
    if (std::abs(picture.width() - pixels.width()) <= 2 &&
        std::abs(picture.height() - pixels.height()) <= 2) {
        QImage out(pixels, QImage::Format_RGB32);
        if (out.isNull()) throw base::Exception("EOutOfResources", "Out of system resources");
        out.fill(Qt::black);
        QPainter(&out).drawImage(0, 0, picture);
        return out;
    }
    QImage out = picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull()) throw base::Exception("EOutOfResources", "Out of system resources");
    return out.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

Frozen FreezeScreen(ScreenGrabber* grabber) {
    if (!grabber)
        Fail(
            "this Wayland session offers no way to take it (KWin's screenshot interface, grim on a "
            "wlroots desktop, or the screenshot portal of xdg-desktop-portal)");
    std::vector<Output> outputs;
    for (const QScreen* s : QGuiApplication::screens()) outputs.push_back({s->name(), s->geometry()});
    if (outputs.empty()) Fail("the session shows no output");
    std::vector<OutputPicture> got = grabber->Grab(outputs);
    if (got.size() != outputs.size()) Fail("the compositor did not give a picture of every output");
    Layout layout = Layout::OfScreens();
    std::vector<QImage> pictures;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].pixels.isNull())
            Fail("the compositor gave no picture of " + outputs[i].name.toStdString());
        pictures.push_back(
            AtOutputSize(got[i].pixels.convertToFormat(QImage::Format_RGB32), layout.Pixels(int(i))));
    }
    return Frozen(std::move(layout), std::move(pictures));
}

// Qt draws nothing of it: the window's own surface shows buffers of ours at the
// output's pixels, drawn once whole when the compositor has given the window its
// size and then only where the drawing changes. Where the compositor offers no
// way to show them one to one, Qt's backing store shows the picture at Qt's scale.
// Made while the picture is taken, it shows nothing (a surface without a buffer is
// not mapped, and the picture cannot hold it) until an overlay adopts it.
class OutputWindow : public QWindow {
public:
    OutputWindow(int output, QScreen* screen) : output_(output), screen_(screen) {
        setSurfaceType(QSurface::RasterSurface);
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        setScreen(screen);
        setGeometry(screen->geometry());
        connect(this, &QWindow::windowStateChanged, this, &OutputWindow::StateApplied);
        // GNOME gives the window on a monitor of another scale than the first its
        // size there only after the first frames; a Qt that has given up waiting for
        // a frame callback by then (GNOME sends none for a covered surface, and late
        // ones under load) takes the window for hidden and never commits that size.
        CreateUnhidden(this);
    }

    // The first picture once the owner's start has drawn what it shows at first.
    void Adopt(Overlay& overlay) {
        overlay_ = &overlay;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isExposed()) Present();
            },
            Qt::QueuedConnection);
    }

    void UpdateDevice(const QRegion& device) {
        if (!overlay_) return;
        if (surface_ && surface_->Covers(this)) {
            if (drawn_) Draw(device);  // else the first picture, all of it, is still to come
            return;
        }
        if (!store_ || !isExposed()) return;
        const QPointF r = Ratio();
        QRegion logical;
        for (const QRect& rect : device)
            if (const QRect d = rect & overlay_->Picture().Picture(output_).rect(); !d.isEmpty())
                logical += base::CoverOver(d, r);
        Paint(logical);
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) Present();
    }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest && step_ == Step::Drawn && !surface_) Retake();
        return QWindow::event(e);
    }

    void mousePressEvent(QMouseEvent* e) override { Mouse(QEvent::MouseButtonPress, e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(QEvent::MouseButtonPress, e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(QEvent::MouseButtonRelease, e); }
    void mouseMoveEvent(QMouseEvent* e) override { Mouse(QEvent::MouseMove, e); }

private:
    // Device pixels of the picture per unit of the window as it really is.
    QPointF Ratio() const {
        const QImage& p = overlay_->Picture().Picture(output_);
        return QPointF(double(p.width()) / std::max(1, width()),
                       double(p.height()) / std::max(1, height()));
    }

    // sway 1.7 maps a full-screen window in two steps, first not full-screen, and
    // then leaves an output without the focus showing what it showed before until
    // something else changes there (drawing anew is not enough). Leaving full
    // screen and taking it again once the compositor has shown that frame makes it
    // show. Compositors that give full screen in their first answer never report
    // the step.
    void StateApplied(Qt::WindowState state) {
        switch (step_) {
            case Step::Asked:
                if (state == Qt::WindowNoState) step_ = Step::Normal;  // the compositor's first step
                break;
            case Step::Normal:
                if (state != Qt::WindowFullScreen) break;
                if (isActive()) {  // the output with the focus shows it
                    step_ = Step::Done;
                    break;
                }
                step_ = Step::Leaving;
                {
                    // Only the compositor's answers count, not our own asking.
                    const QSignalBlocker quiet(this);
                    showNormal();
                    setWindowState(Qt::WindowFullScreen);  // asked for again once left
                }
                break;
            case Step::Leaving:
                // Asked again only once the output has drawn the window not full
                // screen: on a busy machine sway otherwise takes the leave and the
                // retake as one, nothing changes there, and the output stays unseen.
                if (state == Qt::WindowNoState) step_ = Step::Drawing;
                break;
            case Step::Drawing:
            case Step::Drawn:
            case Step::Done:
                break;
        }
    }

    void Retake() {
        step_ = Step::Done;
        showFullScreen();
    }

    void Mouse(QEvent::Type type, QMouseEvent* e) {
        if (overlay_)
            overlay_->Mouse(output_, type, e->button(), e->position(), ScaleOf(screen_).surface.Value());
    }

    // The compositor has given the window its size and state: our surface at the
    // output's pixels, drawn whole where Qt made the window a new surface or the
    // size changed, else what the compositor asked answered with what it shows.
    void Present() {
        if (!surface_ || !surface_->Covers(this)) {
            surface_ = DeviceSurface::On(this);
            drawn_ = false;
        }
        if (!surface_) {
            if (!overlay_) return;
            if (!store_) store_ = std::make_unique<QBackingStore>(this);
            Paint(QRect(QPoint(0, 0), size()));
            if (step_ == Step::Drawing) {
                step_ = Step::Drawn;
                requestUpdate();  // delivered once the compositor has drawn Qt's frame
            }
            return;
        }
        const QRect place(0, 0, width(), height());
        const double scale = ScaleOf(screen_).surface.Value();
        const QSize pixels(int(std::lround(width() * scale)), int(std::lround(height() * scale)));
        // The frame the retake waits for must be one where the output drew the window
        // as it is now: all of it drawn again, as a commit of nothing new may be
        // answered with a frame of before.
        if (surface_->Where() != place || surface_->Pixels() != pixels) {
            surface_->Place(place, pixels);
            drawn_ = false;
        }
        if (!overlay_) {
            // The buffer's memory made while the picture is still being taken.
            surface_->Prepare();
            return;
        }
        QRegion again;
        if (step_ == Step::Drawing) {
            step_ = Step::Drawn;
            surface_->WhenDrawn([this] { Retake(); });
            again = QRect(QPoint(0, 0), pixels);
        }
        if (drawn_) {
            surface_->Commit(again);
            return;
        }
        drawn_ = true;
        Draw(QRect(QPoint(0, 0), pixels));
    }

    // The picture as the user sees it, into our surface's next buffer.
    void Draw(const QRegion& device) {
        const QRegion damage = device & QRect(QPoint(0, 0), surface_->Pixels());
        if (damage.isEmpty()) return;
        QImage& to = surface_->Begin(damage);
        if (to.isNull()) return;
        const QRect picture = overlay_->Picture().Picture(output_).rect();
        for (const QRect& r : damage) {
            // The compositor may give the window a few pixels more than the output has.
            for (const QRect& off : QRegion(r) - picture) {
                for (int y = off.top(); y <= off.bottom(); ++y)
                    std::fill_n(reinterpret_cast<uint32_t*>(to.scanLine(y)) + off.left(), off.width(),
                                0xff000000u);
            }
            if (const QRect on = r & picture; !on.isEmpty()) overlay_->Draw(output_, on, to, on.topLeft());
        }
        surface_->Show(damage);
    }

    // The picture at Qt's scale, through Qt's backing store.
    void Paint(const QRegion& logical) {
        if (logical.isEmpty()) return;
        store_->resize(size());
        store_->beginPaint(logical);
        {
            QPainter p(store_->paintDevice());
            const QPointF r = Ratio();
            const QRect all = overlay_->Picture().Picture(output_).rect();
            p.fillRect(logical.boundingRect(), Qt::black);
            for (const QRect& rect : logical) {
                const QRect device = base::CoverTimes(rect, r) & all;
                if (device.isEmpty()) continue;
                const QRectF target(device.left() / r.x(), device.top() / r.y(), device.width() / r.x(),
                                    device.height() / r.y());
                p.drawImage(target, overlay_->Shown(output_, device));
            }
        }
        store_->endPaint();
        store_->flush(logical);
    }

    Overlay* overlay_ = nullptr;
    int output_;
    QScreen* screen_;
    std::unique_ptr<DeviceSurface> surface_;
    std::unique_ptr<QBackingStore> store_;  // only where there is no surface of ours
    bool drawn_ = false;                    // our surface shows the picture
    enum class Step { Asked, Normal, Leaving, Drawing, Drawn, Done } step_ = Step::Asked;
};

namespace {

// One window for each output, full screen, asked for at once.
std::vector<std::unique_ptr<OutputWindow>> OutputWindows(int outputs) {
    std::vector<std::unique_ptr<OutputWindow>> windows;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < outputs && i < screens.size(); ++i)
        windows.push_back(std::make_unique<OutputWindow>(i, screens[i]));
    for (auto& w : windows) w->showFullScreen();
    return windows;
}

}  // namespace

std::unique_ptr<FrozenScreen> FreezeForOverlay(ScreenGrabber* grabber) {
    // The windows first: the compositor sets them up while the picture is taken.
    std::vector<std::unique_ptr<OutputWindow>> windows;
    if (grabber) windows = OutputWindows(int(QGuiApplication::screens().size()));
    Frozen frozen = FreezeScreen(grabber);
    return std::make_unique<FrozenOverlay>(std::move(frozen), std::move(windows));
}

FrozenOverlay::FrozenOverlay(Frozen frozen, std::vector<std::unique_ptr<OutputWindow>> windows)
    : frozen_(std::move(frozen)), windows_(std::move(windows)) {}

FrozenOverlay::~FrozenOverlay() = default;

std::unique_ptr<platform::Overlay> FrozenOverlay::Show(QPoint origin, int alpha, OverlayOwner owner) {
    return std::make_unique<Overlay>(std::move(frozen_), origin, alpha, std::move(owner),
                                     std::move(windows_));
}

Overlay::Overlay(Frozen frozen, QPoint origin, int alpha, Owner owner)
    : Overlay(std::move(frozen), origin, alpha, std::move(owner), {}) {}

Overlay::Overlay(Frozen frozen, QPoint origin, int alpha, Owner owner,
                 std::vector<std::unique_ptr<OutputWindow>> windows)
    : frozen_(std::move(frozen)),
      origin_(origin),
      alpha_(alpha),
      owner_(std::move(owner)),
      windows_(std::move(windows)) {
    // Qt's outputs may have changed while the picture was taken: one window for
    // each output the picture has.
    if (windows_.size() != size_t(frozen_.Outputs())) windows_ = OutputWindows(frozen_.Outputs());
    for (auto& w : windows_) w->Adopt(*this);
}

Overlay::~Overlay() { windows_.clear(); }

std::unique_ptr<SeenPicture> Overlay::Close() {
    for (auto& w : windows_) w->hide();
    windows_.clear();
    return std::make_unique<Frozen>(std::move(frozen_));
}

void Overlay::Changed(const QRegion& client) {
    for (size_t i = 0; i < windows_.size(); ++i) {
        QRegion device;
        for (const QRect& r : client) device += frozen_.DeviceRect(int(i), r.translated(origin_));
        windows_[i]->UpdateDevice(device);
    }
}

void Overlay::SetCursor(Qt::CursorShape shape) {
    for (auto& w : windows_) w->setCursor(shape);
}

void Overlay::Activate() {
    if (!windows_.empty()) windows_.front()->requestActivate();
}

void Overlay::Mouse(int output, QEvent::Type type, Qt::MouseButton button, const QPointF& local,
                    double scale) {
    // The compositor gives the pointer in 256ths of a unit, which at a fractional
    // scale puts a pixel's corner a hair short of it (1023.2 as 1023.199): up to the
    // next 256th, as the compositor has it.
    const QPointF corner = local + QPointF(0.99, 0.99) / 256;
    const QPoint client = frozen_.DesktopPoint(output, corner, scale) - origin_;
    if (type == QEvent::MouseMove) {
        if (owner_.move) owner_.move(client);
        return;
    }
    if (owner_.mouse) owner_.mouse(type, button, client);
}

QImage Overlay::Shown(int output, const QRect& device) const {
    QImage out(device.size(), QImage::Format_RGB32);
    if (out.isNull()) throw base::Exception("EOutOfResources", "Out of system resources");
    Draw(output, device, out, QPoint(0, 0));
    return out;
}

void Overlay::Draw(int output, const QRect& device, QImage& to, const QPoint& at) const {
    std::vector<base::Canvas::Op> ops;
    // Plain black over all of `device`: the darkened picture as it is.
    bool allBlack = false, other = false;
    for (base::Canvas::Op op : owner_.ops()) {
        op.rect = frozen_.DeviceRect(output, op.rect.translated(origin_));
        if (!op.rect.intersects(device)) continue;
        if (!op.pen.isValid() && op.brush == Qt::black && op.rect.contains(device)) {
            allBlack = true;  // covers all drawn before
            other = false;
            ops.clear();
        } else {
            other = true;
        }
        ops.push_back(op);
    }
    // The owner's drawing in this output's pixels, where it is not plain black; not
    // needed where all of it is.
    QImage content;
    if (!allBlack || other) {
        content = QImage(device.size(), QImage::Format_RGB32);
        if (content.isNull()) throw base::Exception("EOutOfResources", "Out of system resources");
        content.fill(owner_.face());
        QPainter cp(&content);
        cp.translate(-device.topLeft());
        for (const base::Canvas::Op& op : ops) base::Canvas::Draw(cp, op);
    }
    const QImage& picture = frozen_.Picture(output);
    const uint32_t black = 0xff000000u;
    for (int y = 0; y < device.height(); ++y) {
        const auto* p =
            reinterpret_cast<const uint32_t*>(picture.constScanLine(device.top() + y)) + device.left();
        auto* row = reinterpret_cast<uint32_t*>(to.scanLine(at.y() + y)) + at.x();
        if (allBlack && !other) {
            Darken(p, row, device.width(), uint32_t(255 - alpha_));
            continue;
        }
        const auto* c = reinterpret_cast<const uint32_t*>(content.constScanLine(y));
        for (int x = 0; x < device.width(); ++x) {
            if ((c[x] | black) == black)
                Darken(p + x, row + x, 1, uint32_t(255 - alpha_));
            else
                row[x] = Blend(c[x], p[x], alpha_);
        }
    }
}

}  // namespace platform::wayland
