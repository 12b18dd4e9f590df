#pragma once

#include "ModuleState.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The one byte that ends every reply.
enum class Terminator { Cr, Lf, Nul };

char terminatorByte(Terminator terminator);
// "cr", "lf" or "nul".
std::optional<Terminator> terminatorFromName(std::string_view name);

// Reply texts without their terminator. States are four upper-case hex
// digits, counters unsigned decimal.
std::string outputsReply(std::uint16_t outputs);
std::string inputsReply(std::uint16_t inputs);
std::string countersReply(const Counters &counters);
std::string counterReply(int channel, std::uint32_t value);

} // namespace sim
