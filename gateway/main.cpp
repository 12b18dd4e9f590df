// mirad-ascii-gateway: the module session without a window, for a machine
// with no display and for the service manager. Qt Core only.
#include "Gateway.h"
#include "GatewayModule.h"
#include "GatewayOptions.h"
#include "HistoryExport.h"
#include "ListenSockets.h"
#include "OpenFiles.h"
#include "SecretFile.h"
#include "ServiceNotifier.h"
#include "StandardStreams.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kBadOptionsExitCode = 2;
constexpr int kCannotListenExitCode = 1;
constexpr int kCannotExportExitCode = 1;

// --export-history: the CSV to standard output, and the end. Written as a
// plain program writes, waiting for a slow reader (a pipe into less, a
// spreadsheet reading a fifo): nothing else runs in this mode, no module
// waits for the loop, so blocking here holds no one up.
int exportToStandardOutput(const GatewayOptions::Export &request)
{
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly)) {
        printProblem("standard output cannot be written: " + out.errorString().toStdString());
        return kCannotExportExitCode;
    }
    if (const std::string problem = exportHistory(request, out); !problem.empty()) {
        out.close();
        printProblem(problem);
        return kCannotExportExitCode;
    }
    if (!out.flush()) {
        printProblem("standard output cannot be written: " + out.errorString().toStdString());
        return kCannotExportExitCode;
    }
    return 0;
}

// Each module's password and the broker's, read from their files. Empty
// when all are read, else why a file is refused (others may read it, say),
// in one line.
std::string readPasswords(const GatewayOptions &options, std::vector<std::string> &passwords,
                          std::string &mqttPassword)
{
    std::string problem;
    const auto readPassword = [&](const QString &file, const QString &origin) {
        if (file.isEmpty() || !problem.empty())
            return std::string();
        session::SecretFileRead read = session::readSecretFile(file.toStdString());
        if (!read.ok())
            problem = origin.toStdString() + ": " + read.error;
        return std::move(read.secret);
    };
    passwords.clear();
    for (const GatewayModuleOptions &module : options.modules)
        passwords.push_back(readPassword(module.passwordFile, module.passwordFileOrigin));
    mqttPassword = readPassword(options.mqtt.passwordFile, options.mqtt.passwordFileOrigin);
    return problem;
}

// The settings file read again, with the same command line: the gateway
// runs on with what it says, or, when it is refused, with what it had.
// Either way one line says which.
void reload(Gateway &gateway, const QString &file, bool socketsHandedOver)
{
    const std::string refused = "the settings in " + file.toStdString() + " are not taken, the gateway runs on as it was: ";
    const GatewayOptions options = parseGatewayOptions(QCoreApplication::arguments(), socketsHandedOver);
    if (options.action != GatewayOptions::Action::Run) {
        printProblem(refused + options.text.toStdString());
        return;
    }
    std::vector<std::string> passwords;
    std::string mqttPassword;
    if (const std::string problem = readPasswords(options, passwords, mqttPassword); !problem.empty()) {
        printProblem(refused + problem);
        return;
    }
    const Gateway::Reload done = gateway.reload(options, std::move(passwords), std::move(mqttPassword));
    if (!done.problem.empty()) {
        printProblem(refused + done.problem);
        return;
    }
    printProblem("settings read again from " + file.toStdString() + ": modules kept " + std::to_string(done.kept)
                 + ", made anew " + std::to_string(done.madeAnew) + ", stopped " + std::to_string(done.stopped));
}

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
    case GatewayOptions::Action::ExportHistory:
        return exportToStandardOutput(options.exportHistory);
    case GatewayOptions::Action::Run:
        break;
    }

    std::vector<std::string> passwords;
    std::string mqttPassword;
    // A file refused: exit status 2, the file named.
    if (const std::string problem = readPasswords(options, passwords, mqttPassword); !problem.empty()) {
        printProblem(problem);
        return kBadOptionsExitCode;
    }

    // From here on nothing written to standard output or error waits for its
    // reader; what is left at the end has a moment to leave, after the
    // gateway's last lines.
    StandardStreams streams;
    // Caught from here on, before the port opens.
    StopSignals stopSignals;
    Gateway gateway(options, std::move(passwords), std::move(mqttPassword));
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
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &gateway, [&](int signalNumber) {
        // A hang-up asks a gateway with a settings file to read it again;
        // one without, or one whose terminal closed, ends as on SIGTERM.
        if (signalNumber == SIGHUP && !options.settingsFile.isEmpty()) {
            serviceManager.reloading();
            reload(gateway, options.settingsFile, !handed.sockets.empty());
            serviceManager.ready();
            return;
        }
        gateway.stop();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
