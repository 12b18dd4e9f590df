// What a reply repaints: the controls it changes and, behind them, what
// shows through their edges, but no other control.
#include "Channels.h"
#include "WindowFixture.h"

#include <QGroupBox>
#include <QPaintEvent>

#include <algorithm>
#include <map>

namespace {

// Counts the paints of every widget in one window, with what they covered.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget *window)
    {
        for (QWidget *widget : window->findChildren<QWidget *>())
            widget->installEventFilter(this);
        window->installEventFilter(this);
    }

    int paints(const QObject *widget) const
    {
        const auto it = m_paints.find(widget);
        return it == m_paints.end() ? 0 : it->second.count;
    }

    // The part of `area`, in the widget's own coordinates, that it painted.
    QRegion painted(const QObject *widget, const QRect &area) const
    {
        const auto it = m_paints.find(widget);
        return it == m_paints.end() ? QRegion() : it->second.region.intersected(area);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto &paint = m_paints[watched];
            ++paint.count;
            paint.region += static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }

private:
    struct Paints
    {
        int count = 0;
        QRegion region;
    };
    std::map<const QObject *, Paints> m_paints;
};

struct ReplyCase
{
    const char *name;
    QByteArray reply;
    std::vector<QString> changed; // the controls the reply changes
    std::map<QString, QString> fields; // counter fields and what they show afterwards
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplyRepaintTest : public WindowFixture, public testing::WithParamInterface<ReplyCase>
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        connectModule(module);
        // The group's enabling repaints it whole; that is done before counting.
        deliverRepaints();
    }

    // Delivers the repaints the window has asked for: the window paints
    // what became dirty when its posted update request is handled.
    static void deliverRepaints()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
    }

    FakeModule module;
};

// A reply changes exactly the controls it names, and what repaints is those
// controls and, behind them, the group and the window (the controls are
// see-through at their edges): not the captions beside them, not any other row.
TEST_P(ReplyRepaintTest, RepaintsOnlyTheControlsItChanges)
{
    const ReplyCase &c = GetParam();
    auto *io = control<QGroupBox>("gb_io");
    PaintCount count(form);

    module.send(c.reply);
    QRegion changedArea; // in the group's coordinates
    ASSERT_TRUE(waitUntil(
        [&] {
            deliverRepaints();
            return std::all_of(c.changed.begin(), c.changed.end(),
                               [&](const QString &name) { return count.paints(control<QWidget>(name)) > 0; });
        },
        FakeModule::kTimeoutMs));
    // Anything else the reply made dirty is painted by now; this delivers
    // whatever might still be queued.
    deliverRepaints();

    for (const QString &name : c.changed)
        changedArea += control<QWidget>(name)->geometry();
    EXPECT_TRUE(count.painted(io, io->rect()).subtracted(changedArea).isEmpty());
    const QPoint groupInWindow = io->mapTo(form, QPoint());
    EXPECT_TRUE(count.painted(form, QRect(groupInWindow, io->size()))
                    .subtracted(changedArea.translated(groupInWindow))
                    .isEmpty());
    for (QWidget *widget : io->findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        const bool changed = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
        EXPECT_EQ(count.paints(widget) > 0, changed) << name.toStdString();
        // Every box starts off, so the boxes a reply changes are the ones it switches on.
        if (name.startsWith("cb_output") || name.startsWith("cb_input")) {
            EXPECT_EQ(static_cast<QCheckBox *>(widget)->isChecked(), changed && !name.endsWith("polling"))
                << name.toStdString();
        }
    }
    for (int n = 0; n < protocol::kChannels; ++n) {
        const QString name = QStringLiteral("ed_counter%1").arg(n);
        const auto field = c.fields.find(name);
        EXPECT_EQ(counter(n)->text(), field == c.fields.end() ? "0" : field->second) << name.toStdString();
    }
}

std::vector<QString> names(const char *table, std::initializer_list<int> channels)
{
    std::vector<QString> result;
    for (int n : channels)
        result.push_back(QString::fromLatin1(table) + QString::number(n));
    return result;
}

constexpr std::initializer_list<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyRepaintTest,
    testing::Values(
        ReplyCase{"OneCounter", "counter7;4711\r", names("ed_counter", {7}), {{"ed_counter7", "4711"}}},
        ReplyCase{"AllOutputs", "output;0FFF\r", names("cb_output", kAll), {}},
        ReplyCase{"SomeInputs", "input;0A05\r", names("cb_input", {0, 2, 9, 11}), {}},
        ReplyCase{"AllCounters",
                  "counter;1;2;3;4;5;6;7;8;9;10;11;12\r",
                  names("ed_counter", kAll),
                  {{"ed_counter0", "1"}, {"ed_counter1", "2"}, {"ed_counter2", "3"}, {"ed_counter3", "4"},
                   {"ed_counter4", "5"}, {"ed_counter5", "6"}, {"ed_counter6", "7"}, {"ed_counter7", "8"},
                   {"ed_counter8", "9"}, {"ed_counter9", "10"}, {"ed_counter10", "11"}, {"ed_counter11", "12"}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
