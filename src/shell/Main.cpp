#include "Main.h"

#include <QMenu>
#include <QScopeGuard>

#include "TrayIcon.h"
#include "about/About.h"
#include "capture/Prepare.h"
#include "ui/Application.h"
#include "ui_TForm1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1() : definition_(std::make_unique<Ui::TForm1>()) {
    definition_->setupUi(this);
    LoadDefinition();

    OnShow = [this] { FormShow(); };
    OnActivate = [this] { FormActivate(); };
    OnClose = [this](ui::CloseAction& a) { FormClose(a); };
    OnMouseDown = [this](ui::MouseButton b, int x, int y) { startClip(b, x, y); };
    OnMouseMove = [this](int x, int y) { FormMouseMove(x, y); };
    OnMouseUp = [this](ui::MouseButton b, int x, int y) { endClip(b, x, y); };
    Messages[ui::WM_USER] = [this] { WMUser(); };

    Timer1 = new ui::Timer(this);
    Timer1->OnTimer = [this] { Timer1Timer(); };

    PopupMenu1 = new QMenu(this);
    start1 = new ui::MenuItem(definition_->start1, this);
    Send = new ui::MenuItem(definition_->Send, this);
    GetLink = new ui::MenuItem(definition_->GetLink, this);
    N1 = new ui::MenuItem(definition_->N1, this);
    Exit = new ui::MenuItem(definition_->Exit, this);
    for (ui::MenuItem* item : {start1, Send, GetLink, N1, Exit}) PopupMenu1->addAction(item->Action());
    PrepareForCaptureFrom(PopupMenu1);
    start1->OnClick = [this] { ShowFromOutside([this] { start1Click(); }); };
    // A selection is started only by a program that is free: none while the overlay
    // is up (the screen would be taken again with the overlay on it), nor from
    // within a modal box.
    start1->RefuseWhileBusy();
    Send->OnClick = [this] { SendClick(); };
    N1->OnClick = [this] { N1Click(); };
    Exit->OnClick = [this] { ExitClick(); };
    Exit->WorksWhileCapturing = true;  // also while the desktop asks whether we may take the screen

    Q_INIT_RESOURCE(resources);  // they live in a static library
    const QIcon icon(QStringLiteral(":/mainicon.png"));
    setWindowIcon(icon);
    TrayIcon1 =
        new TrayIcon(icon, QString::fromStdString(ui::Application::Instance().Title()), PopupMenu1, this);
}

TForm1::~TForm1() = default;

void TForm1::FormShow() {
    start1->SetEnabled(true);
    StartX = StartY = EndX = EndY = CurX = CurY = 0;
    Selecting = Dragging = Exiting = false;
}

void TForm1::FormActivate() {
    // Hiding here would run into the showing lock; the message comes after the show.
    PostMessage(ui::WM_USER);
}

void TForm1::WMUser() {
    Hide();
    overlayUp_.Set(false);
}

void TForm1::FormClose(ui::CloseAction& Action) {
    if (Exiting) return;
    Action = ui::CloseAction::caNone;
    Hide();
    overlayUp_.Set(false);
}

void TForm1::ExitClick() {
    Exiting = true;
    Close();
}

void TForm1::N1Click() { AboutBox->Show(); }

void UploadImage(const std::string& path) {
    static const upload::Address address = upload::ParseAddress(UploadUrl);
    std::string answer;
    const auto setLink = qScopeGuard([&answer] { Form1->Link = answer; });
    Form1->IdHTTP1.PostFile(address, path, answer);
}
