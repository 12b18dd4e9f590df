#pragma once

#include "ConsoleOptions.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class QSettings;
struct CommandLine;

// Where a window was left: its frame's top-left corner and its inner size.
// Earlier versions of the console kept a window's place so.
struct WindowPlace
{
    QPoint position;
    QSize size;

    bool operator==(const WindowPlace &) const = default;
};

// The settings the console keeps between runs, and the options of the
// Settings dialog, in one place.
//
// Kept: the Port and Interval texts, the places of the console and of the
// traffic view (as QWidget::saveGeometry gives them), the view's "Hide
// polling commands", and the ConsoleOptions. Never a password (neither the
// module's nor the broker's), never the Polling boxes.
//
// Each value is stored as soon as it changes, and the file written through
// at once, so a crash or a power cut loses nothing. What the file holds is
// checked as it is read: a value of the wrong kind, or one its field would
// refuse, is ignored and its default used, silently; so is a file that
// cannot be read at all.
//
// Except the module address, which fails closed: a stored address the
// console cannot use (192.168.0.010, an IPv6 address, a host name), or a
// file Qt cannot parse, which might have named one, is not read as "any
// address". addressProblem() then says so, naming the file, and no module
// is to be served until the operator confirms an address in the Settings
// dialog, or the command line gives one for the run. A file that cannot be
// parsed is not written to until then, so that the next run is told too;
// once the address is confirmed it is written anew, whole.
//
// Values the command line gives win for the run and are not stored; a value
// the operator then changes is stored as usual. With "keep settings" off,
// the file holds only that switch and nothing else is stored.
class ConsoleSettings : public QObject
{
    Q_OBJECT

public:
    enum class Window { Console, Traffic };

    // Where Qt keeps the settings of this program for its user, from the
    // application's organisation and name: on Linux
    // $XDG_CONFIG_HOME/<organisation>/<application>.conf.
    static QString standardFile();

    // Reads the settings kept in `file` (an INI file, made when first
    // stored). An empty name reads nothing and stores nothing. One per file
    // and process: Qt parses a file once per process and tells only the
    // first QSettings on it that it could not be parsed.
    explicit ConsoleSettings(const QString &file, QObject *parent = nullptr);
    ~ConsoleSettings() override;

    // The command line's values for this run; see CommandLine.
    void overrideForThisRun(const CommandLine &commandLine);

    // Whether changes reach a file: there is one, and keep settings is on.
    bool isStoring() const;
    // Whether there is a file at all (not so with --no-settings).
    bool hasFile() const { return m_file != nullptr; }

    // Nothing when the field keeps the text the window gives it.
    std::optional<QString> port() const { return m_port; }
    std::optional<QString> interval() const { return m_interval; }
    // What QWidget::saveGeometry gave for the window; empty when none is kept.
    QByteArray geometry(Window window) const { return kept(window).geometry; }
    // The window's place as an earlier version kept it, read only while no
    // geometry is kept; storing a geometry forgets it.
    std::optional<WindowPlace> earlierPlace(Window window) const { return kept(window).earlierPlace; }
    std::optional<bool> hidePollingCommands() const { return m_hidePolling; }

    // Texts the field would refuse are not taken.
    void setPort(const QString &text);
    void setInterval(const QString &text);
    void setGeometry(Window window, const QByteArray &geometry);
    void setHidePollingCommands(bool hide);

    ConsoleOptions options() const { return m_options; }
    // What the Settings dialog shows: options(), but with a stored address
    // that cannot be used as it was stored, so that OK waits until the
    // operator has mended it.
    ConsoleOptions dialogOptions() const;
    QString moduleAddress() const { return m_options.moduleAddress; }
    QString logFolder() const { return m_options.logFolder; }
    MqttOptions mqtt() const { return m_options.mqtt; }
    QString historyFile() const { return m_options.historyFile; }

    // The dialog's values as the operator confirmed them. Each that changed
    // is stored, and announced by its own signal and then optionsChanged.
    // An address, folder, MQTT text or history file that is not valid
    // leaves that value as it was.
    // A valid address mends addressProblem(), and is stored even unchanged.
    void setOptions(const ConsoleOptions &options);

    // Empty while a module may be served; else why not, for a box: the kept
    // module address cannot be used, or the file could not be parsed.
    QString addressProblem() const { return m_addressProblem; }

signals:
    void moduleAddressChanged(const QString &address);
    void logFolderChanged(const QString &folder);
    void optionsChanged(const ConsoleOptions &options);
    // addressProblem() changed (it is only ever mended).
    void addressProblemChanged(const QString &problem);

private:
    void load();
    QString shownFile() const;
    void store(const QString &key, const QVariant &value);
    // Keeping switched on: everything as it stands now goes to the file.
    // Switched off: the file forgets all but the switch.
    void storeAll();
    void forgetAll();
    // Without writing the file through.
    void writeWindow(Window window);

    struct KeptWindow
    {
        QByteArray geometry;
        std::optional<WindowPlace> earlierPlace;
    };
    const KeptWindow &kept(Window window) const { return m_windows[std::size_t(window)]; }

    std::unique_ptr<QSettings> m_file;
    std::optional<QString> m_port;
    std::optional<QString> m_interval;
    // By Window.
    std::array<KeptWindow, 2> m_windows;
    std::optional<bool> m_hidePolling;
    ConsoleOptions m_options;
    QString m_addressProblem;
    // The address as it was stored, when it cannot be used.
    QString m_unusableAddress;
    // The file could not be parsed, and no address has been confirmed since.
    bool m_damaged = false;
};
