// The link's health in words: time since the last reply, the warning after
// more than three seconds of unanswered commands, nothing without a module.
#include "QtPrinters.h"
#include "NamedCases.h"
#include "LinkHealth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using State = LinkHealth::State;

// One event on the link, replayed by the test in list order. The action is handed its moment as an
// argument, so nothing here sleeps or reads a clock.
struct Step
{
    // Offset from the start of the case, not from the step before: {100s, command} and {101s,
    // command} lie one second apart.
    std::chrono::milliseconds at;
    std::function<void(LinkHealth &, LinkHealth::TimePoint)> action;
};

struct HealthCase : cases::Named
{
    std::vector<Step> steps;
    // Offset from the same start as the steps. It may equal the last step's, as in
    // ReplyEndsTheWarning, where the reply and the look both fall at 10 s.
    std::chrono::milliseconds lookAt;
    State state;
    QString text;
};

// The time is dropped here and in leave, because neither call takes one. That is why
// ConnectedNothingYet still expects Waiting after 60 s: without a command there is no moment from
// which silence could count.
const auto connect = [](LinkHealth &h, LinkHealth::TimePoint) { h.moduleConnected(); };
const auto leave = [](LinkHealth &h, LinkHealth::TimePoint) { h.moduleLeft(); };
const auto command = [](LinkHealth &h, LinkHealth::TimePoint t) { h.commandSent(t); };
const auto reply = [](LinkHealth &h, LinkHealth::TimePoint t) { h.replyReceived(t); };

using LinkHealthTest = cases::Test<HealthCase>;

TEST_P(LinkHealthTest, ShowsWhatTheLinkDid)
{
    // The clock's epoch, good enough because the expected texts depend on differences between
    // times alone. A case of 26 hours therefore runs at once.
    const LinkHealth::TimePoint start{};
    LinkHealth health;
    for (const Step &step : GetParam().steps)
        step.action(health, start + step.at);
    const LinkHealth::Shown shown = health.shown(start + GetParam().lookAt);
    EXPECT_EQ(shown.state, GetParam().state);
    EXPECT_EQ(shown.text, GetParam().text);
}

// Two boundaries are pinned down here. Silence must last more than three seconds: a command at 0 s
// is still Waiting at 3 s and Silent at 3001 ms. Ages are cut to whole units, never rounded up: a
// reply at 20 ms seen at 42 s is 41.98 s old and reads as 41 s. One hour still reads as 60 min,
// while 26 hours read as hours. In CommandsAnsweredKeepNoWarning the open command is from 4 s, so
// at 6 s it has waited only two seconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkHealthTest,
    testing::Values(
        HealthCase{"NoModule", {}, 10s, State::NoModule, ""},
        HealthCase{"NoModuleIgnoresTraffic", {{0s, command}, {1s, reply}}, 9s, State::NoModule, ""},
        HealthCase{"ConnectedNothingYet", {{0s, connect}}, 60s, State::Waiting, "no reply yet"},
        HealthCase{"GreetingPending", {{0s, connect}, {0s, command}}, 3s, State::Waiting, "no reply yet"},
        HealthCase{"GreetingUnansweredPastPatience",
                   {{0s, connect}, {0s, command}},
                   3001ms,
                   State::Silent,
                   "silent for 3 s: password? hung?"},
        HealthCase{"JustAnswered", {{0s, connect}, {0s, command}, {20ms, reply}}, 900ms, State::Answering,
                   "last reply < 1 s ago"},
        HealthCase{"AnsweredWhileAgo", {{0s, connect}, {0s, command}, {20ms, reply}}, 42s, State::Answering,
                   "last reply 41 s ago"},
        HealthCase{"AnsweredLongAgo", {{0s, connect}, {0s, command}, {0s, reply}}, 1h, State::Answering,
                   "last reply 60 min ago"},
        HealthCase{"ExactlyThreeSecondsIsPatience",
                   {{0s, connect}, {1s, reply}, {10s, command}},
                   13s,
                   State::Answering,
                   "last reply 12 s ago"},
        // Counted from the first unanswered command, not from the last reply
        // nor from the latest command.
        HealthCase{"SilenceCountsFromTheFirstUnansweredCommand",
                   {{0s, connect}, {1s, reply}, {100s, command}, {101s, command}, {104s, command}},
                   105s,
                   State::Silent,
                   "silent for 5 s: password? hung?"},
        HealthCase{"LongSilenceInMinutes", {{0s, connect}, {0s, command}}, 600s, State::Silent,
                   "silent for 10 min: password? hung?"},
        HealthCase{"VeryLongSilenceInHours", {{0s, connect}, {0s, command}}, 26h, State::Silent,
                   "silent for 26 h: password? hung?"},
        HealthCase{"ReplyEndsTheWarning",
                   {{0s, connect}, {0s, command}, {10s, reply}},
                   10s,
                   State::Answering,
                   "last reply < 1 s ago"},
        HealthCase{"CommandsAnsweredKeepNoWarning",
                   {{0s, connect}, {0s, command}, {1s, reply}, {2s, command}, {3s, reply}, {4s, command}},
                   6s,
                   State::Answering,
                   "last reply 3 s ago"},
        HealthCase{"LeavingClearsEverything", {{0s, connect}, {0s, command}, {10s, leave}}, 20s, State::NoModule,
                   ""},
        HealthCase{"ANewModuleStartsAfresh",
                   {{0s, connect}, {0s, command}, {10s, leave}, {11s, connect}},
                   12s,
                   State::Waiting,
                   "no reply yet"}),
    cases::byName);

} // namespace
