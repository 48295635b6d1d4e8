#pragma once
#include <QPointF>
#include <QRect>
#include <cmath>

namespace base {

// The rectangle of pixels of another grid that covers `r`, each edge rounded
// outwards: of a grid `scale` times as fine (CoverTimes, as device pixels over Qt's
// units) or as coarse (CoverOver), across and down.
inline QRect CoverTimes(const QRect& r, const QPointF& scale) {
    return QRect(QPoint(int(std::floor(r.left() * scale.x())), int(std::floor(r.top() * scale.y()))),
                 QPoint(int(std::ceil((r.right() + 1) * scale.x())) - 1,
                        int(std::ceil((r.bottom() + 1) * scale.y())) - 1));
}

inline QRect CoverOver(const QRect& r, const QPointF& scale) {
    return QRect(QPoint(int(std::floor(r.left() / scale.x())), int(std::floor(r.top() / scale.y()))),
                 QPoint(int(std::ceil((r.right() + 1) / scale.x())) - 1,
                        int(std::ceil((r.bottom() + 1) / scale.y())) - 1));
}

}  // namespace base
