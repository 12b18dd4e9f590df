#include "ReplyDecoder.h"

#include "IntConversion.h"

#include <exception>

namespace protocol {

namespace {

// Positions in the reply grammar count from 1, as in the module's manual;
// npos from find() maps to 0, "no semicolon".
std::size_t semicolonPosition(std::string_view reply)
{
    const auto index = reply.find(';');
    return index == std::string_view::npos ? 0 : index + 1;
}

// The characters after position p, less the final terminator byte.
std::string_view valueAfter(std::string_view reply, std::size_t p)
{
    if (reply.size() <= p + 1)
        return {};
    return reply.substr(p, reply.size() - p - 1);
}

template<typename SetChannel>
void decodeState(std::string_view reply, SetChannel set)
{
    const std::uint32_t state = HexStrToInt(valueAfter(reply, semicolonPosition(reply)));
    for (int n = 0; n < kChannels; ++n)
        set(n, (state & ChannelBit[n]) != 0);
}

void decodeOneCounter(std::string_view reply, std::size_t p, ReplySink &sink)
{
    // "counter" is seven letters: the index stands at position 8 (and 9).
    const std::string_view indexText = reply.substr(7, p - 8);
    const std::int32_t channel = StrToInt(indexText);
    if (channel < 0 || channel >= kChannels)
        return;
    sink.setCounter(channel, valueAfter(reply, p));
}

// "counter;v0;v1;...;v11" plus terminator. Counters 0 to 10 each take the
// field between two semicolons, or nothing once the semicolons run out; the
// twelfth takes everything left after the next semicolon, less the
// terminator. So a short reply fills the first fields and the last one, and
// blanks those between.
void decodeAllCounters(std::string_view reply, ReplySink &sink)
{
    std::string_view rest = reply;
    auto dropThroughSemicolon = [&rest] {
        const auto index = rest.find(';');
        if (index != std::string_view::npos)
            rest.remove_prefix(index + 1);
    };
    for (int n = 0; n < kChannels - 1; ++n) {
        dropThroughSemicolon();
        const auto index = rest.find(';');
        sink.setCounter(n, index == std::string_view::npos ? std::string_view{} : rest.substr(0, index));
    }
    dropThroughSemicolon();
    sink.setCounter(kChannels - 1, rest.empty() ? rest : rest.substr(0, rest.size() - 1));
}

void decodeCounter(std::string_view reply, ReplySink &sink)
{
    const std::size_t p = semicolonPosition(reply);
    if (p == 8)
        decodeAllCounters(reply, sink);
    else if (p == 9 || p == 10)
        decodeOneCounter(reply, p, sink);
}

void decodeReply(std::string_view reply, ReplySink &sink)
{
    switch (reply.front()) {
    case 'o':
        decodeState(reply, [&sink](int n, bool on) { sink.setOutput(n, on); });
        break;
    case 'i':
        decodeState(reply, [&sink](int n, bool on) { sink.setInput(n, on); });
        break;
    case 'c':
        decodeCounter(reply, sink);
        break;
    default:
        break;
    }
}

} // namespace

std::uint32_t HexStrToInt(std::string_view text)
{
    std::uint32_t result = 0;
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char k = static_cast<unsigned char>(text[i]);
        if (k >= 'a' && k <= 'z')
            k = static_cast<unsigned char>(k - 'a' + 'A');
        const std::uint32_t d = k <= '9' ? std::uint32_t(k) - 48u : std::uint32_t(k) - 55u;
        const unsigned shift = static_cast<unsigned>((4 * (length - 1 - i)) % 32);
        result |= d << shift;
    }
    return result;
}

void Decode(std::string_view read, ReplySink &sink)
{
    std::exception_ptr firstError;
    std::size_t start = 0;
    while (start < read.size()) {
        std::size_t end = start;
        while (end < read.size() && !IsControlByte(read[end]))
            ++end;
        // The control byte, when there is one, stays with its reply as terminator.
        const std::size_t length = (end < read.size() ? end + 1 : end) - start;
        sink.replyTaken();
        try {
            decodeReply(read.substr(start, length), sink);
        } catch (const ConversionError &) {
            if (!firstError)
                firstError = std::current_exception();
        }
        start += length;
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace protocol
