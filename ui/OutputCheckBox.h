#pragma once

#include <QCheckBox>

// A box that shows one of the module's switches: on, off, or not known (the
// stock partly checked look) until a reply names it. The operator's click on
// a box whose state is not known ticks it, as a stock three-state box goes
// on from there; no click ever makes a box not known again.
class SwitchCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

    // As a reply told it. A box that shows the state already is not touched,
    // so it is not painted again.
    void showSwitch(bool on);
    // Until a reply names the channel.
    void showNotKnown() { setCheckState(Qt::PartiallyChecked); }
    bool isKnown() const { return checkState() != Qt::PartiallyChecked; }

protected:
    void nextCheckState() override;
};

// An output box: besides toggling like any check box, it tells when a mouse
// button is released over it (after a left release has toggled it) and when
// the keyboard has toggled it, so that each can send the box's state.
class OutputCheckBox : public SwitchCheckBox
{
    Q_OBJECT

public:
    using SwitchCheckBox::SwitchCheckBox;

signals:
    void mouseUp(Qt::MouseButton button);
    void toggledByKeyboard();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
