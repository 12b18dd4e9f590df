#pragma once

#include "HistorySlice.h"

#include <QWidget>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;

// The History window's range controls: the last hour, day or week, all
// there is, or a range typed into From and To (shown with Show, or Enter in
// either field); and, where a file holds several modules, which one.
class RangeBar : public QWidget
{
    Q_OBJECT

public:
    using Millis = history::Millis;

    // The spans the buttons show, ending at the latest time; 0: all there is.
    static constexpr Millis kHour = 3600 * 1000;
    static constexpr Millis kDay = 24 * kHour;
    static constexpr Millis kWeek = 7 * kDay;
    static constexpr Millis kAll = 0;

    explicit RangeBar(QWidget *parent = nullptr);

    // The span shown, in From and To; says nothing.
    void showSpan(Millis from, Millis to);
    // The modules to choose from; the chooser is hidden for one or none.
    void setModules(const QStringList &modules, const QString &current);

signals:
    // A button: the last `span` (kAll: everything).
    void lastChosen(history::Millis span);
    // From and To as typed; from < to.
    void rangeTyped(history::Millis from, history::Millis to);
    void moduleChosen(const QString &module);

private:
    void showTyped();

    QDateTimeEdit *m_from = nullptr;
    QDateTimeEdit *m_to = nullptr;
    QPushButton *m_show = nullptr;
    QLabel *m_moduleLabel = nullptr;
    QComboBox *m_module = nullptr;
};
