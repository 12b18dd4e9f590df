// What a reply repaints, and that painting less shows the same pixels.
#include "CachedCheckBox.h"
#include "Channels.h"
#include "GroupBackdrop.h"
#include "WindowFixture.h"

#include <QGroupBox>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>

#include <functional>
#include <map>

namespace {

// Two groups built alike, side by side in one window, laid out as a row of
// the console. The controls of the left one paint as any control does; those
// of the right one stand in front of their group's backdrop.
class BackdropLookTest : public testing::Test
{
protected:
    struct Row
    {
        QGroupBox *group = nullptr;
        QCheckBox *box = nullptr;
        QLabel *caption = nullptr;
        QLineEdit *field = nullptr;
    };

    static constexpr QSize kGroupSize{320, 90};

    void SetUp() override
    {
        m_window.resize(2 * kGroupSize.width() + 3 * kGap, kGroupSize.height() + 2 * kGap);
        m_plain = buildRow(0, new QCheckBox);
        auto *box = new CachedCheckBox;
        m_fronted = buildRow(1, box);
        auto *backdrop = new GroupBackdrop(m_fronted.group);
        box->setBackdrop(backdrop);
        backdrop->standInFront(m_fronted.field);
        ASSERT_LT(m_fronted.field->x(), m_fronted.caption->geometry().right()) << "the caption reaches under the field";
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    // What the window shows on the screen, each group's part of it.
    std::pair<QImage, QImage> shownGroups()
    {
        QTest::qWait(20); // let pending repaints reach the screen
        const QImage shot = m_window.screen()->grabWindow(m_window.winId()).toImage();
        return {shot.copy(m_plain.group->geometry()), shot.copy(m_fronted.group->geometry())};
    }

    Row m_plain, m_fronted;

private:
    static constexpr int kGap = 8;
    static constexpr int kClearance = 12;
    static constexpr int kCaptionWidth = 120;

    Row buildRow(int column, QCheckBox *box)
    {
        Row row;
        row.group = new QGroupBox(QStringLiteral("Input/Output Control"), &m_window);
        row.group->setGeometry(kGap + column * (kGroupSize.width() + kGap), kGap, kGroupSize.width(),
                               kGroupSize.height());
        box->setParent(row.group);
        box->setText(QStringLiteral("Input11"));
        box->setGeometry(16, 40, 73, 17);
        // The caption reaches under the field, as the counters' do, while its
        // text keeps clear of it, as the window's column fitting sees to
        // (with room for the larger font of a step below).
        row.caption = new QLabel(QStringLiteral("Counter11"), row.group);
        row.caption->setGeometry(104, 40, kCaptionWidth, 17);
        const int textEnd = row.caption->x() + row.caption->fontMetrics().horizontalAdvance(row.caption->text());
        row.field = new QLineEdit(QStringLiteral("0"), row.group);
        row.field->setGeometry(textEnd + kClearance, 34, 65, 21);
        row.box = box;
        return row;
    }

    QWidget m_window;
};

TEST_F(BackdropLookTest, ControlsInFrontOfTheBackdropLookAsAnyOther)
{
    const struct
    {
        const char *step;
        std::function<void(Row &)> apply;
    } steps[] = {
        {"as built", [](Row &) {}},
        {"box checked", [](Row &row) { row.box->setChecked(true); }},
        {"box unchecked again", [](Row &row) { row.box->setChecked(false); }},
        {"box checked again", [](Row &row) { row.box->setChecked(true); }},
        {"field changed", [](Row &row) { row.field->setText(QStringLiteral("4294967295")); }},
        {"group disabled", [](Row &row) { row.group->setEnabled(false); }},
        {"box unchecked while disabled", [](Row &row) { row.box->setChecked(false); }},
        {"group enabled", [](Row &row) { row.group->setEnabled(true); }},
        {"group's colours changed",
         [](Row &row) {
             QPalette palette = row.group->palette();
             palette.setColor(QPalette::Window, QColor(0xd8, 0xe4, 0xc8));
             palette.setColor(QPalette::WindowText, QColor(0x20, 0x30, 0x90));
             row.group->setPalette(palette);
         }},
        {"group's font changed",
         [](Row &row) {
             QFont font = row.group->font();
             font.setPointSize(font.pointSize() + 1);
             row.group->setFont(font);
         }},
        // The frame's lower edge now runs behind the box and the field.
        {"group resized", [](Row &row) { row.group->resize(row.group->width(), 56); }},
        {"box renamed", [](Row &row) { row.box->setText(QStringLiteral("Input1")); }},
    };
    for (const auto &s : steps) {
        s.apply(m_plain);
        s.apply(m_fronted);
        const auto [plain, fronted] = shownGroups();
        ASSERT_FALSE(plain.isNull());
        EXPECT_TRUE(plain == fronted) << "after step: " << s.step;
        plain.save(QString("/tmp/p_%1.png").arg(s.step)); fronted.save(QString("/tmp/f_%1.png").arg(s.step));
    }
}

// The test above can only pass if the two sides are compared for real.
TEST_F(BackdropLookTest, ComparisonSeesAOnePixelDifference)
{
    m_fronted.field->setText(QStringLiteral("1"));
    const auto [plain, fronted] = shownGroups();
    EXPECT_FALSE(plain == fronted);
}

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
        // Every box shows each of its looks once: the first time a box
        // shows a look it paints a picture of it, off the screen.
        for (const char *reply : {"output;0FFF\rinput;0FFF\r", "output;0000\rinput;0000\r"}) {
            module.send(reply);
            const bool on = QByteArray(reply).contains("FFF");
            ASSERT_TRUE(QTest::qWaitFor([&] { return box("cb_input", 11)->isChecked() == on; }, FakeModule::kTimeoutMs));
        }
        QTest::qWait(50); // the window settles
    }

    FakeModule module;
};

// A reply changes exactly the controls it names, and what repaints is those
// controls alone: not the group behind them, not the captions they overlap,
// not any other row.
TEST_P(ReplyRepaintTest, RepaintsOnlyTheControlsItChanges)
{
    const ReplyCase &c = GetParam();
    auto *io = control<QGroupBox>("gb_io");
    PaintCount count(form);

    module.send(c.reply);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(c.changed.begin(), c.changed.end(),
                               [&](const QString &name) { return count.paints(control<QWidget>(name)) > 0; });
        },
        FakeModule::kTimeoutMs));
    QTest::qWait(50); // anything else a repaint would take along

    EXPECT_EQ(count.paints(io), 0);
    const QRect inWindow(io->mapTo(form, QPoint()), io->size());
    EXPECT_TRUE(count.painted(form, inWindow).isEmpty());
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
