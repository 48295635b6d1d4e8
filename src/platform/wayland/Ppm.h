#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

namespace platform::wayland {

// A binary PPM picture (P6, 8 bits a channel) as QImage::Format_RGB32, read
// strictly: the header as netpbm writes it (comments allowed), exactly
// width × height pixels after it. Null, with the reason in `why`, otherwise.
QImage ReadPpm(const QByteArray& data, QString* why);

}  // namespace platform::wayland
