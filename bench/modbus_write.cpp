// A Modbus coil write against a click: each from the moment it is asked for
// until the module has the command it makes (the module's thread notes the
// moment it answers that command, which it does at once).
//
// Click: a click on Output 3's box in the console's window (in this
// process), as Qt hands the mouse's release over; and, to tell Qt's part
// from the console's, the same from the box's release signal on. Write: a Modbus TCP "write single coil" for coil 3 from a client
// on a blocking socket of this process, through the gateway (a program of
// its own) with --modbus-writes. Each path switches its output on and off in
// turn, so every command is a change; neither polls. The module of each is a
// thread of this process.
//
// The write crosses one socket more than the click (client to gateway) and a
// process boundary: against the console's own path the figures say what
// that costs, a bare loopback hop of the same bytes between two threads,
// measured in the same run.
//
// Both run in short interleaved blocks, so that load from other programs
// falls on both alike, and every thread and the gateway run on one CPU (see
// round_trip: a wake-up on another CPU costs what neither program controls).
#include "Bench.h"
#include "BlockingModule.h"
#include "ConsoleDriver.h"
#include "OutputCheckBox.h"
#include "Processes.h"
#include "Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *kUsage = "usage: modbus_write [--warmup N] [--writes N] [--blocks N]\n"
                               "  --warmup N  commands on each path before measuring (200)\n"
                               "  --writes N  commands measured on each path (3000)\n"
                               "  --blocks N  interleaved blocks they are split into (60)\n";
constexpr int kChannel = 3;
constexpr int kTimeoutMs = 10000;
// The write's goal: its median at most this many times the click's.
constexpr double kGoal = 1.1;


std::string frame(std::uint16_t transaction, const std::string &pdu)
{
    std::string bytes;
    bytes += char(transaction >> 8);
    bytes += char(transaction & 0xFF);
    bytes += std::string(2, '\0');
    bytes += char((pdu.size() + 1) >> 8);
    bytes += char((pdu.size() + 1) & 0xFF);
    bytes += char(1);
    bytes += pdu;
    return bytes;
}

// One whole answer; its function code (with the exception bit), or -1 when
// the link failed.
int answer(int fd)
{
    unsigned char bytes[260];
    std::size_t have = 0;
    std::size_t need = 7;
    while (have < need) {
        const ssize_t got = ::recv(fd, bytes + have, sizeof bytes - have, 0);
        if (got <= 0)
            return -1;
        have += std::size_t(got);
        if (have >= 6)
            need = 6 + ((std::size_t(bytes[4]) << 8) | bytes[5]);
    }
    return have > 7 ? bytes[7] : -1;
}

// One path: a module on a thread, and a way to ask for a command. A
// command is measured from ask() until the module answers it; the module's
// thread then wakes the loop.
class Path : public QObject, public bench::BlockTimes
{
public:
    Path()
    {
        m_module.setBeforeSend([this](std::string_view) {
            if (!m_armed.exchange(false))
                return;
            m_t1.store(bench::nowNs());
            QMetaObject::invokeMethod(this, [this] { m_loop.exit(0); }, Qt::QueuedConnection);
        });
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, &m_loop, [this] { m_loop.exit(1); });
    }

    virtual const char *name() const = 0;
    virtual bool setUp() = 0;
    virtual void tearDown() = 0;

    bool run(int commands, bool measured)
    {
        std::vector<double> times;
        for (int n = 0; n < commands; ++n) {
            prepare();
            m_armed.store(true);
            const std::int64_t t0 = bench::nowNs();
            ask(m_on = !m_on);
            m_watchdog.start(kTimeoutMs);
            const bool ok = m_loop.exec() == 0;
            m_watchdog.stop();
            if (!ok) {
                std::fprintf(stderr, "%s: the module had no command within %d ms\n", name(), kTimeoutMs);
                return false;
            }
            if (!afterCommand()) {
                std::fprintf(stderr, "%s: not answered as a write\n", name());
                return false;
            }
            times.push_back(double(m_t1.load() - t0) / 1000.0);
        }
        if (measured)
            addBlock(times);
        return true;
    }

protected:
    // What comes before the asking, not measured.
    virtual void prepare() {}
    virtual void ask(bool on) = 0;
    // What follows the module's answer before the next command.
    virtual bool afterCommand() { return true; }

    bench::BlockingModule m_module{bench::ReplyMode::Changing};

