#pragma once
#include <QColor>
#include <QWidget>
#include <functional>

// A panel that paints its own colour inside its bevel: a sunken or raised edge of
// `bevelWidth` pixels (bevelOuter, and bevelInner inside it), or the tiled edge (bevelKind "bkTile").
// `margins` is the room it keeps around itself when its parent fits its content.
class TPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ Color WRITE SetColor)
    Q_PROPERTY(QString bevelKind MEMBER bevelKind_)
    Q_PROPERTY(QString bevelOuter MEMBER bevelOuter_)
    Q_PROPERTY(QString bevelInner MEMBER bevelInner_)
    Q_PROPERTY(int bevelWidth MEMBER bevelWidth_)
    Q_PROPERTY(int margins MEMBER margins_)
public:
    explicit TPanel(QWidget* parent = nullptr);

    QColor Color() const { return color_; }
    void SetColor(const QColor& c);
    // Pixels of edge on each side.
    int BevelSize() const;
    int Margins() const { return margins_; }

    // A left-button click.
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QColor color_;
    QString bevelKind_ = QStringLiteral("bkNone");
    QString bevelOuter_ = QStringLiteral("bvRaised");
    QString bevelInner_ = QStringLiteral("bvNone");  // a second edge inside the outer one
    int bevelWidth_ = 1;
    int margins_ = 0;
    bool pressed_ = false;
};
