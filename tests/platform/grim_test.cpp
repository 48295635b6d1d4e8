/*
 * Runs the grabber from GrimAt against shell scripts that play grim, and checks the arguments they
 * get, the pictures read from their output and the message of each failure. FakeGrim writes a
 * script that logs its arguments and then runs the body a test supplies; Runs reads that log back.
 * Failure turns the exception of a grab into text for comparison.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "base/Busy.h"
#include "platform/wayland/GrimGrab.h"

namespace {

// A stand-in for grim: a shell script that notes its arguments, a line for each run,
// written at once (the runs go side by side).
struct FakeGrim {
    // Holds the script, its log and any files a script creates, and is deleted with this object,
    // so a FakeGrim must live as long as the grabber that uses it.
    QTemporaryDir dir;
    // Puts a logging preamble before the body. The preamble ends each argument with the byte 0x1f
    // (octal 037) and appends the whole line with a single printf, so lines of parallel runs do
    // not mix. The body still sees the arguments, with the output's name as $4.
    QString Write(const QByteArray& body) {
        const QString path = dir.filePath("grim");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nline=$(printf '%s\\037' \"$@\")\nprintf '%s\\n' \"$line\" >> \"" +
                dir.filePath("args").toLocal8Bit() + "\"\n" + body);
        // Closed before it is run, so that the whole script is written out and no longer open for
        // writing.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    // Each run's arguments, in the order of the runs' names.
    std::vector<QStringList> Runs() {
        QFile f(dir.filePath("args"));
        // No log means that no run has started yet.
        if (!f.open(QIODevice::ReadOnly)) return {};
        std::vector<QStringList> runs;
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
            runs.push_back(line.split(QChar(0x1f), Qt::SkipEmptyParts));
        // Parallel runs log in any order, so they are sorted by argument 3 counted from 0, the
        // output's name. The separator after the last argument leaves an empty part, which the
        // split drops.
        std::sort(runs.begin(), runs.end(),
                  [](const QStringList& a, const QStringList& b) { return a.value(3) < b.value(3); });
        return runs;
    }
};

// An empty result means that the grab succeeded.
std::string Failure(platform::ScreenGrabber& g, const std::vector<platform::Output>& outputs) {
    try {
        g.Grab(outputs);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Some scripts answer both outputs with a 1 x 1 picture, although the first is 2 x 1 here, and
// those tests still expect two pictures.
const std::vector<platform::Output> Two = {{"OUT-1", QRect(0, 0, 2, 1)}, {"OUT-2", QRect(2, 0, 1, 1)}};

// The two headers differ on purpose: one is split by newlines, the other by spaces, and both are
// valid PPM. The octal bytes 377 200 001 are the pixel 255, 128, 1.
TEST(Grim, RunsGrimForEachOutputWithoutAShellAndReadsItsPicture) {
    FakeGrim grim;
    // Two pixels for the first output, one for the second.
    const auto g = platform::wayland::GrimAt(grim.Write(R"(case "$4" in
  OUT-1) printf 'P6\n2 1\n255\n\001\002\003\004\005\006' ;;
  *) printf 'P6 1 1 255 \377\200\001' ;;
esac
)"));
    const std::vector<platform::OutputPicture> got = g->Grab(Two);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "OUT-1");
    EXPECT_EQ(got[0].pixels.size(), QSize(2, 1));
    EXPECT_EQ(got[0].pixels.pixel(1, 0), qRgb(4, 5, 6));
    EXPECT_EQ(got[1].pixels.pixel(0, 0), qRgb(255, 128, 1));
    EXPECT_EQ(grim.Runs(), (std::vector<QStringList>{{"-t", "ppm", "-o", "OUT-1", "-"},
                                                     {"-t", "ppm", "-o", "OUT-2", "-"}}));

    // A name is an argument, never a command.
    const QString odd = "X; touch " + grim.dir.filePath("ran");
    EXPECT_EQ(g->Grab({{odd, QRect()}}).size(), 1u);
    EXPECT_EQ(grim.Runs().size(), 3u);
    // The log still holds the two earlier runs. X sorts after OUT, so the odd name comes last.
    EXPECT_EQ(grim.Runs().at(2), QStringList({"-t", "ppm", "-o", odd, "-"}));
    EXPECT_FALSE(QFile::exists(grim.dir.filePath("ran")));
}

// Each script leaves a file named after its output and waits for both files. It gives up after 400
// rounds of 0.05 s, about 20 s, so runs in sequence end in an error and not in a hang.
TEST(Grim, EveryOutputsGrimRunsAtOnce) {
    FakeGrim grim;
    // Each answers only once the other has started: one after the other, the first
    // would wait for ever.
    const auto g = platform::wayland::GrimAt(grim.Write(R"(touch "$0.$4"
for i in $(seq 400); do
  [ -e "$0.OUT-1" ] && [ -e "$0.OUT-2" ] && exec printf 'P6 1 1 255 \001\002\003'
  sleep 0.05
done
exit 1
)"));
    const std::vector<platform::OutputPicture> got = g->Grab(Two);
    ASSERT_EQ(got.size(), 2u);
    // The pictures come in the order of the outputs asked for, whichever run finishes first.
    EXPECT_EQ(got[0].name, "OUT-1");
    EXPECT_EQ(got[1].name, "OUT-2");
    EXPECT_EQ(got[1].pixels.pixel(0, 0), qRgb(1, 2, 3));
}

TEST(Grim, TheProgramAnswersWhileGrimTakesItsTimeAndIsBusyTakingAScreenshot) {
    FakeGrim grim;
    const auto g = platform::wayland::GrimAt(grim.Write("sleep 0.3\nprintf 'P6 1 1 255 abc'\n"));
    base::Busy seen = base::Busy::No;
    // Fires after 50 ms, while the scripts still sleep for 300 ms, but only if Grab keeps the
    // event loop going. Otherwise seen stays No.
    QTimer::singleShot(50, [&] { seen = base::BusyNow(); });
    EXPECT_EQ(g->Grab(Two).size(), 2u);
    EXPECT_EQ(seen, base::Busy::Capturing);
    EXPECT_EQ(base::BusyNow(), base::Busy::No);
}

// In the refused case only the first line of the error output reaches the message. In the last
// case OUT-1 delivers its full 6 bytes for 2 x 1 pixels, so only OUT-2 is named.
TEST(Grim, FailuresGiveAReasonAUserCanRead) {
    struct Case {
        const char* name;
        QByteArray script;  // empty: no program there
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refused", "echo 'grim: compositor does not support screencopy' >&2\necho more >&2\nexit 1\n",
         "The screen could not be taken: grim failed for the output OUT-1: grim: compositor does not "
         "support "
         "screencopy"},
        {"silent failure", "exit 3\n", "The screen could not be taken: grim failed for the output OUT-1"},
        {"killed", "kill -9 $$\n", "The screen could not be taken: grim failed for the output OUT-1"},
        {"not a picture", "printf 'PNG...'\n",
         "The screen could not be taken: grim's picture of the output OUT-1 is unusable: not a binary PPM "
         "picture"},
        {"cut short", "printf 'P6\\n2 1\\n255\\n\\001\\002'\n",
         "The screen could not be taken: grim's picture of the output OUT-1 is unusable: cut short"},
        // One bound for all: the outputs still waited for when it passes.
        {"hangs", "exec sleep 30\n",
         "The screen could not be taken: grim gave no picture of the outputs OUT-1, OUT-2 within 0.3 s"},
        {"one hangs", "[ \"$4\" = OUT-2 ] && exec sleep 30\nprintf 'P6 2 1 255 abcdef'\n",
         "The screen could not be taken: grim gave no picture of the output OUT-2 within 0.3 s"},
    };
    for (const Case& c : cases) {
        FakeGrim grim;
        // The bound is 300 ms, which the messages give as 0.3 s.
        const auto g = platform::wayland::GrimAt(grim.Write(c.script), 300);
        EXPECT_EQ(Failure(*g, Two), c.message) << c.name;
    }
    QTemporaryDir empty;
    const auto missing = platform::wayland::GrimAt(empty.filePath("grim"), 300);
    // rfind from position 0 tests for a prefix only, as the reason in the brackets is left open.
    EXPECT_EQ(Failure(*missing, Two).rfind("The screen could not be taken: grim did not start (", 0), 0u);
}

}  // namespace
