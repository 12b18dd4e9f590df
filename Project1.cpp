#include "PrivilegedStart.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    dropUserPluginPaths(argc, argv, isSecureExecution());
    QApplication application(argc, argv);
    Tmirad_ascii_server mirad_ascii_server;
    mirad_ascii_server.show();
    return application.exec();
}
