#include "OutputCheckBox.h"

#include <QMouseEvent>

void SwitchCheckBox::showSwitch(bool on)
{
    // Three states only while not known: a click must never lead back there.
    setTristate(false);
    const Qt::CheckState state = on ? Qt::Checked : Qt::Unchecked;
    if (checkState() != state)
        setCheckState(state);
}

void SwitchCheckBox::nextCheckState()
{
    if (isKnown()) {
        QCheckBox::nextCheckState();
        return;
    }
    setTristate(false);
    setCheckState(Qt::Checked);
}

void OutputCheckBox::mouseReleaseEvent(QMouseEvent *event)
{
    const Qt::MouseButton button = event->button();
    QCheckBox::mouseReleaseEvent(event);
    emit mouseUp(button);
}

void OutputCheckBox::keyReleaseEvent(QKeyEvent *event)
{
    // The state, not isChecked(): a box not known counts as checked, and
    // ticking it changes only its state.
    const Qt::CheckState before = checkState();
    QCheckBox::keyReleaseEvent(event);
    if (checkState() != before)
        emit toggledByKeyboard();
}
