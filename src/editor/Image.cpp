/*
 * Shows a picture at one picture pixel per device pixel, draws pen lines into it and reports the
 * mouse in its coordinates. The pixels live either in picture_ or, zipped, in packed_, while
 * picture_.size stays valid in both states; code that touches the pixels calls Unpack first.
 * SetPicture and scale changes lead to FitToPicture, which sizes the control, and LineTo only
 * marks an area that paintEvent later draws, through view_ when that can show it, else with an
 * ordinary painter.
 */
#include "Image.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/PictureMemory.h"
#include "ui/Application.h"

namespace {

// A plain cast rounds towards zero, which would turn -0.5 into 0 instead of -1 and lose an edge.
int Floor(double v) { return static_cast<int>(std::floor(v)); }
int Ceil(double v) { return static_cast<int>(std::ceil(v)); }

// Device pixels of the picture to the logical pixels of the control that cover them.
QRect ToLogical(const QRect& r, double d) {
    // The right and bottom of a QRect are inclusive, hence the + 1 before dividing and the - 1
    // after. At d = 1.5, pixels 3 to 5 become logical 2 to 3: 3 / 1.5 = 2 and 6 / 1.5 - 1 = 3.
    return QRect(QPoint(Floor(r.left() / d), Floor(r.top() / d)),
                 QPoint(Ceil((r.right() + 1) / d) - 1, Ceil((r.bottom() + 1) / d) - 1));
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

// Does nothing when the pixels are already packed or there are none. Level 1 is zlib's fastest, so
// hiding a large picture costs little time.
void TImage::Pack() {
    if (!packed_.isEmpty() || picture_.pixels.isNull()) return;
    // Rows of 32 bits a pixel follow one another without a gap.
    packed_ = qCompress(picture_.pixels.constBits(), picture_.pixels.sizeInBytes(), 1);
    packed_.squeeze();
    picture_.pixels = QImage();
}

// Const because GetPicture and painting need it; the picture stays the same and only its storage
// changes. packed_ is cleared last: if NewPicture throws for want of memory, the rows are still
// there for another try.
void TImage::Unpack() const {
    if (packed_.isEmpty()) return;
    const QByteArray rows = qUncompress(packed_);
    QImage p = base::NewPicture(picture_.size);
    std::memcpy(p.bits(), rows.constData(), size_t(std::min(rows.size(), p.sizeInBytes())));
    picture_.pixels = std::move(p);
    packed_ = QByteArray();
}

// Pack and Unpack rely on the 32-bit format ensured here, as Unpack copies the rows into a picture
// of that format.
void TImage::SetPicture(Picture picture) {
    if (picture.HasPixels() && picture.pixels.format() != QImage::Format_RGB32)
        picture.pixels = picture.pixels.convertToFormat(QImage::Format_RGB32);
    if (!picture.HasPixels()) picture.pixels = QImage();
    // Rows left from the old picture would overwrite the new one at the next Unpack.
    packed_ = QByteArray();
    picture_ = std::move(picture);
    FitToPicture();
    update();
}

void TImage::SetAutoSize(bool on) {
    autoSize_ = on;
    FitToPicture();
}

void TImage::FitToPicture() {
    if (!autoSize_ || !picture_.HasPixels()) return;
    // Shown 1:1 in device pixels: the control covers them in whole logical pixels,
    // and where only some numbers of those make whole device pixels, in such a number.
    const double d = ui::DeviceRatio(this);
    fitRatio_ = d;
    // A picture 1001 pixels wide at d = 1.25 needs 801 units; with a grain of 4 that becomes 804,
    // which is exactly 1005 device pixels.
    const int g = view_.Grain();
    const auto units = [&](int pixels) { return (Ceil(pixels / d) + g - 1) / g * g; };
    const QSize logical(units(picture_.size.width()), units(picture_.size.height()));
    // The parents hear of real changes only, so refitting on every show costs them nothing.
    if (size() == logical) return;
    resize(logical);
    if (OnResize) OnResize();
}

bool TImage::event(QEvent* e) {
    // On an output of another scale the same picture covers another number of Qt's
    // units: a Wayland compositor shows the editor where it likes.
    if (e->type() == QEvent::ScreenChangeInternal || e->type() == QEvent::Show) FitToPicture();
    return QWidget::event(e);
}

void TImage::MoveTo(int X, int Y) { penPos_ = QPoint(X, Y); }

void TImage::LineTo(int X, int Y) {
    const QPoint from = penPos_;
    // The current point moves even when there is no picture to draw on.
    penPos_ = QPoint(X, Y);
    if (!picture_.HasPixels()) return;
    Unpack();
    {
        QPainter p(&picture_.pixels);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setPen(QPen(Pen.Color, Pen.Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(from, penPos_);
    }
    // Marked only: a burst of moves costs one repaint.
    const int r = Pen.Width / 2 + 2;
    const QRect changed = QRect(from, penPos_).normalized().adjusted(-r, -r, r, r);
    update(ToLogical(changed, ui::DeviceRatio(this)));
}

void TImage::DrawDevice(QImage& to, const QPoint& at, const QRect& device) const {
    // Reads the pixels as they are and so relies on paintEvent having unpacked them. Where the
    // request reaches past the picture, the surround is filled first and the picture drawn over
    // it.
    const QRect on = device & picture_.pixels.rect();
    const QColor around = parentWidget() ? parentWidget()->property("color").value<QColor>() : QColor();
    QPainter p(&to);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (on != device) p.fillRect(QRect(at, device.size()), around.isValid() ? around : QColor(Qt::white));
    if (!on.isEmpty()) p.drawImage(at + (on.topLeft() - device.topLeft()), picture_.pixels, on);
}

void TImage::hideEvent(QHideEvent* e) {
    view_.Drop();
    QWidget::hideEvent(e);
}

void TImage::paintEvent(QPaintEvent* e) {
    if (!picture_.HasPixels()) return;
    Unpack();
    const double d = ui::DeviceRatio(this);
    // A scale can change with no screen change to tell of it: refit after this frame.
    if (autoSize_ && d != fitRatio_)
        QMetaObject::invokeMethod(this, &TImage::FitToPicture, Qt::QueuedConnection);
    // Rounded outwards, so that a device pixel only partly inside a logical one is repainted too:
    // at d = 1.5, logical pixel 1 gives device pixels 1 to 2.
    QRegion device;
    for (const QRect& r : e->region())
        device += QRect(QPoint(Floor(r.left() * d), Floor(r.top() * d)),
                        QPoint(Ceil((r.right() + 1) * d) - 1, Ceil((r.bottom() + 1) * d) - 1));
    if (view_.Show(device, [this](QImage& to, const QPoint& at, const QRect& r) { DrawDevice(to, at, r); }))
        return;
    // Reached when view_ did not show the frame. The area is cut to the picture, so anything
    // beyond it is left to the widget's background.
    QPainter p(this);
    p.scale(1 / d, 1 / d);  // the picture's pixels are the screen's
    const QRect logical = e->rect();
    const QRect area =
        QRect(QPoint(Floor(logical.left() * d), Floor(logical.top() * d)),
              QPoint(Ceil((logical.right() + 1) * d) - 1, Ceil((logical.bottom() + 1) * d) - 1))
            .intersected(picture_.pixels.rect());
    p.drawImage(area.topLeft(), picture_.pixels, area);
}

// The picture starts at the control's corner, so a device position inside the control is also a
// picture pixel: at d = 1.5, position 10 is pixel 15.
QPoint TImage::PicturePoint(const QMouseEvent* e) const {
    if (auto* w = qobject_cast<const ui::Window*>(window())) return w->DevicePointIn(this, e);
    const double d = ui::DeviceRatio(this);
    return QPoint(static_cast<int>(std::lround(e->position().x() * d)),
                  static_cast<int>(std::lround(e->position().y() * d)));
}

void TImage::mousePressEvent(QMouseEvent* e) {
    const auto b = ui::ButtonOf(e->button());
    // Buttons that ButtonOf does not map are dropped, here and on release.
    if (!b || !OnMouseDown) return;
    const QPoint p = PicturePoint(e);
    ui::Application::Instance().Call([&] { OnMouseDown(*b, p.x(), p.y()); });
}

void TImage::mouseMoveEvent(QMouseEvent* e) {
    if (!OnMouseMove) return;
    const QPoint p = PicturePoint(e);
    ui::Application::Instance().Call([&] { OnMouseMove(p.x(), p.y()); });
}

void TImage::mouseReleaseEvent(QMouseEvent* e) {
    const auto b = ui::ButtonOf(e->button());
    if (!b || !OnMouseUp) return;
    const QPoint p = PicturePoint(e);
    ui::Application::Instance().Call([&] { OnMouseUp(*b, p.x(), p.y()); });
}
