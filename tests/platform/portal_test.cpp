/*
 * Checks the parts of the screenshot portal code that need no running desktop: building a
 * request's object path, turning a URI into a file path, cutting one picture of the desktop into
 * one for each output, and wording a failure. The tests share no state and can run in any order.
 * Those on cutting paint a picture with Numbered and compare each piece through ExpectPart, so a
 * piece taken from the wrong place shows up as wrong colours.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "base/Exception.h"
#include "platform/wayland/PortalGrab.h"

namespace {

using platform::Output;
using platform::wayland::portal::PictureFile;
using platform::wayland::portal::Split;

TEST(PortalRequest, PathIsTheSenderWithUnderscoresThenTheToken) {
    // The colon in front is dropped and the dot becomes an underscore, so ":1.22" gives the path
    // element "1_22".
    EXPECT_EQ(platform::wayland::portal::RequestPath(":1.22", "tarnpixel7"),
              "/org/freedesktop/portal/desktop/request/1_22/tarnpixel7");
    EXPECT_EQ(platform::wayland::portal::RequestPath(":1.1034", "t"),
              "/org/freedesktop/portal/desktop/request/1_1034/t");
}

class PortalFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Make(const QString& name) {
        // The file closes and is flushed when f goes out of scope. It holds three letters and no
        // real image, so these tests depend on the path and the kind of file, not on its content.
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png");
        return f.fileName();
    }
    // As the desktop writes it: percent-encoded.
    static QString Uri(const QString& path) {
        // The encoded form is plain ASCII (a space becomes %20), so Latin-1 loses nothing.
        return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    }
};

TEST_F(PortalFile, ALocalRegularFileIsTaken) {
    const QString plain = Make("Screenshot.png");
    EXPECT_EQ(PictureFile(Uri(plain)), plain);
    // GNOME names the file after the time, in the user's language.
    const QString spaced = Make("Снимок экрана 2026-12-21 07:48.png");
    // The result is the decoded path, ready to open, with its spaces and Cyrillic letters back in
    // place.
    EXPECT_EQ(PictureFile(Uri(spaced)), spaced);
    EXPECT_EQ(PictureFile("file://localhost" + plain), plain);
}

TEST_F(PortalFile, AnythingButALocalRegularFileIsRefused) {
    const QString real = Make("real.png");
    // Without the link its case would be refused as a missing file and prove nothing about links,
    // hence the ASSERT.
    ASSERT_TRUE(QFile::link(real, dir.filePath("link.png")));
    // Opening a FIFO to read blocks until someone writes to it, so the kind of file has to be
    // checked before any opening.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo.png")).constData(), 0600), 0);
    const QString cases[] = {
        "",
        real,  // a path is not a uri
        "http://localhost" + real,
        "file://elsewhere" + real,
        "document:" + real,
        Uri(dir.filePath("missing.png")),
        Uri(dir.path()),
        Uri(dir.filePath("link.png")),
        Uri(dir.filePath("fifo.png")),
    };
    for (const QString& uri : cases) EXPECT_THROW(PictureFile(uri), base::Exception) << uri.toStdString();
}

// A picture whose every pixel tells where it is.
QImage Numbered(int w, int h) {
    QImage im(w, h, QImage::Format_ARGB32);
    // Red and green hold the low eight bits of x and y, blue the next four bits of each. Pixel
    // (1920, 1079) is 0x780 and 0x437, so red is 0x80, green 0x37 and blue 0x74. Colours are
    // distinct within 4096 by 4096 pixels.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.setPixel(x, y, qRgba(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8), 255));
    return im;
}

// Each part is the picture's rectangle `at`, pixel for pixel, in RGB32.
void ExpectPart(const platform::OutputPicture& part, const QImage& picture, const QRect& at) {
    // A fatal failure leaves only this helper; the calling test goes on to its next part.
    ASSERT_EQ(part.pixels.size(), at.size()) << part.name.toStdString();
    EXPECT_EQ(part.pixels.format(), QImage::Format_RGB32);
    // Images of different formats never compare equal, so the expected cut is converted first.
    EXPECT_EQ(part.pixels, picture.copy(at).convertToFormat(QImage::Format_RGB32))
        << part.name.toStdString();
}

TEST(PortalSplit, EachOutputGetsItsOwnPixels) {
    struct Case {
        const char* what;
        QSize picture;
        std::vector<Output> outputs;
        std::vector<QRect> parts;  // in the picture
        QRect desktop;             // all outputs', when not only those asked for
    };
    // The scale is the picture's size over the desktop's. At 4480 x 1600 for 2240 x 800 it is 2,
    // so x 960 becomes 1920. Edges are rounded, not widths: at 1.5 the shared edge 801 lands on
    // 1201.5 and goes to 1202 for both outputs, which leaves widths of 1202 and 1198 with no gap
    // or overlap.
    const Case cases[] = {
        // GNOME's physical layout: the scale-2 monitor is a 1920 x 1080 QScreen.
        {"physical layout, scales 2 and 1",
         {3200, 1080},
         {{"Meta-0", {0, 0, 1920, 1080}}, {"Meta-1", {1920, 0, 1280, 800}}},
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 800}},
         {}},
        {"asked in another order than laid out",
         {3200, 1080},
         {{"Meta-1", {1920, 0, 1280, 800}}, {"Meta-0", {0, 0, 1920, 1080}}},
         {{1920, 0, 1280, 800}, {0, 0, 1920, 1080}},
         {}},
        // The logical layout, painted at the largest scale.
        {"logical layout at scale 2",
         {4480, 1600},
         {{"Meta-0", {0, 0, 960, 540}}, {"Meta-1", {960, 0, 1280, 800}}},
         {{0, 0, 1920, 1080}, {1920, 0, 2560, 1600}},
         {}},
        {"origin left of and above zero",
         {2560, 2048},
         {{"left", {-1280, -800, 1280, 800}}, {"right", {0, 224, 1280, 1024}}},
         {{0, 0, 1280, 800}, {1280, 1024, 1280, 1024}},
         {}},
        {"fractional scale 1.5",
         {2400, 900},
         {{"a", {0, 0, 801, 600}}, {"b", {801, 0, 799, 600}}},
         {{0, 0, 1202, 900}, {1202, 0, 1198, 900}},
         {}},
        {"one of two asked",
         {3200, 1080},
         {{"Meta-1", {1920, 0, 1280, 800}}},
         {{1920, 0, 1280, 800}},
         {0, 0, 3200, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage picture = Numbered(c.picture.width(), c.picture.height());
        QRect desktop = c.desktop;
        // With no desktop given, the union of the outputs is used. For the origin case that is
        // (-1280, -800, 2560 x 2048), so the output at y 224 starts at row 1024. In the last case
        // the given desktop is wider than the one output, which keeps the scale at 1.
        for (const Output& o : c.outputs) desktop |= o.logical;
        const auto parts = Split(picture, desktop, c.outputs);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            // Parts come in the order asked for, not in the order of the layout.
            EXPECT_EQ(parts[i].name, c.outputs[i].name);
            ExpectPart(parts[i], picture, c.parts[i]);
        }
    }
}

TEST(PortalSplit, PartsShareThePicturesPixelsUntilWrittenTo) {
    // Converted beforehand, because a picture already in RGB32 can be shared while a conversion
    // would make new pixels.
    QImage picture = Numbered(3200, 1080).convertToFormat(QImage::Format_RGB32);
    // A deep copy, which keeps the first colours when the picture is painted over below.
    const QImage before = picture.copy();
    const std::vector<Output> outputs{{"Meta-0", {0, 0, 1920, 1080}}, {"Meta-1", {1920, 0, 1280, 800}}};
    auto parts = Split(picture, QRect(0, 0, 3200, 1080), outputs);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].pixels.constBits(), picture.constBits());
    // The second part starts 1920 pixels of 4 bytes into the first row, 7680 bytes on.
    EXPECT_EQ(parts[1].pixels.constBits(), picture.constScanLine(0) + 1920 * 4);
    // Each keeps what it showed, whichever is written to or goes first.
    picture.fill(Qt::red);
    ExpectPart(parts[1], before, {1920, 0, 1280, 800});
    parts[0].pixels.setPixel(0, 0, 0xff123456);
    EXPECT_EQ(parts[0].pixels.pixel(0, 0), 0xff123456);
    // Destroys the first part and moves the second to index 0, whose pixels must outlive both the
    // first part and the repainted picture.
    parts.erase(parts.begin());
    ExpectPart(parts[0], before, {1920, 0, 1280, 800});
    // One output over all of it: the picture itself.
    const QImage whole = before;
    const auto one = Split(whole, QRect(0, 0, 3200, 1080), {{"Meta-0", {0, 0, 3200, 1080}}});
    EXPECT_EQ(one[0].pixels.constBits(), whole.constBits());
}

TEST(PortalSplit, APictureOfAnotherShapeIsRefused) {
    const std::vector<Output> outputs{{"Meta-0", {0, 0, 1920, 1080}}, {"Meta-1", {1920, 0, 1280, 800}}};
    const QRect desktop(0, 0, 3200, 1080);
    // For a desktop of 3200 x 1080 the first two sizes fit in width only, 1600 x 540 has the right
    // proportions but half the scale, and 1920 x 1080 is one output alone. QSize() is -1 by -1 and
    // gives a null image.
    for (QSize size : {QSize(3200, 1200), QSize(3200, 1000), QSize(1600, 540), QSize(1920, 1080), QSize()})
        EXPECT_THROW(Split(Numbered(size.width(), size.height()), desktop, outputs), base::Exception)
            << size.width() << "x" << size.height();
}

TEST(PortalAnswer, EachCodeIsToldByItsOwnReason) {
    using platform::wayland::portal::Failure;
    using platform::wayland::portal::Stored;
    const QString refused = "The desktop refused the screenshot";
    const QString failed =
        "The desktop's screenshot service (xdg-desktop-portal) ended the request without a picture; try "
        "again, and if it goes on so, log out and in again to restart it";
    const QString unanswered =
        "The desktop asked whether programs may take screenshots, and no answer came within 25 s, after "
        "which the desktop takes none: close the question if it is still shown (its answer is not kept), "
        "then choose \"Выделить область\" again and answer \"Allow\" within 25 s";
    struct Case {
        // No value means that no answer came in time, which differs from any code.
        std::optional<uint> response;
        Stored now;
        bool mayHaveAsked;
        // Empty when the request succeeded. The whole text is compared, so a new wording has to be
        // changed here too.
        QString failure;
    };
    // Code 2 alone does not say what happened; the stored permission and whether a question may
    // have been shown decide. Unset reads as unanswered only after a possible question. The same
    // flag picks 37 s over 10 s in the timeout message.
    const Case cases[] = {
        {0, Stored::Yes, false, ""},
        {0, Stored::Yes, true, ""},
        {1, Stored::Yes, false, "The screenshot was cancelled"},
        // 2 is a refusal only where the store says no: "Deny", or a "no" from before.
        {2, Stored::No, true, refused},
        {2, Stored::No, false, refused},
        // Allowed, and yet no picture: the desktop's side failed.
        {2, Stored::Yes, false, failed},
        {2, Stored::Unknown, true, failed},
        // Nothing stored after a question: it went unanswered.
        {2, Stored::Unset, true, unanswered},
        {2, Stored::Unset, false, failed},
        {7, Stored::Yes, false, "The desktop's screenshot service gave an answer of its own (7)"},
        // No answer within the bound.
        {std::nullopt, Stored::Unset, true, unanswered},
        {std::nullopt, Stored::Yes, true, "The desktop did not give the screenshot within 37 s"},
        {std::nullopt, Stored::Yes, false, "The desktop did not give the screenshot within 10 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Failure(c.response, c.now, c.mayHaveAsked), c.failure)
            << (c.response ? int(*c.response) : -1) << " " << int(c.now) << " " << c.mayHaveAsked;
}

}  // namespace
