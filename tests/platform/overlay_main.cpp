#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ui/Application.h"

// Two outputs side by side on Qt's offscreen platform: 40 × 30 at scale 1, and
// 40 × 30 of Qt's units at scale 2 right of it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir dir;
    QFile config(dir.filePath("screens.json"));
    if (!config.open(QIODevice::WriteOnly)) return 2;
    config.write(R"({"screens": [
        {"name": "OUT-1", "x": 0, "y": 0, "width": 40, "height": 30, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "OUT-2", "x": 40, "y": 0, "width": 40, "height": 30, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    ui::Application app(argc, argv);
    app.TrayHostAvailable = [] { return true; };
    return RUN_ALL_TESTS();
}
