#include "edit.h"

#include <QFont>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <cmath>

#include "shell/Main.h"
#include "ui/Panel.h"
#include "ui/Screen.h"
#include "ui_TForm2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2()
    : ColorDialog1(std::make_unique<TColorDialog>()), definition_(std::make_unique<Ui::TForm2>()) {
    definition_->setupUi(this);
    QFont font(property("fontName").toString());
    font.setPixelSize(-property("fontHeight").toInt());  // a negative height counts pixels
    setFont(font);
    Image1 = definition_->Image1;
    Panel1 = definition_->Panel1;
    TrackBar1 = definition_->TrackBar1;
    Button1 = definition_->Button1;
    Panel2 = definition_->Panel2;
    LoadDefinition();

    Image1->OnMouseDown = [this](ui::MouseButton b, int x, int y) { Image1MouseDown(b, x, y); };
    Image1->OnMouseMove = [this](int x, int y) { Image1MouseMove(x, y); };
    Image1->OnMouseUp = [this](ui::MouseButton b, int x, int y) { Image1MouseUp(b, x, y); };
    Image1->OnResize = [this] { FitToContent(); };
    Panel1->OnClick = [this] { Panel1Click(); };
    // Every notification of the slider, also one that leaves the position as it was.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(TrackBar1, &QSlider::sliderMoved, this, [this] { TrackBar1Change(); });
    connect(TrackBar1, &QSlider::actionTriggered, this, [this] { TrackBar1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    OnActivate = [this] { FormActivate(); };
    OnClose = [this](ui::CloseAction& a) { FormClose(a); };
}

TForm2::~TForm2() = default;

const Picture& TForm2::GetPicture() const { return Image1->GetPicture(); }

void TForm2::GiveBackWhileHidden() {
    Image1->Pack();
    ui::Window::GiveBackWhileHidden();
}

void TForm2::SetPicture(Picture picture) { Image1->SetPicture(std::move(picture)); }

void TForm2::SetAutoSize(bool on) {
    autoSize_ = on;
    FitToContent();
}

void TForm2::FitToContent() {
    // The frame wraps the picture in its bevel and the picture's margins.
    const int wrap = Panel2->BevelSize() + Image1->Margins();
    Image1->move(wrap, wrap);
    Panel2->resize(Image1->width() + 2 * wrap, Image1->height() + 2 * wrap);
    if (!autoSize_) return;
    Scroll(false);

    // The bounding box of the controls, each counted with its margins, starts at
    // the client area's top-left corner and is the client area.
    const auto withMargins = [](const QWidget* w, int m) {
        return w->geometry().marginsAdded(QMargins(m, m, m, m));
    };
    const QRect box = TrackBar1->geometry()
                          .united(Panel1->geometry())
                          .united(Button1->geometry())
                          .united(withMargins(Panel2, Panel2->Margins()));
    for (QWidget* w : std::initializer_list<QWidget*>{TrackBar1, Panel1, Button1, Panel2})
        w->move(w->pos() - box.topLeft());
    panelAt_ = Panel2->pos();

    // Larger than its output, a window the compositor places opens with its
    // controls off it: then the window takes what the output has, and the picture
    // scrolls in it at 1:1.
    // Whole logical pixels of the client area, held as device pixels.
    const double d = Ratio();
    const QSize client(static_cast<int>(std::floor(box.width() * d)),
                       static_cast<int>(std::floor(box.height() * d)));
    const QSize room = OutputRoom();
    // Once shown scrolling, it stays so: the compositor keeps the place it gave.
    const bool fits = !(isVisible() && FillsOutput()) && client.width() <= room.width() &&
                      client.height() <= room.height();
    Scroll(!fits);
    SetFillsOutput(fits ? QSize() : box.size().boundedTo(QSize(240, 160)));
    SetWidth(Width() - ClientWidth() + std::min(client.width(), room.width()));
    SetHeight(Height() - ClientHeight() + std::min(client.height(), room.height()));
}

void TForm2::Scroll(bool on) {
    if (on == (Panel2->parentWidget() != this)) return;
    const int m = Panel2->Margins();
    if (!on) {
        Panel2->setParent(this);
        Panel2->move(panelAt_);
        Panel2->show();
        scroller_->hide();
        return;
    }
    if (!scroller_) {
        scroller_ = new QScrollArea(this);
        scroller_->setFrameShape(QFrame::NoFrame);
        scroller_->setFocusPolicy(Qt::NoFocus);
        scroller_->setWidgetResizable(false);
        sheet_ = new QWidget;
        scroller_->setWidget(sheet_);
        // Around the frame the window's face, as beside it.
        QPalette face = scroller_->viewport()->palette();
        face.setColor(QPalette::Window, Color());
        scroller_->viewport()->setPalette(face);
        scroller_->viewport()->setAutoFillBackground(true);
    }
    sheet_->resize(Panel2->size() + QSize(2 * m, 2 * m));
    Panel2->setParent(sheet_);
    Panel2->move(m, m);
    Panel2->show();
    PlaceScroller();
    scroller_->show();
    // A new picture shows from its top-left corner.
    scroller_->horizontalScrollBar()->setValue(0);
    scroller_->verticalScrollBar()->setValue(0);
}

void TForm2::PlaceScroller() {
    if (!scroller_ || Panel2->parentWidget() == this) return;
    const int m = Panel2->Margins();
    scroller_->setGeometry(QRect(panelAt_ - QPoint(m, m), QPoint(width() - 1, height() - 1)));
}

void TForm2::resizeEvent(QResizeEvent* e) {
    ui::Window::resizeEvent(e);
    PlaceScroller();
}

void TForm2::Image1MouseDown(ui::MouseButton, int X, int Y) {
    Drawing = true;
    Image1->MoveTo(X, Y);
}

void TForm2::Image1MouseUp(ui::MouseButton, int, int) { Drawing = false; }

void TForm2::Image1MouseMove(int X, int Y) {
    if (Drawing) Image1->LineTo(X, Y);
}

void TForm2::FormActivate() {
    Form1->start1->SetEnabled(false);
    Form1->Close();
    repaint();
    Drawing = false;
    Image1->Pen.Color = QColor(255, 0, 0);
    Panel1->SetColor(QColor(255, 0, 0));
    Image1->Pen.Width = 4;
}

void TForm2::Panel1Click() {
    const QRect editor(Left(), Top(), Width(), Height());
    if (!ColorDialog1->Execute(this, ui::MostOverlapped(ui::Monitors(), editor).geometry, FrameMargins()))
        return;
    Image1->Pen.Color = ColorDialog1->Color;
    Panel1->SetColor(ColorDialog1->Color);
}

void TForm2::TrackBar1Change() { Image1->Pen.Width = TrackBar1->sliderPosition(); }

void TForm2::FormClose(ui::CloseAction&) { Form1->Show(); }
