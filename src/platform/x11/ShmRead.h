#pragma once
#include <xcb/xcb.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include "base/Darkening.h"

namespace platform::x11 {

// Z-pixmap rows of 32 bits per pixel, red, green and blue in the low 24 bits: the
// layout of QImage::Format_RGB32 but for the unused top byte.
bool RootIsRgb32(xcb_connection_t* c, const xcb_screen_t* root);

// Gives the memory the reads share with the server back, for a program that has
// been idle a while; the next read sets it up again.
void GiveBackReadSegment();
// Sets it up again ahead of the reads, its memory touched on both sides.
void PrepareReadSegment(xcb_connection_t* c, const xcb_screen_t* root);

// Reads `part` of the root window into `out` at `to` (and darkened into
// `darkened`); false when the server refused, which leaves what was read so far.
bool ReadRoot(xcb_connection_t* c, const xcb_screen_t* root, const QRect& part, QImage& out,
              const QPoint& to, const base::Darkening* dark, QImage* darkened);

}  // namespace platform::x11
