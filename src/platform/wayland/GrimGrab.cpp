// wlroots compositors (sway and others): each output's pixels from Debian's grim,
// which reads them through the compositor's screencopy protocol.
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

class GrimGrab : public ScreenGrabber {
public:
    GrimGrab(QString grim, int bound) : grim_(std::move(grim)), bound_(bound) {}

    QString Name() const override { return QStringLiteral("grim"); }

    // Every output's grim at once, under one bound: a compositor that stalls one
    // stalls them all, and the user waits for it once.
    std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) override {
        const base::BusyWith capturing(base::Busy::Capturing);
        wayland::GrabWait wait{std::chrono::milliseconds(bound_)};
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const Output& o : outputs) {
            auto& grim = runs.emplace_back(std::make_unique<QProcess>());
            QObject::connect(grim.get(), &QProcess::finished, [&wait] { wait.Wake(); });
            QObject::connect(grim.get(), &QProcess::errorOccurred, [&wait] { wait.Wake(); });
            grim->start(grim_, {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-o"), o.name,
                                QStringLiteral("-")});
        }
        const auto over = [&] {
            return std::all_of(runs.begin(), runs.end(),
                               [](const auto& g) { return g->state() == QProcess::NotRunning; });
        };
        if (const wayland::GrabWait::Outcome outcome = wait.Until(over);
            outcome != wayland::GrabWait::Done) {
            QStringList waiting;
            for (size_t i = 0; i < runs.size(); ++i)
                if (runs[i]->state() != QProcess::NotRunning) {
                    runs[i]->kill();
                    runs[i]->waitForFinished(1000);
                    waiting << outputs[i].name;
                }
            if (outcome == wayland::GrabWait::Ending) Fail(QStringLiteral("the program is ending"));
            Fail(QStringLiteral("grim gave no picture of the %1 %2 within %3 s")
                     .arg(waiting.size() == 1 ? QStringLiteral("output") : QStringLiteral("outputs"),
                          waiting.join(QStringLiteral(", ")))
                     .arg(bound_ / 1000.0));
        }
        std::vector<OutputPicture> pictures;
        for (size_t i = 0; i < runs.size(); ++i)
            pictures.push_back({outputs[i].name, Picture(*runs[i], outputs[i].name)});
        return pictures;
    }

private:
    static QImage Picture(QProcess& grim, const QString& name) {
        if (grim.error() == QProcess::FailedToStart)
            Fail("grim did not start (" + grim.errorString() + ")");
        if (grim.exitStatus() != QProcess::NormalExit || grim.exitCode() != 0) {
            const QString said = FirstLine(grim.readAllStandardError());
            Fail(QStringLiteral("grim failed for the output %1").arg(name) +
                 (said.isEmpty() ? QString() : ": " + said));
        }
        QString why;
        QImage picture = wayland::ReadPpm(grim.readAllStandardOutput(), &why);
        if (picture.isNull())
            Fail(QStringLiteral("grim's picture of the output %1 is unusable: %2").arg(name, why));
        return picture;
    }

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
