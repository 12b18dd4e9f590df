#pragma once

#include <QCheckBox>

// An output box: besides toggling like any check box, it tells when a mouse
// button is released over it (after a left release has toggled it) and when
// the keyboard has toggled it, so that each can send the box's state.
class OutputCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

signals:
    void mouseUp(Qt::MouseButton button);
    void toggledByKeyboard();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
