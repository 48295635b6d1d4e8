// KWinGrabber against a stand-in for KWin's ScreenShot2 on a private session bus: the
// pixels over a real pipe, written before or after the reply, short, or refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include "base/Busy.h"
#include "base/Exception.h"
#include "platform/wayland/Grabbers.h"

namespace {

// A row is 4016 bytes, 16 of them padding, so the picture takes 4016 * 600 = 2409600 bytes.
constexpr int Width = 1000, Height = 600, Stride = Width * 4 + 16;  // 2.4 MB: more than a pipe holds

// What the stand-in does with a CaptureScreen call.
enum class Way { PixelsThenReply, ReplyThenPixels, Slow, Short, Refuse };

// Each pixel is computed from its position, so a test can work out the expected value without
// keeping the picture. Pixel (300, 299) is 0xff2c2b07: 300 & 255 is 0x2c, 299 & 255 is 0x2b and
// their xor is 7. The padding keeps the filler 0xee.
QByteArray Pixels() {
    QByteArray b(qsizetype(Stride) * Height, '\xee');
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const quint32 p =
                0xff000000u | quint32(x & 255) << 16 | quint32(y & 255) << 8 | quint32((x ^ y) & 255);
            memcpy(b.data() + qsizetype(y) * Stride + x * 4, &p, 4);
        }
    return b;
}

// A pipe may take only part of a large write, so this goes on from where the last one stopped. It
// returns false as soon as a write fails.
bool WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// QDBusContext gives the slot access to the call it is answering and its connection, which it
// needs to send the reply by hand.
class FakeKWin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWin.ScreenShot2")
    Q_PROPERTY(uint Version READ Version)

public:
    Way way = Way::ReplyThenPixels;
    QStringList asked;  // the screens, with the options as sent
    uint Version() const { return 4; }

public slots:
    QVariantMap CaptureScreen(const QString& name, const QVariantMap& options,
                              const QDBusUnixFileDescriptor& pipe) {
        // Records the name followed by the options that are on. An option that was not sent counts
        // as off, so OUT-1 with only native-resolution set gives "OUT-1 native".
        asked << name + (options.value("include-cursor").toBool() ? " cursor" : "") +
                     (options.value("native-resolution").toBool() ? " native" : "");
        const QVariantMap reply{{"type", "raw"},
                                {"width", uint(Width)},
                                {"height", uint(Height)},
                                {"stride", uint(Stride)},
                                {"format", uint(QImage::Format_ARGB32)},
                                {"screen", name}};
        // Keeps Qt from answering with the return value, so that each case below decides when the
        // reply goes out relative to the pixels.
        setDelayedReply(true);
        const QDBusMessage call = message();
        const QByteArray pixels = Pixels();
        switch (way) {
            case Way::PixelsThenReply:
                // The pixels do not fit into the pipe, so this write ends only if the grabber
                // reads before it has the reply. One that waited for the reply first would get
                // stuck.
                WriteAll(pipe.fileDescriptor(), pixels);
                connection().send(call.createReply(reply));
                break;
            case Way::ReplyThenPixels:
                connection().send(call.createReply(reply));
                WriteAll(pipe.fileDescriptor(), pixels);
                break;
            case Way::Slow:
                // Long enough for a timer of 50 ms in the test to fire during the grab.
                QThread::msleep(300);
                connection().send(call.createReply(reply));
                WriteAll(pipe.fileDescriptor(), pixels);
                break;
            case Way::Short:
                connection().send(call.createReply(reply));
                // Three rows of 4016 bytes, 12048 in all, although the reply announces 600 rows.
                WriteAll(pipe.fileDescriptor(), pixels.left(Stride * 3));
                break;
            case Way::Refuse:
                // Only the error is sent, and nothing is written to the pipe.
                connection().send(
                    call.createErrorReply("org.kde.KWin.ScreenShot2.Error.NoAuthorized",
                                          "The process is not authorized to take a screenshot"));
                break;
        }
        // Not sent, because the reply was marked as delayed.
        return {};
    }
};

