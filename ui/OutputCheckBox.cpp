/*
 * Lets QCheckBox handle a release first, so slots see the resulting state.
 */
#include "OutputCheckBox.h"

#include <QMouseEvent>

void OutputCheckBox::mouseReleaseEvent(QMouseEvent *event)
{
    const Qt::MouseButton button = event->button();
    QCheckBox::mouseReleaseEvent(event);
    emit mouseUp(button);
}

void OutputCheckBox::keyReleaseEvent(QKeyEvent *event)
{
    // A key that leaves the state equal, such as Tab, emits nothing.
    const bool wasChecked = isChecked();
    QCheckBox::keyReleaseEvent(event);
    if (isChecked() != wasChecked)
        emit toggledByKeyboard();
}
