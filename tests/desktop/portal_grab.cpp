// portal_grab FOLDER: one picture of every screen through the Screenshot portal,
// as FOLDER/NAME.png; on failure the reason on stderr and exit code 2.
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "base/Exception.h"
#include "platform/wayland/Grabbers.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) return 1;
    const std::unique_ptr<platform::ScreenGrabber> grabber = platform::wayland::PortalGrabber();
    if (!grabber) {
        std::fputs("no portal\n", stderr);
        return 3;
    }
    std::vector<platform::Output> outputs;
    for (const QScreen* s : QGuiApplication::screens()) outputs.push_back({s->name(), s->geometry()});
    try {
        for (const platform::OutputPicture& p : grabber->Grab(outputs))
            if (!p.pixels.save(QString::fromLocal8Bit(argv[1]) + "/" + p.name + ".png")) return 1;
    } catch (const base::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
