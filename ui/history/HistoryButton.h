#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class HistoryWindow;
class QMainWindow;

// The console's History window, opened from a button at the right end of the
// status bar (a clock, beside Traffic and the gear) or by Ctrl+H; made when
// first opened, the console's child, placed at the console's top left corner
// and moved in as far as it takes to lie on the console's screen. It shows
// the console's own history file.
class HistoryButton : public QObject
{
    Q_OBJECT

public:
    explicit HistoryButton(QMainWindow &window);
    ~HistoryButton() override;

    // The console's history file, shown now and whenever the window is made;
    // empty: none kept.
    void setHistoryFile(const QString &file);
    void showHistoryWindow();
    // Null until first opened.
    HistoryWindow *historyWindow() const;

signals:
    // The window is made; it shows next.
    void historyWindowMade(HistoryWindow *window);

private:
    QMainWindow &m_window;
    QString m_file;
    QPointer<HistoryWindow> m_view;
};
