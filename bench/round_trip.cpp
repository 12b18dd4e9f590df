// Round trip: a click on Read of Counter3 until Counter3's field shows the
// reply, against a module on 127.0.0.1 that answers at once from a thread of
// its own. Floor: a bare QTcpServer/QTcpSocket exchange of the same bytes
// that shows each reply in a QLineEdit on a shown window, the least any Qt
// console that shows what it reads can do. Both run in short interleaved
// blocks, so that load from other programs, and any change of pace it brings,
// falls on both alike.
//
// Every thread runs on one CPU. A reply that wakes a thread on another CPU
// costs that CPU's wake-up, which on a virtual machine is an exit to the
// hypervisor when it was idle, tens of microseconds that neither program
// controls; left to the scheduler, trips switch between the two placements
// and the medians with them.
#include "Bench.h"
#include "BlockingModule.h"
#include "Commands.h"
#include "ConsoleDriver.h"
#include "Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

constexpr const char *kUsage = "usage: round_trip [--warmup N] [--trips N] [--blocks N]\n"
                               "  --warmup N  round trips on each path before measuring (500)\n"
                               "  --trips N   round trips measured on each path (5000)\n"
                               "  --blocks N  interleaved blocks the trips are split into (100)\n";
constexpr int kChannel = 3;
constexpr int kTimeoutMs = 5000;
constexpr int kWatchdogMs = 120000;
// The console's goal: its median at most this many times the floor's.
constexpr double kGoal = 1.25;

// One way of making round trips, with its module. A round trip starts from a
// posted event of low priority, behind what the previous reply set off (the
// repaint of what it changed), as when an operator clicks on a settled
// window; it ends when the reply's field changes.
class Path : public QObject, public bench::BlockTimes
{
public:
    Path()
    {
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, &m_loop, [this] { m_loop.exit(1); });
    }

    virtual const char *name() const = 0;
    virtual bool setUp() = 0;
    virtual void tearDown() = 0;

    // Makes `trips` round trips, keeping their times when `measured`. False
    // if a reply never came.
    bool run(int trips, bool measured)
    {
        if (trips <= 0)
            return true;
        std::vector<double> times;
        m_times = &times;
        m_remaining = trips;
        const std::int64_t cpu0 = bench::threadCpuNs();
        m_watchdog.start(kWatchdogMs);
        startNext();
        const bool ok = m_loop.exec() == 0;
        m_watchdog.stop();
        if (measured) {
            cpuNs += bench::threadCpuNs() - cpu0;
            addBlock(times);
        }
        return ok;
    }

    // Every counter reply the module sent was shown, and nothing else.
    bool allShown() const { return m_module.counts().counter == m_shown; }

    std::int64_t cpuNs = 0; // of the thread, between the round trips too

protected:
    virtual void send() = 0;

    void finishOne()
    {
        const std::int64_t t1 = bench::nowNs();
        ++m_shown;
        if (m_remaining <= 0)
            return; // not asked for: counted, so that allShown() sees it
        m_times->push_back(double(t1 - m_t0) / 1000.0);
        if (--m_remaining == 0)
            m_loop.exit(0);
        else
            startNext();
    }

    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_t0 = bench::nowNs();
        send();
        return true;
    }

    bench::BlockingModule m_module{bench::ReplyMode::Changing};

private:
    void startNext() { QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority); }

    QEventLoop m_loop;
    QTimer m_watchdog;
    std::vector<double> *m_times = nullptr;
    int m_remaining = 0;
    std::uint64_t m_shown = 0;
    std::int64_t m_t0 = 0;
};

// The floor: the console's command written on a QTcpSocket, the reply's
// value set into a QLineEdit the size of the console's counter fields.
class QtEcho : public Path
{
public:
    const char *name() const override { return "Qt echo + QLineEdit (floor)"; }

    bool setUp() override
    {
        m_field->setGeometry(16, 16, 65, 21);
        connect(m_field, &QLineEdit::textChanged, this, &QtEcho::finishOne);
        m_window.show();
        if (!waitUntil([this] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); },
                       kTimeoutMs)
            || !m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_module.start(m_server.serverPort());
        if (!waitUntil([this] { return m_server.hasPendingConnections(); }, kTimeoutMs))
            return false;
        m_socket = m_server.nextPendingConnection();
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            m_pending += m_socket->readAll();
            if (m_pending.endsWith('\r')) {
                // "counter3;<n>\r": the value between the separator and the terminator.
                m_field->setText(QString::fromLatin1(m_pending.mid(m_pending.indexOf(';') + 1).chopped(1)));
                m_pending.clear();
            }
        });
        return true;
    }

    void tearDown() override
    {
        m_socket->abort();
        m_module.join();
    }

