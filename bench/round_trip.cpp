// Round trip: from a command handed to the console to its reply shown in the
// window, against a module on loopback that answers at once from a thread of
// its own. Floor: two plain blocking sockets exchanging the same bytes.
//
//   round_trip [--warmup N] [--trips N] [--blocks N]
//              [--pace settled|queued|gap] [--gap-ms N] [--cpus any|same|split]
//              [--paths floor,qt,link,norepaint,window]
//
// The paths run interleaved in blocks so that load from other programs on
// the machine falls on all of them alike.
#include "BlockingModule.h"
#include "CommandSender.h"
#include "Commands.h"
#include "ConsoleDriver.h"
#include "Measure.h"
#include "ModuleConnection.h"
#include "ModuleServer.h"
#include "ReplyDecoder.h"
#include "ReplySink.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kChannel = 3;
constexpr int kWatchdogMs = 120000;

// How the next round trip follows a reply (--pace).
enum class Pace {
    // As soon as the event loop has done what the reply set off (the repaint
    // of what it changed), as when an operator clicks on a settled window:
    // the next command is a low-priority posted event, behind every event
    // already queued.
    Settled,
    // Right after the reply, from a queued call: the next round trip shares
    // the loop with the previous reply's repaint.
    Queued,
    // A pause of --gap-ms milliseconds after each reply on every path (the
    // floor sleeps, the Qt paths use a precise timer).
    Gap,
};
Pace s_pace = Pace::Settled;
int s_gapMs = 1;

int pauseMs()
{
    return s_pace == Pace::Gap ? s_gapMs : 0;
}

// Where the threads run (--cpus): "any" leaves it to the scheduler; "same"
// puts the console and the module on CPU 0, "split" the console on CPU 0 and
// the module on CPU 1. Placement decides whether a reply wakes a sleeping
// CPU, which on a virtual machine costs as much as the rest of the trip.
std::string s_cpus = "any";

void pinCallingThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void pinModuleThread()
{
    if (s_cpus == "same")
        pinCallingThread(0);
    else if (s_cpus == "split")
        pinCallingThread(1);
}

// Runs a function from a posted event of its own priority.
class PostedCall : public QObject
{
public:
    static constexpr QEvent::Type kType = QEvent::User;

    explicit PostedCall(std::function<void()> function) : m_function(std::move(function)) {}

    void post(int priority) { QCoreApplication::postEvent(this, new QEvent(kType), priority); }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != kType)
            return QObject::event(event);
        m_function();
        return true;
    }

private:
    std::function<void()> m_function;
};

// The console's default password is empty; the bench never uses another.
const std::string kPassword;
const std::string kCommand = protocol::ReadCounterCommand(kChannel, kPassword);

// One way of making round trips, each with its own module thread.
class Path
{
public:
    virtual ~Path() = default;
    virtual const char *name() const = 0;
    virtual bool setUp() = 0;
    // Appends one sample per round trip, in microseconds. False if a reply
    // never came.
    virtual bool run(int trips, std::vector<double> &samplesUs) = 0;
    // Closes the link and waits for the module thread to end.
    virtual void tearDown() = 0;

    std::uint64_t repliesShown() const { return m_shown; }
    const bench::ModuleCounts &moduleCounts() const { return m_module.counts(); }

protected:
    void startModule(quint16 port)
    {
        m_moduleThread = std::thread([this, port] {
            pinModuleThread();
            if (m_module.connectTo(port))
                m_module.serve();
        });
    }

    void joinModule()
    {
        if (m_moduleThread.joinable())
            m_moduleThread.join();
    }

    bench::BlockingModule m_module;
    std::thread m_moduleThread;
    std::uint64_t m_shown = 0;
};

// The floor: a plain blocking socket on this thread, TCP_NODELAY, sending the
// console's bytes and reading the module's reply.
class PlainSockets : public Path
{
public:
    const char *name() const override { return "plain sockets (floor)"; }

