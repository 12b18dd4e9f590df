#include "ErrorReporter.h"

#include "SocketCalls.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <chrono>

namespace {

// A new window's first paint under X11 takes descriptors of its own (the
// backing store's shared memory); without one, it waits for a reply of the
// X server that never comes, and the console freezes for good. A box waits
// until this many are to be had, looking again this often.
constexpr int kDescriptorsForABox = 16;
constexpr std::chrono::milliseconds kDescriptorLook{200};

} // namespace

ErrorReporter &ErrorReporter::instance()
{
    static ErrorReporter reporter;
    return reporter;
}

void ErrorReporter::reportError(const QString &text)
{
    if (m_errorShowing)
        return;
    m_errorShowing = true;
    const QString shown = withFullStop(text);
    // Opened from the event loop, not from inside the failing handler, so a
    // socket's read notification is never held up by the box's modal loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, shown] { presentError(shown); });
}

void ErrorReporter::presentError(const QString &text)
{
    if (!devicelink::sys::descriptorsToSpare(kDescriptorsForABox)) {
        QTimer::singleShot(kDescriptorLook, QCoreApplication::instance(), [this, text] { presentError(text); });
        return;
    }
    present(Box::Error, text);
    m_errorShowing = false;
}

void ErrorReporter::showMessage(const QString &text)
{
    showBox(Box::Message, text);
}

void ErrorReporter::showWarning(const QString &text)
{
    showBox(Box::Warning, text);
}

void ErrorReporter::showBox(Box box, const QString &text)
{
    if (!devicelink::sys::descriptorsToSpare(kDescriptorsForABox)) {
        QTimer::singleShot(kDescriptorLook, QCoreApplication::instance(), [this, box, text] { showBox(box, text); });
        return;
    }
    present(box, text);
}

void ErrorReporter::setPresenter(Presenter presenter)
{
    m_presenter = std::move(presenter);
}

QString ErrorReporter::applicationTitle()
{
    return titleFor(QCoreApplication::applicationFilePath());
}

QString ErrorReporter::titleFor(const QString &programPath)
{
    const QString name = QFileInfo(programPath).completeBaseName();
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorReporter::withFullStop(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void ErrorReporter::setWindow(QWidget *window)
{
    m_window = window;
}

void ErrorReporter::present(Box box, const QString &text)
{
    emit boxShown(box, text);
    if (m_presenter) {
        m_presenter(box, applicationTitle(), text);
        return;
    }
    const QMessageBox::Icon icon = box == Box::Error     ? QMessageBox::Critical
                                   : box == Box::Warning ? QMessageBox::Warning
                                                         : QMessageBox::NoIcon;
    QMessageBox message(icon, applicationTitle(), text, QMessageBox::Ok, m_window.data());
    message.exec();
}
