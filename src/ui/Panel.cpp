/*
 * Paints a flat panel with its edge and turns a left press and release into OnClick. paintEvent
 * fills the whole widget first, then lays rings over the fill from the outside in. The two mouse
 * handlers share pressed_, which carries the press over to the release.
 */
#include "Panel.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The classic face, highlight and shadow colours: the program has no visual styles.
const QColor Face(240, 240, 240);
const QColor Highlight(255, 255, 255);
const QColor Light(227, 227, 227);
const QColor Shadow(160, 160, 160);
const QColor DarkShadow(105, 105, 105);

// One ring `width` pixels wide inside `r`, `topLeft` along the top and left edges.
void Edge(QPainter& p, QRect r, int width, const QColor& topLeft, const QColor& bottomRight) {
    // `r` shrinks by a pixel a side for each ring, and the loop stops when nothing is left: a 3 by
    // 3 area takes two rings, whatever `width` asks. Bottom and right are filled last, so the
    // top-right and bottom-left corners take their colour.
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
        r.adjust(1, 1, -1, -1);
    }
}

}  // namespace

TPanel::TPanel(QWidget* parent) : QWidget(parent), color_(Face) {
    // Qt no longer clears the background before painting, so paintEvent must cover every pixel
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void TPanel::SetColor(const QColor& c) {
    if (color_ == c) return;
    color_ = c;
    update();
}

int TPanel::BevelSize() const {
    // The two one-pixel rings that paintEvent draws for this kind; bevelWidth_ plays no part in
    // them.
    if (bevelKind_ == QLatin1String("bkTile")) return 2;
    return bevelOuter_ == QLatin1String("bvNone") ? 0 : bevelWidth_;
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect all = rect();
    p.fillRect(all, color_);
    if (bevelKind_ == QLatin1String("bkTile")) {
        Edge(p, all, 1, Highlight, DarkShadow);
        Edge(p, all.adjusted(1, 1, -1, -1), 1, Light, Shadow);
        return;
    }
    QRect r = all;
    for (const QString& bevel : {bevelOuter_, bevelInner_}) {
        if (bevel == QLatin1String("bvLowered"))
            Edge(p, r, bevelWidth_, Shadow, Highlight);
        else if (bevel == QLatin1String("bvRaised"))
            Edge(p, r, bevelWidth_, Highlight, Shadow);
        else
            continue;
        // Reached only after a bevel was drawn: with no outer one, the inner one sits at the
        // panel's very edge.
        r.adjust(bevelWidth_, bevelWidth_, -bevelWidth_, -bevelWidth_);
    }
}

// Pressing another button while the left one is held clears the flag, so that left release is no
// click.
void TPanel::mousePressEvent(QMouseEvent* e) { pressed_ = e->button() == Qt::LeftButton; }

void TPanel::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click && OnClick) OnClick();
}