    bool setUp() override
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0
            || ::listen(m_listener, 1) < 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) < 0)
            return false;
        startModule(ntohs(address.sin_port));
        m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_fd < 0)
            return false;
        bench::setNoDelay(m_fd);
        timeval timeout{};
        timeout.tv_sec = kWatchdogMs / 1000;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return true;
    }

    bool run(int trips, std::vector<double> &samplesUs) override
    {
        char buffer[256];
        for (int i = 0; i < trips; ++i) {
            if (pauseMs() > 0 && i > 0) {
                const timespec pause{0, long(pauseMs()) * 1000000L};
                ::nanosleep(&pause, nullptr);
            }
            const auto t0 = bench::nowNs();
            if (::send(m_fd, kCommand.data(), kCommand.size(), MSG_NOSIGNAL) != ssize_t(kCommand.size()))
                return false;
            std::size_t have = 0;
            do {
                const ssize_t n = ::recv(m_fd, buffer + have, sizeof buffer - have, 0);
                if (n <= 0)
                    return false;
                have += std::size_t(n);
            } while (buffer[have - 1] != '\r' && have < sizeof buffer);
            const auto t1 = bench::nowNs();
            samplesUs.push_back(double(t1 - t0) / 1000.0);
            ++m_shown;
        }
        return true;
    }

    void tearDown() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        joinModule();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

private:
    int m_listener = -1;
    int m_fd = -1;
};

// The common shape of the paths that run in Qt's event loop: a round trip
// starts from an event (see --pace) and ends in a signal handler.
class EventLoopPath : public Path
{
public:
    bool run(int trips, std::vector<double> &samplesUs) override
    {
        m_samples = &samplesUs;
        m_remaining = trips;
        m_failed = false;
        QEventLoop loop;
        m_loop = &loop;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, [this, &loop] {
            m_failed = true;
            loop.quit();
        });
        watchdog.start(kWatchdogMs);
        QMetaObject::invokeMethod(&loop, [this] { startOne(); }, Qt::QueuedConnection);
        loop.exec();
        m_loop = nullptr;
        return !m_failed;
    }

protected:
    virtual void send() = 0;

    void startOne()
    {
        m_t0 = bench::nowNs();
        send();
    }

    // The reply is shown.
    void finishOne()
    {
        const auto t1 = bench::nowNs();
        if (!m_loop || m_remaining <= 0)
            return; // a reply outside a run (none is expected)
        m_samples->push_back(double(t1 - m_t0) / 1000.0);
        ++m_shown;
        if (--m_remaining == 0)
            m_loop->quit();
        else if (s_pace == Pace::Gap)
            QTimer::singleShot(pauseMs(), Qt::PreciseTimer, m_loop, [this] { startOne(); });
        else if (s_pace == Pace::Settled)
            m_next.post(Qt::LowEventPriority);
        else
            QMetaObject::invokeMethod(m_loop, [this] { startOne(); }, Qt::QueuedConnection);
    }

private:
    PostedCall m_next{[this] { startOne(); }};
    std::vector<double> *m_samples = nullptr;
    QEventLoop *m_loop = nullptr;
    int m_remaining = 0;
    bool m_failed = false;
    std::int64_t m_t0 = 0;
};

// A bare QTcpServer/QTcpSocket exchange of the same bytes: the cost of Qt's
// event loop and socket classes with nothing of the console in between.
class QtSockets : public EventLoopPath
{
public:
    const char *name() const override { return "bare QTcpSocket (event loop)"; }

    bool setUp() override
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        startModule(m_server.serverPort());
        if (!waitUntil([this] { return m_server.hasPendingConnections(); }, 5000))
            return false;
        m_socket = m_server.nextPendingConnection();
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] {
            m_pending += m_socket->readAll();
            if (m_pending.endsWith('\r')) {
                m_pending.clear();
                finishOne();
            }
        });
        return true;
    }

    void tearDown() override
    {
        if (m_socket)
            m_socket->abort();
        joinModule();
        m_server.close();
    }

protected:
    void send() override
    {
        m_socket->write(kCommand.data(), qint64(kCommand.size()));
        m_socket->flush();
    }

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_pending;
};

// The console's link without the window: ModuleServer, CommandSender and
// Decode into a sink that only notes the counter.
class LinkOnly : public EventLoopPath, private protocol::ReplySink
{
public:
    const char *name() const override { return "console link + Decode"; }

    bool setUp() override
    {
        m_server.setPort(0);
        try {
            m_server.open();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return false;
        }
        startModule(m_server.listeningPort());
        if (!waitUntil([this] { return m_server.activeConnections() > 0; }, 5000))
            return false;
        QObject::connect(&m_server, &devicelink::ModuleServer::clientRead, &m_server,
                         [this](devicelink::ModuleConnection *connection) {
                             try {
                                 protocol::Decode(connection->receiveText(), *this);
                             } catch (const std::exception &) {
                             }
                         });
        return true;
    }

