// The listening sockets a service manager hands over: what its three
// variables say, what each descriptor must be, and the whole hand-over in a
// process started as the service manager starts one (descriptor 3, the
// variables naming that process), serving a module on the socket taken.

#include "ListenSockets.h"
#include "LocalSockets.h"
#include "NamedCases.h"
#include "RawClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this. It must stay outside the unnamed namespace,
// where the declaration would name a different variable with internal linkage.
extern char **environ;

namespace {

using devicelink::ListenSocket;
using devicelink::ListenSockets;
using local_sockets::Family;
using local_sockets::Fd;
using local_sockets::State;

// Handed to the parser in place of the real process id, so the rows give the same result in every
// run: "4242" means this process, "4241" another one.
constexpr pid_t kOwnPid = 4242;

// --- The variables ---------------------------------------------------------

struct EnvironmentCase : cases::Named
{
    // In these three, nullptr is a variable that is not set and "" one that is set but empty. The
    // difference matters: an unset process id is usable and yields no sockets, an empty one is an
    // error.
    const char *listenPid;
    const char *listenFds;
    const char *listenFdNames;
    std::vector<ListenSocket> sockets;
    // The whole error text; empty when the variables are usable.
    std::string error;
};

using ParsesTheVariables = cases::Test<EnvironmentCase>;

// All three results are compared in every row, so a refused row also proves that no socket is
// handed out beside the error.
TEST_P(ParsesTheVariables, Case)
{
    const EnvironmentCase &row = GetParam();
    const ListenSockets parsed =
        devicelink::parseListenEnvironment(row.listenPid, row.listenFds, row.listenFdNames, kOwnPid);
    EXPECT_EQ(parsed.error, row.error);
    EXPECT_EQ(parsed.ok(), row.error.empty());
    EXPECT_EQ(parsed.sockets, row.sockets);
}

// Descriptors count up from 3 in the order of the names, and without names each is called
// "unknown". The process id is judged before the count: "many" is no error when the variables name
// another process. A trailing colon ends one name and begins an empty one, so "module:" matches a
// count of two.
INSTANTIATE_TEST_SUITE_P(
    Usable, ParsesTheVariables,
    testing::Values(
        // Not started by a service manager at all.
        EnvironmentCase{{"NoVariables"}, nullptr, nullptr, nullptr, {}, ""},
        // Inherited from a parent they were meant for.
        EnvironmentCase{{"AnotherProcess"}, "4241", "1", "module", {}, ""},
        EnvironmentCase{{"AnotherProcessWithAnyCount"}, "4241", "many", nullptr, {}, ""},
        EnvironmentCase{{"NoCount"}, "4242", nullptr, nullptr, {}, ""},
        EnvironmentCase{{"NoSockets"}, "4242", "0", nullptr, {}, ""},
        EnvironmentCase{{"OneUnnamed"}, "4242", "1", nullptr, {{3, "unknown"}}, ""},
        EnvironmentCase{{"OneNamed"}, "4242", "1", "module", {{3, "module"}}, ""},
        EnvironmentCase{{"OnePerModule"}, "4242", "3", "hall:yard:module",
                        {{3, "hall"}, {4, "yard"}, {5, "module"}}, ""},
        EnvironmentCase{{"AnEmptyName"}, "4242", "2", "module:", {{3, "module"}, {4, ""}}, ""},
        EnvironmentCase{{"AsManyAsAllowed"}, "4242", "65536", nullptr,
                        [] {
                            // The largest count accepted, with descriptors 3 to 65538, built by a
                            // lambda called on the spot because the list is too long to write out.
                            std::vector<ListenSocket> all;
                            for (int n = 0; n < 65536; ++n)
                                all.push_back({3 + n, "unknown"});
                            return all;
                        }(),
                        ""}),
    cases::byName);

// Each row expects the whole message, with the offending value quoted unchanged and singular or
// plural matched to the number. CountOverflowing is 2^64 + 3, which would pass for 3 if it wrapped
// in 64 bits. Names given for a count of 0 are refused, although a count of 0 without names is
// usable.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParsesTheVariables,
    testing::Values(
        EnvironmentCase{{"PidEmpty"}, "", "1", nullptr, {}, "LISTEN_PID='' is not a process id"},
        EnvironmentCase{{"PidWord"}, "self", "1", nullptr, {}, "LISTEN_PID='self' is not a process id"},
        EnvironmentCase{{"PidZero"}, "0", "1", nullptr, {}, "LISTEN_PID='0' is not a process id"},
        EnvironmentCase{{"PidNegative"}, "-4242", "1", nullptr, {}, "LISTEN_PID='-4242' is not a process id"},
        EnvironmentCase{{"PidSigned"}, "+4242", "1", nullptr, {}, "LISTEN_PID='+4242' is not a process id"},
        EnvironmentCase{{"PidWithBlank"}, "4242 ", "1", nullptr, {}, "LISTEN_PID='4242 ' is not a process id"},
        EnvironmentCase{{"PidTooLong"}, "99999999999999999999", "1", nullptr, {},
                        "LISTEN_PID='99999999999999999999' is not a process id"},
        EnvironmentCase{{"CountEmpty"}, "4242", "", nullptr, {},
                        "LISTEN_FDS='' is not a count of descriptors (0 to 65536)"},
        EnvironmentCase{{"CountWord"}, "4242", "two", nullptr, {},
                        "LISTEN_FDS='two' is not a count of descriptors (0 to 65536)"},
        EnvironmentCase{{"CountNegative"}, "4242", "-1", nullptr, {},
                        "LISTEN_FDS='-1' is not a count of descriptors (0 to 65536)"},
        EnvironmentCase{{"CountHex"}, "4242", "0x2", nullptr, {},
                        "LISTEN_FDS='0x2' is not a count of descriptors (0 to 65536)"},
        EnvironmentCase{{"CountBeyondAnyTable"}, "4242", "65537", nullptr, {},
                        "LISTEN_FDS='65537' is not a count of descriptors (0 to 65536)"},
        EnvironmentCase{{"CountOverflowing"}, "4242", "18446744073709551619", nullptr, {},
                        "LISTEN_FDS='18446744073709551619' is not a count of descriptors (0 to 65536)"},
        EnvironmentCase{{"FewerNames"}, "4242", "2", "module", {},
                        "LISTEN_FDNAMES holds 1 name for the 2 descriptors of LISTEN_FDS"},
        EnvironmentCase{{"MoreNames"}, "4242", "1", "module:yard", {},
                        "LISTEN_FDNAMES holds 2 names for the 1 descriptor of LISTEN_FDS"},
        EnvironmentCase{{"NamesForNoSockets"}, "4242", "0", "module", {},
                        "LISTEN_FDNAMES holds 1 name for the 0 descriptors of LISTEN_FDS"}),
    cases::byName);

