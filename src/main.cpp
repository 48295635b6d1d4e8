#include <QFileInfo>
#include <QScopeGuard>
#include <memory>

#include <cstdio>

#include "about/About.h"
#include "base/Failure.h"
#include "editor/edit.h"
#include "platform/Session.h"
#include "shell/Clipboard.h"
#include "shell/Main.h"
#include "shell/SelectService.h"
#include "ui/Application.h"
#include "ui/ErrorBox.h"

namespace {

// The program cannot run on this desktop: said on the terminal, and in a box where
// an X display can still show one.
int CannotStart(int argc, char** argv, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    if (!platform::ProcessEnvironment("DISPLAY")) return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ui::ShowErrorBox(nullptr, ui::Application::TitleFromPath(argv[0]), why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string noPlatform =
        platform::ChooseQtPlatform(platform::ProcessEnvironment, platform::PlatformFolders());
    if (!noPlatform.empty()) return CannotStart(argc, argv, noPlatform);
    ui::Application app(argc, argv);
    platform::LoadSession();
    SelectService::Claim();
    const auto withdraw = qScopeGuard([] { SelectService::Withdraw(); });
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TAboutBox> aboutBox;
    std::unique_ptr<TForm2> form2;
    try {
        form1 = std::make_unique<TForm1>();
        aboutBox = std::make_unique<TAboutBox>();
        form2 = std::make_unique<TForm2>();
    } catch (const std::exception& e) {
        // Told before the box, which waits for the user.
        SelectService::Withdraw(QStringLiteral("tarnpixel could not start: %1")
                                    .arg(QString::fromStdString(base::MessageOf(e))));
        const std::string module = QFileInfo(app.applicationFilePath()).fileName().toStdString();
        ui::ShowErrorBox(nullptr, "Application Error", ui::ApplicationErrorText(e, module));
        return 1;
    }
    SelectService::Open();
    app.Run(form1.get());
    // Shutdown: the windows go, and with Form1 the tray icon.
    form2.reset();
    aboutBox.reset();
    form1.reset();
    // The link stays pasteable where a clipboard manager can keep it: a short,
    // bounded wait, once the windows and the tray icon are gone.
    HandClipboardOver();
    platform::CurrentSession().windows->FinishPendingGrabs();
    return 0;
}
