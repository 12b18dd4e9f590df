#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

// Runs `action` in `context` once the event loop is back after the widget's
// first paint: by then the frame that paint belongs to is on the screen.
// Work the first frame does not show waits for it there. Never, if the
// widget never paints or `context` has gone.
inline void afterFirstPaint(QWidget &widget, QObject *context, std::function<void()> action)
{
    class Watch : public QObject
    {
    public:
        Watch(QWidget &widget, QObject *context, std::function<void()> action)
            : QObject(&widget), m_context(context), m_action(std::move(action))
        {
            widget.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                watched->removeEventFilter(this);
                if (m_context)
                    QTimer::singleShot(0, m_context, std::move(m_action));
                deleteLater();
            }
            return false;
        }

    private:
        QPointer<QObject> m_context;
        std::function<void()> m_action;
    };
    new Watch(widget, context, std::move(action));
}
