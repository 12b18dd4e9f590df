#include "ConsoleStart.h"

#include "ConsoleSettings.h"
#include "Unit1.h"
#include "WindowSettings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

ConsoleStart::ConsoleStart(const CommandLine &commandLine, const QString &settingsFile)
    : m_commandLine(commandLine)
    , m_settings(commandLine.noSettings ? QString() : settingsFile)
    , m_window(std::make_unique<Tmirad_ascii_server>())
{
    m_settings.overrideForThisRun(commandLine);
    new WindowSettings(*m_window, m_settings);
    m_window->setModuleAddress(m_settings.moduleAddress());
    m_window->setLogFolder(m_settings.logFolder());
    QObject::connect(&m_settings, &ConsoleSettings::moduleAddressChanged, m_window.get(),
                     &Tmirad_ascii_server::setModuleAddress);
    QObject::connect(&m_settings, &ConsoleSettings::logFolderChanged, m_window.get(),
                     &Tmirad_ascii_server::setLogFolder);

    // The Polling boxes are never kept: they are ticked for this run only.
    const std::pair<bool, const char *> polls[] = {
        {commandLine.pollOutputs, "cb_output_polling"},
        {commandLine.pollInputs, "cb_input_polling"},
        {commandLine.pollCounters, "cb_counter_polling"},
    };
    for (const auto &[tick, name] : polls) {
        if (tick)
            m_window->findChild<QCheckBox *>(QLatin1String(name))->setChecked(true);
    }
}

ConsoleStart::~ConsoleStart() = default;

void ConsoleStart::show()
{
    m_window->show();
    if (!m_commandLine.listen)
        return;
    // As the operator would: once the window is up, so that an error box
    // (a port in use) opens over it.
    auto *listen = m_window->findChild<QPushButton *>(QStringLiteral("bt_listen"));
    QTimer::singleShot(0, listen, &QPushButton::click);
}
