/*
 * Judges setting texts and turns some into values. The problem functions return an empty string
 * for an acceptable text and a short reason otherwise, while the parsers return a value or
 * nothing. Integer checks rest on protocol::StrToInt, and the listener and list parsers rest on
 * isNumericAddress, so one rule decides in each case. The path checks describe the disk only at
 * the moment of the call.
 */
#include "SettingChecks.h"

#include "IntConversion.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Whether the text has an integer's form (as the fields' conversion reads
// it) but a value too large for it.
bool isIntegerTooLarge(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^ *(?:[+-]?[0-9]+|\\$[0-9A-Fa-f]+|[xX][0-9A-Fa-f]+|0[xX][0-9A-Fa-f]+)$"));
    // The form alone can't tell the size, so a text counts as too large when it looks like an
    // integer and the conversion still refuses it.
    return !isIntegerText(text) && form.match(text).hasMatch();
}

} // namespace

const QRegularExpression &moduleAddressPattern()
{
    // The last alternative is empty, so searching without anchors would succeed in any text. In
    // each number [1-9]?[0-9] covers 0 to 99, which is why "01" fails.
    static const QRegularExpression pattern(QStringLiteral(
        R"((?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])|)"));
    return pattern;
}

bool isModuleAddress(const QString &text)
{
    // anchoredPattern() groups the pattern before anchoring it; a bare ^ and $ would each bind to
    // only one side of the top-level alternation.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(moduleAddressPattern().pattern()));
    return whole.match(text).hasMatch();
}

QString logFolderProblem(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo folder(path);
    // Asked before isDir(), which is also false for a missing path and would give the wrong
    // reason.
    if (!folder.exists())
        return QStringLiteral("no such folder");
    if (!folder.isDir())
        return QStringLiteral("not a folder");
    if (!folder.isWritable())
        return QStringLiteral("folder not writable");
    return {};
}

QString historyFileProblem(const QString &path)
{
    if (path.isEmpty())
        return {};
    // With a trailing slash the whole path would be taken as the folder and the file name would be
    // empty, so this comes before the path is split.
    if (path.endsWith(u'/'))
        return QStringLiteral("a folder, not a file's name");
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return QStringLiteral("not a regular file");
    // A relative name is checked against the current directory: "h.db" needs only that directory
    // to exist.
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return QStringLiteral("no such folder as %1").arg(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("%1 is not a folder").arg(folder.filePath());
    return {};
}

QString absoluteFile(const QString &path)
{
    return absoluteFolder(path);
}

std::optional<qint64> byteSize(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,19})([KMGT]?)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Nineteen digits can still exceed 64 bits, as 9999999999999999999 does, so the conversion may
    // fail here.
    const qint64 number = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // The suffix's position times ten is the shift: none gives 0, K 10, M 20, G 30, T 40. So "2G"
    // becomes 2 << 30, or 2147483648.
    const int shift = QStringLiteral(" KMGT").indexOf(match.captured(2).isEmpty() ? QStringLiteral(" ")
                                                                                     : match.captured(2))
                      * 10;
    // Compared before shifting, since the shifted number could overflow. For T the limit is
    // 8388607.
    if (number > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

QString absoluteFolder(const QString &path)
{
    if (path.isEmpty())
        return path;
    // A relative path is fixed to the current directory now, so a later change of directory
    // doesn't move it. cleanPath() works on the text alone and doesn't resolve symbolic links.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isIntegerText(const QString &text)
{
    try {
        protocol::StrToInt(text.toStdString());
        return true;
    } catch (const protocol::ConversionError &) {
        return false;
    }
}

QString numberProblem(const QString &text, const QString &what, int lowest, std::optional<int> highest)
{
    const QString range = highest ? QStringLiteral("%1 from %2 to %3").arg(what).arg(lowest).arg(*highest)
                                  : QStringLiteral("%1 from %2 up").arg(what).arg(lowest);
    // Must come before the next check, which would call the same text "not an integer". For a
    // port, "70000" passes both and fails the range below.
    if (isIntegerTooLarge(text))
        return QStringLiteral("too large for a ") + range;
    if (!isIntegerText(text))
        return QStringLiteral("not an integer");
    // Can't throw here: isIntegerText() has just converted the same text.
    const int value = protocol::StrToInt(text.toStdString());
    if (value < lowest || (highest && value > *highest))
        return QStringLiteral("not a ") + range;
    return {};
}

bool isNumericAddress(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || bytes.size() != text.size())
        return false;
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, bytes.constData(), address) == 1
           || ::inet_pton(AF_INET6, bytes.constData(), address) == 1;
}

std::optional<ListenAddress> listenAddress(const QString &text)
{
    // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:502" gives
    // "[::1]" and "502".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        return std::nullopt;
    bool ok = false;
    const QString portText = text.mid(colon + 1);
    const int port = portText.toInt(&ok);
    // Digits only: no sign, no blanks.
    if (!ok || port < 0 || port > 65535 || portText.isEmpty()
        || !std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    QString host = text.left(colon);
    if (host == u"*")
        return ListenAddress{{}, port};
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
        if (!host.contains(u':') || !isNumericAddress(host))
            return std::nullopt;
    } else if (host.contains(u':') || !isNumericAddress(host)) {
        return std::nullopt;
    }
    return ListenAddress{host.toStdString(), port};
}

std::optional<QStringList> addressList(const QString &text)
{
    QStringList addresses;
    // Empty parts are kept, so an empty text, a doubled comma or a trailing one refuses the whole
    // list.
    for (const QString &address : text.split(u',')) {
        if (!isNumericAddress(address))
            return std::nullopt;
        addresses += address;
    }
    return addresses;
}
