#pragma once

#include <QObject>
#include <QPixmap>
#include <QRect>

#include <cstdint>
#include <map>

class QPainter;
class QWidget;

// What a group box shows behind its controls: the window's background and
// the group's frame and title.
//
// A control that changes with every reply would otherwise make its whole
// ancestry repaint behind it: the window's background, the group with its
// frame and title, and every sibling it overlaps (each counter's caption
// reaches under its field). A control that stands in front of the backdrop
// paints the piece of it behind itself, painted once and kept, and is marked
// opaque, so its repaints stop at itself. What reaches the screen is the
// same as long as no sibling beneath the control draws inside it; the
// window's column fitting keeps every caption's text clear of the next
// column.
class GroupBackdrop : public QObject
{
public:
    explicit GroupBackdrop(QWidget *group);

    // The control, a direct child of the group, paints its piece of the
    // backdrop behind itself from now on and is repainted alone.
    void standInFront(QWidget *control);

    // Paints what lies behind the control at the control's origin, on a
    // painter open on the control or on a picture of it. Controls that keep
    // pictures of themselves (see CachedCheckBox) use this to paint them.
    void paintBehind(QPainter &painter, const QWidget *control);

    // Moves on whenever the group's look changes: whatever was painted over
    // an older backdrop is out of date.
    std::uint64_t generation() const { return m_generation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Piece
    {
        QPixmap pixmap;
        QRect geometry;
        std::uint64_t generation = 0;
    };

    const QPixmap &pieceBehind(const QWidget *control);
    void render(QPainter &painter, const QWidget *control) const;

    QWidget *m_group = nullptr;
    // The pieces behind the controls standing in front, each painted when
    // its control first needs it after a change.
    std::map<const QWidget *, Piece> m_pieces;
    std::uint64_t m_generation = 1;
};
