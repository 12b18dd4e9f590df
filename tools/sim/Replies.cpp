/*
 * Builds the reply texts from plain values and maps terminator names to their bytes. The texts
 * come back without a terminator, so the caller has to add terminatorByte() itself.
 */
#include "Replies.h"

#include <cstdio>

namespace sim {

namespace {

std::string hexState(std::string_view name, std::uint16_t state)
{
    // Four digits and the closing null; a 16-bit state never needs more, so 0x0005 gives
    // "output;0005".
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(state));
    return std::string(name) + ';' + digits;
}

} // namespace

char terminatorByte(Terminator terminator)
{
    switch (terminator) {
    case Terminator::Cr:
        return '\r';
    case Terminator::Lf:
        return '\n';
    case Terminator::Nul:
        return '\0';
    }
    return '\r';
}

std::optional<Terminator> terminatorFromName(std::string_view name)
{
    // The match is exact: "CR" or an empty name gives nothing.
    if (name == "cr")
        return Terminator::Cr;
    if (name == "lf")
        return Terminator::Lf;
    if (name == "nul")
        return Terminator::Nul;
    return std::nullopt;
}

std::string outputsReply(std::uint16_t outputs)
{
    return hexState("output", outputs);
}

std::string inputsReply(std::uint16_t inputs)
{
    return hexState("input", inputs);
}

std::string countersReply(const Counters &counters)
{
    // Values follow in channel order from 0, each behind its own ";", as in "counter;5;0;12" for
    // the first three.
    std::string reply = "counter";
    for (const auto value : counters)
        reply.append(";").append(std::to_string(value));
    return reply;
}

std::string counterReply(int channel, std::uint32_t value)
{
    return "counter" + std::to_string(channel) + ';' + std::to_string(value);
}

} // namespace sim
