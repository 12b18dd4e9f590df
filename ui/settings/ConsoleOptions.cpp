/*
 * Checks option texts and makes a log folder's path absolute; empty passes both as an address and
 * as a folder.
 */
#include "ConsoleOptions.h"

#include "IntConversion.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

const QRegularExpression &moduleAddressPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"((?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])|)"));
    return pattern;
}

bool isModuleAddress(const QString &text)
{
    // Anchoring groups the alternatives, so either one must span the whole text.
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(moduleAddressPattern().pattern()));
    return whole.match(text).hasMatch();
}

QString logFolderProblem(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo folder(path);
    // Asked first, since isDir() is false for a missing path too.
    if (!folder.exists())
        return QStringLiteral("no such folder");
    if (!folder.isDir())
        return QStringLiteral("not a folder");
    if (!folder.isWritable())
        return QStringLiteral("folder not writable");
    return {};
}

QString absoluteFolder(const QString &path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isIntegerText(const QString &text)
{
    try {
        // Only whether this throws ConversionError counts; the number is dropped.
        protocol::StrToInt(text.toStdString());
        return true;
    } catch (const protocol::ConversionError &) {
        return false;
    }
}
