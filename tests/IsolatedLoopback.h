#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// A network namespace of the test's own, with only a loopback, entered by
// this thread: sockets made afterwards live in it, and the commands run() starts
// act on it. Packets can be dropped there with nftables to play a module that
// loses power or its cable, without touching the machine's own network.
class IsolatedLoopback
{
public:
    IsolatedLoopback() : m_name("mirad-test-" + std::to_string(::getpid())) {}

    ~IsolatedLoopback()
    {
        if (m_home >= 0) {
            ::setns(m_home, CLONE_NEWNET);
            ::close(m_home);
        }
        if (m_made)
            shell("ip netns delete " + m_name);
        if (m_resolver)
            shell("rm -r /etc/netns/" + m_name);
    }

    IsolatedLoopback(const IsolatedLoopback &) = delete;
    IsolatedLoopback &operator=(const IsolatedLoopback &) = delete;

    // Makes and enters the namespace; returns why it cannot, or nothing.
    std::string enter()
    {
        if (::geteuid() != 0)
            return "making a network namespace needs root";
        if (!shell("command -v ip && command -v nft"))
            return "ip (iproute2) or nft (nftables) is not installed";
        if (!shell("ip netns add " + m_name))
            return "'ip netns add' failed: this machine cannot make network namespaces";
        m_made = true;
        if (!shell("ip -n " + m_name + " link set lo up"))
            return "cannot bring up the namespace's loopback";

        m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
        if (!entered)
            return "cannot enter the namespace (setns)";

        if (!run("nft add table inet mirad_test") ||
            !run("nft add chain inet mirad_test input '{ type filter hook input priority 0; policy accept; }'"))
            return "nftables refuses a table in the namespace";
        return {};
    }

    // Every packet to or from the port is lost, both ways, as on a cut cable.
    bool dropPort(int port)
    {
        const std::string rule = "nft add rule inet mirad_test input tcp ";
        return run(rule + "dport " + std::to_string(port) + " drop") &&
               run(rule + "sport " + std::to_string(port) + " drop");
    }

    bool restore() { return run("nft flush chain inet mirad_test input"); }

    // The resolver's settings for programs started through execIn() (ip
    // netns exec puts this file over /etc/resolv.conf for them).
    bool setResolver(const std::string &resolvConf)
    {
        m_resolver = true;
        return shell("mkdir -p /etc/netns/" + m_name + " && printf '%s' '" + resolvConf + "' > /etc/netns/" + m_name
                     + "/resolv.conf");
    }

    // A program and its arguments that exec a program in the namespace with
    // the namespace's own files in /etc (same process, so its id stays).
    std::vector<std::string> execIn() const { return {"ip", "netns", "exec", m_name}; }

    // Runs a command inside the namespace: children inherit it from this thread.
    static bool run(const std::string &command) { return shell(command); }

private:
    static bool shell(const std::string &command)
    {
        return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
    }

    std::string m_name;
    bool m_made = false;
    bool m_resolver = false;
    int m_home = -1;
};
