// Writes a module's busiest day of history into a file, for a look at it in
// the History window or a benchmark of one's own (see common/HistoryDay.h).
//
//   history_day FILE [--gaps]
//
// --gaps: nothing known from 03:00 to 03:20, from 12:00 to 12:05 and from
// 18:30 to 19:30 (UTC), as when no module was there.
#include "HistoryDay.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool gaps = argc == 3 && std::strcmp(argv[2], "--gaps") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !gaps)) {
        std::fprintf(stderr, "usage: history_day FILE [--gaps]\n");
        return 2;
    }
    bench::HistoryDay day;
    if (gaps) {
        constexpr history::Millis kMinute = 60'000;
        for (const auto &[from, to] : {std::pair{180, 200}, std::pair{720, 725}, std::pair{1110, 1170}})
            day.gaps.emplace_back(day.start + from * kMinute, day.start + to * kMinute);
    }
    if (QString why = bench::writeHistoryDay(QString::fromLocal8Bit(argv[1]), day); !why.isEmpty()) {
        std::fprintf(stderr, "history_day: %s\n", qPrintable(why));
        return 1;
    }
    return 0;
}
