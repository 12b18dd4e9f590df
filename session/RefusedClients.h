#pragma once

#include "LinkEvent.h"

#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

// The clients the console closes as soon as they connect, in few words.
//
// Anyone who can reach the port can connect a thousand times a second; a
// line for each would push the traffic record's lines out in seconds and the
// oldest audit log files after them. So the first refusal from an address is
// written at once, and those that follow within the period are counted and
// written as one line when it is over ("2999 clients from 10.0.0.9 refused:
// not the module address"). A period without any drops the address, so the
// next one from it is written at once again.
//
// At most kMostSources addresses are held; refusals from any further one are
// counted together ("... from other addresses ...") and written once a
// period, so the memory a flood of forged addresses takes stays flat.
//
// Counts not yet written when listening stops or the console closes are
// written by flush(), so none is lost.
class RefusedClients
{
public:
    enum class Reason {
        NotTheModuleAddress, // a module address is set, and the client is not from it
        ModuleServed,        // a module is served already: one at a time
    };

    static constexpr std::chrono::milliseconds kPeriod{60'000};
    static constexpr std::size_t kMostSources = 256;

    // Writes one line (into the traffic record): a Refused or TurnedAway
    // event, summed up or not; summed up from other addresses, its address
    // is empty.
    using Write = std::function<void(const LinkEvent &event)>;

    explicit RefusedClients(Write write, std::chrono::milliseconds period = kPeriod);

    void refused(Reason reason, const std::string &address);

    // Writes every count not yet written, and forgets every address.
    void flush();

    // Addresses held now, each with its count and the end of its period.
    std::size_t sourcesHeld() const { return m_sources.size(); }

private:
    using Clock = std::chrono::steady_clock;

    struct Pending
    {
        quint64 count = 0; // refused since the line last written
        Clock::time_point due{};
    };

    void onTimeout();
    void armTimer(Clock::time_point now);
    void writeCount(Reason reason, const std::string &from, quint64 count);

    Write m_write;
    std::chrono::milliseconds m_period;
    std::map<std::pair<Reason, std::string>, Pending> m_sources;
    // Refusals from addresses beyond kMostSources, one count per reason.
    std::array<Pending, 2> m_others{};
    QTimer m_timer;
};
