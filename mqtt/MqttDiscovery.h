#pragma once

#include "MqttTopics.h"

#include <string>
#include <string_view>
#include <vector>

// Home Assistant's MQTT discovery for the bridge's topics under a prefix P:
// one retained config message per channel, all of one device, so that Home
// Assistant lists the module's channels without being configured by hand:
//
//   homeassistant/<component>/<node id>/<object id>/config
//
// Outputs are a "switch" (state P/output/N, command P/output/N/set) when
// commands are allowed; otherwise a read-only "binary_sensor", since a
// switch without a command topic is refused. Inputs are binary sensors,
// counters sensors. With the counters' totals, each counter's total is a
// sensor too ("Counter N total", state P/counter/N/total), whose
// state_class total_increasing lets Home Assistant sum it in its long-term
// statistics. The node id is the prefix escaped (discoveryNodeId).
// Each entity is available only while the bridge is
// online (P/status) and a module is connected (P/module).
namespace mqtt {

struct DiscoveryMessage
{
    std::string topic;
    std::string payload; // a JSON object
};

// The config messages of the 36 channels, and with `totals` the 12
// counters' totals after them, to be published retained. First come 12 empty
// ones for the outputs as the other component, which remove what an earlier
// run, with commands allowed or not, left retained.
std::vector<DiscoveryMessage> discoveryMessages(std::string_view prefix, bool commandsAllowed, bool totals = false);

// An empty message for each config topic discoveryMessages() publishes
// under the prefix, commands allowed or not: published retained, they remove
// the node a run with discovery left on the broker.
std::vector<DiscoveryMessage> discoveryClearing(std::string_view prefix, bool totals = false);

} // namespace mqtt
