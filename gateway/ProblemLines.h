#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <string>

// The failures of one module as lines a person reads (standard error, the
// audit log's error lines), summed per kind of failure: the first of a kind
// is told whole; more of that kind within the period are counted, and the
// period's end tells them as one line, "8341 more errors within 10 s, the
// last: ...". A flood that goes on is one line a period; a kind that stayed
// quiet for a whole period is told whole again when it comes back.
//
// So a module writes at most two lines of each kind in any ten seconds,
// whatever it sends: the journal, which drops a service's lines beyond its
// rate limit, keeps room for the other modules' lines. The record's traffic
// lines and the watch lines still tell each failure.
class ProblemLines : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kPeriod{10};

    // How one and several failures of a kind are named in a sum.
    struct Words
    {
        std::string one;
        std::string many;
    };

    // Given each line with the kind it is about.
    using Tell = std::function<void(int kind, const std::string &line)>;

    explicit ProblemLines(Tell tell, QObject *parent = nullptr);

    void write(int kind, const Words &words, const std::string &text);
    // What the period's timer does: the counts of the period are told,
    // and the kinds that stayed quiet are forgotten.
    void endPeriod();
    // Tells the counts now (the gateway is stopping) and forgets them all.
    void flush();

private:
    struct Fold
    {
        Words words;
        std::string last;
        long count = 0;
    };
    void tellCount(int kind, Fold &fold);

    Tell m_tell;
    std::map<int, Fold> m_folds;
    QTimer m_period;
};
