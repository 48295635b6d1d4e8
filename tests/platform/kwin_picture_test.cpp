/*
 * Checks the two functions that make sense of KWin's answer without any bus: KWinPicture, which
 * turns the reply's fields and the raw bytes into an image or a reason why not, and KWinRefusal,
 * which turns a D-Bus error into text for the user. Reply and Rows build a matching pair of fields
 * and bytes. Without and With spoil one field of a good reply, so that each bad case fails for a
 * single known cause.
 */
#include <gtest/gtest.h>

#include "platform/wayland/KWinPicture.h"

using platform::wayland::KWinPicture;
using platform::wayland::KWinRefusal;

namespace {

QVariantMap Reply(uint width, uint height, uint stride, uint format) {
    return {{QStringLiteral("type"), QStringLiteral("raw")},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("stride"), stride},
            {QStringLiteral("format"), format},
            {QStringLiteral("scale"), 1.0},
            {QStringLiteral("screen"), QStringLiteral("Virtual-0")}};
}

// Rows of 4-byte pixels as memory holds them, each row padded to stride with 0xee.
QByteArray Rows(const std::vector<std::vector<quint32>>& rows, int stride) {
    QByteArray b;
    for (const auto& row : rows) {
        // Copies the pixels in the machine's byte order, which is how the 32-bit QImage formats
        // hold them.
        QByteArray r(reinterpret_cast<const char*>(row.data()), qsizetype(row.size() * 4));
        // The stride must be no less than the row's own bytes. Two pixels at stride 12 get 8 bytes
        // and 4 of padding.
        r.append(stride - r.size(), '\xee');
        b += r;
    }
    return b;
}

TEST(KWinPicture, RowsAtTheirStrideBecomeRgb32) {
    // 2 × 2 pixels, rows of 12 bytes: the padding is no pixel.
    const QByteArray bytes = Rows({{0xff102030, 0xff405060}, {0xff708090, 0xffa0b0c0}}, 12);
    QString why;
    const QImage image = KWinPicture(Reply(2, 2, 12, QImage::Format_ARGB32), bytes, &why);
    // Stops here on a null image, as the pixel checks below need a real one.
    ASSERT_FALSE(image.isNull()) << why.toStdString();
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), 0xff102030u);
    EXPECT_EQ(image.pixel(1, 0), 0xff405060u);
    EXPECT_EQ(image.pixel(0, 1), 0xff708090u);
    EXPECT_EQ(image.pixel(1, 1), 0xffa0b0c0u);
}

TEST(KWinPicture, TheLastRowNeedsOnlyItsPixels) {
    QByteArray bytes = Rows({{0xff010203}, {0xff040506}}, 8);
    // Takes away the padding of the last row: 16 bytes become 12, one full row of 8 and the 4 of
    // the last pixel. Asking for stride * height bytes would refuse this picture.
    bytes.chop(4);
    QString why;
    const QImage image = KWinPicture(Reply(1, 2, 8, QImage::Format_RGB32), bytes, &why);
    ASSERT_FALSE(image.isNull()) << why.toStdString();
    EXPECT_EQ(image.pixel(0, 1), 0xff040506u);
}

TEST(KWinPicture, ByteOrderFollowsTheFormatTheReplyNames) {
    // Bytes 0x11 0x22 0x33 0xff in memory: RGBA8888 reads them as red 0x11, green 0x22,
    // blue 0x33.
    const QByteArray bytes("\x11\x22\x33\xff", 4);
    QString why;
    const QImage image = KWinPicture(Reply(1, 1, 4, QImage::Format_RGBA8888), bytes, &why);
    ASSERT_FALSE(image.isNull()) << why.toStdString();
    // pixel() gives 0xAARRGGBB whatever the layout in memory, so red 0x11 stands right after the
    // alpha.
    EXPECT_EQ(image.pixel(0, 0), 0xff112233u);
}

// One case: the reply, how many bytes come with it, and a piece of text the reason must contain.
struct Bad {
    const char* name;
    QVariantMap reply;
    qsizetype bytes;
    const char* why;
};

// Takes the reply by value, so the good reply the cases share stays as it is. The same holds for
// With.
QVariantMap Without(QVariantMap reply, const char* key) {
    reply.remove(QLatin1String(key));
    return reply;
}

QVariantMap With(QVariantMap reply, const char* key, const QVariant& value) {
    reply.insert(QLatin1String(key), value);
    return reply;
}

TEST(KWinPicture, RepliesThatDoNotFitThePixelsGiveNoPicture) {
    // Two rows of 4 pixels at 16 bytes each need 32 bytes. The cases that pass 32 therefore have
    // enough data, and only the changed field can be the cause.
    const QVariantMap good = Reply(4, 2, 16, QImage::Format_ARGB32);
    const Bad cases[] = {
        {"one byte short", good, 16 + 15, "sent 31 of the 32 bytes"},
        {"no bytes", good, 0, "sent 0 of the 32 bytes"},
        {"a file, not pixels", With(good, "type", QStringLiteral("file")), 32, "type \"file\""},
        {"no stride", Without(good, "stride"), 32, "lacks"},
        {"no format", Without(good, "format"), 32, "lacks"},
        {"three bytes a pixel", With(good, "format", uint(QImage::Format_RGB888)), 32, "layout"},
        {"no such format", With(good, "format", 999u), 32, "layout"},
        {"rows shorter than their pixels", With(good, "stride", 12u), 32, "impossible"},
        {"no width", With(good, "width", 0u), 32, "impossible"},
        // stride × height is beyond 64 bits here: it must not wrap round into a small size.
        {"rows beyond memory", With(With(good, "stride", 0xffffffffu), "height", 0xffffffffu), 32,
         "impossible"},
    };
    for (const Bad& c : cases) {
        QString why;
        // The content of the bytes does not matter here, only their number.
        const QImage image = KWinPicture(c.reply, QByteArray(c.bytes, '\x7f'), &why);
        EXPECT_TRUE(image.isNull()) << c.name;
        // Checks the reason as well as the null image, so that a case refused for the wrong cause
        // does not pass.
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.name << ": " << why.toStdString();
    }
}

// Only a telling part of each text is compared, so the wording around it may change. The last case
// shows the message from D-Bus quoted in brackets, while the cases with an empty message must
// still give a useful text.
TEST(KWinRefusal, NamesWhatTheUserCanDo) {
    const struct {
        const char* error;
        const char* message;
        const char* says;
    } cases[] = {
        {"org.kde.KWin.ScreenShot2.Error.NoAuthorized",
         "The process is not authorized to take a screenshot", "installed"},
        {"org.kde.KWin.ScreenShot2.Error.Cancelled", "", "cancelled"},
        {"org.kde.KWin.ScreenShot2.Error.InvalidScreen", "Invalid screen requested", "no such screen"},
        {"org.freedesktop.DBus.Error.NoReply", "Did not receive a reply", "did not answer"},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "", "not running"},
        {"org.kde.KWin.ScreenShot2.Error.FileDescriptor", "Invalid file descriptor",
         "refused the screenshot (Invalid file descriptor)"},
    };
    for (const auto& c : cases) {
        const QString text = KWinRefusal(QLatin1String(c.error), QLatin1String(c.message));
        EXPECT_TRUE(text.contains(QLatin1String(c.says))) << c.error << ": " << text.toStdString();
    }
}

}  // namespace
