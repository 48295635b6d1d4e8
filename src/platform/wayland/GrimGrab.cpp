// wlroots compositors (sway and others): each output's pixels from Debian's grim,
// which reads them through the compositor's screencopy protocol.
#include <QProcess>
#include <QStandardPaths>

#include "Grabbers.h"
#include "GrimGrab.h"
#include "Ppm.h"
#include "Registry.h"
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

    std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) override {
        std::vector<OutputPicture> pictures;
        for (const Output& o : outputs) pictures.push_back({o.name, GrabOutput(o.name)});
        return pictures;
    }

private:
    QImage GrabOutput(const QString& name) const {
        QProcess grim;
        grim.start(grim_, {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-o"), name,
                           QStringLiteral("-")});
        if (!grim.waitForStarted(bound_)) Fail("grim did not start (" + grim.errorString() + ")");
        if (!grim.waitForFinished(bound_)) {
            grim.kill();
            grim.waitForFinished(bound_);
            Fail(QStringLiteral("grim gave no picture of the output %1 within %2 s")
                     .arg(name)
                     .arg(bound_ / 1000.0));
        }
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
    int bound_;  // ms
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
