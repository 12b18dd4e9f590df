#include "SettingValues.h"

bool GatewayModuleOptions::sameSettings(const GatewayModuleOptions &other) const
{
    // Where the password file was named is no setting: a line moved in the
    // file changes it.
    GatewayModuleOptions mine = *this;
    mine.passwordFileOrigin = other.passwordFileOrigin;
    return mine == other;
}
