#pragma once
#include <QImage>
#include <QSize>

// A picture whose pixels name themselves: red the column, green the row, blue the
// output (from 1).
inline QImage Named(int output, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb(x, y, output + 1));
    return image;
}
