/*
 * Builds the pairs of topic and payload that announce the bridge's channels to Home Assistant;
 * publishing them is left to the caller. The prefix is escaped once into a node id, which goes
 * into the config topics, the unique ids and the device the entities share. The state and command
 * topics named in the payloads come from the topic functions of MqttTopics. The clearing list is
 * the announcing list with its payloads emptied, so the two cannot drift apart.
 */
#include "MqttDiscovery.h"

#include "ModuleState.h"
#include "MqttTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>


namespace {

// The size is passed along, so the view needs no terminating NUL. Bytes that are not UTF-8 would
// be replaced here but kept in the std::string topics; prefixProblem refuses such a prefix.
QString text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Read under the mode "all": with P/status at online but P/module at disconnected, the entity is
// still unavailable.
QJsonArray availability(std::string_view prefix)
{
    return QJsonArray{
        QJsonObject{{"topic", text(mqtt::statusTopic(prefix))},
                    {"payload_available", text(mqtt::kOnline)},
                    {"payload_not_available", text(mqtt::kOffline)}},
        QJsonObject{{"topic", text(mqtt::moduleTopic(prefix))},
                    {"payload_available", text(mqtt::kModuleConnected)},
                    {"payload_not_available", text(mqtt::kModuleDisconnected)}},
    };
}

struct GroupWords
{
    protocol::Group group;
    const char *shownName; // "Output": the entity is "Output N"; its object id output_N
};

// The order here is the order of the config messages, and a group left out would get none.
constexpr GroupWords kGroups[] = {
    {protocol::Group::Output, "Output"},
    {protocol::Group::Input, "Input"},
    {protocol::Group::Counter, "Counter"},
};

} // namespace

namespace mqtt {

std::vector<DiscoveryMessage> discoveryMessages(std::string_view prefix, bool commandsAllowed, bool totals)
{
    const std::string node = discoveryNodeId(prefix);
    const QJsonObject device{{"identifiers", QJsonArray{text(node)}},
                             {"name", QStringLiteral("Mirad ASCII Server %1").arg(text(prefix))},
                             {"model", QStringLiteral("digital I/O module")}};
    std::vector<DiscoveryMessage> messages;
    const auto configTopic = [&node](const char *component, const std::string &objectId) {
        return discoveryTopic(component, node, objectId);
    };
    // The component is the reverse of the one chosen for outputs below, under the same object id:
    // with commands allowed, output_3 is cleared as a binary_sensor and later announced as a
    // switch.
    for (int n = 0; n < ModuleState::kChannels; ++n) {
        // An empty retained message clears the broker's, and removes the entity.
        messages.push_back({configTopic(commandsAllowed ? "binary_sensor" : "switch",
                                        std::string(groupWord(protocol::Group::Output)) + '_' + std::to_string(n)),
                            {}});
    }
    for (const GroupWords &words : kGroups) {
        for (int n = 0; n < ModuleState::kChannels; ++n) {
            const std::string objectId = std::string(groupWord(words.group)) + '_' + std::to_string(n);
            const std::string state = channelTopic(prefix, words.group, n);
            QJsonObject config{{"name", QStringLiteral("%1 %2").arg(QLatin1String(words.shownName)).arg(n)},
                               {"unique_id", text(node + '_' + objectId)},
                               {"state_topic", text(state)},
                               {"availability", availability(prefix)},
                               {"availability_mode", QStringLiteral("all")},
                               {"device", device}};
            const char *component = "binary_sensor";
            // A counter's state is a text to show, so it gets no on and off payloads; inputs, and
            // outputs without commands, stay a binary_sensor.
            if (words.group == protocol::Group::Counter) {
                component = "sensor";
            } else {
                config.insert("payload_on", text(kOn));
                config.insert("payload_off", text(kOff));
                if (words.group == protocol::Group::Output && commandsAllowed) {
                    component = "switch";
                    config.insert("command_topic", text(switchTopic(prefix, n)));
                }
            }
            messages.push_back({configTopic(component, objectId),
                                QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString()});
        }
    }
    // Without totals the body never runs. The suffix keeps counter_3_total apart from counter_3 in
    // both topic and unique id.
    for (int n = 0; totals && n < ModuleState::kChannels; ++n) {
        const std::string objectId =
            std::string(groupWord(protocol::Group::Counter)) + '_' + std::to_string(n) + "_total";
        const QJsonObject config{{"name", QStringLiteral("Counter %1 total").arg(n)},
                                 {"unique_id", text(node + '_' + objectId)},
                                 {"state_topic", text(totalTopic(prefix, n))},
                                 {"state_class", QStringLiteral("total_increasing")},
                                 {"availability", availability(prefix)},
                                 {"availability_mode", QStringLiteral("all")},
                                 {"device", device}};
        messages.push_back(
            {configTopic("sensor", objectId), QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString()});
    }
    return messages;
}

std::vector<DiscoveryMessage> discoveryClearing(std::string_view prefix, bool totals)
{
    // With commands allowed or not, every config topic of the node is among
    // the messages: the outputs' other component is cleared by either.
    std::vector<DiscoveryMessage> messages = discoveryMessages(prefix, true, totals);
    // With totals there are 12 + 36 + 12 = 60 messages, without them 48: totals that were
    // announced are cleared only when the flag is set here too.
    for (DiscoveryMessage &message : messages)
        message.payload.clear();
    return messages;
}

} // namespace mqtt
