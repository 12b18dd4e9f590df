#pragma once

#include "LinkHealth.h"

#include <QLabel>

#include <chrono>
#include <functional>

class QTimer;

// The status bar's field for the link's health: shows what LinkHealth says,
// with a warning look while it warns. It looks again once a second while a
// module is connected, and at once when something changes what it shows.
class LinkHealthField : public QLabel
{
    Q_OBJECT

public:
    using Clock = std::function<LinkHealth::TimePoint()>;

    static constexpr std::chrono::seconds kRefreshInterval{1};

    explicit LinkHealthField(QWidget *parent = nullptr);

    // Tests drive the field with a clock of their own.
    void setClock(Clock clock);

    void moduleConnected();
    void moduleLeft();
    void commandSent();
    void replyReceived();

    // Shows what the health is now.
    void refresh();

    bool showsWarning() const { return m_shown.warning(); }

private:
    void showWarningLook(bool warning);

    LinkHealth m_health;
    Clock m_clock = &LinkHealth::Clock::now;
    QTimer *m_refresh = nullptr;
    LinkHealth::Shown m_shown;
};
