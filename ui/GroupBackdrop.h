#pragma once

#include <QObject>
#include <QPixmap>

#include <cstdint>

class QPainter;
class QWidget;

// What a group box shows behind its controls (the window's background, the
// group's frame and title), painted once and kept as one picture.
//
// A control that changes with every reply would otherwise make its whole
// ancestry repaint behind it: the window's background, the group with its
// frame and title, and every sibling it overlaps (each counter's caption
// reaches under its field). A control that stands in front of the backdrop
// paints the piece of the picture behind itself and is marked opaque, so
// its repaints stop at itself; what reaches the screen is the same.
class GroupBackdrop : public QObject
{
public:
    explicit GroupBackdrop(QWidget *group);

    // The control, a direct child of the group, paints the backdrop behind
    // itself from now on and is repainted alone. Controls that paint
    // themselves from a cache of their own use paintBehind instead.
    void standInFront(QWidget *control);

    // Paints the piece of the picture that lies behind the control, at the
    // control's origin. The painter draws on the control or on a picture of it.
    void paintBehind(QPainter &painter, const QWidget *control);

    // Moves on whenever the picture is painted anew: what was painted over
    // an older picture is out of date.
    std::uint64_t generation();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const QPixmap &picture();
    void paintPicture();

    QWidget *m_group = nullptr;
    QPixmap m_picture;
    bool m_stale = true;
    std::uint64_t m_generation = 0;
};
