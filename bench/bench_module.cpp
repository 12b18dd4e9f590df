// The bench module as a process of its own: connects to the console on
// 127.0.0.1, answers every read command at once, and prints what it counted
// once the console has closed the link.
#include "BlockingModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    int port = 0;
    bench::ReplyMode mode = bench::ReplyMode::Changing;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--mode") == 0)
            mode = std::strcmp(argv[i + 1], "steady") == 0   ? bench::ReplyMode::Steady
                   : std::strcmp(argv[i + 1], "single") == 0 ? bench::ReplyMode::Single
                                                             : bench::ReplyMode::Changing;
    }
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: bench_module --port PORT [--mode changing|single|steady]\n");
        return 2;
    }
    bench::BlockingModule module(mode);
    if (!module.connectTo(std::uint16_t(port)))
        return 1;
    module.serve();
    const auto &c = module.counts();
    std::printf("commands=%llu\noutputs=%llu\ninputs=%llu\ncounters=%llu\ncounter=%llu\nothers=%llu\nunanswered=%llu\n"
                "bytes_in=%llu\nbytes_out=%llu\n",
                (unsigned long long)c.commands, (unsigned long long)c.outputs, (unsigned long long)c.inputs,
                (unsigned long long)c.counters, (unsigned long long)c.counter, (unsigned long long)c.others,
                (unsigned long long)c.unanswered, (unsigned long long)c.bytesIn, (unsigned long long)c.bytesOut);
    return 0;
}
