// "Послать на сервер": upload the temporary image, link to the clipboard, tray notice.
#include <cstdio>

#include "BusyCursor.h"
#include "Clipboard.h"
#include "Main.h"
#include "TrayIcon.h"
#include "base/Busy.h"
#include "base/TempImage.h"

void TForm1::SendClick() {
    const std::string directory = GetTempDirectory();
    {
        // Nothing is handled until the server answers; the pointer says so.
        BusyCursor busy;
        const base::BusyWith sending(base::Busy::Sending);
        UploadImage(TempImagePath(directory));
    }
    SetClipboardText(Link);
    TrayIcon1->BalloonTitle = QStringLiteral("Отправка на сервер");
    TrayIcon1->BalloonHint = QStringLiteral("Ссылка помещена в буфер обмена");
    TrayIcon1->ShowBalloonHint();
    std::remove(TempImagePath(directory).c_str());  // a file left behind is overwritten next time
}
