#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>

namespace platform::wayland {

// More than any real output sends (16384 × 16384 pixels of 4 bytes).
constexpr qint64 KWinMostBytes = qint64(1) << 30;

// The picture of an output that KWin's ScreenShot2 described in its reply and wrote to
// the pipe; Format_RGB32. Null, with why, when the reply and the bytes do not fit.
QImage KWinPicture(const QVariantMap& reply, const QByteArray& bytes, QString* why);

// What a user reads when KWin answers a capture with an error.
QString KWinRefusal(const QString& errorName, const QString& message);

}  // namespace platform::wayland
