/*
 * Turns KWin's reply map and the bytes read from the pipe into a QImage in Format_RGB32, and
 * KWin's D-Bus errors into a sentence for the user. KWinPicture checks the description first and
 * the byte count after it, since the count is worked out from the described size. A failure comes
 * back as a null image with the reason in `why`, which KWinGrab puts into its exception together
 * with the screen's name.
 */
#include "KWinPicture.h"

namespace platform::wayland {

namespace {

// The reply names the pixels' layout as a QImage::Format value; KWin 5.27 sends
// ARGB32 (5) and may send any of the 32-bit ones.
bool ThirtyTwoBits(QImage::Format f) {
    // KWinPicture counts 4 bytes for each pixel, so a layout of another width must not get
    // through. The default also refuses 32-bit layouts that are not listed, such as Format_RGB30.
    switch (f) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            return true;
        default:
            return false;
    }
}

// A missing key gives an invalid QVariant, which fails like a value that is no number. Reading
// into 64 bits keeps a large unsigned value positive for the range checks that follow.
bool Number(const QVariantMap& reply, const char* key, qint64* value) {
    const QVariant v = reply.value(QLatin1String(key));
    bool ok = false;
    *value = v.toLongLong(&ok);
    return v.isValid() && ok;
}

}  // namespace

QImage KWinPicture(const QVariantMap& reply, const QByteArray& bytes, QString* why) {
    const QString type = reply.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("raw")) {
        *why = QStringLiteral("KWin sent a picture of the type \"%1\", not raw pixels").arg(type);
        return {};
    }
    qint64 width = 0, height = 0, stride = 0, format = 0;
    if (!Number(reply, "width", &width) || !Number(reply, "height", &height) ||
        !Number(reply, "stride", &stride) || !Number(reply, "format", &format)) {
        *why = QStringLiteral("KWin's reply lacks the picture's width, height, stride or format");
        return {};
    }
    const auto f = static_cast<QImage::Format>(format);
    // The range is tested on the 64-bit number, not on the enum: 4294967301 could narrow to 5 and
    // pass for ARGB32.
    if (format <= 0 || format >= QImage::NImageFormats || !ThirtyTwoBits(f)) {
        *why = QStringLiteral("KWin sent pixels in a layout the program does not know (%1)").arg(format);
        return {};
    }
    // Height is known to be positive before it divides. Dividing instead of multiplying keeps the
    // size test itself from overflowing; at height 1080 the largest stride let through is 994205.
    if (width <= 0 || height <= 0 || stride < width * 4 || stride > KWinMostBytes / height) {
        *why = QStringLiteral("KWin described an impossible picture (%1 x %2, %3 bytes a row)")
                   .arg(width)
                   .arg(height)
                   .arg(stride);
        return {};
    }
    // The last row needs only its pixels, not the whole stride.
    const qint64 needed = stride * (height - 1) + width * 4;
    // With 1920 x 1080 pixels and a stride of 8192, 8192 × 1079 + 7680 = 8846848 bytes are enough,
    // 512 fewer than the full rows. Surplus bytes are accepted.
    if (bytes.size() < needed) {
        *why = QStringLiteral("KWin sent %1 of the %2 bytes of a %3 x %4 picture")
                   .arg(bytes.size())
                   .arg(needed)
                   .arg(width)
                   .arg(height);
        return {};
    }
    const QImage view(reinterpret_cast<const uchar*>(bytes.constData()), int(width), int(height),
                      qsizetype(stride), f);
    // What the screen shows is opaque: the alpha KWin sends is dropped, not blended.
    QImage picture = view.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) *why = QStringLiteral("there is not enough memory for the picture");
    return picture;
}

// KWin's own errors are told apart by what follows the prefix. A name without the prefix leaves
// `kind` empty, so it falls through to the bus errors and then to the general sentence.
QString KWinRefusal(const QString& errorName, const QString& message) {
    static const QString prefix = QStringLiteral("org.kde.KWin.ScreenShot2.Error.");
    const QString kind = errorName.startsWith(prefix) ? errorName.mid(prefix.size()) : QString();
    if (kind == QLatin1String("NoAuthorized"))
        return QStringLiteral(
            "KWin lets only installed programs take screenshots, those whose menu entry names its "
            "screenshot interface, and this program is not one of them: start the installed "
            "tarnpixel (its entry org.tarnpixel.Tarnpixel.desktop names the interface)");
    if (kind == QLatin1String("Cancelled")) return QStringLiteral("KWin cancelled the screenshot");
    if (kind == QLatin1String("InvalidScreen"))
        return QStringLiteral("KWin knows no such screen; the screens may have just changed");
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return QStringLiteral("KWin did not answer in time");
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return QStringLiteral("KWin is not running");
    // A blank message leaves the bare sentence, without empty brackets.
    const QString said = message.trimmed();
    return QStringLiteral("KWin refused the screenshot") +
           (said.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(said));
}

}  // namespace platform::wayland