    void tearDown() override
    {
        m_server.close();
        joinModule();
    }

protected:
    void send() override { (void)m_sender.send(protocol::ReadCounterCommand(kChannel, kPassword)); }

private:
    void setOutput(int, bool) override {}
    void setInput(int, bool) override {}
    void setCounter(int channel, std::string_view) override
    {
        if (channel == kChannel)
            finishOne();
    }

    devicelink::ModuleServer m_server;
    devicelink::CommandSender m_sender{m_server};
};

// The whole console: a click on Read of Counter3 until Counter3's field
// shows the new value (its textChanged). With repaint off the window never
// paints: what is left is the console's handling without the drawing that
// follows each reply.
class Window : public EventLoopPath
{
public:
    explicit Window(bool repaint = true) : m_repaint(repaint) {}

    const char *name() const override { return m_repaint ? "console window" : "console window, repaint off"; }

    bool setUp() override
    {
        m_console = std::make_unique<bench::ConsoleDriver>();
        auto &form = m_console->form();
        form.show();
        if (!waitUntil([&form] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000))
            return false;
        const quint16 port = m_console->listen();
        if (port == 0)
            return false;
        startModule(port);
        auto *greeted = m_console->control<QCheckBox>(QStringLiteral("cb_output0"));
        auto *io = m_console->control<QGroupBox>(QStringLiteral("gb_io"));
        // Connected, and the reply to the greeting's Read all outputs is in.
        if (!waitUntil([&] { return io->isEnabled() && greeted->isChecked(); }, 5000))
            return false;
        m_read = m_console->control<QPushButton>(QStringLiteral("bt_counter_read%1").arg(kChannel));
        auto *field = m_console->control<QLineEdit>(QStringLiteral("ed_counter%1").arg(kChannel));
        if (!m_repaint)
            form.setUpdatesEnabled(false);
        QObject::connect(field, &QLineEdit::textChanged, field, [this] { finishOne(); });
        return true;
    }

    void tearDown() override
    {
        m_console->stopListening();
        joinModule();
        if (m_console->errors() > 0)
            std::printf("  console error boxes: %d, first: %s\n", m_console->errors(),
                        qPrintable(m_console->firstError()));
        m_console.reset();
    }

protected:
    void send() override { m_read->click(); }

private:
    std::unique_ptr<bench::ConsoleDriver> m_console;
    QPushButton *m_read = nullptr;
    bool m_repaint = true;
};

