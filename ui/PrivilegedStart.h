#pragma once

// The installed console may hold a file capability (to listen on port 80),
// which the kernel marks as secure execution. The dynamic loader then ignores
// LD_PRELOAD and its kind, but Qt does not know: it would load plugins from
// any folder the user names, and so lend the capability to code of theirs.
// Under secure execution the plugin search paths named by the environment or
// the command line are therefore dropped before Qt starts; plugins still load
// from the system's own folders, which only root can write.
//
// Removes QT_PLUGIN_PATH and QT_QPA_PLATFORM_PLUGIN_PATH from the
// environment, and -platformpluginpath with its folder from the arguments,
// when secureExecution holds; changes nothing otherwise.
void dropUserPluginPaths(int &argc, char **argv, bool secureExecution);

// Whether the kernel started this program with more privilege than its user.
bool isSecureExecution();
