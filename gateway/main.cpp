// mirad-ascii-gateway: the module session without a window, for a machine
// with no display and for the service manager. Qt Core only.
#include "Gateway.h"
#include "GatewayOptions.h"
#include "ListenSockets.h"
#include "SecretFile.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kBadOptionsExitCode = 2;
constexpr int kCannotListenExitCode = 1;

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else opens a descriptor or starts a thread: the
    // environment that names them is changed.
    const devicelink::ListenSockets handed = devicelink::takeListenSockets();
    // A reader of --watch that goes away must not end the gateway: a write
    // to its pipe then fails with EPIPE, which the watch lines handle.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(Gateway::kProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(MIRAD_VERSION));

    const GatewayOptions options = parseGatewayOptions(QCoreApplication::arguments());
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

    std::string password;
    if (!options.passwordFile.isEmpty()) {
        session::SecretFileRead read = session::readSecretFile(options.passwordFile.toStdString());
        if (!read.ok()) {
            printProblem(options.passwordFileOrigin.toStdString() + ": " + read.error);
            return kBadOptionsExitCode;
        }
        password = std::move(read.secret);
    }

    // Caught from here on, before the port opens.
    StopSignals stopSignals;
    Gateway gateway(options, std::move(password));
    if (const std::string problem = gateway.start(handed); !problem.empty()) {
        printProblem(problem);
        return kCannotListenExitCode;
    }
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &gateway, [&gateway] {
        gateway.stop();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
