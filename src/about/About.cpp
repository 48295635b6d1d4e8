#include "About.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "shell/Main.h"
#include "ui/Application.h"
#include "ui/Panel.h"
#include "ui/Screen.h"
#include "ui_TAboutBox.h"

TAboutBox* AboutBox = nullptr;

namespace {

// What a click on the shown address opens.
const char* const LinkAddress = "http://www.tarnpixel.org/";

// Fonts and colours as the definition names them: a negative height counts pixels,
// the colour is a Windows colour value (blue in the high byte).
void ApplyFont(QWidget* w) {
    if (!w->property("fontName").isValid()) return;
    QFont font(w->property("fontName").toString());
    font.setPixelSize(-w->property("fontHeight").toInt());
    font.setBold(w->property("fontBold").toBool());
    font.setUnderline(w->property("fontUnderline").toBool());
    w->setFont(font);
    if (w->property("fontColor").isValid()) {
        const unsigned v = w->property("fontColor").toUInt();
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff));
        w->setPalette(p);
    }
}

}  // namespace

TAboutBox::TAboutBox() : definition_(std::make_unique<Ui::TAboutBox>()) {
    definition_->setupUi(this);
    Panel1 = definition_->Panel1;
    ProgramIcon = definition_->ProgramIcon;
    ProductName = definition_->ProductName;
    Version = definition_->Version;
    Comments = definition_->Comments;
    OKButton = definition_->OKButton;
    ApplyFont(this);
    ApplyFont(Comments);
    ProductName->adjustSize();
    Version->adjustSize();
    // 183 wide; taller when the address wraps.
    Comments->resize(Comments->width(),
                     std::max(Comments->height(), Comments->heightForWidth(Comments->width())));
    LoadDefinition();

    Comments->installEventFilter(this);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    OnClose = [this](ui::CloseAction& a) { FormClose(a); };
    // The platform's placement of a dialog, not a handler of the box.
    OnShow = [this] { Place(); };
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::CommentsClick() {
    // The desktop's own opener, started without a shell; nothing waits or reports.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(LinkAddress)));
}

void TAboutBox::OKButtonClick() { AboutBox->Close(); }

void TAboutBox::FormClose(ui::CloseAction&) { Form1->Show(); }

void TAboutBox::keyPressEvent(QKeyEvent* e) {
    // Enter presses the default button; there is no cancel button, so Esc does nothing.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        OKButton->click();
        return;
    }
    ui::Window::keyPressEvent(e);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* e) {
    const bool press = e->type() == QEvent::MouseButtonPress;
    if (watched == Comments && (press || e->type() == QEvent::MouseButtonRelease)) {
        const auto* m = static_cast<QMouseEvent*>(e);
        if (press && m->button() == Qt::LeftButton) {
            commentsPressed_ = true;
        } else if (!press && m->button() == Qt::LeftButton) {
            const bool click = commentsPressed_ && Comments->rect().contains(m->position().toPoint());
            commentsPressed_ = false;
            if (click) ui::Application::Instance().Call([this] { CommentsClick(); });
        }
    }
    return ui::Window::eventFilter(watched, e);
}

void TAboutBox::Place() {
    const std::vector<ui::Monitor> monitors = ui::Monitors();
    // The monitor of the program's window that last had the focus, the primary one
    // when there is none.
    const ui::Window* last = ui::Application::Instance().LastFocused();
    QRect target = ui::MostOverlapped(monitors, QRect()).geometry;
    if (last && last != this)
        target =
            ui::MostOverlapped(monitors, QRect(last->Left(), last->Top(), last->Width(), last->Height()))
                .geometry;
    const QRect box(Left(), Top(), Width(), Height());
    const QRect current = ui::MostOverlapped(monitors, box).geometry;
    const QPoint at = AboutBoxPlace(!placed_, box, target, current, ui::EnclosingRect(monitors));
    placed_ = true;
    SetLeft(at.x());
    SetTop(at.y());
}

QPoint AboutBoxPlace(bool first, const QRect& box, const QRect& target, const QRect& current,
                     const QRect& desktop) {
    if (first) {
        const QPoint centred(target.left() + (target.width() - box.width()) / 2,
                             target.top() + (target.height() - box.height()) / 2);
        return QPoint(std::max(centred.x(), desktop.left()), std::max(centred.y(), desktop.top()));
    }
    if (target == current) return box.topLeft();
    const QPoint moved = target.topLeft() + (box.topLeft() - current.topLeft());
    // Inside the monitor, its top-left corner first where the box is larger.
    return QPoint(std::max(target.left(), std::min(moved.x(), target.right() + 1 - box.width())),
                  std::max(target.top(), std::min(moved.y(), target.bottom() + 1 - box.height())));
}
