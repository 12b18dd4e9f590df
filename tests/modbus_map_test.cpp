// The Modbus map as a client meets it: each table read from a module's
// state, what is not known refused with 0B, addresses and counts checked as
// Modbus asks, and the commands a write makes, when writes are allowed.

#include "ModbusMap.h"

#include <QModbusExceptionResponse>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using modbus::ModuleView;
using protocol::Command;

// Appends one char per value, so a zero byte is kept; a PDU written as a string literal would end
// at its first zero. Values above 127, such as 0xFF, go through the char conversion and keep their
// low eight bits.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out += char(value);
    return out;
}

// Outputs 0 and 9 on, inputs 1 and 11 on; counter N is N * 65536 + N, and
// counter 11 the largest 32-bit value.
ModuleState knownState()
{
    ModuleState state;
    for (int n = 0; n < ModuleState::kChannels; ++n) {
        // One channel from each packed byte is on, so a reply shows both bit order and byte order:
        // outputs 0 and 9 read as 0x01 0x02, output 9 being bit 1 of the second byte.
        state.outputs[std::size_t(n)] = n == 0 || n == 9;
        state.inputs[std::size_t(n)] = n == 1 || n == 11;
        // Both 16-bit words of counter N hold N, so a register's value tells which counter it came
        // from: counter 3 is 196611, read as 0, 3 in either word. The unsigned arithmetic matches
        // the 32-bit range of the map.
        state.counters[std::size_t(n)] = std::to_string(std::uint32_t(n) * 65536U + std::uint32_t(n));
    }
    // Replaces the loop's value for this channel, so that one counter fills both of its registers
    // with 0xFFFF.
    state.counters[11] = "4294967295";
    return state;
}

// The response's PDU bytes to the request's PDU bytes.
std::string answered(const std::string &request, const ModuleView &module, bool writes = false)
{
    // The request is parsed from raw bytes, so malformed PDUs take the same path as good ones. The
    // commands in the answer are dropped here; tests that care about them call modbus::answer
    // themselves.
    return modbus::pduBytes(modbus::answer(modbus::requestOf(request), module, writes).response);
}

// One request and the exact PDU expected back, a normal response or an exception; the name is
// printed when the row fails.
struct ReadCase
{
    const char *name;
    std::string request;
    std::string response;
};