private:
    std::atomic<bool> m_armed{false};
    std::atomic<std::int64_t> m_t1{0};
    bool m_on = false;
    QEventLoop m_loop;
    QTimer m_watchdog;
};

// The console's window, listening through its own Listen button, its box
// clicked in one of two ways.
class Click : public Path
{
public:
    enum class Way {
        // As the platform hands the operator's click over: the button goes
        // down (the box drawn pressed at once) long before it comes up, and
        // the release reaches the box through Qt's mouse events.
        Mouse,
        // The console's own path alone: from the box's release, as it tells
        // it, on.
        Release,
    };
    explicit Click(Way way) : m_way(way) {}

    const char *name() const override
    {
        return m_way == Way::Mouse ? "click on Output 3" : "Output 3's release on";
    }

    bool setUp() override
    {
        if (!m_console.show())
            return false;
        const quint16 port = m_console.listenOn(QStringLiteral("0"));
        if (port == 0)
            return false;
        m_module.start(port);
        auto *io = m_console.control<QGroupBox>(QStringLiteral("gb_io"));
        m_box = m_console.control<OutputCheckBox>(QStringLiteral("cb_output%1").arg(kChannel));
        // Connected, and the greeting's Read all outputs answered.
        return waitUntil([&] { return io->isEnabled() && m_console.control<QCheckBox>("cb_output0")->isChecked(); },
                         kTimeoutMs);
    }

    void tearDown() override
    {
        m_console.stopListening();
        m_module.join();
    }

protected:
    void prepare() override
    {
        if (m_way == Way::Mouse)
            QTest::mousePress(m_box, Qt::LeftButton);
        else
            m_box->setChecked(!m_box->isChecked()); // as a left release toggles it first
    }

    void ask(bool) override
    {
        if (m_way == Way::Mouse)
            QTest::mouseRelease(m_box, Qt::LeftButton);
        else
            emit m_box->mouseUp(Qt::LeftButton);
    }

private:
    const Way m_way;
    ConsoleDriver m_console;
    OutputCheckBox *m_box = nullptr;
};

// The gateway's Modbus face, written to from a blocking client.
class Write : public Path
{
public:
    const char *name() const override { return "Modbus write of coil 3"; }

    bool setUp() override
    {
        const QList<quint16> ports = bench::freePorts(2);
        const quint16 modulePort = ports[0];
        const quint16 modbusPort = ports[1];
        if (!bench::startListening(m_gateway, QStringLiteral(GATEWAY_PROGRAM),
                                   {QStringLiteral("--port"), QString::number(modulePort), QStringLiteral("--interval"),
                                    QStringLiteral("0"), QStringLiteral("--modbus-listen"),
                                    QStringLiteral("127.0.0.1:%1").arg(modbusPort), QStringLiteral("--modbus-writes")},
                                   {modulePort, modbusPort}))
            return false;
        m_module.start(modulePort);
        m_fd = bench::connectToLoopback(modbusPort);
        if (m_fd < 0)
            return false;
        // Discrete input 12: the module is connected.
        const std::string connected("\x02\x00\x0c\x00\x01", 5);
        const std::int64_t deadline = bench::nowNs() + std::int64_t(kTimeoutMs) * 1'000'000;
        while (bench::nowNs() < deadline) {
            const std::string asked = frame(m_transaction++, connected);
            if (::send(m_fd, asked.data(), asked.size(), MSG_NOSIGNAL) != ssize_t(asked.size()))
                return false;
            unsigned char bytes[16];
            const ssize_t got = ::recv(m_fd, bytes, sizeof bytes, 0);
            if (got >= 10 && bytes[7] == 0x02 && (bytes[9] & 1))
                return true;
            ::usleep(10'000);
        }
        return false;
    }

    void tearDown() override
    {
        ::close(m_fd);
        bench::endProcess(m_gateway);
        m_module.join();
    }

protected:
    void ask(bool on) override
    {
        std::string pdu("\x05\x00", 2);
        pdu += char(kChannel);
        pdu += on ? std::string("\xff\x00", 2) : std::string(2, '\0');
        const std::string asked = frame(m_transaction++, pdu);
        if (::send(m_fd, asked.data(), asked.size(), MSG_NOSIGNAL) != ssize_t(asked.size()))
            std::fprintf(stderr, "modbus_write: the write could not be sent\n");
    }

    // The write is answered once its command has gone out.
    bool afterCommand() override
    {
        const int code = answer(m_fd);
        if (code != 0x05)
            std::fprintf(stderr, "modbus_write: the write was answered with function code 0x%02x\n", code);
        return code == 0x05;
    }

private:
    QProcess m_gateway;
    int m_fd = -1;
    std::uint16_t m_transaction = 1;
};

// The hop the write crosses that the click does not: the write's bytes on a
// loopback TCP socket from this thread to another blocked in recv(), as the
// gateway's loop waits for a client.
double loopbackHop(int count)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<const sockaddr *>(&address), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    const int client = bench::connectToLoopback(ntohs(address.sin_port));
    const int server = ::accept(listener, nullptr, nullptr);
    std::atomic<std::int64_t> arrived{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char bytes[64];
        while (::recv(server, bytes, sizeof bytes, 0) > 0) {
            arrived.store(bench::nowNs());
            // Told back, so that the next send waits for this one.
            ::send(server, "k", 1, MSG_NOSIGNAL);
        }
        done.store(true);
    });
    const std::string bytes = frame(1, std::string("\x05\x00\x03\xff\x00", 5));
    std::vector<double> times;
    for (int n = 0; n < count; ++n) {
        const std::int64_t t0 = bench::nowNs();
        ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char back = 0;
        ::recv(client, &back, 1, 0);
        times.push_back(double(arrived.load() - t0) / 1000.0);
    }
    ::shutdown(client, SHUT_WR);
    reader.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    return bench::median(times);
}

