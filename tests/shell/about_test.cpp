/*
 * Checks where the About box is put on the desktop and what closing it does to the main window and
 * the editor. The first test is a table over AboutBoxPlace and needs no window. The second makes
 * real windows, sends clicks through Application::Call and runs the event loop between steps,
 * since the main window hides only once a posted message is handled.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <memory>

#include "about/About.h"
#include "editor/edit.h"
#include "shell/Main.h"
#include "ui/Application.h"

TEST(AboutBoxPlace, CentredFirstThenKeptOrCarriedToTheFocusedMonitor) {
    const QRect left(0, 0, 1280, 800), right(1280, 0, 1920, 1080), above(-1024, -768, 1024, 768);
    const QSize box(304, 240);
    struct Case {
        const char* what;
        bool first;
        QPoint at;
        QRect target, current, desktop;
        // Centring halves the space left over: (1280 - 304) / 2 = 488 and (800 - 240) / 2 = 280,
        // plus the monitor's corner. A later showing carries the offset across: 1700 - 1280 = 420
        // still fits the width of 1280, but 900 + 240 passes 800, so the top is pulled back to
        // 560. On the same monitor nothing is pulled back: 1000 + 304 runs past 1280 and stays.
        QPoint want;
    } cases[] = {
        {"first, one monitor: remainder dropped", true, {0, 0}, left, left, left, {488, 280}},
        {"first, on the focused window's monitor",
         true,
         {0, 0},
         right,
         left,
         QRect(0, 0, 3200, 1080),
         {1280 + 808, 420}},
        {"first, monitor smaller than the box: not off the desktop",
         true,
         {0, 0},
         QRect(0, 0, 200, 100),
         QRect(0, 0, 200, 100),
         QRect(0, 0, 200, 100),
         {0, 0}},
        {"first, negative origin",
         true,
         {0, 0},
         above,
         above,
         QRect(-1024, -768, 2304, 1568),
         {-1024 + 360, -768 + 264}},
        {"later, same monitor: where it was left", false, {1000, 700}, left, left, left, {1000, 700}},
        {"later, other monitor: same offset",
         false,
         {100, 50},
         right,
         left,
         QRect(0, 0, 3200, 1080),
         {1380, 50}},
        {"later, offset kept inside the smaller monitor",
         false,
         {1700, 900},
         left,
         right,
         QRect(0, 0, 3200, 1080),
         {420, 800 - 240}},
        {"later, to a monitor left of and above the origin",
         false,
         {10, 20},
         above,
         left,
         QRect(-1024, -768, 2304, 1568),
         {-1014, -748}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AboutBoxPlace(c.first, QRect(c.at, box), c.target, c.current, c.desktop), c.want);
    }
}

namespace {

void ProcessEvents() {
    // Several passes, so that events posted while others are handled get their turn too.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(AboutBox, ClosingShowsTheMainWindowWhichHidesAndGivesTheEditorTheFocus) {
    // Locals go in reverse order, so the editor is destroyed first and the main window last.
    auto form1 = std::make_unique<TForm1>();
    auto about = std::make_unique<TAboutBox>();
    auto form2 = std::make_unique<TForm2>();
    ui::Application& app = ui::Application::Instance();
    app.Call([] { Form1->SetVisible(true); });
    ProcessEvents();
    app.Call([] { Form2->Show(); });
    ProcessEvents();
    int editorActivations = 0;
    // The editor's own handler is kept and called by the counting one, so counting does not change
    // what activation does.
    const auto activate = Form2->OnActivate;
    Form2->OnActivate = [&] {
        ++editorActivations;
        activate();
    };

    app.Call([] { Form1->N1->Click(); });
    // The box is open although Call has returned, so showing it does not block until it is closed.
    EXPECT_TRUE(AboutBox->Visible());
    EXPECT_EQ(app.LastFocused(), AboutBox);
    app.Call([] { AboutBox->OKButton->click(); });
    EXPECT_FALSE(AboutBox->Visible());
    EXPECT_TRUE(Form1->Visible()) << "shown until its posted message is handled";
    ProcessEvents();
    EXPECT_FALSE(Form1->Visible());
    EXPECT_EQ(app.ActiveWindow(), Form2);
    EXPECT_EQ(editorActivations, 1);

    // Shown again: one box, at the place it had.
    AboutBox->SetLeft(AboutBox->Left() + 7);
    // The move by 7 tells keeping the place from centring again; the second click comes while the
    // box is still open.
    const QPoint at(AboutBox->Left(), AboutBox->Top());
    app.Call([] { Form1->N1->Click(); });
    app.Call([] { Form1->N1->Click(); });
    EXPECT_EQ(QPoint(AboutBox->Left(), AboutBox->Top()), at);
    EXPECT_EQ(AboutBox->windowTitle(), "About");
    EXPECT_EQ(QSize(AboutBox->ClientWidth(), AboutBox->ClientHeight()), QSize(298, 213));
    EXPECT_EQ(AboutBox->Version->text(), "Version 1.04");
    EXPECT_EQ(AboutBox->ProgramIcon->size(), QSize(65, 65));
    EXPECT_EQ(AboutBox->Comments->width(), 183);
    EXPECT_EQ(AboutBox->Comments->font().pixelSize(), 13);
    EXPECT_TRUE(AboutBox->Comments->font().bold() && AboutBox->Comments->font().underline());
    EXPECT_EQ(AboutBox->Comments->palette().color(QPalette::WindowText), QColor(0, 0, 204));
    app.Call([] { AboutBox->Close(); });
    ProcessEvents();
}
