#include "SettingValues.h"

#include "MqttBrokerSettings.h"

bool GatewayModuleOptions::sameSettings(const GatewayModuleOptions &other) const
{
    // Where the password file was named is no setting: a line moved in the
    // file changes it.
    GatewayModuleOptions mine = *this;
    mine.passwordFileOrigin = other.passwordFileOrigin;
    return mine == other;
}

std::optional<MqttBrokerSettings> MqttOptions::brokerSettings(std::string password) const
{
    if (!isOn())
        return std::nullopt;
    std::optional<MqttBrokerSettings> settings =
        ::brokerSettings(broker.toStdString(), user.toStdString(), std::move(password), tlsCa.toStdString());
    if (settings)
        settings->clientId = clientId.toStdString();
    return settings;
}

bool MqttOptions::sameSettings(const MqttOptions &other) const
{
    MqttOptions mine = *this;
    mine.passwordFileOrigin = other.passwordFileOrigin;
    return mine == other;
}
