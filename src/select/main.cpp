// tarnpixel-select: starts a selection in the running tarnpixel, for the
// desktop's Print key.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Select.h"

namespace {

constexpr char Usage[] =
    "Usage: tarnpixel-select [--help | --version]\n"
    "Puts up tarnpixel's selection overlay, as its tray item \"Выделить область\" does\n"
    "(nothing while that item is greyed, as while the editor is open). Starts\n"
    "tarnpixel first when none runs. Meant to be bound to the Print key.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the request was made, 1 when it could not be (also while\n"
    "tarnpixel is busy sending a picture, showing a box or already selecting an\n"
    "area), 2 on wrong usage.\n";

bool Is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

int WrongUsage(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (Is(argv[i], "--help") || Is(argv[i], "--version")) continue;
        std::fprintf(stderr, "tarnpixel-select: %s '%s'\n",
                     argv[i][0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
        std::fputs(Usage, stderr);
        return 2;
    }
    std::fprintf(stderr, "tarnpixel-select: one option at a time\n%s", Usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && Is(argv[1], "--help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && Is(argv[1], "--version")) {
        std::printf("tarnpixel-select %s\n", TARNPIXEL_VERSION);
        return 0;
    }
    if (argc > 1) return WrongUsage(argc, argv);

    QCoreApplication app(argc, argv);
    QString why;
    const bool made = RequestSelection(why);
    if (!made) std::fprintf(stderr, "tarnpixel-select: %s\n", qPrintable(why));
    // Leave without taking Qt apart: its bus thread may still be handing on a
    // late signal from the bus, and would do so into half-destroyed state.
    std::fflush(nullptr);
    std::_Exit(made ? 0 : 1);
}
