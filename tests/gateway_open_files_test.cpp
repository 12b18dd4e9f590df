// The gateway's descriptors: a plant's modules need more than the soft
// limit a shell or a service manager starts a program with, and a limit
// that is met anyway is one line naming it, not a line a module.

#include "FakeModule.h"
#include "GatewayProcess.h"
#include "LocalSockets.h"
#include "Wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

const std::string kGateway = GATEWAY_PROGRAM;

using local_sockets::Family;
using local_sockets::State;

constexpr int kModules = 40;

class GatewayOpenFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_limit), 0);
        if (m_limit.rlim_max < 4 * kModules)
            GTEST_SKIP() << "a hard limit of " << m_limit.rlim_max << " open files is too low to show anything";
        for (int n = 0; n < kModules; ++n)
            m_sockets.push_back(local_sockets::boundSocket(Family::IPv4, State::Listening));
    }

    static std::string name(int n) { return "m" + std::to_string(n + 1); }
    quint16 port(int n) const { return local_sockets::portOf(m_sockets[std::size_t(n)].get()); }

    // kModules modules, each on a socket handed over, started through
    // `through` (prlimit, say); no polling, so that only links are traffic.
    std::unique_ptr<GatewayProcess> start(std::vector<std::string> through)
    {
        std::string sections;
        for (int n = 0; n < kModules; ++n)
            sections += "[module." + name(n) + "]\ninterval=0\n";
        const std::string config = writeGatewayFile(m_dir, QStringLiteral("modules.conf"),
                                                    QByteArray::fromStdString(sections), 0644);
        GatewayProcess::Start start{{"--config", config, "--watch"}, -1, std::move(through), {}};
        for (int n = 0; n < kModules; ++n)
            start.namedSockets.emplace_back(m_sockets[std::size_t(n)].get(), name(n));
        return std::make_unique<GatewayProcess>(kGateway, start);
    }

    QTemporaryDir m_dir;
    rlimit m_limit{};
    std::vector<local_sockets::Fd> m_sockets;
};

// Started with a soft limit below what its handed sockets already take (as
// a service manager starts a service: soft 1 024, hard far above), the
// gateway raises it to the hard limit itself and serves every module.
TEST_F(GatewayOpenFilesTest, RaisesItsSoftLimitToServeEveryModule)
{
    // Room for the program's libraries to load, not for every module's link.
    auto gateway = start({"prlimit", "--nofile=" + std::to_string(kModules + 8) + ":" + std::to_string(m_limit.rlim_max)});
    std::vector<std::unique_ptr<FakeModule>> modules;
    for (int n = 0; n < kModules; ++n) {
        modules.push_back(std::make_unique<FakeModule>());
        ASSERT_TRUE(modules.back()->connectTo(port(n)));
    }
    for (const auto &module : modules)
        ASSERT_TRUE(module->expect("GET /output?PW=&")) << gateway->errorLines().join(u'\n').toStdString();
    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
}

// With no descriptor left, many modules whose connections cannot be taken
// are one line naming the limit and, as the gateway ends, one summing up
// the rest; no module's own line.
TEST_F(GatewayOpenFilesTest, AMetLimitIsOneLineNamingIt)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers open a pipe to check memory before reporting, and with no
    // descriptor left that check fails and they report a fault that is not
    // there. The normal build runs this test.
    GTEST_SKIP() << "descriptor exhaustion defeats the sanitizers' own checks";
#endif
    auto gateway = start({});
    // Each module says it listens once it does.
    ASSERT_TRUE(gateway->waitForWatchLines(kModules)) << gateway->errorLines().join(u'\n').toStdString();

    // The limit set at the lowest number free: the gateway can open no more
    // (a new descriptor takes the lowest number free, and must be below it).
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(gateway->pid()));
    std::set<int> open;
    for (const QString &entry : descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        open.insert(entry.toInt());
    int limit = 0;
    while (open.count(limit))
        ++limit;
    const rlimit full{rlim_t(limit), rlim_t(limit)};
    ASSERT_EQ(::prlimit(gateway->pid(), RLIMIT_NOFILE, &full, nullptr), 0) << std::strerror(errno);

    std::vector<std::unique_ptr<FakeModule>> modules;
    for (int n = 0; n < 3; ++n) {
        modules.push_back(std::make_unique<FakeModule>());
        ASSERT_TRUE(modules.back()->connectTo(port(n)));
    }
    const QString met = QStringLiteral("the limit of open files (%1 for this process) is met").arg(limit);
    ASSERT_TRUE(gateway->waitForErrorLine(met)) << gateway->errorLines().join(u'\n').toStdString();

    gateway->signal(SIGTERM);
    ASSERT_TRUE(gateway->waitForExit());
    EXPECT_EQ(gateway->exitCode(), 0);
    // Besides the modules' lines that they listen.
    const QStringList lines = gateway->problemLines();
    EXPECT_EQ(lines.filter(met).size(), 1) << lines.join(u'\n').toStdString();
    // The failing accept itself is in the one line, and in no module's own.
    EXPECT_EQ(lines.filter(QStringLiteral("'accept'")).size(), 1) << lines.join(u'\n').toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("mirad-ascii-gateway: module "))) << line.toStdString();
}

} // namespace