protected:
    void send() override
    {
        m_socket->write(m_command.data(), qint64(m_command.size()));
        m_socket->flush();
    }

private:
    const std::string m_command = protocol::ReadCounterCommand(kChannel, std::string());
    QWidget m_window;
    QLineEdit *m_field = new QLineEdit(&m_window);
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_pending;
};

// The console's window, listening through its own Listen button.
class Console : public Path
{
public:
    const char *name() const override { return "console window"; }

    bool setUp() override
    {
        if (!m_console.show())
            return false;
        const quint16 port = m_console.listenOn(QStringLiteral("0"));
        if (port == 0)
            return false;
        m_module.start(port);
        auto *greeted = m_console.control<QCheckBox>(QStringLiteral("cb_output0"));
        auto *io = m_console.control<QGroupBox>(QStringLiteral("gb_io"));
        // Connected, and the reply to the greeting's Read all outputs is in.
        if (!waitUntil([&] { return io->isEnabled() && greeted->isChecked(); }, kTimeoutMs))
            return false;
        m_read = m_console.control<QPushButton>(QStringLiteral("bt_counter_read%1").arg(kChannel));
        connect(m_console.control<QLineEdit>(QStringLiteral("ed_counter%1").arg(kChannel)), &QLineEdit::textChanged,
                this, &Console::finishOne);
        return true;
    }

    void tearDown() override
    {
        m_console.stopListening();
        m_module.join();
    }

protected:
    void send() override { m_read->click(); }

private:
    ConsoleDriver m_console;
    QPushButton *m_read = nullptr;
};

void printPath(const Path &path, double floorMedian)
{
    const double median = bench::median(path.samples);
    std::printf("  %-28s %7.1f us %7.1f us %7.1f us %6.2fx %7.1f us  ", path.name(), median,
                bench::percentile(path.samples, 0.9), bench::percentile(path.samples, 0.99), median / floorMedian,
                double(path.cpuNs) / 1000.0 / double(path.samples.size()));
    std::printf("%s\n", path.blockSpread().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    long long warmup = 500, trips = 5000, blocks = 100;
    bench::readOptions(argc, argv, kUsage, {{"--warmup", &warmup, 0}, {"--trips", &trips}, {"--blocks", &blocks}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cpu = bench::pinToOneCpu();
    QApplication application(argc, argv);

    std::printf("round_trip: click on Read of Counter%d -> its field shows the reply; module on 127.0.0.1, own "
                "thread\n  %s, Qt %s, platform %s\n  every thread on CPU %d; %lld warm-up, then %lld round trips a "
                "path in %lld interleaved blocks\n",
                kChannel, bench::machine().c_str(), qVersion(), qPrintable(QGuiApplication::platformName()), cpu,
                warmup, trips, blocks);
    QtEcho floor;
    Console console;
    Path *const paths[] = {&floor, &console};
    for (Path *path : paths) {
        if (!path->setUp()) {
            std::fprintf(stderr, "cannot set up the %s\n", path->name());
            return 1;
        }
    }
    bool ok = floor.run(int(warmup), false) && console.run(int(warmup), false);
    for (long long block = 0; block < blocks && ok; ++block) {
        const int count = int(trips / blocks + (block < trips % blocks ? 1 : 0));
        ok = floor.run(count, true) && console.run(count, true);
    }
    for (Path *path : paths)
        path->tearDown();
    if (!ok) {
        std::fprintf(stderr, "a reply did not come within %d ms\n", kWatchdogMs);
        return 1;
    }

    const double floorMedian = bench::median(floor.samples);
    std::printf("\n  %-28s %10s %10s %10s %7s %10s   %s\n", "path", "median", "p90", "p99", "/floor", "cpu/trip",
                "block medians: least, median, most (us)");
    for (const Path *path : paths)
        printPath(*path, floorMedian);
    for (const Path *path : paths) {
        if (!path->allShown()) {
            std::printf("  %s: replies lost or invented\n", path->name());
            ok = false;
        }
    }
    const double ratio = bench::median(console.samples) / floorMedian;
    std::printf("\n  console median %.1f us, floor %.1f us: %.2fx (goal <= %.2fx: %s); load %s\n",
                bench::median(console.samples), floorMedian, ratio, kGoal, ratio <= kGoal ? "met" : "missed",
                bench::loadAverage().c_str());
    return ok ? 0 : 1;
}
