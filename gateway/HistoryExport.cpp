/*
 * Checks an export request step by step and writes only once every check has passed: both times
 * are read, their order compared, the history opened and the module looked up, then the rows go to
 * `out`. The first failure ends the run, and its text is returned as one line.
 */
#include "HistoryExport.h"

#include "HistoryCsv.h"
#include "HistoryReader.h"
#include "HistoryTime.h"
#include "SessionSettings.h"

#include <QIODevice>
#include <QStringList>

#include <optional>

std::string exportHistory(const GatewayOptions::Export &request, QIODevice &out, const QDateTime &now)
{
    // Returns the problem, or an empty string once `time` is filled. Both calls share one `now`,
    // so a range from -24h to now spans exactly 24 hours.
    const auto timeOf = [&](const char *option, const QString &text, std::optional<std::int64_t> &time) {
        time = historyTime(text, now);
        if (time)
            return std::string();
        return std::string("--") + option + " '" + oneLine(text).toStdString()
               + "': not a time such as 2027-01-02T18:00:00+01:00 (ISO 8601; without an offset, local time), "
                 "now, or -24h (s, m, h, d or w before now)";
    };
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    if (std::string problem = timeOf("from", request.from, from); !problem.empty())
        return problem;
    if (std::string problem = timeOf("to", request.to, to); !problem.empty())
        return problem;
    // Both optionals hold a value here, because an unread time has already returned. Equal times
    // pass.
    if (*to < *from)
        return "--to '" + oneLine(request.to).toStdString() + "': before --from '"
               + oneLine(request.from).toStdString() + "'";

    QString why;
    const std::unique_ptr<history::HistoryReader> reader = history::HistoryReader::open(request.file, &why);
    if (!reader)
        return "--export-history '" + oneLine(request.file).toStdString() + "': " + oneLine(why).toStdString();
    // Looking the name up before any output lets the refusal list the modules the file does hold.
    if (!request.module.isEmpty()) {
        const QStringList modules = reader->modules();
        if (!modules.contains(request.module)) {
            const QString held = modules.isEmpty() ? QStringLiteral("it holds none")
                                                   : QStringLiteral("it holds ") + modules.join(QStringLiteral(", "));
            return "--module '" + oneLine(request.module).toStdString() + "': no such module in "
                   + oneLine(request.file).toStdString() + " (" + held.toStdString() + ")";
        }
    }
    if (!history::writeCsv(*reader, request.module, *from, *to, out, &why))
        return "--export-history '" + oneLine(request.file).toStdString() + "': " + oneLine(why).toStdString();
    return {};
}