int intOption(int argc, char **argv, const char *name, int fallback)
{
    const char *text = bench::textOption(argc, argv, name, nullptr);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const int warmup = intOption(argc, argv, "--warmup", 500);
    const int trips = intOption(argc, argv, "--trips", 5000);
    const int blocks = std::min(trips, intOption(argc, argv, "--blocks", 5));

    std::printf("round_trip: command handed to the console -> reply shown; module on 127.0.0.1 in its own thread\n");
    std::printf("  %s, %d cores, Qt %s, platform %s, load %s\n", bench::cpuModel().c_str(), bench::onlineCores(),
                qVersion(), qPrintable(QGuiApplication::platformName()), bench::loadAverage().c_str());
    std::printf("  command %zu bytes (\"GET /counter%d?PW=&\"), reply \"counter%d;<n>\\r\"; %d warm-up, %d round trips "
                "each in %d interleaved blocks\n",
                kCommand.size(), kChannel, kChannel, warmup, trips, blocks);

    const std::string pace = bench::textOption(argc, argv, "--pace", "settled");
    s_pace = pace == "queued" ? Pace::Queued : pace == "gap" ? Pace::Gap : Pace::Settled;
    s_gapMs = std::max(1, std::atoi(bench::textOption(argc, argv, "--gap-ms", "1")));
    if (s_pace == Pace::Gap)
        std::printf("  pace: %d ms pause after each reply on every path (the floor sleeps, the Qt paths use a timer)\n",
                    s_gapMs);
    else if (s_pace == Pace::Queued)
        std::printf("  pace: queued, each command right after the previous reply, before its repaint\n");
    else
        std::printf("  pace: settled, each command once the previous reply's repaint is done\n");

    s_cpus = bench::textOption(argc, argv, "--cpus", "any");
    if (s_cpus == "same" || s_cpus == "split")
        pinCallingThread(0);
    std::printf("  threads: %s\n", s_cpus == "same"    ? "console and module on CPU 0 (--cpus same)"
                                  : s_cpus == "split" ? "console on CPU 0, module on CPU 1 (--cpus split)"
                                                      : "placed by the scheduler (--cpus any)");

    // --paths floor,qt,link,norepaint,window picks some (for profiling one alone).
    const std::string chosen = bench::textOption(argc, argv, "--paths", "floor,qt,link,norepaint,window");
    auto wanted = [&chosen](const char *key) { return chosen.find(key) != std::string::npos; };
    std::vector<std::unique_ptr<Path>> paths;
    if (wanted("floor"))
        paths.push_back(std::make_unique<PlainSockets>());
    if (wanted("qt"))
        paths.push_back(std::make_unique<QtSockets>());
    if (wanted("link"))
        paths.push_back(std::make_unique<LinkOnly>());
    if (wanted("norepaint"))
        paths.push_back(std::make_unique<Window>(false));
    if (wanted("window"))
        paths.push_back(std::make_unique<Window>());
    if (paths.empty())
        return 2;

    bool ok = true;
    for (auto &path : paths) {
        if (!path->setUp()) {
            std::fprintf(stderr, "cannot set up %s\n", path->name());
            return 1;
        }
    }

    std::vector<std::vector<double>> samples(paths.size());
    std::vector<std::vector<double>> blockMedians(paths.size());
    // CPU time of this thread (the console's, or the floor's client) per path.
    std::vector<std::int64_t> cpuNs(paths.size(), 0);
    for (auto &path : paths) {
        std::vector<double> discarded;
        ok = path->run(warmup, discarded) && ok;
    }
    const std::int64_t startNs = bench::nowNs();
    for (int block = 0; block < blocks && ok; ++block) {
        const int count = trips / blocks + (block < trips % blocks ? 1 : 0);
        for (std::size_t p = 0; p < paths.size() && ok; ++p) {
            std::vector<double> these;
            const std::int64_t cpu0 = bench::threadCpuNs();
            ok = paths[p]->run(count, these);
            cpuNs[p] += bench::threadCpuNs() - cpu0;
            blockMedians[p].push_back(bench::median(these));
            samples[p].insert(samples[p].end(), these.begin(), these.end());
        }
    }
    const double seconds = double(bench::nowNs() - startNs) / 1e9;

    for (auto &path : paths)
        path->tearDown();
    if (!ok) {
        std::fprintf(stderr, "a reply did not come within %d ms\n", kWatchdogMs);
        return 1;
    }

    const double floorMedian = bench::median(samples[0]);
    const double floorP99 = bench::percentile(samples[0], 0.99);
    std::printf("\n  %-30s %7s %9s %9s %9s %9s %8s %8s %9s\n", "path", "n", "median", "p90", "p99", "p99.9", "med/flr",
                "p99/flr", "cpu/trip");
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const auto &s = samples[p];
        const double med = bench::median(s);
        const double p99 = bench::percentile(s, 0.99);
        std::printf("  %-30s %7zu %7.1fus %7.1fus %7.1fus %7.1fus %7.2fx %7.2fx %7.1fus\n", paths[p]->name(), s.size(), med,
                    bench::percentile(s, 0.90), p99, bench::percentile(s, 0.999), med / floorMedian, p99 / floorP99,
                    s.empty() ? 0.0 : double(cpuNs[p]) / 1000.0 / double(s.size()));
    }
    std::printf("  cpu/trip: CPU time of the console's thread (for the floor: its client's) per round trip, the work\n"
                "  between round trips included (for the window: the repaint of the field the reply changed)\n");
    std::printf("\n  block medians (us), a measure of drift during the run:\n");
    for (std::size_t p = 0; p < paths.size(); ++p) {
        std::printf("  %-30s", paths[p]->name());
        for (double m : blockMedians[p])
            std::printf(" %6.1f", m);
        std::printf("\n");
    }

    // Every reply the module sent was shown, and nothing else.
    for (const auto &path : paths) {
        const auto sent = path->moduleCounts().counter;
        if (sent != path->repliesShown()) {
            std::printf("  MISMATCH %s: module sent %llu counter replies, %llu shown\n", path->name(),
                        (unsigned long long)sent, (unsigned long long)path->repliesShown());
            ok = false;
        }
    }
    const double windowMedian = bench::median(samples.back());
    if (wanted("floor") && wanted("window"))
        std::printf("\n  console window median %.1f us = %.2fx the plain-socket floor (goal <= 1.25x): %s\n", windowMedian,
                windowMedian / floorMedian, windowMedian <= 1.25 * floorMedian ? "met" : "missed");
    std::printf("  %.1f s of measuring, load %s\n", seconds, bench::loadAverage().c_str());
    return ok ? 0 : 1;
}
