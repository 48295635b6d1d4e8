/*
 * Checks the export behind the editor's button from click to file: the picture is compressed,
 * written to a fixed name under $TMPDIR and sent, and then the editor closes. The fixture points
 * TMPDIR at a directory of its own and replaces the send command with one that records the file's
 * bytes at that moment. Failure tests break one step, check the error box and that the editor
 * stays open, then remove the cause and export again. A successful export hides the editor and
 * enables Send, so tests that go on in a loop have to put that state back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "JpegTools.h"
#include "Recorder.h"
#include "StartupWindows.h"
#include "about/About.h"
#include "base/Exception.h"
#include "editor/Jpeg.h"
#include "editor/edit.h"
#include "shell/Main.h"
#include "ui/Application.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// The three windows as start-up makes them, the editor open with a picture, and
// $TMPDIR in a directory of the test's own. The send command is recorded.
struct Export : ::testing::Test {
    Recorder rec;
    StartupWindows windows;
    std::string dir = TestDirectory();
    std::string savedTmpdir;
    bool hadTmpdir = false;
    // Neither side is a multiple of the 8-pixel JPEG block (61 = 7 * 8 + 5, 43 = 5 * 8 + 3), so
    // partly filled blocks at the right and bottom edges are compressed too.
    Picture picture = NoisePicture(61, 43);
    struct Sent {
        Bytes file;
        bool editorOpen;
    };
    std::vector<Sent> sent;
    // When set, runs after the send has been recorded and may throw, to stand for a send that
    // fails.
    std::function<void()> sendFails;

    void SetUp() override {
        // The value is copied before setenv, which may invalidate the pointer from getenv. The
        // flag tells an unset variable from an empty one, so TearDown can restore either.
        if (const char* t = std::getenv("TMPDIR")) hadTmpdir = true, savedTmpdir = t;
        setenv("TMPDIR", dir.c_str(), 1);
        // Under this mask a file created with the usual 0666 would get 0644, so the 0600 checked
        // later must come from the export itself.
        umask(022);
        Form1->Send->OnClick = [this] {
            sent.push_back({ReadFile(Path()), Form2->Visible()});
            if (sendFails) sendFails();
        };
        ui::Application::Instance().Call([] { Form1->SetVisible(true); });
        ProcessEvents();
        Form2->SetPicture(picture);
        Form2->Show();
        ProcessEvents();
        ASSERT_TRUE(Form2->Visible());
    }
    void TearDown() override {
        if (hadTmpdir)
            setenv("TMPDIR", savedTmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(dir);
    }

    std::string Path() const { return TempImagePathNow(); }
    // Reads TMPDIR on every call, so it follows the cases that redirect it. The double slash is
    // part of the path that the error messages are compared with. Being static, it can be called
    // from lambdas that capture nothing.
    static std::string TempImagePathNow() { return std::string(std::getenv("TMPDIR")) + "//tarnpixel.jpg"; }

    // "Отправить" as the loop runs it: a failure ends in the error box.
    void Click() {
        ui::Application::Instance().Call([] { Form2->Button1Click(); });
        ProcessEvents();
    }

    Bytes Expected() const {
        // Compresses what the editor holds at the time of the call, so it must be called before
        // the picture is replaced.
        const JpegData d = CompressJpeg(Form2->GetPicture());
        return Bytes(d.Data(), d.Data() + d.Size());
    }

    // The export went through: the complete file was there when the send command
    // ran with the editor still open, then the editor closed.
    void ExpectExported(const Bytes& expected) {
        // The streamed text is evaluated on failure alone, so front() is not called on an empty
        // list.
        EXPECT_TRUE(rec.boxes.empty()) << rec.boxes.front();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].file == expected) << sent[0].file.size() << " bytes, not " << expected.size();
        EXPECT_TRUE(sent[0].editorOpen);
        EXPECT_TRUE(Form1->Send->Enabled());
        EXPECT_FALSE(Form2->Visible());
    }

    // The handler ended with `message` in the error box, nothing was sent and the
    // editor is open with its picture.
    void ExpectFailed(const std::string& message, bool sendWasEnabled) {
        ASSERT_EQ(rec.boxes.size(), 1u);
        const std::string& box = rec.boxes[0];
        // The recorded box has its message after the first '|'. Without one, npos + 1 wraps to 0
        // and the whole text is compared.
        EXPECT_EQ(box.substr(box.find('|') + 1), message);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(Form1->Send->Enabled(), sendWasEnabled);
        EXPECT_TRUE(Form2->Visible());
        // The comparison is with the fixture's `picture`, so a test that gives the editor another
        // one must assign that member as well.
        EXPECT_TRUE(Form2->GetPicture().pixels == picture.pixels);
        EXPECT_EQ(Form2->GetPicture().size, picture.size);
    }

    // After a failure, and once its cause is gone, the next click exports.
    void Retry() {
        rec.boxes.clear();
        sent.clear();
        Click();
        ExpectExported(Expected());
    }
};

std::string Created(const std::string& path, int error) {
    return "Cannot create file \"" + path + "\". " + std::strerror(error) + ".";
}

}  // namespace

TEST_F(Export, WritesThePictureThenSendsThenCloses) {
    EXPECT_FALSE(Form1->Send->Enabled());
    Click();
    ExpectExported(Expected());
    EXPECT_TRUE(Decode(sent[0].file).size() == picture.size);
    struct stat st;
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(Export, ReplacesAnEarlierFileOfOurs) {
    WriteText(Path(), std::string(1 << 20, 'x'));
    chmod(Path().c_str(), 0644);
    Click();
    ExpectExported(Expected());
    EXPECT_TRUE(ReadFile(Path()) == Expected()) << "the old, longer content is gone";
}

TEST_F(Export, PictureWithoutPixelsGivesAnEmptyFileAndIsSent) {
    for (QSize size : {QSize(0, 0), QSize(0, 7), QSize(7, 0)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        WriteText(Path(), "left from before");
        Form2->SetPicture(Picture{size, QImage()});
        // Shown again in each round, because the previous export closed the editor.
        Form2->Show();
        ProcessEvents();
        sent.clear();
        Click();
        ExpectExported(Bytes{});
        // Needed besides the comparison with no bytes, since ReadFile also returns nothing for a
        // file that does not exist.
        EXPECT_TRUE(fs::exists(Path()));
    }
}

TEST_F(Export, CannotCreateTheFile) {
    // Each case spoils the place of the file, returns the error expected, and repairs it.
    struct Case {
        const char* name;
        std::function<int(const std::string& dir)> spoil;
        std::function<void(const std::string& dir)> repair;
        std::function<void(const std::string& dir)> check;  // what must survive
    } cases[] = {
        {"directory missing",
         [](const std::string& d) {
             setenv("TMPDIR", (d + "/missing").c_str(), 1);
             return ENOENT;
         },
         [](const std::string& d) { fs::create_directory(d + "/missing"); }, nullptr},
        {"a regular file where the directory should be",
         [](const std::string& d) {
             WriteText(d + "/plain", "plain");
             setenv("TMPDIR", (d + "/plain").c_str(), 1);
             return ENOTDIR;
         },
         [](const std::string& d) {
             fs::remove(d + "/plain");
             fs::create_directory(d + "/plain");
         },
         nullptr},
        {"a symbolic link at the path",
         [](const std::string& d) {
             WriteText(d + "/target", "target");
             fs::create_symlink(d + "/target", TempImagePathNow());
             return ELOOP;
         },
         [](const std::string&) { fs::remove(TempImagePathNow()); },
         [](const std::string& d) { EXPECT_EQ(ReadText(d + "/target"), "target"); }},
        {"a symbolic link to nowhere at the path",
         [](const std::string& d) {
             fs::create_symlink(d + "/nowhere", TempImagePathNow());
             return ELOOP;
         },
         [](const std::string&) { fs::remove(TempImagePathNow()); },
         [](const std::string& d) { EXPECT_FALSE(fs::exists(d + "/nowhere")); }},
        {"a file of another owner",
         [](const std::string&) {
             WriteText(TempImagePathNow(), "theirs");
             // Giving a file to another user needs privilege, so this expectation fails when the
             // tests run as an ordinary user.
             EXPECT_EQ(chown(TempImagePathNow().c_str(), geteuid() + 4242, getegid() + 4242), 0);
             return EACCES;
         },
         [](const std::string&) { fs::remove(TempImagePathNow()); },
         [](const std::string&) { EXPECT_EQ(ReadText(TempImagePathNow()), "theirs"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have pointed TMPDIR elsewhere. It is reset first so that the
        // removal below clears the file in `dir`; a leftover there would make create_symlink
        // throw.
        setenv("TMPDIR", dir.c_str(), 1);
        fs::remove(Path());  // what the last retry wrote
        rec.boxes.clear();
        sent.clear();
        // Sampled for each case: Send is disabled at first but enabled once a retry has succeeded,
        // and a failed export must leave it as it was.
        const bool sendWasEnabled = Form1->Send->Enabled();
        const int error = c.spoil(dir);
        Click();
        ExpectFailed(Created(Path(), error), sendWasEnabled);
        // Runs before the repair, which removes the link or file under test.
        if (c.check) c.check(dir);
        c.repair(dir);
        Retry();
        Form2->Show();
        ProcessEvents();
    }
}

TEST_F(Export, AFailedOrShortWriteIsReportedNamingTheFile) {
    const size_t size = Expected().size();
    struct Case {
        rlim_t limit;
        // With limit 0 the first write fails with EFBIG. With 100 the system writes 100 bytes and
        // reports a short count, which has no errno of its own and so gets a message with both
        // numbers.
        std::string why;
    } cases[] = {{0, std::strerror(EFBIG)},
                 {100, "Only 100 of " + std::to_string(size) + " bytes were written"}};
    // Past the limit a write is cut short or fails; the application object keeps
    // the signal from killing the process (here the test's own).
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        rec.boxes.clear();
        sent.clear();
        rlimit small = saved;
        // The soft limit alone is lowered, so the process may raise it again. It is restored right
        // after the click, before the retry writes its file.
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Click();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        ExpectFailed("Cannot write file \"" + Path() + "\". " + c.why + ".", false);
        Retry();
        // The retry enabled Send, while the next case expects it disabled after the failure.
        Form1->Send->SetEnabled(false);
        Form2->Show();
        ProcessEvents();
    }
}

TEST_F(Export, JpegErrorLeavesTheEmptyFileAndTheEditorOpen) {
    picture =
        Picture{QSize(JPEG_MAX_DIMENSION + 1, 1), QImage(JPEG_MAX_DIMENSION + 1, 1, QImage::Format_RGB32)};
    picture.pixels.fill(Qt::white);
    Form2->SetPicture(picture);
    WriteText(Path(), "old");
    Click();
    ExpectFailed("JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) + ".", false);
    EXPECT_EQ(fs::file_size(Path()), 0u) << "created and emptied before the compression";
    picture = NoisePicture(20, 20);
    Form2->SetPicture(picture);
    Retry();
}

TEST_F(Export, AFailedSendKeepsTheFileAndTheEditorOpen) {
    sendFails = [] {
        throw base::Exception("EIdSocketError", "Socket Error # 111\r\nConnection refused.");
    };
    Click();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_NE(rec.boxes[0].find("|Socket Error # 111\r\nConnection refused."), std::string::npos);
    ASSERT_EQ(sent.size(), 1u);
    // The exception comes after the file was written and Send enabled, so both stay as they are;
    // only the closing of the editor is skipped, and the user can click again.
    EXPECT_TRUE(ReadFile(Path()) == Expected());
    EXPECT_TRUE(Form1->Send->Enabled());
    EXPECT_TRUE(Form2->Visible());
    sendFails = nullptr;
    Retry();
}
