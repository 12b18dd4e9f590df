#pragma once

#include "Channels.h"
#include "ReplySink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace protocol {

// A byte below 0x20 ends a reply: the module's terminator is one of these.
inline constexpr bool IsControlByte(char c)
{
    return static_cast<unsigned char>(c) < 0x20;
}

// The words the module begins its replies with. Decode tells a reply by its
// first letter alone; a reader of the stream needs the whole word to tell a
// new reply from the rest of one begun before, whose value may well hold a
// "c" (a lower-case hexadecimal digit) or be cut right before it.
inline constexpr std::array<std::string_view, 3> kReplyWords{"output;", "input;", "counter"};

// The module's hexadecimal state text as a number. Lenient by design, like
// the module's own firmware tools: no character is refused; each adds
// (code - '0', or code - 'A' + 10 above '9') at its digit's place, so
// non-digits spill into neighbouring bits rather than fail.
std::uint32_t HexStrToInt(std::string_view text);

// Decodes the text of one socket read into updates of the sink.
//
// The module ends every reply with one terminator byte, which is never
// examined. A control byte (below 0x20) ends a reply, so a read holding
// several replies decodes each in turn; text after the last control byte is a
// reply whose last byte is taken for its terminator. The sink is told of each
// reply taken (ReplySink::replyTaken) before its updates. Reassembling replies that
// arrive split across reads is ReplyAssembler's job, before decoding.
//
// A counter reply whose index is not an integer raises ConversionError after
// the other replies of the read have been decoded; that reply changes nothing.
void Decode(std::string_view read, ReplySink &sink);

} // namespace protocol