TEST(ListenSocketsByName, FindsTheFirstOfThatName)
{
    // The name "module" stands second and third, so the expected descriptor is 3 + 1 = 4 and not
    // 5.
    const ListenSockets parsed = devicelink::parseListenEnvironment("4242", "3", "yard:module:module", kOwnPid);
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_NE(parsed.named("module"), nullptr);
    EXPECT_EQ(parsed.named("module")->descriptor, 4);
    EXPECT_EQ(parsed.named("yard")->descriptor, 3);
    EXPECT_EQ(parsed.named("hall"), nullptr);
}

// --- Each descriptor --------------------------------------------------------

struct DescriptorCase : cases::Named
{
    // A function rather than a ready descriptor, so each one is opened inside the test that checks
    // it and not while the table is built. Only lambdas without captures fit this pointer.
    Fd (*make)();
    // Empty when it is a listening TCP socket.
    std::string refusal;
};

using ChecksTheDescriptor = cases::Test<DescriptorCase>;

TEST_P(ChecksTheDescriptor, Case)
{
    const Fd fd = GetParam().make();
    // Only rows with "IPv6" in their name may skip when the socket cannot be made; for the others
    // the assertion below fails. Renaming the IPv6 row without that text would turn its skip into
    // a failure on hosts without IPv6.
    if (fd.get() < 0 && std::strstr(GetParam().name, "IPv6"))
        GTEST_SKIP() << "no IPv6 here";
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(devicelink::checkListeningSocket(fd.get()), GetParam().refusal);
}

// Each refused row also fixes which reason wins. The UDP socket is not listening either, yet its
// type is what must be reported; the local socket is a stream socket, so its address family is
// what rules it out.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ChecksTheDescriptor,
    testing::Values(
        DescriptorCase{{"ListeningIPv4"}, [] { return local_sockets::boundSocket(Family::IPv4, State::Listening); }, ""},
        DescriptorCase{{"ListeningIPv6"},
                       [] { return local_sockets::boundSocket(Family::IPv6DualStack, State::Listening); },
                       ""},
        DescriptorCase{{"BoundNotListening"},
                       [] { return local_sockets::boundSocket(Family::IPv4, State::Bound); },
                       "not listening"},
        DescriptorCase{{"Udp"},
                       [] { return local_sockets::boundSocket(Family::IPv4, State::Bound, SOCK_DGRAM); },
                       "not a stream socket"},
        DescriptorCase{{"LocalStreamSocket"}, local_sockets::localStreamSocket, "not an IPv4 or IPv6 socket"},
        DescriptorCase{{"Pipe"}, local_sockets::pipeEnd, "not a socket"},
        DescriptorCase{{"RegularFile"}, [] { return Fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC)); },
                       "not a socket"}),
    cases::byName);

