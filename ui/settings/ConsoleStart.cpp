#include "ConsoleStart.h"

#include "ConsoleHistory.h"
#include "ConsoleMqtt.h"
#include "ConsoleSettings.h"
#include "ErrorReporter.h"
#include "FirstPaint.h"
#include "HistoryButton.h"
#include "KeyringPasswordStore.h"
#include "Unit1.h"
#include "WindowSettings.h"

#include <QTimer>

ConsoleStart::ConsoleStart(const CommandLine &commandLine, const QString &settingsFile,
                           std::unique_ptr<BrokerPasswordStore> passwords)
    : m_commandLine(commandLine)
    , m_settings(commandLine.noSettings ? QString() : settingsFile)
    , m_window(std::make_unique<Tmirad_ascii_server>())
{
    m_settings.overrideForThisRun(commandLine);
    if (!passwords)
        passwords = std::make_unique<KeyringPasswordStore>();
    // The password is kept as the settings are: forgotten with keeping
    // switched off, and neither kept nor forgotten in a run that reads no
    // settings (--no-settings) or has not read them (a damaged file).
    m_mqtt = std::make_unique<ConsoleMqtt>(*m_window, m_settings.mqtt(), std::move(passwords), [this] {
        using Keeping = ConsoleMqtt::Keeping;
        if (m_settings.isStoring())
            return Keeping::Keep;
        if (m_settings.hasFile() && !m_settings.options().keepSettings)
            return Keeping::Forget;
        return Keeping::LeaveAlone;
    });
    m_history = std::make_unique<ConsoleHistory>(m_window->session());
    QObject::connect(&m_settings, &ConsoleSettings::optionsChanged, m_history.get(), &ConsoleHistory::apply);
    QObject::connect(m_history.get(), &ConsoleHistory::writing, &m_window->history(), &HistoryButton::setHistoryFile);
    auto *windowSettings = new WindowSettings(*m_window, m_settings);
    windowSettings->setMqtt(m_mqtt.get());
    m_window->setModuleAddress(m_settings.moduleAddress());
    m_window->setLogFolder(m_settings.logFolder());
    // A kept module address that cannot be used serves no one, not everyone.
    m_window->setListenRefusal(m_settings.addressProblem());
    QObject::connect(&m_settings, &ConsoleSettings::moduleAddressChanged, m_window.get(),
                     &Tmirad_ascii_server::setModuleAddress);
    QObject::connect(&m_settings, &ConsoleSettings::addressProblemChanged, m_window.get(),
                     &Tmirad_ascii_server::setListenRefusal);
    QObject::connect(&m_settings, &ConsoleSettings::logFolderChanged, m_window.get(),
                     &Tmirad_ascii_server::setLogFolder);

    // The Polling boxes are never kept: they are ticked for this run only.
    m_window->tickPolling(commandLine.pollOutputs, commandLine.pollInputs, commandLine.pollCounters);
}

ConsoleStart::~ConsoleStart() = default;

void ConsoleStart::show()
{
    m_window->show();
    // Once the window is up, so that a password dialog opens over it.
    QTimer::singleShot(0, m_mqtt.get(), &ConsoleMqtt::start);
    // Opening the history waits for SQLite to make its tables: once the first
    // frame is on the screen, so that it costs the start nothing and a box
    // opens over the window; with --listen, before Listen is pressed, so
    // that nothing the module says goes unrecorded.
    const auto startHistory = [this] { m_history->start(m_settings.options()); };
    if (m_commandLine.listen)
        QTimer::singleShot(0, m_history.get(), startHistory);
    else
        afterFirstPaint(*m_window, m_history.get(), startHistory);
    // Once the window is up, so that a box opens over it.
    if (m_commandLine.listen) {
        // As the operator would; Listen itself tells of a kept module
        // address that cannot be used, or of a port in use.
        QTimer::singleShot(0, m_window.get(), &Tmirad_ascii_server::pressListen);
    } else if (const QString problem = m_settings.addressProblem(); !problem.isEmpty()) {
        QTimer::singleShot(0, m_window.get(), [problem] { ErrorReporter::instance().showWarning(problem); });
    }
}
