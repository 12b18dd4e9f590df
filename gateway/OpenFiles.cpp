/*
 * Raises the process's soft limit on descriptors and turns failures for want of one into a few
 * lines of standard error. met() writes the first at once and starts a single-shot timer; while
 * that runs, further calls only add to m_counts. The timer's end, or a direct call, brings
 * flush(), which writes the sums and leaves the window closed.
 */
#include "OpenFiles.h"

#include "GatewayModule.h"

#include <cerrno>
#include <utility>

#include <sys/resource.h>

namespace openfiles {

std::uint64_t raiseLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        // Only the soft value moves, up to the hard one, which needs no privilege: 1024 of 4096
        // becomes 4096, and a refusal leaves 1024 to be returned.
        raised.rlim_cur = raised.rlim_max;
        // A service whose unit forbids it keeps the limit the unit set
        // (LimitNOFILE=).
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    return files.rlim_cur;
}

std::uint64_t currentLimit()
{
    rlimit files{};
    return ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 0;
}

bool isShortage(int errorNumber)
{
    return errorNumber == EMFILE || errorNumber == ENFILE;
}

} // namespace openfiles

namespace {

std::string limitWords()
{
    const std::uint64_t limit = openfiles::currentLimit();
    return "the limit of open files (" + (limit ? std::to_string(limit) : std::string("unknown"))
           + " for this process)";
}

} // namespace

OpenFilesShortage::OpenFilesShortage(QObject *parent)
    : QObject(parent)
{
    m_window.setSingleShot(true);
    m_window.setInterval(kSumUp);
    connect(&m_window, &QTimer::timeout, this, &OpenFilesShortage::flush);
}

void OpenFilesShortage::met(Need need, const std::string &who, const std::string &what)
{
    if (m_window.isActive()) {
        // Need's values index the array as Listen, Accept, Broker, the order in which flush()
        // unpacks it.
        ++m_counts[std::size_t(need)];
        return;
    }
    // A connection or a broker link is tried again; a port not listened on
    // at start is not.
    const char *after = need == Need::Listen ? "; a module that cannot listen is not served"
                                             : "; what failed is tried again";
    printProblem(limitWords() + " is met: " + (who.empty() ? "" : who + ": ") + what + after
                 + ", and more of the same is summed up for "
                 + std::to_string(kSumUp.count()) + " s. Raise the limit (LimitNOFILE= in the unit, ulimit -n in a "
                 + "shell): a module takes up to five descriptors");
    m_window.start();
}

void OpenFilesShortage::flush()
{
    // A call ahead of the timeout must close the window too, so that the next shortage is told
    // whole.
    m_window.stop();
    const auto [listens, accepts, links] = std::exchange(m_counts, {});
    // The first shortage is told already and not counted: a lone one leaves 0 here and no second
    // line.
    if (listens + accepts + links == 0)
        return;
    std::string counts;
    const auto add = [&counts](long count, const char *words) {
        if (count > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + words;
    };
    add(listens, " modules could not listen");
    add(accepts, " connections of modules were not taken");
    add(links, " broker links were not made");
    printProblem(limitWords() + " was met again within " + std::to_string(kSumUp.count()) + " s: " + counts);
}
