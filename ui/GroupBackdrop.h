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
//
// The controls stand in front once the group is enabled. A disabled group's
// rows show nothing that changes, and cutting the pieces before the window's
// first frame would only delay it.
class GroupBackdrop : public QObject
{
public:
    explicit GroupBackdrop(QWidget *group);

    // Keeps the piece behind the control, a direct child of the group, for
    // paintBehind, and marks it opaque while the backdrop is in use.
    // Controls that keep pictures of themselves (see CachedCheckBox) paint
    // them over their piece.
    void add(QWidget *control);
    void remove(QWidget *control);

    // Adds the control, which then paints its piece behind itself and is
    // repainted alone.
    void standInFront(QWidget *control);

    // Whether the controls stand in front: from the group's first enabling on.
    bool inUse() const { return m_inUse; }

    // Paints what lies behind the control at the control's origin, on a
    // painter open on the control or on a picture of it.
    void paintBehind(QPainter &painter, const QWidget *control);

    // Moves on whenever the group's look changes: whatever was painted over
    // an older backdrop is out of date.
    std::uint64_t generation() const { return m_generation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Piece
    {
        QWidget *control = nullptr;
        QPixmap pixmap;
        QRect geometry;
        std::uint64_t generation = 0;
    };

    void cutPieces();
    void putInUse();

    QWidget *m_group = nullptr;
    // The pieces behind the controls added, all cut from one painting of
    // the group when the first of them is needed after a change.
    std::map<const QWidget *, Piece> m_pieces;
    std::uint64_t m_generation = 1;
    bool m_inUse = false;
};
