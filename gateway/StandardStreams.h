#pragma once

#include <chrono>
#include <memory>
#include <string>

class LineBudget;
class StandardStreams;
void printProblem(const std::string &text);
class StreamWriter;

// The gateway's standard output and standard error while it serves, each
// written by a StreamWriter of its own (a bounded buffer and a thread), so
// that a reader or a journal that stalls never holds the event loop: lines
// beyond the bound are dropped and counted, and the count said once the
// reader catches up. Qt's own messages go the same way. The lines of
// printProblem() are bounded for the whole gateway too (LineBudget). One at
// a time in a process, made in main() once the options are read, in the
// loop's thread; before it (and after it) printProblem() writes as a plain
// program does.
class StandardStreams
{
public:
    // What is still buffered at the end has this long to leave, both
    // streams together; a reader that does not read is not waited for.
    static constexpr std::chrono::milliseconds kExitGrace{250};

    StandardStreams();
    ~StandardStreams();
    StandardStreams(const StandardStreams &) = delete;
    StandardStreams &operator=(const StandardStreams &) = delete;

    // The streams of the StandardStreams that exists now; nullptr before
    // and after.
    static StreamWriter *output();
    static StreamWriter *error();

private:
    friend void printProblem(const std::string &text);

    std::unique_ptr<StreamWriter> m_output;
    std::unique_ptr<StreamWriter> m_error;
    std::unique_ptr<LineBudget> m_budget;
};

// Writes "mirad-ascii-gateway: <text>" and a line end to standard error,
// through StandardStreams and its budget when there is one (from the loop's
// thread only), the text made one line (see LineText.h).
void printProblem(const std::string &text);
