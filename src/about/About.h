#pragma once
#include <memory>

#include "ui/Window.h"

class QLabel;
class QPushButton;
class TPanel;
namespace Ui {
class TAboutBox;
}

class TAboutBox;
extern TAboutBox* AboutBox;

// The About box: picture, name, version and the home page's address, which opens
// in the browser when clicked. Shown without being modal; closing only hides it.
class TAboutBox : public ui::Window {
    Q_OBJECT
    ui::HeldIn<TAboutBox> held_{AboutBox, this};

public:
    TAboutBox();
    ~TAboutBox() override;

    TPanel* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Comments;
    QPushButton* OKButton;

    void CommentsClick();
    void OKButtonClick();
    void FormClose(ui::CloseAction& Action);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Place();

    std::unique_ptr<Ui::TAboutBox> definition_;
    bool placed_ = false;
    bool commentsPressed_ = false;
};

// Where a box of `size` goes when shown: centred on `target` the first time (not
// above or left of `desktop`); later, when it lies on another monitor than
// `target`, at the same offset from that monitor's corner, kept inside it.
// Device pixels.
QPoint AboutBoxPlace(bool first, const QRect& box, const QRect& target, const QRect& current,
                     const QRect& desktop);
