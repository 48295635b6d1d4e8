#pragma once
#include <QColor>
#include <QPoint>
#include <QWidget>
#include <functional>

#include "Picture.h"
#include "ui/DeviceView.h"
#include "ui/Window.h"

// The picture's pen: solid, copy mode, round ends and joins, width in picture pixels.
struct TPen {
    QColor Color = Qt::black;
    int Width = 1;
};

// The picture control: shows the picture 1:1 in device pixels, its top-left pixel
// at the control's top-left corner (at a fractional scale on Wayland through a
// surface of its own: Qt would draw it at the next whole scale for the compositor
// to shrink), and draws with its pen straight into the
// picture's pixels. Mouse positions it reports are picture pixels; while a button
// pressed on it is held it gets every move and the release, wherever the pointer is.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool autoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(int margins MEMBER margins_)
public:
    explicit TImage(QWidget* parent = nullptr);

    const Picture& GetPicture() const {
        Unpack();
        return picture_;
    }
    // Replaces size and pixels; with auto-size on, the control takes the picture's
    // size when both numbers are above 0.
    void SetPicture(Picture picture);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);
    int Margins() const { return margins_; }

    TPen Pen;
    void MoveTo(int X, int Y);
    // A line with the pen from the current point to X, Y, which becomes the current
    // point; the screen is only marked for repainting.
    void LineTo(int X, int Y);
    QPoint PenPos() const { return penPos_; }

    // Keeps the pixels packed, losslessly and in far less memory, until they are
    // next needed: for a picture that is not on the screen a while.
    void Pack();

    std::function<void(ui::MouseButton, int, int)> OnMouseDown;
    std::function<void(int, int)> OnMouseMove;
    std::function<void(ui::MouseButton, int, int)> OnMouseUp;
    // Tells the parents that the control's size changed.
    std::function<void()> OnResize;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Unpack() const;
    QPoint PicturePoint(const QMouseEvent* e) const;
    void FitToPicture();

    // The picture's pixels, and where the control is larger (a size of whole device
    // pixels at a fractional scale), its parent's colour.
    void DrawDevice(QImage& to, const QPoint& at, const QRect& device) const;

    mutable Picture picture_;
    mutable QByteArray packed_;  // the pixels while packed
    ui::DeviceView view_{this};
    QPoint penPos_;
    bool autoSize_ = false;
    double fitRatio_ = 0;  // the scale the control was last fitted at
    int margins_ = 0;
};
