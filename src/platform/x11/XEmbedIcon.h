#pragma once
#include <QIcon>
#include <QWidget>
#include <functional>

namespace platform::x11 {

// The program's icon docked in an XEmbed tray by the program itself: Qt settles
// on one kind of notification area for the life of the process, and a desktop
// whose StatusNotifier host gave way to an XEmbed tray would show it nowhere.
// Asks the tray that owns the selection now to take it in; the right button's
// release over it calls `menu` with the pointer's place.
class XEmbedIcon : public QWidget {
public:
    XEmbedIcon(const QIcon& icon, const QString& hint, std::function<void()> menu);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QIcon icon_;
    std::function<void()> menu_;
};

}  // namespace platform::x11
