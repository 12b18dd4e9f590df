// Messages the bridge ignores, summed up: the first for a reason at once,
// the rest in one line with their count and the last of them when the
// period is over or when flushed, and a reason forgotten after a quiet period.
#include "IgnoredMessages.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kTimeoutMs = 5000;

TEST(IgnoredMessagesTest, FirstIsWrittenAtOnceTheRestWhenThePeriodIsOver)
{
    std::vector<std::string> lines;
    IgnoredMessages ignored([&](const std::string &line) { lines.push_back(line); }, 20ms);
    for (int n = 0; n < 4; ++n)
        ignored.ignored("no such channel", "p/output/" + std::to_string(12 + n) + "/set ON");
    ignored.ignored("commands from MQTT are off", "p/output/1/set ON");
    EXPECT_EQ(lines, (std::vector<std::string>{"ignored p/output/12/set ON: no such channel",
                                               "ignored p/output/1/set ON: commands from MQTT are off"}));

    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 3; }, kTimeoutMs));
    EXPECT_EQ(lines[2], "ignored 3 more messages: no such channel; the last: p/output/15/set ON");
    // A period with none for a reason forgets it: the next one is written at
    // once again, and nothing more was written meanwhile.
    ASSERT_TRUE(waitUntil([&] { return ignored.reasonsHeld() == 0; }, kTimeoutMs));
    EXPECT_EQ(lines.size(), 3u);
    ignored.ignored("no such channel", "p/counter/12/clear");
    EXPECT_EQ(lines.back(), "ignored p/counter/12/clear: no such channel");
}

struct FlushCase
{
    const char *name;
    int messages;
    std::vector<std::string> written;
};

// Flushing writes what was counted, in words that fit the count, and forgets
// every reason.
TEST(IgnoredMessagesTest, FlushWritesWhatWasCountedAndForgets)
{
    const FlushCase cases[] = {
        {"One", 1, {"ignored a: why"}},
        {"Two", 2, {"ignored a: why", "ignored 1 more message: why; the last: b"}},
        {"Three", 3, {"ignored a: why", "ignored 2 more messages: why; the last: c"}},
    };
    for (const FlushCase &flushed : cases) {
        SCOPED_TRACE(flushed.name);
        std::vector<std::string> lines;
        IgnoredMessages ignored([&](const std::string &line) { lines.push_back(line); });
        for (int n = 0; n < flushed.messages; ++n)
            ignored.ignored("why", std::string(1, char('a' + n)));
        ignored.flush();
        EXPECT_EQ(lines, flushed.written);
        ignored.ignored("why", "d");
        EXPECT_EQ(lines.back(), "ignored d: why");
    }
}

} // namespace
