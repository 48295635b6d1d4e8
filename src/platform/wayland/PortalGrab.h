#pragma once
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

#include "platform/Grabber.h"

// The rules of the Screenshot portal's answer, apart from the bus, for the tests.
namespace platform::wayland::portal {

// Where the portal answers a request made with `token`: the sender's unique
// name without its ':' and with '_' for '.', then the token.
QString RequestPath(const QString& uniqueName, const QString& token);

// The local file that the answer's uri names, when it is a file:// uri of a
// regular file (a link is not followed). Throws base::Exception otherwise.
QString PictureFile(const QString& uri);

// The portal gives one picture of the whole desktop, the bounding rectangle
// `desktop` of all outputs in Qt's global coordinates, at a uniform number of
// picture pixels per unit. Each output's part of it, in the order asked for.
// Throws base::Exception when the picture's shape is not the desktop's.
std::vector<OutputPicture> Split(const QImage& picture, const QRect& desktop,
                                 const std::vector<Output>& outputs);

}  // namespace platform::wayland::portal