TEST(ChecksTheDescriptor, AClosedOneIsNotOpen)
{
    // release() gives up ownership, so the close below is the only one. Nothing may be opened
    // between that close and the check, or the number could be in use again.
    int fd = local_sockets::pipeEnd().release();
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(devicelink::checkListeningSocket(fd), "not open");
}

// --- The hand-over, as the service manager makes it ---------------------------

constexpr const char *kProbe = LISTEN_SOCKETS_PROBE;
// Limit for one whole probe run, not for each read. When it passes, the probe is killed and the
// run has no exit code.
constexpr auto kProbeDeadline = std::chrono::seconds(20);

// What the probe finds at descriptor 3 when it starts.
enum class At3 { Listening, Udp, Pipe, Nothing };

struct ProbeRun
{
    // The probe's standard output, split at newlines, which are not kept.
    std::vector<std::string> lines;
    std::optional<int> exitCode; // none when it did not end by itself
};

// Starts the probe as the service manager starts a service: the socket at
// descriptor 3, LISTEN_FDS and LISTEN_FDNAMES as given (nullptr: unset), and
// LISTEN_PID the probe's own process id (a shell sets it to its own $$ and
// execs the probe in its place), or pid when given. Then connects a module
// to the socket when asked, and collects what the probe says until it ends.
ProbeRun runProbe(At3 at3, const char *listenFds, const char *listenFdNames, const char *pid = nullptr,
                  const std::vector<std::string> &arguments = {}, bool connectModule = false)
{
    // Stays open here until the function returns, since its port is needed after the spawn. The
    // probe works on a duplicate.
    Fd socket;
    switch (at3) {
    case At3::Listening:
        socket = local_sockets::boundSocket(Family::IPv4, State::Listening);
        break;
    case At3::Udp:
        socket = local_sockets::boundSocket(Family::IPv4, State::Bound, SOCK_DGRAM);
        break;
    case At3::Pipe:
        socket = local_sockets::pipeEnd();
        break;
    case At3::Nothing:
        break;
    }
    EXPECT_TRUE(at3 == At3::Nothing || socket.get() >= 0);
    int output[2];
    // Close-on-exec keeps the probe from inheriting both pipe ends under their own numbers. The
    // copy made on its standard output does not carry the flag and survives the exec.
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    Fd reading(output[0]);
    Fd writing(output[1]);

    // Actions run in the order added. Standard output comes first, so that the pipe's writing end
    // is already copied should it happen to be descriptor 3 itself, which the next action replaces
    // or closes.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    // The duplicate at 3 is made without close-on-exec, so it lives through both the shell and the
    // exec of the probe. With nothing to hand over, 3 is closed, or something the test itself has
    // open there could be inherited.
    if (socket.get() >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, socket.get(), devicelink::kFirstListenDescriptor);
    else
        ::posix_spawn_file_actions_addclose(&actions, devicelink::kFirstListenDescriptor);

    std::vector<std::string> environment;
    // The probe gets the test's own environment without any LISTEN_ variables, so that a nullptr
    // argument really means unset even if the test was started with them.
    for (char **variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "LISTEN_", 7) != 0)
            environment.emplace_back(*variable);
    }
    if (listenFds)
        environment.push_back(std::string("LISTEN_FDS=") + listenFds);
    if (listenFdNames)
        environment.push_back(std::string("LISTEN_FDNAMES=") + listenFdNames);
    // Pointers into the strings above, taken only once that vector is complete: adding to it later
    // could move the strings. The same holds for argv below.
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    // The shell's $$ stays valid for the probe because exec keeps the process id. After -c and the
    // script, sh takes the next argument as $0, here the probe's path, and the rest as "$@", its
    // arguments.
    const std::string script =
        std::string("LISTEN_PID=") + (pid ? pid : "$$") + "; export LISTEN_PID; exec \"$0\" \"$@\"";
    std::vector<std::string> argvText{"sh", "-c", script, kProbe};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : argvText)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    // posix_spawn returns the error number itself and need not set errno, hence strerror(spawned).
    const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ProbeRun run;
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    // Must leave before the kill and waitpid below: with child still -1 they would address
    // processes in general instead of the probe.
    if (spawned != 0)
        return run;
    // Closes this process's writing end. While it stayed open, read would never report the end of
    // the output, and each run would last until the deadline.
    writing = Fd{};

    RawClient module;
    // The socket is already listening, so the connection can complete in the backlog before the
    // probe accepts it. The client lives until the function returns and keeps the connection open
    // meanwhile.
    if (connectModule) {
        EXPECT_TRUE(module.connectTo(local_sockets::portOf(socket.get())));
    }

    // Until the probe ends (its output reaches its end) or the deadline.
    std::string text;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + kProbeDeadline;
    while (!ended) {
        // Worked out anew each round, so a probe that keeps writing cannot extend the deadline.
        // Less than a millisecond left is cut to 0 and ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{reading.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
            break;
        char buffer[512];
        // A read may end in the middle of a line, so the text is gathered whole and split only
        // afterwards. A result of 0 means the last writer has closed the pipe; an error ends the
        // loop the same way.
        const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
        if (count > 0)
            text.append(buffer, std::size_t(count));
        else
            ended = true;
    }
    if (!ended)
        ::kill(child, SIGKILL);
    // Reaps the child on both paths, whether it ended by itself or was killed, so no zombie stays
    // behind between cases.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A probe that was killed or died of a signal gets no exit code, which then compares unequal
    // to the expected 0.
    if (ended && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    // For "a\nb" the first round takes "a" and moves to 2; the second finds no newline, takes "b"
    // and stops. There, end - start is far too large, and substr cuts it to what remains. Text
    // that ends in a newline adds no empty last line.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        run.lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return run;
}

