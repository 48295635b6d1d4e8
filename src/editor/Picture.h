#pragma once
#include <QImage>
#include <QSize>

// The editor's picture: its size in device pixels, either number possibly 0,
// and its pixels (QImage::Format_RGB32, null exactly when the size has none).
struct Picture {
    QSize size;
    QImage pixels;
    bool HasPixels() const { return size.width() > 0 && size.height() > 0; }
};
