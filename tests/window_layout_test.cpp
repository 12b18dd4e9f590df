/*
 * Checks the main window as it is built, before anything connects: starting values, pixel
 * positions, captions, size limits and Tab order. The tests find controls by object name through
 * the fixture's helpers, so renaming a control breaks them even when the window looks the same.
 * Positions are compared with fixed numbers, while caption widths are compared with what the
 * current font asks for. The tests share no state of their own and need no particular order.
 */
#include "WindowFixture.h"

namespace {

using WindowLayoutTest = WindowFixture;

TEST_F(WindowLayoutTest, StartsUnconnectedWithEveryRowAtItsDefault)
{
    EXPECT_EQ(form->windowTitle(), "Mirad ASCII Server");
    EXPECT_EQ(form->objectName(), "mirad_ascii_server");
    EXPECT_EQ(status(), "No Connection");
    EXPECT_TRUE(button("bt_listen")->isEnabled());
    EXPECT_FALSE(button("bt_listenstop")->isEnabled());
    EXPECT_FALSE(ioEnabled());
    EXPECT_EQ(edit("ed_port")->text(), "80");
    EXPECT_EQ(edit("ed_password")->text(), "");
    EXPECT_EQ(edit("ed_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("ed_interval")->text(), "250");
    // The timer already runs although no polling box is ticked and nothing is connected, and its
    // 250 matches the text in ed_interval.
    EXPECT_TRUE(pollingTimer()->isActive());
    EXPECT_EQ(pollingTimer()->interval(), 250);
    for (const char *name : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
        EXPECT_FALSE(control<QCheckBox>(name)->isChecked()) << name;
    for (int n = 0; n < 12; ++n) {
        EXPECT_FALSE(box("cb_output", n)->isChecked());
        EXPECT_FALSE(box("cb_input", n)->isChecked());
        EXPECT_EQ(counter(n)->text(), "0");
        // Disabled with the group: nothing in it takes input.
        EXPECT_FALSE(box("cb_output", n)->isEnabled());
        EXPECT_FALSE(counter(n)->isEnabled());
    }
}

TEST_F(WindowLayoutTest, RowsStack24PixelsApart)
{
    // The first, a middle and the last row stand for all twelve. For row 5 the boxes sit at y = 24
    // * 5 + 24 = 144, the counter field at 138 and its read button at 136.
    for (int n : {0, 5, 11}) {
        // The width is read back from the box itself, so only x, y and height are pinned here.
        EXPECT_EQ(box("cb_output", n)->geometry(), QRect(16, 24 * n + 24, box("cb_output", n)->width(), 17));
        EXPECT_EQ(box("cb_input", n)->y(), 24 * n + 24);
        EXPECT_EQ(counter(n)->geometry().size(), QSize(65, 21));
        EXPECT_EQ(counter(n)->y(), 24 * n + 18);
        EXPECT_EQ(button(QStringLiteral("bt_counter_read%1").arg(n))->y(), 24 * n + 16);
        EXPECT_EQ(button(QStringLiteral("bt_counter_clear%1").arg(n))->size(), QSize(49, 25));
    }
    EXPECT_EQ(control<QGroupBox>("gb_io")->pos(), QPoint(8, 8));
    EXPECT_EQ(control<QGroupBox>("gb_connection")->pos(), QPoint(8, 384));
    EXPECT_EQ(button("bt_outputs_read")->geometry(), QRect(16, 312, 65, 25));
    EXPECT_EQ(edit("ed_port")->geometry(), QRect(144, 48, 65, 21));
}

TEST_F(WindowLayoutTest, NoCaptionIsCutShortOrCovered)
{
    const auto widgets = form->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        QString text;
        // Only labels and check boxes are measured. Other widgets leave the text empty and are
        // skipped, as are labels that show nothing yet.
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *checkBox = qobject_cast<QCheckBox *>(widget))
            text = checkBox->text();
        if (text.isEmpty())
            continue;
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << text.toStdString();
        // The caption's text must not run under a sibling beside it.
        const QRect textArea(widget->pos(), QSize(widget->sizeHint().width(), widget->height()));
        // Direct children of the same parent share one coordinate system, so their geometries
        // compare without mapping. A caption wider than its widget is also caught here when it
        // reaches a neighbour.
        for (QWidget *sibling : widget->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (sibling != widget) {
                EXPECT_FALSE(textArea.intersects(sibling->geometry()))
                    << text.toStdString() << " under " << sibling->objectName().toStdString();
            }
        }
    }
}

TEST_F(WindowLayoutTest, ShrinkingTheWindowHidesNoControl)
{
    const QSize designed = form->size();
    form->resize(200, 150);
    // The request for 200 x 150 must leave the size as it was, which makes the designed size the
    // minimum as well.
    EXPECT_EQ(form->size(), designed);
    // Every control of both groups is still inside the window.
    for (const char *name : {"bt_listen", "bt_listenstop", "ed_password", "ed_port", "bt_counter_clearall"}) {
        auto *control = form->findChild<QWidget *>(name);
        ASSERT_NE(control, nullptr) << name;
        // A control's own position is relative to its parent, so it is mapped to the window before
        // the comparison.
        const QRect inWindow(control->mapTo(form, QPoint(0, 0)), control->size());
        EXPECT_TRUE(form->rect().contains(inWindow)) << name;
    }
    // Larger stays possible.
    form->resize(designed + QSize(50, 40));
    EXPECT_EQ(form->size(), designed + QSize(50, 40));
}

TEST_F(WindowLayoutTest, TabOrderFollowsCreationOrder)
{
    // Outputs come as one block of twelve, but inputs go row by row: box, counter field, read,
    // clear, then the next row. That makes 8 + 12 + 48 + 4 = 72 names.
    QStringList expected = {"bt_counter_readall", "bt_counter_clearall", "bt_inputs_read",     "bt_outputs_read",
                            "cb_output_polling",  "cb_input_polling",    "cb_counter_polling", "ed_interval"};
    for (int n = 0; n < 12; ++n)
        expected << QStringLiteral("cb_output%1").arg(n);
    for (int n = 0; n < 12; ++n)
        expected << QStringLiteral("cb_input%1").arg(n) << QStringLiteral("ed_counter%1").arg(n)
                 << QStringLiteral("bt_counter_read%1").arg(n) << QStringLiteral("bt_counter_clear%1").arg(n);
    expected << "ed_port" << "bt_listen" << "bt_listenstop" << "ed_password";

    QStringList actual;
    QWidget *widget = button("bt_counter_readall");
    // The focus chain is a ring without an end, so the walk stops at the expected length.
    while (actual.size() < expected.size()) {
        actual << widget->objectName();
        widget = widget->nextInFocusChain();
        // The chain also holds widgets that Tab passes over, such as labels. Only the focus policy
        // is asked, not whether the widget is enabled, so the walk works while the I/O group is
        // disabled.
        while (!(widget->focusPolicy() & Qt::TabFocus))
            widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(actual, expected);
}

} // namespace