// Counter N sits at registers 2N (high word) and 2N + 1 (low word), the same through functions 03
// and 04, so counter 11 starts at register 22. Bits are packed lowest address first: inputs 0-12
// give 0x02 for input 1, then 0x18, which is input 11 (0x08) plus input 12 (0x10).
TEST(ModbusMap, ReadsOfEachTableAnswerFromTheState)
{
    const ModuleState state = knownState();
    const ModuleView module{&state, true};
    // The second member says whether the module is connected, and discrete input 12 reports it.
    // The view points at the state, so the state has to outlive it.
    const ReadCase cases[] = {
        {"coils 0-11", bytes({0x01, 0, 0, 0, 12}), bytes({0x01, 2, 0x01, 0x02})},
        {"coil 9", bytes({0x01, 0, 9, 0, 1}), bytes({0x01, 1, 0x01})},
        {"discrete inputs 0-12", bytes({0x02, 0, 0, 0, 13}), bytes({0x02, 2, 0x02, 0x18})},
        {"discrete input 12 alone", bytes({0x02, 0, 12, 0, 1}), bytes({0x02, 1, 0x01})},
        {"input registers of counter 1", bytes({0x04, 0, 2, 0, 2}), bytes({0x04, 4, 0, 1, 0, 1})},
        {"holding registers of counter 11", bytes({0x03, 0, 22, 0, 2}), bytes({0x03, 4, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"low word of counter 3 alone", bytes({0x04, 0, 7, 0, 1}), bytes({0x04, 2, 0, 3})},
        {"all 24 input registers", bytes({0x04, 0, 0, 0, 24}),
         bytes({0x04, 48, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0, 4, 0, 4, 0, 5, 0, 5,
                0, 6, 0, 6, 0, 7, 0, 7, 0, 8, 0, 8, 0, 9, 0, 9, 0, 10, 0, 10, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const ReadCase &c : cases)
        EXPECT_EQ(answered(c.request, module), c.response) << c.name;
}

// Anything that takes in a value not known: 0B. Discrete input 12 alone
// is always known.
TEST(ModbusMap, AReadOfAnythingNotKnownIsTheGatewaysTargetFailing)
{
    // A state as constructed, before any value is told.
    const ModuleState nothing;
    const ModuleState known = knownState();
    ModuleState oneCounterOdd = known;
    // Counter 4 covers registers 8 and 9, which the rows below read one at a time: bad text spoils
    // either word.
    oneCounterOdd.counters[4] = "12a";
    ModuleState oneCounterTooLarge = known;
    // One more than the largest 32-bit value; it must be refused, not wrapped to 0.
    oneCounterTooLarge.counters[4] = "4294967296";
    ModuleState oneInputUnknown = known;
    // Reading inputs 0-12 takes in this one and fails, while inputs 6-12 still answer 0x60: input
    // 11 is bit 5 and input 12 bit 6, counted from address 6.
    oneInputUnknown.inputs[5].reset();
    // Each row brings its own view, since state and connection vary here. Known values are not
    // served once the module is gone.
    const struct
    {
        const char *name;
        ModuleView module;
        std::string request;
        std::string response;
    } cases[] = {
        {"coils, nothing told yet", {&nothing, true}, bytes({0x01, 0, 0, 0, 1}), bytes({0x81, 0x0B})},
        {"coils, module gone", {&known, false}, bytes({0x01, 0, 0, 0, 1}), bytes({0x81, 0x0B})},
        {"inputs, one unknown", {&oneInputUnknown, true}, bytes({0x02, 0, 0, 0, 13}), bytes({0x82, 0x0B})},
        {"inputs, another than the unknown", {&oneInputUnknown, true}, bytes({0x02, 0, 6, 0, 7}),
         bytes({0x02, 1, 0x60})},
        {"registers, module gone", {&known, false}, bytes({0x04, 0, 0, 0, 2}), bytes({0x84, 0x0B})},
        {"registers, a counter that is no number", {&oneCounterOdd, true}, bytes({0x03, 0, 8, 0, 1}),
         bytes({0x83, 0x0B})},
        {"registers, a counter past 32 bits", {&oneCounterTooLarge, true}, bytes({0x04, 0, 9, 0, 1}),
         bytes({0x84, 0x0B})},
        {"connected, nothing told", {&nothing, true}, bytes({0x02, 0, 12, 0, 1}), bytes({0x02, 1, 0x01})},
        {"connected, module gone", {&nothing, false}, bytes({0x02, 0, 12, 0, 1}), bytes({0x02, 1, 0x00})},
    };
    for (const auto &c : cases)
        EXPECT_EQ(answered(c.request, c.module), c.response) << c.name;
}

// 01 for a function this server does not have, 02 for an address outside
// the table, 03 for a count or a value Modbus does not allow.
TEST(ModbusMap, RequestsOutsideTheMapGetTheExceptionModbusNames)
{
    const ModuleState state = knownState();
    const ModuleView module{&state, true};
    // An exception carries the function code with its high bit set, so 0x41 comes back as 0xC1.
    // The count is judged before the address: 2001 coils from 0 also run past the table, yet get
    // 03. With writes off, a write gets 01 even when its contents are well formed.
    const ReadCase cases[] = {
        {"diagnostics", bytes({0x08, 0, 0, 0, 0}), bytes({0x88, 0x01})},
        {"an unknown function code", bytes({0x41}), bytes({0xC1, 0x01})},
        {"coil 12", bytes({0x01, 0, 12, 0, 1}), bytes({0x81, 0x02})},
        {"coils 11-12", bytes({0x01, 0, 11, 0, 2}), bytes({0x81, 0x02})},
        {"discrete input 13", bytes({0x02, 0, 13, 0, 1}), bytes({0x82, 0x02})},
        {"input register 24", bytes({0x04, 0, 24, 0, 1}), bytes({0x84, 0x02})},
        {"holding registers 0xFFFF", bytes({0x03, 0xFF, 0xFF, 0, 1}), bytes({0x83, 0x02})},
        {"no coil", bytes({0x01, 0, 0, 0, 0}), bytes({0x81, 0x03})},
        {"2001 coils", bytes({0x01, 0, 0, 0x07, 0xD1}), bytes({0x81, 0x03})},
        {"126 registers", bytes({0x04, 0, 0, 0, 126}), bytes({0x84, 0x03})},
        {"a read cut short", bytes({0x04, 0, 0, 0}), bytes({0x84, 0x03})},
        {"a read too long", bytes({0x04, 0, 0, 0, 1, 0}), bytes({0x84, 0x03})},
        {"writes not taken: coil", bytes({0x05, 0, 0, 0xFF, 0}), bytes({0x85, 0x01})},
        {"writes not taken: coils", bytes({0x0F, 0, 0, 0, 1, 1, 1}), bytes({0x8F, 0x01})},
        {"writes not taken: register", bytes({0x06, 0, 0, 0, 0}), bytes({0x86, 0x01})},
        {"writes not taken: registers", bytes({0x10, 0, 0, 0, 2, 4, 0, 0, 0, 0}), bytes({0x90, 0x01})},
    };
    for (const ReadCase &c : cases) {
        const modbus::MapAnswer answer = modbus::answer(modbus::requestOf(c.request), module, false);
        EXPECT_EQ(modbus::pduBytes(answer.response), c.response) << c.name;
        // A refused request must leave nothing to send to the module.
        EXPECT_TRUE(answer.commands.empty()) << c.name;
    }
}

// Functions 05 and 06 echo the whole request, 0F and 10 just the address and count. In 0x05 the
// lowest bit belongs to the first coil, so coils 8-10 become on, off, on. Zero written to either
// word clears the whole counter, but a multiple write must cover whole counters: registers 1-2 are
// halves of counters 0 and 1, hence 02.
TEST(ModbusMap, AWriteIsTheCommandsItMakesAndTheResponseModbusEchoes)
{
    const ModuleState state = knownState();
    const ModuleView module{&state, true};
    const struct
    {
        const char *name;
        std::string request;
        std::string response;
        // Compared in order, one command per coil or counter; empty where the write is refused.
        std::vector<Command> commands;
    } cases[] = {
        {"coil 3 on", bytes({0x05, 0, 3, 0xFF, 0}), bytes({0x05, 0, 3, 0xFF, 0}), {Command::switchOutput(3, true)}},
        {"coil 11 off", bytes({0x05, 0, 11, 0, 0}), bytes({0x05, 0, 11, 0, 0}), {Command::switchOutput(11, false)}},
        {"coils 8-10: on, off, on", bytes({0x0F, 0, 8, 0, 3, 1, 0x05}), bytes({0x0F, 0, 8, 0, 3}),
         {Command::switchOutput(8, true), Command::switchOutput(9, false), Command::switchOutput(10, true)}},
        {"counter 2's high word to 0", bytes({0x06, 0, 4, 0, 0}), bytes({0x06, 0, 4, 0, 0}),
         {Command::clearCounter(2)}},
        {"counter 2's low word to 0", bytes({0x06, 0, 5, 0, 0}), bytes({0x06, 0, 5, 0, 0}),
         {Command::clearCounter(2)}},
        {"counters 5 and 6 to 0", bytes({0x10, 0, 10, 0, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0}), bytes({0x10, 0, 10, 0, 4}),
         {Command::clearCounter(5), Command::clearCounter(6)}},
        // Refused writes send nothing.
        {"coil 12", bytes({0x05, 0, 12, 0xFF, 0}), bytes({0x85, 0x02}), {}},
        {"coil to 0x1234", bytes({0x05, 0, 1, 0x12, 0x34}), bytes({0x85, 0x03}), {}},
        {"coils 11-12", bytes({0x0F, 0, 11, 0, 2, 1, 0x03}), bytes({0x8F, 0x02}), {}},
        {"coils, byte count wrong", bytes({0x0F, 0, 0, 0, 9, 1, 0xFF}), bytes({0x8F, 0x03}), {}},
        {"counter to 5", bytes({0x06, 0, 1, 0, 5}), bytes({0x86, 0x03}), {}},
        {"register 24", bytes({0x06, 0, 24, 0, 0}), bytes({0x86, 0x02}), {}},
        {"half a counter", bytes({0x10, 0, 1, 0, 2, 4, 0, 0, 0, 0}), bytes({0x90, 0x02}), {}},
        {"a counter to 1", bytes({0x10, 0, 0, 0, 2, 4, 0, 0, 0, 1}), bytes({0x90, 0x03}), {}},
        {"registers, byte count wrong", bytes({0x10, 0, 0, 0, 2, 3, 0, 0, 0}), bytes({0x90, 0x03}), {}},
    };
    for (const auto &c : cases) {
        // The same entry point as for reads, now with writes allowed.
        const modbus::MapAnswer answer = modbus::answer(modbus::requestOf(c.request), module, true);
        EXPECT_EQ(modbus::pduBytes(answer.response), c.response) << c.name;
        EXPECT_EQ(answer.commands, c.commands) << c.name;
    }
}

// Leading zeros are accepted and read as decimal. Empty text, a sign or a trailing space gives no
// value instead of 0 or a partial number, which is what lets a register read fail rather than
// report a false count.
TEST(ModbusMap, ACounterIsItsDecimalTextWithinThirtyTwoBits)
{
    EXPECT_EQ(modbus::counterValue("0"), 0U);
    EXPECT_EQ(modbus::counterValue("0042"), 42U);
    EXPECT_EQ(modbus::counterValue("4294967295"), 4294967295U);
    EXPECT_EQ(modbus::counterValue("4294967296"), std::nullopt);
    EXPECT_EQ(modbus::counterValue(""), std::nullopt);
    EXPECT_EQ(modbus::counterValue("-1"), std::nullopt);
    EXPECT_EQ(modbus::counterValue("7 "), std::nullopt);
}

} // namespace
