#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

namespace platform::wayland {

// A PNG picture as QImage::Format_RGB32 in picture memory (base::NewPicture), read
// straight into it: the pixels QImage::fromData(data).convertToFormat(Format_RGB32)
// gives, alpha dropped (as 8-bit pictures; Qt reads a translucent 16-bit one
// premultiplied first), 16-bit channels rounded to 8 bits, grey and palette
// pictures as RGB. Null, with the reason in `why`, when it is not one whole PNG
// picture. Throws base::Exception "EOutOfResources" when there is no memory for it.
QImage ReadPng(const QByteArray& data, QString* why);

}  // namespace platform::wayland
