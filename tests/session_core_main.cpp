// Runs GoogleTest suites of the session, which needs an event loop and no
// widget at all: a QCoreApplication, so that anything drawing would fail.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