const std::vector<std::string> kVariablesGone{"LISTEN_PID unset", "LISTEN_FDS unset", "LISTEN_FDNAMES unset"};

// Builds the expected output in the probe's order: the socket and error lines, the three variables
// reported gone, then "taken". One socket line thus makes five lines, and an empty list makes
// four.
std::vector<std::string> linesOf(std::vector<std::string> first, std::vector<std::string> then = kVariablesGone)
{
    first.insert(first.end(), then.begin(), then.end());
    first.push_back("taken");
    return first;
}

// The middle fields go to runProbe as they are, so nullptr leaves a variable unset.
struct HandOverCase : cases::Named
{
    At3 at3;
    const char *listenFds;
    const char *listenFdNames;
    const char *pid; // nullptr: the probe's own
    std::vector<std::string> lines;
};

using TakesTheHandOver = cases::Test<HandOverCase>;

// Whatever the variables held, they are gone afterwards, and every descriptor
// named in them is close-on-exec.
TEST_P(TakesTheHandOver, Case)
{
    const HandOverCase &row = GetParam();
    const ProbeRun run = runProbe(row.at3, row.listenFds, row.listenFdNames, row.pid);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, row.lines);
}

// Close-on-exec is expected even on a descriptor that is then refused, as the Pipe and Udp rows
// show; NothingThere says "inherited" because there is no open descriptor to carry the flag.
// Mismatched names yield an error and no socket line. Rows with errors still end in "taken" and
// exit code 0, so the error lines are what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    HandOver, TakesTheHandOver,
    testing::Values(
        HandOverCase{{"ListeningSocket"}, At3::Listening, "1", "module", nullptr, linesOf({"socket module 3 cloexec"})},
        HandOverCase{{"Unnamed"}, At3::Listening, "1", nullptr, nullptr, linesOf({"socket unknown 3 cloexec"})},
        HandOverCase{{"Pipe"},
                     At3::Pipe,
                     "1",
                     "module",
                     nullptr,
                     linesOf({"socket module 3 cloexec", "error socket 'module' (descriptor 3) is not a socket"})},
        HandOverCase{{"Udp"},
                     At3::Udp,
                     "1",
                     "module",
                     nullptr,
                     linesOf({"socket module 3 cloexec",
                              "error socket 'module' (descriptor 3) is not a stream socket"})},
        HandOverCase{{"NothingThere"},
                     At3::Nothing,
                     "1",
                     "module",
                     nullptr,
                     linesOf({"socket module 3 inherited", "error socket 'module' (descriptor 3) is not open"})},
        HandOverCase{{"NamesDoNotMatch"},
                     At3::Listening,
                     "2",
                     "module",
                     nullptr,
                     linesOf({"error LISTEN_FDNAMES holds 1 name for the 2 descriptors of LISTEN_FDS"})},
        // Meant for the process they name: nothing is taken, and they go all the same.
        HandOverCase{{"MeantForAnotherProcess"}, At3::Listening, "1", "module", "1", linesOf({})}),
    cases::byName);

// The gateway's way from start to a module: take the socket by its name,
// serve on it.
TEST(HandOverToTheServer, AModuleConnectsThroughTheSocketTaken)
{
    const ProbeRun run = runProbe(At3::Listening, "1", "module", nullptr, {"--serve", "module"}, true);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"socket module 3 cloexec", "LISTEN_PID unset", "LISTEN_FDS unset",
                                                   "LISTEN_FDNAMES unset", "taken", "accepted 127.0.0.1"}));
}

} // namespace
