/*
 * Hands channel changes, unknown marks and a clock tick each second to a writer through a bounded
 * queue, so the caller does no SQL work here. open() must succeed first: until then record(),
 * markUnknown() and tick() return without effect. Both recording calls turn the module's name into
 * a small index, then go through push(), which also carries the bookkeeping for a full queue. That
 * bookkeeping is one lost time per module, sent as an Unknown item ahead of the next item that
 * fits, or by the destructor.
 */
#include "HistoryStore.h"

#include "HistoryFile.h"
#include "HistoryQueue.h"
#include "HistorySchema.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>

#include <chrono>

namespace history {

namespace {

constexpr std::chrono::milliseconds kTickInterval{1000};

} // namespace


HistoryStore::HistoryStore(QObject *parent)
    : HistoryStore([] { return Millis(QDateTime::currentMSecsSinceEpoch()); }, parent)
{
}

HistoryStore::HistoryStore(Clock clock, QObject *parent) : QObject(parent), m_clock(std::move(clock))
{
    m_ticks.setInterval(kTickInterval);
    connect(&m_ticks, &QTimer::timeout, this, &HistoryStore::tick);
}

HistoryStore::~HistoryStore()
{
    if (!m_queue)
        return;
    // What was dropped last stays unknown in the file.
    for (int index = 0; index < int(m_lostSince.size()); ++index) {
        if (const auto since = m_lostSince[std::size_t(index)])
            m_queue->push(HistoryItem{.kind = HistoryItem::Kind::Unknown, .module = index, .at = *since}, true);
    }
    m_queue->stop(m_clock());
}

QString HistoryStore::open(const QString &file, HistoryLimits limits)
{
    if (m_queue)
        return QStringLiteral("the history is open already");
    if (QString problem = prepareHistoryFile(file); !problem.isEmpty())
        return problem;
    QPointer<HistoryStore> self(this);
    // Both callbacks post to the store's event loop, so the signals are emitted there and not
    // inside the queue's call.
    HistoryQueue::Callbacks callbacks{
        .failed =
            [self](const QString &why) {
                QMetaObject::invokeMethod(
                    self, [self, why] { emit self->failed(why); }, Qt::QueuedConnection);
            },
        .committed =
            [self] {
                QMetaObject::invokeMethod(
                    self, [self] { emit self->committed(); }, Qt::QueuedConnection);
            },
    };
    auto queue = std::make_unique<HistoryQueue>(kQueueCapacity, std::move(callbacks));
    if (QString why = queue->start(file, limits, m_clock()); !why.isEmpty())
        return why;
    // Kept only once started: after a failed start isOpen() stays false and open() can be called
    // again.
    m_queue = std::move(queue);
    m_ticks.start();
    return {};
}

int HistoryStore::moduleIndex(const QString &module)
{
    const auto found = m_moduleIndexes.constFind(module);
    if (found != m_moduleIndexes.constEnd())
        return *found;
    // The next index is the number of modules known, and m_lostSince grows in step with the hash.
    // Both grow only after the push fits, so a failed one leaves the index to be used again.
    const int index = int(m_moduleIndexes.size());
    HistoryItem item{.kind = HistoryItem::Kind::Module, .module = index, .name = schema::storedName(module)};
    // A name that does not fit now is given again with the next change.
    if (!push(std::move(item), index, 0))
        return -1;
    m_moduleIndexes.insert(module, index);
    m_lostSince.push_back(std::nullopt);
    return index;
}

// Sends a pending lost time before the item, and clears it only once it is queued. With changes
// dropped at 5000 and 6000, a record at 9000 goes in behind an Unknown at 5000; if that record
// itself does not fit, the lost time becomes 9000.
bool HistoryStore::push(HistoryItem item, int index, Millis at)
{
    if (index >= 0 && index < int(m_lostSince.size()) && m_lostSince[std::size_t(index)]) {
        // What was dropped leaves the module unknown from then.
        HistoryItem unknown{.kind = HistoryItem::Kind::Unknown, .module = index, .at = *m_lostSince[std::size_t(index)]};
        if (!m_queue->push(std::move(unknown)))
            return dropped(index, at);
        m_lostSince[std::size_t(index)].reset();
    }
    if (!m_queue->push(std::move(item)))
        return dropped(index, at);
    return true;
}

bool HistoryStore::dropped(int index, Millis at)
{
    // Only the first drop sets the time, as the unknown stretch starts there. A module not yet
    // registered has no entry and is only counted.
    if (index >= 0 && index < int(m_lostSince.size()) && !m_lostSince[std::size_t(index)])
        m_lostSince[std::size_t(index)] = at;
    ++m_droppedCount;
    if (!m_droppedTold) {
        m_droppedTold = true;
        // Told from the loop, not from inside the caller's record().
        QMetaObject::invokeMethod(
            this, [this] { emit failed(QStringLiteral("the history's file does not keep up: changes are dropped")); },
            Qt::QueuedConnection);
    }
    return false;
}

void HistoryStore::record(const QString &module, protocol::Group group, int channel, Millis at, double value,
                          double total)
{
    // A channel out of range would land in another group's slots: output 12 would be slot 12, the
    // first input.
    if (!m_queue || channel < 0 || channel >= kChannelsPerGroup)
        return;
    const int index = moduleIndex(module);
    if (index < 0)
        return;
    HistoryItem item{.kind = HistoryItem::Kind::Record,
                     .slot = std::uint8_t(slot(group, channel)),
                     .module = index,
                     .at = at,
                     .value = value,
                     .total = total};
    push(std::move(item), index, at);
}

void HistoryStore::markUnknown(const QString &module, Millis at)
{
    if (!m_queue)
        return;
    const int index = moduleIndex(module);
    if (index < 0)
        return;
    // If this does not fit, its time is kept as the lost time, unless an earlier one is pending,
    // and goes in later.
    push(HistoryItem{.kind = HistoryItem::Kind::Unknown, .module = index, .at = at}, index, at);
}

std::size_t HistoryStore::queued() const
{
    return m_queue ? m_queue->size() : 0;
}

void HistoryStore::tick()
{
    if (!m_queue)
        return;
    const Millis now = m_clock();
    // Pushed straight to the queue, so a tick that does not fit counts as no dropped change. The
    // warning is armed again only below 32768 items, so a queue hovering near full does not repeat
    // it.
    if (m_queue->push(HistoryItem{.kind = HistoryItem::Kind::Tick, .at = now})
        && m_queue->size() < kQueueCapacity / 2)
        m_droppedTold = false;
}

} // namespace history
