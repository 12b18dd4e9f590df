// mirad-ascii-gateway: the module session without a window, for a machine
// with no display and for the service manager. Qt Core only.
#include "Gateway.h"
#include "GatewayModule.h"
#include "GatewayOptions.h"
#include "ListenSockets.h"
#include "OpenFiles.h"
#include "SecretFile.h"
#include "ServiceNotifier.h"
#include "StandardStreams.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kBadOptionsExitCode = 2;
constexpr int kCannotListenExitCode = 1;

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else opens a descriptor or starts a thread: the
    // environment that names them is changed.
    const devicelink::ListenSockets handed = devicelink::takeListenSockets();
    // A plant's modules need a few thousand descriptors: the hard limit is
    // ours to take, the soft one is only where a shell or a service manager
    // starts every program.
    openfiles::raiseLimit();
    // A reader of --watch that goes away must not end the gateway: a write
    // to its pipe then fails with EPIPE, which the watch lines handle.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mirad-ascii-gateway"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRAD_VERSION));

    const GatewayOptions options = parseGatewayOptions(QCoreApplication::arguments(), !handed.sockets.empty());
    switch (options.action) {
    case GatewayOptions::Action::Fail:
        printProblem(options.text.toStdString());
        return kBadOptionsExitCode;
    case GatewayOptions::Action::ShowHelp:
    case GatewayOptions::Action::ShowVersion:
        std::fputs(qPrintable(options.text), stdout);
        return 0;
    case GatewayOptions::Action::Run:
        break;
    }

    // A file others may read is refused: exit status 2, the file named.
    const auto readPassword = [](const QString &file, const QString &origin) -> std::optional<std::string> {
        if (file.isEmpty())
            return std::string();
        session::SecretFileRead read = session::readSecretFile(file.toStdString());
        if (!read.ok()) {
            printProblem(origin.toStdString() + ": " + read.error);
            return std::nullopt;
        }
        return std::move(read.secret);
    };
    std::vector<std::string> passwords;
    for (const GatewayModuleOptions &module : options.modules) {
        std::optional<std::string> password = readPassword(module.passwordFile, module.passwordFileOrigin);
        if (!password)
            return kBadOptionsExitCode;
        passwords.push_back(std::move(*password));
    }
    std::optional<std::string> mqttPassword = readPassword(options.mqtt.passwordFile, options.mqtt.passwordFileOrigin);
    if (!mqttPassword)
        return kBadOptionsExitCode;

    // From here on nothing written to standard output or error waits for its
    // reader; what is left at the end has a moment to leave, after the
    // gateway's last lines.
    StandardStreams streams;
    // Caught from here on, before the port opens.
    StopSignals stopSignals;
    Gateway gateway(options, std::move(passwords), std::move(*mqttPassword));
    // A gateway asked to keep a record does not run without it.
    if (const std::string problem = gateway.openLogs(); !problem.empty()) {
        printProblem(problem);
        return kBadOptionsExitCode;
    }
    ServiceNotifier serviceManager;
    if (const std::string problem = gateway.start(handed); !problem.empty()) {
        printProblem(problem);
        return kCannotListenExitCode;
    }
    serviceManager.ready();
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &gateway, [&gateway] {
        gateway.stop();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
