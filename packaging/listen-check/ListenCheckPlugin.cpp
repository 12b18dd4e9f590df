// Presses Listen in the installed console, as an operator would, and ends the
// console with the outcome: exit code 0 once a module has connected ("Connected
// to ..." in the status line), 1 on an error box or when nothing happened in
// time. It is a Qt generic plugin, loaded by the unchanged program because
// QT_QPA_GENERIC_PLUGINS names it; the text after the colon is the port to type:
//
//   QT_QPA_GENERIC_PLUGINS=mirad-listen-check:80
//
// Once connected, while the console listens, it also reports the console's
// capabilities. It goes through the window's own controls (the Port field and
// the Listen button, by their object names), so what it checks is what the
// operator's click does, privileges included.

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 100ms;
// The simulated module tries to connect once a second.
constexpr auto kPatience = 20s;
constexpr int kPassed = 0;
constexpr int kFailed = 1;

void report(const QString &text)
{
    std::fprintf(stderr, "listen-check: %s\n", qPrintable(text));
}

// The console's permitted and effective capabilities as the kernel shows them
// in /proc/<pid>/status, e.g. "CapPrm 0000000000000000, CapEff 0000000000000000".
QString capabilities()
{
    QFile status(QStringLiteral("/proc/%1/status").arg(QCoreApplication::applicationPid()));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("capabilities unknown");
    QStringList found;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapPrm:") || line.startsWith("CapEff:"))
            found << QString::fromLatin1(line.simplified()).remove(QLatin1Char(':'));
    }
    return found.join(QStringLiteral(", "));
}

class ListenCheck : public QObject
{
public:
    explicit ListenCheck(QString port) : m_port(std::move(port))
    {
        m_timer.setInterval(kPollInterval);
        connect(&m_timer, &QTimer::timeout, this, &ListenCheck::step);
        // Loaded while the application is still being built: start once its
        // event loop runs.
        QMetaObject::invokeMethod(this, &ListenCheck::start, Qt::QueuedConnection);
    }

private:
    void start()
    {
        m_deadline.setRemainingTime(kPatience);
        m_timer.start();
    }

    void step()
    {
        QMainWindow *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return finish(kFailed, QStringLiteral("error box: ") + box->text());
            if (auto *main = qobject_cast<QMainWindow *>(widget))
                window = main;
        }
        if (!window)
            return waitOrGiveUp(QStringLiteral("no main window"));

        if (!m_pressed) {
            auto *port = window->findChild<QLineEdit *>(QStringLiteral("ed_port"));
            auto *listen = window->findChild<QPushButton *>(QStringLiteral("bt_listen"));
            if (!port || !listen)
                return finish(kFailed, QStringLiteral("no Port field or Listen button in the window"));
            port->setText(m_port);
            report(QStringLiteral("pressing Listen on port ") + m_port);
            listen->click();
            m_pressed = true;
        }

        const QString status = window->statusBar()->currentMessage();
        if (status.startsWith(QStringLiteral("Connected to ")))
            return finish(kPassed, QStringLiteral("status \"%1\"; %2").arg(status, capabilities()));
        waitOrGiveUp(QStringLiteral("status \"%1\"").arg(status));
    }

    void waitOrGiveUp(const QString &state)
    {
        if (m_deadline.hasExpired())
            finish(kFailed, QStringLiteral("no module connected in time; ") + state);
    }

    void finish(int code, const QString &text)
    {
        m_timer.stop();
        report(text);
        QCoreApplication::exit(code);
    }

    QString m_port;
    bool m_pressed = false;
    QTimer m_timer;
    QDeadlineTimer m_deadline;
};

} // namespace

class ListenCheckPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "listen-check.json")

public:
    QObject *create(const QString &key, const QString &port) override
    {
        if (key != QLatin1String("mirad-listen-check"))
            return nullptr;
        return new ListenCheck(port.isEmpty() ? QStringLiteral("80") : port);
    }
};

#include "ListenCheckPlugin.moc"
