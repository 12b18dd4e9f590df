// The floor for start-up and memory, timed by startup_memory: a window the
// size of the console's with one label, so that the fonts load as in any
// window that shows text.
#include "TimedWindow.h"

#include <QLabel>

int main(int argc, char **argv)
{
    return bench::runTimedWindow(argc, argv, [] {
        auto window = std::make_unique<QWidget>();
        (new QLabel(QStringLiteral("Output0"), window.get()))->move(16, 16);
        return window;
    });
}
