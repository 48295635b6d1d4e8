#pragma once
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>

#include "Upload.h"
#include "base/Busy.h"
#include "ui/MenuItem.h"
#include "ui/Timer.h"
#include "ui/Window.h"

class QMenu;
class TrayIcon;
namespace Ui {
class TForm1;
}

class TForm1;
extern TForm1* Form1;

// The main window: hidden but for a moment after each show, and the selection
// overlay. Owns the tray icon, its menu and the overlay's timer.
class TForm1 : public ui::Window {
    Q_OBJECT
    ui::HeldIn<TForm1> held_{Form1, this};

public:
    TForm1();
    ~TForm1() override;

    // Empty until made: the wait for a tray host runs the loop while they are.
    ui::Timer* Timer1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    ui::MenuItem* start1 = nullptr;
    ui::MenuItem* Send = nullptr;
    ui::MenuItem* GetLink = nullptr;
    ui::MenuItem* N1 = nullptr;
    ui::MenuItem* Exit = nullptr;
    TrayIcon* TrayIcon1 = nullptr;
    upload::Client IdHTTP1;

    int32_t StartX = 0, StartY = 0;
    int32_t EndX = 0, EndY = 0;
    int32_t CurX = 0, CurY = 0;
    int32_t SavedWidth = 0, SavedHeight = 0, SavedLeft = 0, SavedTop = 0;
    bool Selecting = false, Dragging = false, Exiting = false;
    std::string Link;

    void FormShow();
    void FormActivate();
    void FormClose(ui::CloseAction& Action);
    void WMUser();
    void ExitClick();
    void N1Click();
    void SendClick();

    // The selection overlay.
    void start1Click();
    void startClip(ui::MouseButton Button, int X, int Y);
    void FormMouseMove(int X, int Y);
    void endClip(ui::MouseButton Button, int X, int Y);
    void Timer1Timer();

private:
    std::unique_ptr<Ui::TForm1> definition_;
    QRect drawnFrame_;  // corners of the overlay's frame at the last tick
    base::OverlayUp overlayUp_;
};

// The upload address, fixed when the program is built.
extern const char* const UploadUrl;

// Posts the file to the upload address; Link holds the answer afterwards, also
// when the upload fails.
void UploadImage(const std::string& path);
