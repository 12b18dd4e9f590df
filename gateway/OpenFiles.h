#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

// The gateway's descriptors. Each module takes a listening socket, its
// module's link and, with a broker, a broker link that libmosquitto backs
// with a socket pair of its own: five descriptors a module, a few thousand
// for a plant, where a shell or a service manager starts a program with a
// soft limit of 1 024 open files and a far higher hard limit.
namespace openfiles {

// Raises the soft limit on open files to the hard limit where it is lower
// and the system allows it; the soft limit in force afterwards (0: unknown).
std::uint64_t raiseLimit();

// The soft limit in force now (0: unknown).
std::uint64_t currentLimit();

// Whether a call failed because the process or the system has no
// descriptor left.
bool isShortage(int errorNumber);

} // namespace openfiles

// Standard error's lines for descriptors running out, for every module of
// the gateway together: a thousand modules that meet the limit at once are
// one line naming the limit, then one line a minute summing up what could
// not be done, not a thousand lines. The modules go on, each trying again
// as it does for any failure (accepting after a pause, the broker after its
// back-off).
class OpenFilesShortage : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kSumUp{60};

    enum class Need { Listen, Accept, Broker };

    explicit OpenFilesShortage(QObject *parent = nullptr);

    // What could not be done for want of a descriptor: the first in a
    // minute is told at once, naming the limit; the others are counted.
    // who: "module NAME" or empty; what: the failure in words.
    void met(Need need, const std::string &who, const std::string &what);
    // Writes the count of the minute now, if any.
    void flush();

private:
    std::array<long, 3> m_counts{};
    QTimer m_window;
};
