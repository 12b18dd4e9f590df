#pragma once

#include <QWidget>

#include <chrono>
#include <functional>

class LinkStatistics;
class LinkStatisticsBox;
class MqttClient;
class QCheckBox;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;
class TrafficModel;
class TrafficRecord;

// The traffic window: the record's lines, newest at the bottom. It follows
// the end unless the operator has scrolled up. New lines are gathered and
// shown in batches: the first line after a batch starts a short timer, and
// what came until it fires goes in with one append. Fast polling so costs
// the console at most twenty appends a second (ten under a flood), and a
// quiet link nothing.
//
// The lines are a stock list view over the record itself (TrafficModel):
// only the rows in sight are formatted, and the view brings keyboard use,
// selection and the screen reader's view of the lines.
//
// Pause stops showing new lines, not recording them; Resume shows what came
// meanwhile. Either way the view shows only what the record still holds.
// Clear empties the record. Selected lines are copied (Ctrl+C) as plain text.
// The filter shows only the lines holding its text; Save writes the lines
// shown to a text file that only the operator's user may read.
//
// Above the lines stand the link statistics (LinkStatisticsBox), which the
// console keeps from its start.
class TrafficView : public QWidget
{
    Q_OBJECT

public:
    // At most twenty batches a second.
    static constexpr std::chrono::milliseconds kBatchInterval{50};
    // A batch this long means lines rush past faster than anyone reads them
    // (two thousand a second): the next batch then waits twice as long,
    // which halves what drawing them costs a console polling flat out.
    static constexpr qsizetype kFloodLines = 100;
    static constexpr std::chrono::milliseconds kFloodInterval{100};

    // Asks where to save; an empty path saves nothing.
    using SavePathAsker = std::function<QString(QWidget *parent)>;

    TrafficView(TrafficRecord &record, LinkStatistics &statistics, QWidget *parent = nullptr);
    ~TrafficView() override;

    // Lets go of the rows whose lines the record has dropped and, unless
    // paused, shows the lines recorded since the last batch. The batch timer
    // calls it; so may anyone who wants them shown at once.
    void showNewLines();

    bool isPaused() const { return m_paused; }
    // The selected lines, oldest first, one per line of text.
    QString selectedText() const;
    // The lines shown, after the filter and Hide polling commands, oldest
    // first, each ending in a newline.
    QString shownText() const;
    // Writes shownText() to the file, mode 0600 (see writePrivateFile); a
    // failure is reported in an error box.
    bool saveTo(const QString &path);
    // Tests answer the file dialog themselves; an empty asker restores it.
    void setSavePathAsker(SavePathAsker asker);
    // "Hide polling commands", which the kept settings fill in and follow.
    QCheckBox *hidePollingBox() const { return m_hidePolling; }
    // The MQTT broker set (empty: none) and its link the statistics show;
    // null while not bridged.
    void watchBroker(const QString &broker, const MqttClient *client);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void lineAdded();
    // While shown, new lines in the record start a batch.
    void watchRecord(bool watch);
    void setPaused(bool paused);
    void clear();
    void setHidePolling(bool hide);
    void copySelection();
    void save();
    void setFilter(const QString &text);
    bool isFollowing() const;

    TrafficRecord &m_record;
    TrafficModel *m_model = nullptr;
    QListView *m_lines = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_clear = nullptr;
    QCheckBox *m_hidePolling = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_save = nullptr;
    LinkStatisticsBox *m_statistics = nullptr;
    QTimer *m_batch = nullptr;
    SavePathAsker m_askSavePath;
    bool m_paused = false;
};
