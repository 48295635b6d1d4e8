#pragma once
#include <QColor>
#include <QRect>
#include <QRegion>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace base {

// What the program has drawn on a window since its last full fill. Only solid
// fills and 1-pixel-pen rectangles are needed; the window replays them when it
// paints, and invalidates only the pixels whose outcome changed (Changed).
class Canvas {
public:
    struct Op {
        QRect rect;  // device pixels covered
        QColor pen;  // outer ring; invalid for a plain fill
        QColor brush;
        bool operator==(const Op&) const = default;
    };

    explicit Canvas(std::function<void()> changed, std::function<QRect()> client,
                    std::function<QColor()> brush);

    void FillRect(const QRect& r, const QColor& color);
    // The rectangle primitive: from the smaller to the larger coordinate minus 1;
    // the ring is the pen's colour, the inside the brush's.
    void Rectangle(int x1, int y1, int x2, int y2);
    void SetPenColor(const QColor& c) { pen_ = c; }
    void Clear();

    const std::vector<Op>& Ops() const { return ops_; }
    static QRect RectangleCover(int x1, int y1, int x2, int y2);
    // Pixels whose colour differs between drawing `before` and drawing `after`.
    static QRegion Changed(const std::vector<Op>& before, const std::vector<Op>& after);
    static void Draw(QPainter& p, const Op& op);
    // The one colour all of `r` has once `ops` are drawn over `ground`, if it is
    // plainly so: the last op reaching into `r` is a fill covering it, or none does.
    static std::optional<QColor> SolidIn(const std::vector<Op>& ops, const QRect& r, const QColor& ground);

private:
    void Push(const Op& op);

    std::function<void()> changed_;
    std::function<QRect()> client_;
    std::function<QColor()> brush_;
    std::vector<Op> ops_;
    QColor pen_ = Qt::black;
};

}  // namespace base
