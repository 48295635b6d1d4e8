#include "ColorDialog.h"

#include <QColorDialog>
#include <QEvent>
#include <cmath>

#include "base/Busy.h"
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

// Puts a dialog at Place() on a monitor once its size is final, as it is about
// to show. Its frame is not known before the window manager has put it on, so
// the client area is placed inside the frame the owner has, the same decoration.
class PlaceOnShow : public QObject {
public:
    PlaceOnShow(QWidget* dialog, const QRect& monitor, const QMargins& frame)
        : dialog_(dialog), monitor_(monitor), frame_(frame) {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != dialog_ || e->type() != QEvent::Show) return false;
        const double d = dialog_->devicePixelRatioF();
        const QSize client(static_cast<int>(std::lround(dialog_->width() * d)),
                           static_cast<int>(std::lround(dialog_->height() * d)));
        const QPoint at = TColorDialog::Place(monitor_, client.grownBy(frame_));
        dialog_->setGeometry(
            QRect(ui::LogicalPosition(at + QPoint(frame_.left(), frame_.top())), dialog_->size()));
        return false;
    }

private:
    QWidget* dialog_;
    QRect monitor_;
    QMargins frame_;
};

}  // namespace

TColorDialog::TColorDialog() { CustomColors.fill(EmptySlot); }

QPoint TColorDialog::Place(const QRect& monitor, const QSize& outer) {
    return QPoint(monitor.left() + (monitor.width() - outer.width()) / 2,
                  monitor.top() + (monitor.height() - outer.height()) / 3);
}

bool TColorDialog::Execute(QWidget* over, const QRect& monitor, const QMargins& frame) {
    CustomColorsIn customs(CustomColors);
    QColorDialog dialog(over);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setCurrentColor(Color);
    PlaceOnShow placer(&dialog, monitor, frame);
    const base::BusyWith open(base::Busy::Dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    Color = dialog.selectedColor();
    CustomColors = customs.Current();
    return true;
}
