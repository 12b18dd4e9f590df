#include "StandardStreams.h"

#include "LineBudget.h"
#include "LineText.h"
#include "StreamWriter.h"
#include "WatchLines.h"

#include <QtGlobal>

#include <cstdio>
#include <string_view>

#include <unistd.h>

namespace {

constexpr std::string_view kProgram = "mirad-ascii-gateway: ";

StandardStreams *g_streams = nullptr;
QtMessageHandler g_previousHandler = nullptr;

std::string problemLine(const std::string &text)
{
    std::string line(kProgram);
    appendLineText(line, text);
    line += '\n';
    return line;
}

// Qt's warnings (a socket notifier gone wrong, say) are lines of standard
// error like ours.
// They may come from any thread, and are few: they go by the budget.
void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (StreamWriter *error = StandardStreams::error())
        error->write(problemLine(qFormatLogMessage(type, context, message).toStdString()));
    // Qt ends the program after a fatal message: it has a moment to leave.
    if (type == QtFatalMsg && StandardStreams::error())
        StandardStreams::error()->finish(std::chrono::steady_clock::now() + StandardStreams::kExitGrace);
}

} // namespace

StandardStreams::StandardStreams()
{
    m_output = std::make_unique<StreamWriter>(STDOUT_FILENO, [](std::uint64_t dropped) {
        return gateway::WatchLines(nullptr).line(gateway::DroppedLines{dropped}).toStdString();
    });
    m_error = std::make_unique<StreamWriter>(STDERR_FILENO, [](std::uint64_t dropped) {
        return problemLine(std::to_string(dropped)
                           + " lines of standard error dropped: its reader did not keep up with them");
    });
    m_budget = std::make_unique<LineBudget>([this](const std::string &line) { m_error->write(problemLine(line)); });
    g_streams = this;
    g_previousHandler = qInstallMessageHandler(onQtMessage);
}

StandardStreams::~StandardStreams()
{
    qInstallMessageHandler(g_previousHandler);
    g_streams = nullptr;
    // What was held back is said before the end.
    m_budget->endPeriod();
    m_budget.reset();
    const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    // Standard error first: its closing lines say how the gateway ended.
    m_error->finish(deadline);
    m_output->finish(deadline);
}

StreamWriter *StandardStreams::output()
{
    return g_streams ? g_streams->m_output.get() : nullptr;
}

StreamWriter *StandardStreams::error()
{
    return g_streams ? g_streams->m_error.get() : nullptr;
}

void printProblem(const std::string &text)
{
    const std::string line = problemLine(text);
    if (g_streams) {
        if (g_streams->m_budget->take())
            g_streams->m_error->write(line);
        return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