// A private session bus and the stand-in on a connection and thread of its own, so that it
// answers while the grab waits.
class KWinGrab : public ::testing::Test {
protected:
    // The order matters: the bus has to run before its address is known, and the address has to be
    // in the environment before Qt first opens the session bus, since Qt keeps that connection
    // afterwards.
    static void SetUpTestSuite() {
        bus = new QProcess;
        // With --nofork the daemon stays the child process, so that killing it at the end works.
        // Its address comes on standard output, where readLine picks it up.
        bus->start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(bus->waitForReadyRead(10000)) << "dbus-daemon did not start";
        address = QString::fromUtf8(bus->readLine()).trimmed();
        // The grab uses the session bus: this test's own program connects to no other.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        thread = new QThread;
        thread->start();
        fake = new FakeKWin;
        // Moved before it is registered, so that its slots run on the other thread while the
        // test's own thread waits in Grab.
        fake->moveToThread(thread);
        QDBusConnection c = QDBusConnection::connectToBus(address, "fake-kwin");
        ASSERT_TRUE(
            c.registerObject("/org/kde/KWin/ScreenShot2", fake,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        // The name is taken last, so whoever finds the service also finds its object.
        ASSERT_TRUE(c.registerService("org.kde.KWin"));
    }
    // The connection goes first so that no new call arrives, then the thread is stopped and waited
    // for, and only then is the object deleted whose slots ran on it. The bus ends last.
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus("fake-kwin");
        thread->quit();
        thread->wait();
        delete fake;
        delete thread;
        bus->kill();
        bus->waitForFinished();
        delete bus;
    }

    // Sets the behaviour before the grabber makes its first call. A missing grabber is recorded as
    // a failure and gives an empty list, so callers check the size before they index.
    static std::vector<platform::OutputPicture> Grab(Way way) {
        fake->way = way;
        const std::unique_ptr<platform::ScreenGrabber> kwin = platform::wayland::KWinGrabber();
        EXPECT_TRUE(kwin) << "ScreenShot2 not offered";
        if (!kwin) return {};
        return kwin->Grab({{"OUT-1", QRect(0, 0, Width, Height)}});
    }

    // An empty string means that the grab succeeded. Exceptions of other types pass through and
    // fail the test.
    static QString Failure(Way way) {
        try {
            Grab(way);
        } catch (const base::Exception& e) {
            return QString::fromStdString(e.what());
        }
        return {};
    }

    static inline QProcess* bus;
    static inline QString address;
    static inline QThread* thread;
    static inline FakeKWin* fake;
};

TEST_F(KWinGrab, PixelsBeforeOrAfterTheReplyGiveThePicture) {
    for (Way way : {Way::ReplyThenPixels, Way::PixelsThenReply}) {
        fake->asked.clear();
        const auto pictures = Grab(way);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].name, "OUT-1");
        const QImage& p = pictures[0].pixels;
        ASSERT_EQ(p.size(), QSize(Width, Height));
        // The reply names ARGB32, but the grabber hands out RGB32.
        EXPECT_EQ(p.format(), QImage::Format_RGB32);
        // The points lie beyond 255 and at the edges. If the padding were taken for pixels, each
        // row would shift by 4 more pixels, which the points in lower rows would show.
        for (const QPoint at :
             {QPoint(0, 0), QPoint(Width - 1, 0), QPoint(300, 299), QPoint(Width - 1, Height - 1)})
            EXPECT_EQ(p.pixel(at), 0xff000000u | quint32(at.x() & 255) << 16 | quint32(at.y() & 255) << 8 |
                                       quint32((at.x() ^ at.y()) & 255));
        EXPECT_EQ(fake->asked, QStringList{"OUT-1 native"}) << "no cursor, the output's own pixels";
    }
}

TEST_F(KWinGrab, TheProgramAnswersWhileKWinTakesItsTimeAndIsBusyTakingAScreenshot) {
    base::Busy seen = base::Busy::No;
    // Runs only if the grab lets events through while it waits. Otherwise seen keeps its first
    // value and the check below fails.
    QTimer::singleShot(50, [&] { seen = base::BusyNow(); });
    EXPECT_EQ(Grab(Way::Slow).size(), 1u);
    EXPECT_EQ(seen, base::Busy::Capturing);
    EXPECT_EQ(base::BusyNow(), base::Busy::No);
}

TEST_F(KWinGrab, AShortPictureOrARefusalIsAnError) {
    const QString shortOne = Failure(Way::Short);
    // Seen as soon as KWin closes the pipe, not after the wait for a whole picture.
    EXPECT_TRUE(shortOne.startsWith("The screen could not be taken: KWin sent 12048 of the"))
        << shortOne.toStdString();
    EXPECT_TRUE(shortOne.contains("OUT-1")) << shortOne.toStdString();
    const QString refused = Failure(Way::Refuse);
    EXPECT_TRUE(refused.contains("KWin lets only installed programs take screenshots"))
        << refused.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Set before the application is created, which is when Qt picks its platform, so the test
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "kwin_grab_test.moc"
