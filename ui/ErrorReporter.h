#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// The console's one error handler: every handler's failure ends up here and
// is shown in an error box after that handler has returned, while the event
// loop goes on (polling and replies keep flowing behind an open box).
//
// No box opens while the process is short of descriptors: it waits until
// they are back, so the operator hears of an outage once it is over and the
// window stays alive through it.
//
// One error box at a time: errors raised while one is open or about to open
// are dropped, so a module flooding faulty replies cannot stack up boxes and
// nested event loops without end. The operator still sees the first.
//
// Boxes open centred over the window given to setWindow, and each box's text
// is announced through boxShown as the box opens.
class ErrorReporter : public QObject
{
    Q_OBJECT

public:
    enum class Box { Error, Message, Warning };
    // Shows one box and returns when the operator has closed it.
    using Presenter = std::function<void(Box box, const QString &title, const QString &text)>;

    static ErrorReporter &instance();

    // Queues an error box with the text, a full stop added where the text
    // ends in a letter or digit, unless an error box is already on its way.
    void reportError(const QString &text);

    // Shows a plain message box now (later when descriptors are short); its
    // modal loop keeps handling events.
    void showMessage(const QString &text);

    // The same with the warning icon: for what the operator must know before
    // going on, such as a link that stays shut until a setting is mended.
    void showWarning(const QString &text);

    // Tests replace the boxes with a recorder; an empty presenter restores them.
    void setPresenter(Presenter presenter);

    // The console's window: boxes open over it, as its children. Forgotten
    // when the window goes.
    void setWindow(QWidget *window);

    // The title of every box: titleFor() the running program's file.
    static QString applicationTitle();

    // A program file's name without its extension, the first character as it
    // is and the rest in lower case.
    static QString titleFor(const QString &programPath);

    // A full stop is added when the last character sorts after ".", so a text
    // ending in a quote or a closing parenthesis keeps its ending.
    static QString withFullStop(const QString &text);

signals:
    // A box opens with this text (as shown, full stop and all).
    void boxShown(ErrorReporter::Box box, const QString &text);

private:
    void presentError(const QString &text);
    void showBox(Box box, const QString &text);
    void present(Box box, const QString &text);

    Presenter m_presenter;
    QPointer<QWidget> m_window;
    // An error box is queued or open.
    bool m_errorShowing = false;
};
