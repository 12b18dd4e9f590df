#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A bound on the lines the whole gateway writes on standard error, however
// many modules flood at once: kLines a period, then the rest is held back
// (dropped and counted), and the period's end says in one line how many.
// Each module sums up its own failures (ProblemLines); this keeps a
// thousand of them well inside the journal's default rate limit (10,000
// lines in 30 s), so that it never drops every line of the service.
class LineBudget : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLines = 1000;
    static constexpr std::chrono::seconds kPeriod{10};

    // Given the line that says how many were held back, to write as it is.
    using Tell = std::function<void(const std::string &line)>;

    explicit LineBudget(Tell tell, int lines = kLines, QObject *parent = nullptr);

    // True: the line may be written; false: it is held back and counted.
    bool take();
    // What the period's timer does: says how many were held back, if any.
    void endPeriod();

private:
    Tell m_tell;
    int m_lines = kLines;
    int m_taken = 0;
    std::uint64_t m_heldBack = 0;
    QTimer m_period;
};
