// The main window's role as the selection overlay.
#include "CaptureArea.h"
#include "shell/Main.h"
#include "ui/Screen.h"

namespace {

constexpr int OverlayOpacity = 100;
constexpr int FastestTick = 1;

}  // namespace

void TForm1::start1Click() {
    SetVisible(false);
    SetAlphaBlendValue(OverlayOpacity);
    SetBorderStyle(ui::BorderStyle::bsNone);
    SavedWidth = Width();
    SavedHeight = Height();
    SavedLeft = Left();
    SavedTop = Top();
    const QRect desktop = ui::VirtualDesktop();
    SetWidth(desktop.width());
    SetHeight(desktop.height());
    SetLeft(desktop.left());
    SetTop(desktop.top());
    SetVisible(true);
    SetCursor(ui::Cursor::crCross);
    GetCanvas().FillRect(QRect(0, 0, ClientWidth(), ClientHeight()), Qt::black);
    Selecting = true;
    overlayUp_.Set(true);
}

void TForm1::startClip(ui::MouseButton, int X, int Y) {
    if (!Selecting) return;
    Dragging = true;
    Timer1->SetInterval(FastestTick);
    Timer1->SetEnabled(true);
    StartX = X;
    StartY = Y;
}

void TForm1::FormMouseMove(int X, int Y) {
    if (!Selecting) return;
    CurX = X;
    CurY = Y;
    if (Dragging) Timer1->SetEnabled(true);  // the ticks sleep while the mouse rests
}

void TForm1::Timer1Timer() {
    if (!Dragging || !Visible()) {
        // Nothing to draw, or nothing anyone could see (the overlay hidden after a
        // failed grab), until the next press: an idle program should not wake up.
        Timer1->SetEnabled(false);
        return;
    }
    GetCanvas().FillRect(QRect(0, 0, ClientWidth(), ClientHeight()), Qt::black);
    GetCanvas().SetPenColor(Qt::red);
    GetCanvas().Rectangle(StartX, StartY, CurX, CurY);
    // Until the mouse moves or a button is pressed, every further tick would draw
    // the same again: let the timer sleep till then.
    const QRect frame = QRect(QPoint(StartX, StartY), QPoint(CurX, CurY));
    if (frame == drawnFrame_) Timer1->SetEnabled(false);
    drawnFrame_ = frame;
}

void TForm1::endClip(ui::MouseButton, int X, int Y) {
    EndX = X;
    EndY = Y;
    if (!Selecting) return;
    SetVisible(false);
    overlayUp_.Set(false);
    SetCursor(ui::Cursor::crDefault);
    CaptureArea(StartX, StartY, EndX, EndY);
    SetBorderStyle(ui::BorderStyle::bsDialog);
    SetWidth(SavedWidth);
    SetHeight(SavedHeight);
    SetLeft(SavedLeft);
    SetTop(SavedTop);
    SetAlphaBlendValue(255);
    Selecting = false;
    Dragging = false;
}
