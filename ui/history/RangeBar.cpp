/*
 * Turns clicks, typed times and module choices into signals, keeping no range beyond what the two
 * fields hold. The owner's state comes back in through showSpan and setModules, and neither makes
 * the bar emit a signal, so a choice written back cannot loop.
 */
#include "RangeBar.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

RangeBar::RangeBar(QWidget *parent)
    : QWidget(parent)
    , m_from(new QDateTimeEdit(this))
    , m_to(new QDateTimeEdit(this))
    , m_show(new QPushButton(QStringLiteral("Show"), this))
    , m_moduleLabel(new QLabel(QStringLiteral("Module:"), this))
    , m_module(new QComboBox(this))
{
    setObjectName(QStringLiteral("history_range"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const struct
    {
        const char *name;
        const char *text;
        Millis span;
    } lasts[] = {
        {"bt_last_hour", "Last hour", kHour},
        {"bt_last_day", "Last day", kDay},
        {"bt_last_week", "Last week", kWeek},
        {"bt_all", "All", kAll},
    };
    for (const auto &last : lasts) {
        auto *button = new QPushButton(QString::fromLatin1(last.text), this);
        button->setObjectName(QString::fromLatin1(last.name));
        layout->addWidget(button);
        // The span is copied into the lambda because `lasts` is gone once the constructor returns.
        // The day button emits 24 * 3,600,000 = 86,400,000 ms.
        connect(button, &QPushButton::clicked, this, [this, span = last.span] { emit lastChosen(span); });
    }
    layout->addSpacing(12);
    for (auto [edit, name, caption] : {std::tuple{m_from, "ed_from", "From:"}, std::tuple{m_to, "ed_to", "To:"}}) {
        edit->setObjectName(QString::fromLatin1(name));
        edit->setDisplayFormat(kTimeFormat);
        auto *label = new QLabel(QString::fromLatin1(caption), this);
        label->setBuddy(edit);
        layout->addWidget(label);
        layout->addWidget(edit);
        // Enter is taken from the line edit inside the field, since editingFinished would also
        // fire when the field merely loses focus.
        connect(edit->findChild<QLineEdit *>(), &QLineEdit::returnPressed, this, &RangeBar::showTyped);
    }
    m_show->setObjectName(QStringLiteral("bt_show_range"));
    layout->addWidget(m_show);
    layout->addSpacing(12);
    m_module->setObjectName(QStringLiteral("cb_module"));
    m_moduleLabel->setBuddy(m_module);
    layout->addWidget(m_moduleLabel);
    layout->addWidget(m_module);
    layout->addStretch();
    // With no modules yet, this starts the chooser hidden.
    setModules({}, {});

    connect(m_show, &QPushButton::clicked, this, &RangeBar::showTyped);
    // activated comes from a user's choice only, not from setCurrentIndex.
    connect(m_module, &QComboBox::activated, this, [this] { emit moduleChosen(m_module->currentText()); });
}

void RangeBar::showSpan(Millis from, Millis to)
{
    m_from->setDateTime(QDateTime::fromMSecsSinceEpoch(from).toLocalTime());
    m_to->setDateTime(QDateTime::fromMSecsSinceEpoch(to).toLocalTime());
}

void RangeBar::setModules(const QStringList &modules, const QString &current)
{
    const QSignalBlocker quiet(m_module);
    m_module->clear();
    m_module->addItems(modules);
    // A module not in the list gives -1, which clears the selection addItems made on its first
    // entry.
    m_module->setCurrentIndex(int(modules.indexOf(current)));
    m_module->setVisible(modules.size() > 1);
    m_moduleLabel->setVisible(modules.size() > 1);
}

// Equal or reversed times, such as 10:00:00 to 10:00:00, are dropped without a signal, and the
// fields stay as typed.
void RangeBar::showTyped()
{
    const Millis from = m_from->dateTime().toMSecsSinceEpoch();
    const Millis to = m_to->dateTime().toMSecsSinceEpoch();
    if (from < to)
        emit rangeTyped(from, to);
}
