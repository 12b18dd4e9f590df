#include "SettingValues.h"

bool GatewayModuleOptions::sameSettings(const GatewayModuleOptions &other) const
{
    // Where the password file was named is no setting: a line moved in the
    // file changes it.
    return name == other.name && port == other.port && interval == other.interval
           && pollOutputs == other.pollOutputs && pollInputs == other.pollInputs
           && pollCounters == other.pollCounters && moduleAddress == other.moduleAddress
           && logFolder == other.logFolder && passwordFile == other.passwordFile && mqttPrefix == other.mqttPrefix
           && modbusUnit == other.modbusUnit;
}
