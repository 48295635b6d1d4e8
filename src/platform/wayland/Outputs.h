#pragma once
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

#include "platform/WindowSystem.h"

class QScreen;

namespace platform::wayland {

// The scale of an output of `device` pixels that the compositor lays out at `logical`
// units. Compositors round the layout's size (sway cuts 1366 / 1.25 = 1092.8 to
// 1092, KWin makes 853 of 1280 / 1.5), so the plain ratio is a little off, and
// the compositor draws a surface of n units on round(n × scale) pixels: the scale
// is the simplest fraction that gives that layout size by cutting or rounding.
Scale RealScale(const QSize& device, const QSize& logical);

// One output as the compositor describes it.
struct OutputMode {
    QString name;   // as Qt names its screen
    QRect logical;  // its place in the layout
    QSize device;   // its pixels as shown: the current mode, turned as the output is
};

// The compositor's outputs now, asked on a connection of our own; empty when the
// program does not run on Qt's Wayland platform or the compositor lacks xdg-output.
std::vector<OutputMode> CompositorOutputs();

// How a screen of Qt maps to its output's pixels; kept until Qt reports a change
// of its screens.
struct ScreenScale {
    QSize device;   // the output's pixels (its size in Qt's units at Qt's ratio where unknown)
    Scale layout;   // device pixels per unit of Qt's global coordinates
    Scale surface;  // device pixels per unit of a window's own coordinates on it
};
ScreenScale ScaleOf(const QScreen* screen);

}  // namespace platform::wayland
