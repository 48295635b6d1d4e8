/*
 * Rebuilds, while a menu is open, what an idle spell released. A filter on the menu waits for the
 * first paint after each showing and then queues PrepareForCapture, which returns at once unless
 * the application reports that something was given back.
 */
#include "Prepare.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "base/PictureMemory.h"
#include "editor/edit.h"
#include "platform/Session.h"
#include "shell/Main.h"
#include "ui/Application.h"
#include "ui/Screen.h"

namespace {

class PrepareOnceShown : public QObject {
public:
    // The menu is the filter's parent and deletes it, so nobody else has to keep the pointer.
    explicit PrepareOnceShown(QWidget* menu) : QObject(menu) { menu->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            armed_ = true;
        } else if (e->type() == QEvent::Paint && armed_) {
            // After the first paint, which goes to the screen as it ends.
            armed_ = false;
            QTimer::singleShot(0, this, [] { ui::Application::Instance().Call(PrepareForCapture); });
        }
        // False lets the menu handle the event itself; the filter only watches.
        return false;
    }

private:
    bool armed_ = false;
};

}  // namespace

void PrepareForCapture() {
    if (!ui::Application::Instance().TakeGivenBack()) return;
    const QSize desktop = ui::VirtualDesktop().size();
    Form1->PrepareToShow(desktop);
    Form2->PrepareToShow(QSize(Form2->ClientWidth(), Form2->ClientHeight()));
    base::KeepSparePictures(desktop);
    platform::CurrentSession().screen->PrepareToRead();
}

void PrepareForCaptureFrom(QWidget* menu) { new PrepareOnceShown(menu); }
