/*
 * Records fills and rectangles as a list of operations, which a window can replay when it paints.
 * Drawing calls end in Push(), which drops what the new operation hides and then calls changed_.
 * From the lists before and after, Changed() works out the area to repaint.
 */
#include "Canvas.h"

#include <QPainter>
#include <algorithm>

namespace base {

Canvas::Canvas(std::function<void()> changed, std::function<QRect()> client, std::function<QColor()> brush)
    : changed_(std::move(changed)), client_(std::move(client)), brush_(std::move(brush)) {}

QRect Canvas::RectangleCover(int x1, int y1, int x2, int y2) {
    // QRect's corners are inclusive, hence the minus 1: 10 to 20 covers pixels 10 to 19. Equal
    // coordinates give an empty rectangle, which Push() ignores.
    return QRect(QPoint(std::min(x1, x2), std::min(y1, y2)),
                 QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
}

namespace {

QRegion Ring(const QRect& r) { return QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1)); }

}  // namespace

QRegion Canvas::Changed(const std::vector<Op>& before, const std::vector<Op>& after) {
    // Operations shared at the start paint the same pixels, so only those from the first
    // difference on matter.
    std::size_t i = 0;
    while (i < before.size() && i < after.size() && before[i] == after[i]) ++i;
    if (i == before.size() && i == after.size()) return {};
    // The usual step of a drag: the last rectangle moved, its colours the same.
    if (before.size() == i + 1 && after.size() == i + 1 && before[i].pen.isValid() &&
        before[i].pen == after[i].pen && before[i].brush == after[i].brush) {
        const QRect& a = before[i].rect;
        const QRect& b = after[i].rect;
        // Where both insides overlap the colour stays, so the two rings and the area covered by
        // just one rectangle are enough.
        return Ring(a) + Ring(b) + (QRegion(a) ^ QRegion(b));
    }
    QRegion r;
    for (std::size_t k = i; k < before.size(); ++k) r += before[k].rect;
    for (std::size_t k = i; k < after.size(); ++k) r += after[k].rect;
    return r;
}

void Canvas::Draw(QPainter& p, const Op& op) {
    if (op.rect.isEmpty()) return;
    if (!op.pen.isValid()) {
        p.fillRect(op.rect, op.brush);
        return;
    }
    p.fillRect(op.rect, op.pen);
    // At a width or height of 2 or less the ring takes up everything.
    if (op.rect.width() > 2 && op.rect.height() > 2) p.fillRect(op.rect.adjusted(1, 1, -1, -1), op.brush);
}

std::optional<QColor> Canvas::SolidIn(const std::vector<Op>& ops, const QRect& r, const QColor& ground) {
    // Searched from the newest, since later operations paint over earlier ones.
    for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
        if (!op->rect.intersects(r)) continue;
        if (!op->pen.isValid() && op->rect.contains(r)) return op->brush;
        return std::nullopt;
    }
    return ground;
}

void Canvas::FillRect(const QRect& r, const QColor& color) { Push({r, QColor(), color}); }

void Canvas::Rectangle(int x1, int y1, int x2, int y2) {
    Push({RectangleCover(x1, y1, x2, y2), pen_, brush_()});
}

void Canvas::Clear() {
    if (ops_.empty()) return;
    ops_.clear();
    changed_();
}

void Canvas::Push(const Op& op) {
    if (op.rect.isEmpty()) return;
    // An opaque op over everything drawn before replaces it.
    if (op.rect.contains(client_()) ||
        std::all_of(ops_.begin(), ops_.end(), [&](const Op& o) { return op.rect.contains(o.rect); }))
        ops_.clear();
    ops_.push_back(op);
    changed_();
}

}  // namespace base
