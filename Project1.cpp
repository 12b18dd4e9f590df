#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Tmirad_ascii_server mirad_ascii_server;
    mirad_ascii_server.show();
    return application.exec();
}
