/*
 * Picks the phrase for a link event by its kind and fills in just the fields that kind uses. Both
 * kinds of rejected client go through one helper, which chooses between the single and the summed
 * form. No state is kept between calls, so they may come in any order.
 */
#include "LinkEventWords.h"

#include <cstring>

namespace {

QString from(const LinkEvent &event)
{
    // Empty stands for the rest only in a summed event; a single client needs its address set, or
    // it too reads as other addresses.
    return event.address.empty() ? QStringLiteral("other addresses") : QString::fromStdString(event.address);
}

// "client from 10.0.0.9 refused: ..." for the one just now, "3 clients from
// 10.0.0.9 refused: ..." for those summed up.
QString refusedWords(const LinkEvent &event, const QString &one, const QString &several, const QString &why)
{
    if (!event.summed)
        return QStringLiteral("%1 from %2 %3").arg(one, from(event), why);
    // The count fills %1 first, so the three texts then take %2 to %4 in one pass. A sum of 1
    // keeps the singular, "1 client from"; 0 takes the plural.
    return QStringLiteral("%1 %2 from %3 %4").arg(event.count).arg(event.count != 1 ? several : one, from(event), why);
}

} // namespace

QString refusedClientsWords(const LinkEvent &event, const QString &why)
{
    return refusedWords(event, QStringLiteral("client"), QStringLiteral("clients"), why);
}

QString linkEventWords(const LinkEvent &event)
{
    using Kind = LinkEvent::Kind;
    // No default case, so a compiler that checks switches over enums can point out a kind without
    // words.
    switch (event.kind) {
    case Kind::Listening:
        return QStringLiteral("listening on port %1, %2")
            .arg(event.port)
            .arg(event.address.empty() ? QStringLiteral("a module may connect from any address")
                                       : QStringLiteral("only a module from %1 is served")
                                             .arg(QString::fromStdString(event.address)));
    case Kind::Connected:
        return QStringLiteral("module connected from ") + QString::fromStdString(event.address);
    case Kind::TurnedAway:
        return refusedWords(event, QStringLiteral("extra client"), QStringLiteral("extra clients"),
                            QStringLiteral("turned away"));
    case Kind::Refused:
        return refusedClientsWords(event, QStringLiteral("refused: not the module address"));
    case Kind::Disconnected:
        return QStringLiteral("module left");
    case Kind::Failed:
        // strerror's text is in the locale's encoding and may be overwritten by a later call, so
        // it is converted to a QString at once.
        return QStringLiteral("link failed: %1 (%2)")
            .arg(QString::fromLocal8Bit(std::strerror(event.errorNumber)))
            .arg(event.errorNumber);
    case Kind::CommandsNotSent:
        return QStringLiteral("%1 command(s) waiting for the module never went out: not sent").arg(event.count);
    case Kind::UnfinishedReplyDropped:
        return QStringLiteral("unfinished reply dropped (%1 bytes without their terminator)").arg(event.count);
    case Kind::StoppedListening:
        return QStringLiteral("stopped listening");
    }
    // Reached only by a value that is none of the enumerators: the result is a null QString.
    return {};
}
