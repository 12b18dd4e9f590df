#include "PrivilegedStart.h"

#include <cstdlib>
#include <string_view>

#include <sys/auxv.h>

void dropUserPluginPaths(int &argc, char **argv, bool secureExecution)
{
    if (!secureExecution)
        return;
    for (const char *name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
        ::unsetenv(name);

    // Qt takes its options with one dash or two.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platformpluginpath" || argument == "--platformpluginpath") {
            ++i; // and the folder that follows
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

bool isSecureExecution()
{
    return ::getauxval(AT_SECURE) != 0;
}
