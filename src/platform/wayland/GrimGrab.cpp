// wlroots compositors (sway and others): each output's pixels from Debian's grim,
// which reads them through the compositor's screencopy protocol.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <memory>

#include "GrabWait.h"
#include "Grabbers.h"
#include "GrimGrab.h"
#include "Ppm.h"
#include "Registry.h"
#include "base/Busy.h"
#include "base/Exception.h"

namespace platform::wayland {

namespace {

[[noreturn]] void Fail(const QString& why) {
    throw base::Exception("EScreenGrab", ("The screen could not be taken: " + why).toStdString());
}

QString FirstLine(const QByteArray& text) {
    const QString s = QString::fromLocal8Bit(text).trimmed();
    return s.section(QLatin1Char('\n'), 0, 0);
}

// One output's grim. Its picture goes to a memory file rather than a pipe: no
// reading while it runs, and the pixels are read in place once it has ended.
class Run {
public:
    Run(const QString& grim, const QString& name)
        : name_(name), memory_(memfd_create("grim", MFD_CLOEXEC)) {
        // Opened by path before the start, in our process: the same memory file.
        if (memory_ >= 0) process_.setStandardOutputFile(QStringLiteral("/proc/self/fd/%1").arg(memory_));
        process_.start(grim, {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-o"), name,
                              QStringLiteral("-")});
    }
    ~Run() {
        if (memory_ >= 0) close(memory_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    QProcess& Process() { return process_; }

    // Once it has ended: its picture read at once, while the other outputs' grims
    // still run; a failure kept for after the wait.
    void Ended() {
        if (process_.error() == QProcess::FailedToStart) {
            failure_ = "grim did not start (" + process_.errorString() + ")";
            return;
        }
        if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
            const QString said = FirstLine(process_.readAllStandardError());
            failure_ = QStringLiteral("grim failed for the output %1").arg(name_) +
                       (said.isEmpty() ? QString() : ": " + said);
            return;
        }
        QString why;
        picture_ = Output(&why);
        if (picture_.isNull())
            failure_ = QStringLiteral("grim's picture of the output %1 is unusable: %2").arg(name_, why);
    }

    // The picture, or the failure thrown.
    QImage Picture() const {
        if (!failure_.isEmpty()) Fail(failure_);
        return picture_;
    }

private:
    // What grim wrote, as bytes that are read in place while the result lives.
    class Bytes {
    public:
        explicit Bytes(int fd) {
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return;
            void* at = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (at == MAP_FAILED) return;
            at_ = at;
            size_ = size_t(st.st_size);
        }
        ~Bytes() {
            if (at_) munmap(at_, size_);
        }
        QByteArray Data() const {
            return QByteArray::fromRawData(static_cast<const char*>(at_), qsizetype(size_));
        }

    private:
        void* at_ = nullptr;
        size_t size_ = 0;
    };

    QImage Output(QString* why) {
        if (memory_ < 0) return ReadPpm(process_.readAllStandardOutput(), why);
        const Bytes bytes(memory_);
        return ReadPpm(bytes.Data(), why);
    }

    QString name_;
    int memory_;
    QProcess process_;
    QImage picture_;
    QString failure_;
};

class GrimGrab : public ScreenGrabber {
public:
    GrimGrab(QString grim, int bound) : grim_(std::move(grim)), bound_(bound) {}

    QString Name() const override { return QStringLiteral("grim"); }

    // Every output's grim at once, under one bound: a compositor that stalls one
    // stalls them all, and the user waits for it once.
    std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) override {
        const base::BusyWith capturing(base::Busy::Capturing);
        wayland::GrabWait wait{std::chrono::milliseconds(bound_)};
        std::vector<std::unique_ptr<Run>> runs;
        for (const Output& o : outputs) {
            Run* run = runs.emplace_back(std::make_unique<Run>(grim_, o.name)).get();
            const auto ended = [run, &wait] {
                run->Ended();
                wait.Wake();
            };
            QObject::connect(&run->Process(), &QProcess::finished, ended);
            QObject::connect(&run->Process(), &QProcess::errorOccurred, [ended](QProcess::ProcessError e) {
                if (e == QProcess::FailedToStart) ended();
            });
            if (run->Process().error() == QProcess::FailedToStart) run->Ended();
        }
        const auto over = [&] {
            return std::all_of(runs.begin(), runs.end(),
                               [](const auto& r) { return r->Process().state() == QProcess::NotRunning; });
        };
        if (const wayland::GrabWait::Outcome outcome = wait.Until(over);
            outcome != wayland::GrabWait::Done) {
            QStringList waiting;
            for (size_t i = 0; i < runs.size(); ++i)
                if (QProcess& p = runs[i]->Process(); p.state() != QProcess::NotRunning) {
                    QObject::disconnect(&p, nullptr, nullptr, nullptr);
                    p.kill();
                    p.waitForFinished(1000);
                    waiting << outputs[i].name;
                }
            if (outcome == wayland::GrabWait::Ending) Fail(QStringLiteral("the program is ending"));
            Fail(QStringLiteral("grim gave no picture of the %1 %2 within %3 s")
                     .arg(waiting.size() == 1 ? QStringLiteral("output") : QStringLiteral("outputs"),
                          waiting.join(QStringLiteral(", ")))
                     .arg(bound_ / 1000.0));
        }
        std::vector<OutputPicture> pictures;
        for (size_t i = 0; i < runs.size(); ++i) pictures.push_back({outputs[i].name, runs[i]->Picture()});
        return pictures;
    }

private:
    QString grim_;
    int bound_;  // ms, for all outputs together
};

}  // namespace

std::unique_ptr<ScreenGrabber> GrimGrabber() {
    const QString grim = QStandardPaths::findExecutable(QStringLiteral("grim"));
    if (grim.isEmpty() || !CompositorOffers("zwlr_screencopy_manager_v1")) return nullptr;
    return GrimAt(grim);
}

std::unique_ptr<ScreenGrabber> GrimAt(const QString& grim, int bound) {
    return std::make_unique<GrimGrab>(grim, bound);
}

}  // namespace platform::wayland