void printPath(const Path &path, double clickMedian)
{
    const double median = bench::median(path.samples);
    std::printf("  %-24s %8.1f us %8.1f us %8.1f us %6.2fx   %s\n", path.name(), median,
                bench::percentile(path.samples, 0.9), bench::percentile(path.samples, 0.99), median / clickMedian,
                path.blockSpread().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    long long warmup = 200, writes = 3000, blocks = 60;
    bench::readOptions(argc, argv, kUsage, {{"--warmup", &warmup, 0}, {"--writes", &writes}, {"--blocks", &blocks}});
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cpu = bench::pinToOneCpu();
    QApplication application(argc, argv);
    std::printf("modbus_write: a command from its asking until the module answers it; module on 127.0.0.1, own "
                "thread\n  %s, Qt %s\n  every thread and the gateway on CPU %d; %lld warm-up, then %lld commands a "
                "path in %lld interleaved blocks\n",
                bench::machine().c_str(), qVersion(), cpu, warmup, writes, blocks);

    Click click(Click::Way::Mouse);
    Click release(Click::Way::Release);
    Write write;
    Path *const paths[] = {&click, &release, &write};
    for (Path *path : paths) {
        if (!path->setUp()) {
            std::fprintf(stderr, "cannot set up the %s\n", path->name());
            return 1;
        }
    }
    bool ok = true;
    for (Path *path : paths)
        ok = ok && path->run(int(warmup), false);
    for (long long block = 0; block < blocks && ok; ++block) {
        const int count = int(writes / blocks + (block < writes % blocks ? 1 : 0));
        for (Path *path : paths)
            ok = ok && path->run(count, true);
    }
    for (Path *path : paths)
        path->tearDown();
    if (!ok) {
        return 1;
    }
    const double hop = loopbackHop(int(writes));

    const double clickMedian = bench::median(click.samples);
    const double releaseMedian = bench::median(release.samples);
    const double writeMedian = bench::median(write.samples);
    std::printf("\n  %-24s %11s %11s %11s %7s   %s\n", "path", "median", "p90", "p99", "/click",
                "block medians: least, median, most (us)");
    for (const Path *path : paths)
        printPath(*path, clickMedian);
    const double ratio = writeMedian / clickMedian;
    std::printf("\n  write median %.1f us, click %.1f us: %.2fx (goal <= %.2fx: %s)\n", writeMedian, clickMedian, ratio,
                kGoal, ratio <= kGoal ? "met" : "missed");
    // Against the console's own path alone, the write crosses one hop more.
    const double againstRelease = writeMedian / releaseMedian;
    const double beyondHop = (writeMedian - hop) / releaseMedian;
    std::printf("  against the box's release on, %.1f us: %.2fx; the hop a write crosses first (loopback, thread to "
                "thread) %.1f us, without it %.2fx (%s)\n",
                releaseMedian, againstRelease, hop, beyondHop, beyondHop <= kGoal ? "met" : "missed");
    std::printf("  load %s\n", bench::loadAverage().c_str());
    return 0;
}
