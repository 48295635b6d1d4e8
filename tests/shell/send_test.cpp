/*
 * Clicks the main window's Send button against a small HTTP server in the same process and checks
 * the clipboard, the tray balloon, the error box and the temporary file. main starts the Peer on a
 * thread of its own and writes its port into peerUrl before the tests run. A test sets the answer
 * with Reply and then clicks; the click holds the user-interface thread in the upload while the
 * peer reads the request and answers. The fixture gives each test its own temporary directory and
 * turns error boxes and balloons into lists of strings.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "StartupWindows.h"
#include "about/About.h"
#include "editor/edit.h"
#include "shell/Main.h"
#include "shell/TrayIcon.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"

namespace fs = std::filesystem;

// The program's upload address, filled in once the peer listens.
static char peerUrl[64] = "http://127.0.0.1:9/ppost.php";
// The pointer refers to the writable array, so what main puts there later is what the program
// reads. Without extern a const at namespace scope would be private to this source.
extern const char* const UploadUrl = peerUrl;

namespace {

// Answers each connection with the next scripted reply, whole, then closes it.
class Peer {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
    // thread starts last, when the socket is already listening, so a client can connect as soon as
    // the constructor is done.
    Peer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // On Linux the shutdown makes a blocked accept fail, which ends Serve and lets join return.
    // The descriptor is closed after that, so the thread cannot call accept on a number already
    // given to something else.
    ~Peer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    // The bytes are not used up: they answer each later connection until the next call replaces
    // them.
    void Reply(std::string bytes) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(bytes);
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool busyDuringUpload() {
        std::lock_guard lock(mutex_);
        return busyDuringUpload_;
    }

private:
    void Serve() {
        for (;;) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            std::string in;
            char buf[65536];
            // Full size of the request, unknown until the blank line after the headers is in. With
            // that line at 120 and a length of 500 it is 120 + 4 + 500 = 624.
            std::size_t want = std::string::npos;
            while (want == std::string::npos || in.size() < want) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
                // Searched from the start after each read, since a header or the blank line may
                // arrive in two pieces.
                const std::size_t head = in.find("\r\n\r\n");
                const std::size_t length = in.find("Content-Length: ");
                // The length must stand before the blank line, so the same words inside the body
                // do not count. 16 is the length of the searched text, and stoul stops at the
                // line's end.
                if (want == std::string::npos && head != std::string::npos && length < head)
                    want = head + 4 + std::stoul(in.substr(length + 16));
            }
            std::string out;
            {
                std::lock_guard lock(mutex_);
                ++requests_;
                // The program waits in the upload meanwhile, so its cursor stays put.
                const QCursor* cursor = QGuiApplication::overrideCursor();
                busyDuringUpload_ = cursor && cursor->shape() == Qt::WaitCursor;
                out = reply_;
            }
            // write may take fewer bytes than offered, so the rest is offered again. An empty
            // reply sends nothing, and the client just sees the connection close.
            for (std::size_t sent = 0; sent < out.size();) {
                const ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }

    int listen_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string reply_;
    int requests_ = 0;
    bool busyDuringUpload_ = false;
    std::thread thread_;
};

Peer* peer = nullptr;
const fs::path base = fs::temp_directory_path();  // before the tests point TMPDIR elsewhere

// The length counts bytes, so a body with a zero byte or invalid UTF-8 is announced at its true
// size.
std::string Ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads the raw bytes, as text() would decode them and hide a change. The marker tells a clipboard
// without data from one with empty text.
QByteArray Clipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->data(QStringLiteral("text/plain")) : QByteArray("<none>");
}

struct Send : ::testing::Test {
    StartupWindows windows;
    fs::path dir;
    std::string file;  // the temporary image path as the program forms it
    std::vector<std::string> boxes;
    std::vector<std::string> balloons;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a string it can change.
        std::string pattern = (base / "tp-send-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ::setenv("TMPDIR", dir.c_str(), 1);
        // The double slash matters: the error text is compared with this path character by
        // character.
        file = dir.string() + "//tarnpixel.jpg";
        // Both hooks hold the fixture's address, so TearDown has to take them out before the
        // fixture goes.
        ui::Application::Instance().ErrorBox = [this](QWidget*, const std::string&,
                                                      const std::string& text) { boxes.push_back(text); };
        TrayIcon::balloonForTests = [this](const QString& title, const QString& hint) {
            balloons.push_back((title + "|" + hint).toStdString());
        };
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void TearDown() override {
        ui::Application::Instance().ErrorBox = ui::ShowErrorBox;
        TrayIcon::balloonForTests = nullptr;
        fs::remove_all(dir);
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a click reads it.
    void WritePicture() { std::ofstream(file, std::ios::binary) << "\xff\xd8\xff picture"; }
    void Click() {
        // As the editor's button does it; a failure goes to the error box.
        ui::Application::Instance().Call([] {
            Form1->Send->SetEnabled(true);
            Form1->Send->Click();
        });
    }
};

const std::string Balloon = "Отправка на сервер|Ссылка помещена в буфер обмена";

}  // namespace

TEST_F(Send, AnswerGoesToTheClipboardAsItsBytes) {
    struct Case {
        std::string answer;
        QByteArray clipboard;
    } cases[] = {
        {"http://127.0.0.1/i/a.jpg", "http://127.0.0.1/i/a.jpg"},
        {"http://пример.рф/снимок", "http://пример.рф/снимок"},
        {"caf\xe9 \xff\x80", "caf\xe9 \xff\x80"},  // not UTF-8: unchanged all the same
        {"link\r\n", "link\r\n"},
        {std::string("up to\0here", 10), "up to"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // boxes is not cleared, so an error in one case also fails the later ones.
        balloons.clear();
        // Needed anew for each case, because a successful upload deletes the file.
        WritePicture();
        peer->Reply(Ok(c.answer));
        Click();
        EXPECT_EQ(boxes, std::vector<std::string>{});
        // Link keeps the whole answer, while the clipboard text ends at a zero byte: of the ten
        // bytes in that case it gets the five of "up to".
        EXPECT_EQ(Form1->Link, c.answer);
        EXPECT_EQ(Clipboard().toStdString(), c.clipboard.toStdString());
        EXPECT_EQ(balloons, std::vector<std::string>{Balloon});
        EXPECT_FALSE(fs::exists(file)) << "the sent file is deleted";
        EXPECT_TRUE(peer->busyDuringUpload()) << "the busy pointer while the server answers";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "and the usual one after";
    }
}

TEST_F(Send, AFailedUploadLeavesClipboardFileAndTrayAsTheyWere) {
    struct Case {
        std::string reply;
        bool withFile;
        std::string box;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno\n", true, "HTTP/1.1 404 Not Found."},
        {"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", true, "HTTP/1.0 302 Found."},
        {"", true, "Connection Closed Gracefully."},
        {Ok("unused"), false, "Cannot open file \"FILE\". No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        boxes.clear();
        fs::remove(file);
        if (c.withFile) WritePicture();
        // A value from before the click shows that a failed upload empties Link too.
        Form1->Link = "earlier";
        // The peer serves all the tests, so only the difference counts: 1 with a file, 0 without,
        // as the missing file is noticed before any request is made.
        const int before = peer->requests();
        peer->Reply(c.reply);
        Click();
        std::string box = c.box;
        // The directory's name is known only at run time, so the table holds a placeholder for the
        // path.
        if (const auto at = box.find("FILE"); at != std::string::npos) box.replace(at, 4, file);
        EXPECT_EQ(boxes, std::vector<std::string>{box});
        EXPECT_EQ(Clipboard(), "before");
        EXPECT_EQ(balloons, std::vector<std::string>{});
        EXPECT_EQ(fs::exists(file), c.withFile) << "a file not sent stays";
        EXPECT_EQ(Form1->Link, "");
        EXPECT_EQ(peer->requests() - before, c.withFile ? 1 : 0);
        EXPECT_TRUE(Form1->Send->Enabled());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(Send, TheTrayItemAfterASuccessFindsNoFile) {
    WritePicture();
    peer->Reply(Ok("http://127.0.0.1/i/b.jpg"));
    Click();
    // The first click deleted the file, so this one fails and adds a box but no second balloon.
    Click();
    EXPECT_EQ(boxes,
              std::vector<std::string>{"Cannot open file \"" + file + "\". No such file or directory."});
    EXPECT_EQ(Clipboard(), "http://127.0.0.1/i/b.jpg") << "the last link stays";
    EXPECT_EQ(balloons, std::vector<std::string>{Balloon});
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt picks its platform while the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    app.TrayHostAvailable = [] { return true; };  // the icon goes nowhere here
    // Made after app and so destroyed before it: the peer's thread, which asks Qt for the cursor,
    // has ended by the time the application goes.
    Peer server;
    peer = &server;
    std::snprintf(peerUrl, sizeof peerUrl, "http://127.0.0.1:%d/ppost.php", server.port());
    return RUN_ALL_TESTS();
}
