#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>

// The lines one module writes on standard error, a flood folded: the same
// text again within kFold of its line is counted instead of written, and
// the count follows as one line when the fold ends (or at stop()). A module
// that sends what cannot be read a thousand times a second then writes two
// lines in ten seconds, not ten thousand; the journal, which drops a
// service's lines beyond its rate limit, keeps room for the other modules'.
// The record and the audit log still hold every one.
class ProblemLines : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kFold{10};

    // tag: what each line begins with after the program's name ("module
    // hall: "), or empty.
    explicit ProblemLines(std::string tag, QObject *parent = nullptr);

    void write(const std::string &text);
    // Writes the count of a fold now, if any.
    void flush();

private:
    std::string m_tag;
    std::string m_last;
    long m_repeats = 0;
    QTimer m_fold;
};
