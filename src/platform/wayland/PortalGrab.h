#pragma once
#include <QImage>
#include <QRect>
#include <QString>
#include <chrono>
#include <optional>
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
// picture pixels per unit. Each output's part of it, in the order asked for, in
// RGB32: an RGB32 picture's own pixels, not copied.
// Throws base::Exception when the picture's shape is not the desktop's.
std::vector<OutputPicture> Split(const QImage& picture, const QRect& desktop,
                                 const std::vector<Output>& outputs);

// What the permission store holds for the program's screenshots.
enum class Stored { Yes, No, Unset, Unknown };

// Debian's xdg-desktop-portal 1.16 asks its question whether programs may take
// screenshots with a call that gives up after 25 s: an answer after that is thrown
// away and nothing comes back. Our wait for the question: those seconds and the
// messages' way. Within it the user's "Allow" counts.
constexpr std::chrono::seconds QuestionBound(27);
// Once allowed, the picture: GNOME takes 0.2–1.4 s.
constexpr std::chrono::seconds PictureBound(10);

// The failure a user reads for the portal's answer `response` (none: no answer within
// the bound), given what the store holds afterwards and whether the portal may have
// asked its question (the store said no "yes" before); empty for a success. The
// portal's codes: 0 success, 1 cancelled by the user, 2 ended in another way, which
// is a refusal only where the store says no.
QString Failure(std::optional<uint> response, Stored now, bool mayHaveAsked);

}  // namespace platform::wayland::portal
