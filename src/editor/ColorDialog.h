#pragma once
#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <functional>

class QColorDialog;
class QWidget;

// The colour dialog: opens with its own colour (black at first, then the colour
// last confirmed) and keeps 16 custom colours for the run, changed only by OK.
class TColorDialog {
public:
    TColorDialog();

    QColor Color = Qt::black;
    std::array<QColor, 16> CustomColors;

    // Modal over `over`, placed on `monitor` with a frame like `frame`, the owner's
    // (device pixels). True when the user chose OK.
    bool Execute(QWidget* over, const QRect& monitor, const QMargins& frame);

    // Top-left corner for a dialog of `outer` size on `monitor` (device pixels).
    static QPoint Place(const QRect& monitor, const QSize& outer);
};
