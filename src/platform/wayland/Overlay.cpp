#include "Overlay.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>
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

QImage Darkened(const QImage& picture, int alpha) {
    QImage out(picture.size(), QImage::Format_RGB32);
    if (out.isNull()) throw base::Exception("EOutOfResources", "Out of system resources");
    uint8_t table[256];
    for (uint32_t v = 0; v < 256; ++v) table[v] = uint8_t((v * uint32_t(255 - alpha) + 127) / 255);
    for (int y = 0; y < picture.height(); ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
        auto* to = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const uint32_t p = in[x];
            to[x] = 0xff000000u | uint32_t(table[(p >> 16) & 0xff]) << 16 |
                    uint32_t(table[(p >> 8) & 0xff]) << 8 | table[p & 0xff];
        }
    }
    return out;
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

class OutputWindow : public QRasterWindow {
public:
    OutputWindow(Overlay& overlay, int output, QScreen* screen)
        : overlay_(overlay), output_(output), screen_(screen) {
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        setScreen(screen);
        setGeometry(screen->geometry());
        connect(this, &QWindow::windowStateChanged, this, &OutputWindow::StateApplied);
        // GNOME gives the window on a monitor of another scale than the first its
        // size there only after the first frames, when it sends Qt's surface under
        // ours no frame callbacks any more.
        CreateUnhidden(this);
    }

    // Device pixels of the picture per unit of the window as it really is.
    QPointF Ratio() const {
        const QImage& p = overlay_.Picture().Picture(output_);
        return QPointF(double(p.width()) / std::max(1, width()),
                       double(p.height()) / std::max(1, height()));
    }

    void UpdateDevice(const QRegion& device) {
        if (surface_ && surface_->Covers(this)) {
            Draw(device);
            return;
        }
        const QPointF r = Ratio();
        for (const QRect& rect : device) {
            const QRect d = rect & overlay_.Picture().Picture(output_).rect();
            if (d.isEmpty()) continue;
            update(base::CoverOver(d, r));
        }
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        if (OwnSurface()) {
            // Beneath our own surface, which shows the picture pixel for pixel.
            p.fillRect(QRect(0, 0, width(), height()), Qt::black);
        } else {
            const QPointF r = Ratio();
            const QRect all = overlay_.Picture().Picture(output_).rect();
            for (const QRect& logical : e->region()) {
                const QRect device = base::CoverTimes(logical, r) & all;
                if (device.isEmpty()) continue;
                const QRectF target(device.left() / r.x(), device.top() / r.y(), device.width() / r.x(),
                                    device.height() / r.y());
                p.drawImage(target, overlay_.Shown(output_, device));
            }
        }
        if (step_ == Step::Drawing) {
            step_ = Step::Drawn;
            // Queued past this frame's commit: the update then waits for the
            // compositor's word that it drew the frame.
            QMetaObject::invokeMethod(this, &QWindow::requestUpdate, Qt::QueuedConnection);
        }
    }

    bool event(QEvent* e) override {
        if (step_ == Step::Drawn) {
            // The word comes as the update, or, when it came late, as the
            // window shown again after Qt took it for hidden.
            if (e->type() == QEvent::Expose && static_cast<QExposeEvent*>(e)->region().isEmpty())
                hidden_ = true;
            if (e->type() == QEvent::UpdateRequest ||
                (e->type() == QEvent::Expose && hidden_ &&
                 !static_cast<QExposeEvent*>(e)->region().isEmpty())) {
                step_ = Step::Done;
                showFullScreen();
            }
        }
        return QRasterWindow::event(e);
    }

    void mousePressEvent(QMouseEvent* e) override { Mouse(QEvent::MouseButtonPress, e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(QEvent::MouseButtonPress, e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(QEvent::MouseButtonRelease, e); }
    void mouseMoveEvent(QMouseEvent* e) override { Mouse(QEvent::MouseMove, e); }

private:
    // sway 1.7 maps a full-screen window in two steps, first not full-screen, and
    // then leaves an output without the focus showing what it showed before until
    // something else changes there. Leaving full screen, drawing, and taking it
    // again once the compositor has shown that frame makes it show. Compositors
    // that give full screen in their first answer never report the step.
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
                if (state != Qt::WindowNoState) break;
                // Asked again only once the output has drawn the window not full
                // screen: on a busy machine sway otherwise takes the leave and the
                // retake as one, nothing changes there, and the output stays unseen.
                step_ = Step::Drawing;
                update();
                break;
            case Step::Drawing:
            case Step::Drawn:
            case Step::Done:
                break;
        }
    }

