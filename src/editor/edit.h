#pragma once
#include <memory>

#include "Picture.h"
#include "ui/Window.h"

namespace Ui {
class TForm2;
}

// The picture control: shows the picture 1:1 in device pixels; strokes go into its pixels.
class TImage;

// The editor.
class TForm2 : public ui::Window {
    Q_OBJECT
public:
    TForm2();
    ~TForm2() override;

    TImage* Image1 = nullptr;

    // The picture as the export reads it, marks included.
    const Picture& GetPicture() const;
    // Replaces the picture whole (earlier marks gone).
    void SetPicture(Picture picture);
    // Once on, the window fits its client area to its content.
    void SetAutoSize(bool on);

    void FormActivate();
    void FormClose(ui::CloseAction& Action);
    void Button1Click();  // export and hand-off to sending (Export.cpp)

private:
    std::unique_ptr<Ui::TForm2> definition_;
    Picture picture_;  // until the picture control exists
    bool autoSize_ = false;
};

extern TForm2* Form2;
