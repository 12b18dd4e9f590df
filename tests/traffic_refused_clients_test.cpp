// Clients closed as they connect, summed up: the first from an address at
// once, the rest in a line when the period is over or when flushed, and a
// bounded table of addresses.
#include "QtPrinters.h"
#include "LinkEventWords.h"
#include "NamedCases.h"
#include "RefusedClients.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Reason = RefusedClients::Reason;

constexpr int kTimeoutMs = 5000;

class RefusedClientsTest : public testing::Test
{
protected:
    std::vector<QString> lines;
    RefusedClients::Write write = [this](const LinkEvent &event) { lines.push_back(linkEventWords(event)); };
};

TEST_F(RefusedClientsTest, FirstIsWrittenAtOnceTheRestWhenThePeriodIsOver)
{
    RefusedClients refused(write, 20ms);
    for (int n = 0; n < 4; ++n)
        refused.refused(Reason::NotTheModuleAddress, "10.0.0.9");
    refused.refused(Reason::ModuleServed, "10.0.0.7");
    EXPECT_EQ(lines, (std::vector<QString>{"client from 10.0.0.9 refused: not the module address",
                                           "extra client from 10.0.0.7 turned away"}));

    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 3; }, kTimeoutMs));
    EXPECT_EQ(lines[2], "3 clients from 10.0.0.9 refused: not the module address");
    // A period with none from an address forgets it: the next one from it is
    // written at once again, and nothing more was written meanwhile.
    ASSERT_TRUE(waitUntil([&] { return refused.sourcesHeld() == 0; }, kTimeoutMs));
    EXPECT_EQ(lines.size(), 3u);
    refused.refused(Reason::NotTheModuleAddress, "10.0.0.9");
    EXPECT_EQ(lines.back(), "client from 10.0.0.9 refused: not the module address");
    EXPECT_EQ(lines.size(), 4u);
}

struct CountCase : cases::Named
{
    Reason reason;
    int refusals;
    std::vector<QString> written;
};

using RefusedClientsCountTest = cases::Test<CountCase, RefusedClientsTest>;

// Flushing writes what was counted, in words that fit the count, and
// forgets every address.
TEST_P(RefusedClientsCountTest, FlushWritesWhatWasCounted)
{
    RefusedClients refused(write);
    for (int n = 0; n < GetParam().refusals; ++n)
        refused.refused(GetParam().reason, "192.168.1.20");
    refused.flush();
    EXPECT_EQ(lines, GetParam().written);
    EXPECT_EQ(refused.sourcesHeld(), 0u);
    refused.flush();
    EXPECT_EQ(lines, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RefusedClientsCountTest,
    testing::Values(
        CountCase{"OneRefused", Reason::NotTheModuleAddress, 1,
                  {"client from 192.168.1.20 refused: not the module address"}},
        CountCase{"TwoRefused", Reason::NotTheModuleAddress, 2,
                  {"client from 192.168.1.20 refused: not the module address",
                   "1 client from 192.168.1.20 refused: not the module address"}},
        CountCase{"ManyRefused", Reason::NotTheModuleAddress, 3000,
                  {"client from 192.168.1.20 refused: not the module address",
                   "2999 clients from 192.168.1.20 refused: not the module address"}},
        CountCase{"OneTurnedAway", Reason::ModuleServed, 1, {"extra client from 192.168.1.20 turned away"}},
        CountCase{"TwoTurnedAway", Reason::ModuleServed, 2,
                  {"extra client from 192.168.1.20 turned away", "1 extra client from 192.168.1.20 turned away"}},
        CountCase{"ManyTurnedAway", Reason::ModuleServed, 3,
                  {"extra client from 192.168.1.20 turned away", "2 extra clients from 192.168.1.20 turned away"}}),
    cases::byName);

// A flood from ever new addresses: past kMostSources of them, the rest are
// counted together, so the table stays bounded and every client is told.
TEST_F(RefusedClientsTest, AddressesBeyondTheBoundAreCountedTogether)
{
    constexpr int kMore = 44;
    const int addresses = int(RefusedClients::kMostSources) + kMore;
    RefusedClients refused(write);
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < addresses; ++n)
            refused.refused(Reason::NotTheModuleAddress, "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256));
    }
    refused.refused(Reason::ModuleServed, "10.9.9.9");
    EXPECT_EQ(refused.sourcesHeld(), RefusedClients::kMostSources);
    ASSERT_EQ(lines.size(), RefusedClients::kMostSources);
    EXPECT_EQ(lines.front(), "client from 10.1.0.0 refused: not the module address");
    EXPECT_EQ(lines.back(), "client from 10.1.0.255 refused: not the module address");

    lines.clear();
    refused.flush();
    ASSERT_EQ(lines.size(), RefusedClients::kMostSources + 2);
    EXPECT_EQ(lines[0], "1 client from 10.1.0.0 refused: not the module address");
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("%1 clients from other addresses refused: not the module address")
                                           .arg(2 * kMore));
    EXPECT_EQ(lines.back(), "1 extra client from other addresses turned away");
}

} // namespace
