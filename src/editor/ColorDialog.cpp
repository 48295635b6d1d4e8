#include "ColorDialog.h"

#include <QColorDialog>
#include <QWindow>
#include <cmath>

#include "ui/Screen.h"

namespace {

// An empty slot, as the dialog shows it.
const QColor EmptySlot = Qt::white;

// The dialog's custom colours live in statics of the toolkit: ours are put in for
// the time the dialog is open, and the toolkit's put back afterwards.
struct CustomColorsIn {
    std::array<QColor, 16> saved;
    explicit CustomColorsIn(const std::array<QColor, 16>& ours) {
        for (int i = 0; i < 16; ++i) {
            saved[i] = QColorDialog::customColor(i);
            QColorDialog::setCustomColor(i, ours[i]);
        }
    }
    std::array<QColor, 16> Current() const {
        std::array<QColor, 16> c;
        for (int i = 0; i < 16; ++i) c[i] = QColorDialog::customColor(i);
        return c;
    }
    ~CustomColorsIn() {
        for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, saved[i]);
    }
};

}  // namespace

TColorDialog::TColorDialog() { CustomColors.fill(EmptySlot); }

QPoint TColorDialog::Place(const QRect& monitor, const QSize& outer) {
    return QPoint(monitor.left() + (monitor.width() - outer.width()) / 2,
                  monitor.top() + (monitor.height() - outer.height()) / 3);
}

bool TColorDialog::Execute(QWidget* over, const QRect& monitor) {
    CustomColorsIn customs(CustomColors);
    QColorDialog dialog(over);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setCurrentColor(Color);
    dialog.ensurePolished();
    dialog.adjustSize();
    dialog.winId();

    // The frame is not known before the window manager has put it on: take the
    // editor's, which has the same decoration.
    const double d = dialog.devicePixelRatioF();
    QMargins frame;
    if (const QWindow* w = over->windowHandle()) frame = w->frameMargins();
    const QSize outer(static_cast<int>(std::lround((dialog.width() + frame.left() + frame.right()) * d)),
                      static_cast<int>(std::lround((dialog.height() + frame.top() + frame.bottom()) * d)));
    dialog.move(ui::LogicalPosition(Place(monitor, outer)));

    if (dialog.exec() != QDialog::Accepted) return false;
    Color = dialog.selectedColor();
    CustomColors = customs.Current();
    return true;
}
