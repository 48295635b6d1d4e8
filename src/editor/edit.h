#pragma once
#include <memory>

#include "ColorDialog.h"
#include "Image.h"
#include "Picture.h"
#include "ui/Window.h"

class QPushButton;
class QScrollArea;
class QSlider;
class TPanel;
namespace Ui {
class TForm2;
}

// The editor: the picture with the drawing tools above it.
class TForm2;
extern TForm2* Form2;

class TForm2 : public ui::Window {
    Q_OBJECT
    ui::HeldIn<TForm2> held_{Form2, this};  // first: set before anything can fail

public:
    TForm2();
    ~TForm2() override;

    TImage* Image1 = nullptr;
    std::unique_ptr<TColorDialog> ColorDialog1;
    TPanel* Panel1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    TPanel* Panel2 = nullptr;

    // True from a press on the picture until a release the picture receives.
    bool Drawing = false;

    // The picture as the export reads it, marks included.
    const Picture& GetPicture() const;
    // Replaces the picture whole (earlier marks gone).
    void SetPicture(Picture picture);
    // Once on, the window fits its client area to its content.
    void SetAutoSize(bool on);
    bool AutoSize() const { return autoSize_; }
    // Hidden while the program is idle: the picture stays, packed.
    void GiveBackWhileHidden() override;

    void Image1MouseDown(ui::MouseButton Button, int X, int Y);
    void Image1MouseUp(ui::MouseButton Button, int X, int Y);
    void Image1MouseMove(int X, int Y);
    void FormActivate();
    void Panel1Click();
    void TrackBar1Change();
    void Button1Click();  // export and hand-off to sending (Export.cpp)
    void FormClose(ui::CloseAction& Action);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void FitToContent();
    // The frame with the picture in a view that scrolls it, filling the window below
    // and right of the frame's place; or back in its place.
    void Scroll(bool on);
    void PlaceScroller();

    std::unique_ptr<Ui::TForm2> definition_;
    bool autoSize_ = false;
    QScrollArea* scroller_ = nullptr;  // made when first needed
    QWidget* sheet_ = nullptr;         // the frame with its margins, in the scroller
    QPoint panelAt_;                   // the frame's place in the window
};
