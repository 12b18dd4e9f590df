#pragma once

#include "Commands.h"
#include "ModuleState.h"

#include <QModbusRequest>
#include <QModbusResponse>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a module is over Modbus TCP, table by table:
//   coils 0-11             the outputs
//   discrete inputs 0-11   the inputs
//   discrete input 12      the module is connected
//   input registers 0-23   counter N at 2N (high word) and 2N+1 (low word),
//                          unsigned 32 bits
//   holding registers 0-23 the same, for clients that read only those
// A read answers only from what the module's replies told while it is
// connected: one that takes in any value not known gets exception 0B
// (the gateway's target failed to respond), never a stale or made-up
// value. Discrete input 12 alone is always known.
//
// Writes, when allowed: coils with function codes 5 and 15 switch outputs;
// 0 written into a counter's holding registers (6, or 16 over whole
// counters) clears it. Without them writing is not a function this server
// has: exception 01.
namespace modbus {

inline constexpr int kChannels = ModuleState::kChannels;
inline constexpr int kConnectedInput = kChannels;
inline constexpr int kDiscreteInputs = kChannels + 1;
inline constexpr int kRegisters = 2 * kChannels;

// The answer to a request: the response, and the commands that must go to
// the module before it is sent (none for a read or a refusal).
struct MapAnswer
{
    QModbusResponse response;
    // Each a switch of one output or the clearing of one counter.
    std::vector<protocol::Command> commands;
};

// What a client may read of one module now.
struct ModuleView
{
    const ModuleState *state = nullptr;
    bool connected = false;
};

// The answer to one request. A counter whose text is not an unsigned 32-bit
// number is not known.
MapAnswer answer(const QModbusRequest &request, const ModuleView &module, bool writesAllowed);

// The response's bytes: the function code (with its exception bit), then its data.
std::string pduBytes(const QModbusPdu &pdu);
// The request in the PDU's bytes (a function code, then its data); empty bytes
// give an invalid request.
QModbusRequest requestOf(const std::string &pdu);

// A counter's text as an unsigned 32-bit value, nothing when it is none.
std::optional<std::uint32_t> counterValue(const std::string &text);

} // namespace modbus