    void Mouse(QEvent::Type type, QMouseEvent* e) {
        overlay_.Mouse(output_, type, e->button(), e->position(), ScaleOf(screen_).surface.Value());
    }

    // Our own surface over the window, at the output's pixels, laid anew whenever
    // Qt makes the window a new surface or the compositor gives it another size.
    bool OwnSurface() {
        if (!surface_ || !surface_->Covers(this)) surface_ = DeviceSurface::Over(this);
        if (!surface_) return false;
        const QRect place(0, 0, width(), height());
        const double scale = ScaleOf(screen_).surface.Value();
        const QSize pixels(int(std::lround(width() * scale)), int(std::lround(height() * scale)));
        if (surface_->Where() != place || surface_->Pixels() != pixels) {
            surface_->Place(place, pixels);
            Draw(QRect(QPoint(0, 0), pixels));
        }
        return true;
    }

    // The picture as the user sees it, into our surface's next buffer.
    void Draw(const QRegion& device) {
        const QRegion damage = device & QRect(QPoint(0, 0), surface_->Pixels());
        if (damage.isEmpty()) return;
        QImage& to = surface_->Begin(damage);
        if (to.isNull()) return;
        const QRect picture = overlay_.Picture().Picture(output_).rect();
        for (const QRect& r : damage) {
            // The compositor may give the window a few pixels more than the output has.
            for (const QRect& off : QRegion(r) - picture) {
                for (int y = off.top(); y <= off.bottom(); ++y)
                    std::fill_n(reinterpret_cast<uint32_t*>(to.scanLine(y)) + off.left(), off.width(),
                                0xff000000u);
            }
            if (const QRect on = r & picture; !on.isEmpty()) overlay_.Draw(output_, on, to, on.topLeft());
        }
        surface_->Show(damage);
    }

    Overlay& overlay_;
    int output_;
    QScreen* screen_;
    std::unique_ptr<DeviceSurface> surface_;
    enum class Step { Asked, Normal, Leaving, Drawing, Drawn, Done } step_ = Step::Asked;
    bool hidden_ = false;
};

Overlay::Overlay(Frozen frozen, QPoint origin, int alpha, Owner owner)
    : frozen_(std::move(frozen)), origin_(origin), alpha_(alpha), owner_(std::move(owner)) {
    for (int i = 0; i < frozen_.Outputs(); ++i) darkened_.push_back(Darkened(frozen_.Picture(i), alpha_));
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < frozen_.Outputs() && i < screens.size(); ++i)
        windows_.push_back(std::make_unique<OutputWindow>(*this, i, screens[i]));
    for (auto& w : windows_) w->showFullScreen();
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
    const QImage& darkened = darkened_[size_t(output)];
    // The owner's drawing in this output's pixels, where it is not plain black.
    QImage content(device.size(), QImage::Format_RGB32);
    content.fill(owner_.face());
    // Plain black over all of `device`: the darkened picture as it is.
    bool allBlack = false, other = false;
    {
        QPainter cp(&content);
        cp.translate(-device.topLeft());
        for (base::Canvas::Op op : owner_.ops()) {
            op.rect = frozen_.DeviceRect(output, op.rect.translated(origin_));
            if (!op.rect.intersects(device)) continue;
            if (!op.pen.isValid() && op.brush == Qt::black && op.rect.contains(device)) {
                allBlack = true;  // covers all drawn before
                other = false;
            } else {
                other = true;
            }
            base::Canvas::Draw(cp, op);
        }
    }
    const QImage& picture = frozen_.Picture(output);
    const uint32_t black = 0xff000000u;
    for (int y = 0; y < device.height(); ++y) {
        const auto* d =
            reinterpret_cast<const uint32_t*>(darkened.constScanLine(device.top() + y)) + device.left();
        auto* row = reinterpret_cast<uint32_t*>(to.scanLine(at.y() + y)) + at.x();
        if (allBlack && !other) {
            std::memcpy(row, d, size_t(device.width()) * 4);
            continue;
        }
        const auto* c = reinterpret_cast<const uint32_t*>(content.constScanLine(y));
        const auto* p =
            reinterpret_cast<const uint32_t*>(picture.constScanLine(device.top() + y)) + device.left();
        for (int x = 0; x < device.width(); ++x)
            row[x] = (c[x] | black) == black ? d[x] : Blend(c[x], p[x], alpha_);
    }
}

}  // namespace platform::wayland
