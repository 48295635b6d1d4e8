#pragma once
#include <QObject>
#include <functional>

class QAction;

namespace ui {

// A menu item over a QAction from a window definition. A click chosen in the menu
// runs its handler after the menu has closed; Click from code on a disabled item
// does nothing. A choice made while the screen is being taken (base::Busy::Capturing)
// is dropped, never carried out later, unless the item works at any time.
class MenuItem : public QObject {
    Q_OBJECT
public:
    MenuItem(QAction* action, QObject* owner);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    // From now on refused while the user-interface thread is busy (BusyNow), as a
    // request from the desktop is: drawn greyed meanwhile and a click does nothing,
    // while Enabled() keeps what the program set.
    void RefuseWhileBusy();
    QString Caption() const;
    QAction* Action() const { return action_; }
    void Click();

    std::function<void()> OnClick;
    bool WorksWhileCapturing = false;

private:
    bool Refused() const;
    void Draw();

    QAction* action_;
    bool enabled_;
    bool refusedWhileBusy_ = false;
};

}  // namespace ui
