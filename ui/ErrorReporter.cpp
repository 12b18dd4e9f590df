#include "ErrorReporter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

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
    QTimer::singleShot(0, QCoreApplication::instance(), [this, shown] {
        present(Box::Error, shown);
        m_errorShowing = false;
    });
}

void ErrorReporter::showMessage(const QString &text)
{
    present(Box::Message, text);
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
    QMessageBox message(box == Box::Error ? QMessageBox::Critical : QMessageBox::NoIcon, applicationTitle(), text,
                        QMessageBox::Ok, m_window.data());
    message.exec();
}
