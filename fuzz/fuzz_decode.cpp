// Decode on any bytes. The read is split and each reply worked out here by a
// model of the reply rules of its own; the sink records what Decode sets and
// the run aborts on any difference: a channel outside 0 to 11, a box or field
// set that the replies do not name, one left out, a wrong order or value, an
// error raised or not raised, or any exception but ConversionError.
//
// Then the same bytes as a stream cut into reads at places drawn from the
// bytes themselves, through ReplyAssembler: each reply a control byte ends
// must set exactly what it sets in one read, never joined to a piece before
// it when its read begins with a reply word; each piece given up on, what
// that read sets on its own; and only pieces of unfinished replies are
// dropped, after a control byte, counted to the byte.

#include "IntConversion.h"
#include "Reference.h"
#include "ReplyAssembler.h"
#include "ReplyDecoder.h"
#include "ReplySink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kChannels = 12;

struct Call
{
    char kind; // 'o' output, 'i' input, 'c' counter
    int channel;
    std::string value; // "1"/"0" for a box, the text for a counter

    bool operator==(const Call &) const = default;
};

[[noreturn]] void fail(const char *what, std::string_view read)
{
    std::fprintf(stderr, "Decode: %s; read of %zu bytes: '", what, read.size());
    for (unsigned char c : read)
        std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    std::fprintf(stderr, "'\n");
    __builtin_trap();
}

void printCalls(const char *title, const std::vector<Call> &calls)
{
    std::fprintf(stderr, "%s (%zu):", title, calls.size());
    for (const Call &call : calls)
        std::fprintf(stderr, " %c%d=%s", call.kind, call.channel, call.value.c_str());
    std::fprintf(stderr, "\n");
}

class CheckingSink : public protocol::ReplySink
{
public:
    explicit CheckingSink(std::string_view read)
        : m_read(read)
    {
    }

    void setOutput(int channel, bool on) override { record('o', channel, on ? "1" : "0"); }
    void setInput(int channel, bool on) override { record('i', channel, on ? "1" : "0"); }
    void setCounter(int channel, std::string_view text) override { record('c', channel, std::string(text)); }

    std::vector<Call> calls;

private:
    void record(char kind, int channel, std::string value)
    {
        if (channel < 0 || channel >= kChannels)
            fail("channel outside 0 to 11 reached the sink", m_read);
        calls.push_back({kind, channel, std::move(value)});
    }

    std::string_view m_read;
};

// What one read must do to the sink.
struct Expected
{
    std::vector<Call> calls;
    std::optional<std::string> error; // what() of the first refused counter index
};

// Cut after every control byte that has more text after it.
std::vector<std::string_view> splitRead(std::string_view read)
{
    std::vector<std::string_view> replies;
    std::size_t from = 0;
    for (std::size_t k = 0; k + 1 < read.size(); ++k) {
        if (static_cast<unsigned char>(read[k]) < 0x20) {
            replies.push_back(read.substr(from, k + 1 - from));
            from = k + 1;
        }
    }
    if (from < read.size())
        replies.push_back(read.substr(from));
    return replies;
}

std::string_view dropLastByte(std::string_view text)
{
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

// Text after the first ";" (the whole reply without one), less the reply's
// last byte, its terminator.
std::string_view valueOf(std::string_view reply)
{
    const auto semicolon = reply.find(';');
    return dropLastByte(semicolon == std::string_view::npos ? reply : reply.substr(semicolon + 1));
}

void expectState(char kind, std::string_view reply, Expected &expected)
{
    const std::uint32_t state = reference::hexStrToInt(valueOf(reply));
    for (int n = 0; n < kChannels; ++n)
        expected.calls.push_back({kind, n, (state >> n) & 1u ? "1" : "0"});
}

// "counter;v0;v1;...": the fields after the first ";". Counters 0 to 10 take
// the field of their number when a ";" follows it, else nothing; counter 11
// takes the rest of the reply from field 11 (or the last field, if fewer),
// less the terminator.
void expectAllCounters(std::string_view reply, Expected &expected)
{
    std::vector<std::size_t> fieldStart{8};
    for (std::size_t k = 8; k < reply.size(); ++k)
        if (reply[k] == ';')
            fieldStart.push_back(k + 1);
    const std::size_t fields = fieldStart.size();

    for (std::size_t n = 0; n + 1 < kChannels; ++n) {
        std::string value;
        if (n + 1 < fields)
            value = std::string(reply.substr(fieldStart[n], fieldStart[n + 1] - 1 - fieldStart[n]));
        expected.calls.push_back({'c', int(n), value});
    }
    const std::size_t last = std::min<std::size_t>(kChannels - 1, fields - 1);
    const std::string_view rest = fieldStart[last] < reply.size() ? reply.substr(fieldStart[last]) : std::string_view{};
    expected.calls.push_back({'c', kChannels - 1, std::string(dropLastByte(rest))});
}

void expectCounter(std::string_view reply, Expected &expected)
{
    const auto semicolon = reply.find(';');
    if (semicolon == 7) {
        expectAllCounters(reply, expected);
    } else if (semicolon == 8 || semicolon == 9) {
        const std::string_view indexText = reply.substr(7, semicolon - 7);
        const std::optional<std::int32_t> index = reference::strToInt(indexText);
        if (!index) {
            if (!expected.error)
                expected.error = reference::conversionMessage(indexText).c_str();
        } else if (*index >= 0 && *index < kChannels) {
            expected.calls.push_back({'c', *index, std::string(dropLastByte(reply.substr(semicolon + 1)))});
        }
    }
}

Expected model(std::string_view read)
{
    Expected expected;
    for (std::string_view reply : splitRead(read)) {
        switch (reply[0]) {
        case 'o':
        case 'i':
            expectState(reply[0], reply, expected);
            break;
        case 'c':
            expectCounter(reply, expected);
            break;
        default:
            break; // changes nothing
        }
    }
    return expected;
}

} // namespace

struct Decoded
{
    std::vector<Call> calls;
    bool raised = false;
};

void decodeInto(std::string_view text, Decoded &decoded)
{
    CheckingSink sink(text);
    try {
        protocol::Decode(text, sink);
    } catch (const protocol::ConversionError &) {
        decoded.raised = true;
    }
    decoded.calls.insert(decoded.calls.end(), sink.calls.begin(), sink.calls.end());
}

// Up to eight cut points, sorted, drawn from a hash of the stream.
std::vector<std::size_t> cutPoints(std::string_view stream)
{
    std::uint64_t state = 1469598103934665603ull;
    for (unsigned char c : stream)
        state = (state ^ c) * 1099511628211ull;
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 8 && stream.size() > 1; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        cuts.push_back(1 + state % (stream.size() - 1));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The words that begin the module's replies, spelt out here apart from the
// library.
constexpr std::string_view kReplyWords[] = {"output;", "input;", "counter"};

// What the stream cut at these reads must come to through the assembler, by
// the framing rules worked out over the whole stream at once. Bytes between
// two control bytes (or the stream's ends) are one stretch. Where a read
// that begins inside a stretch begins with a reply word (the word may run on
// into later reads), a new reply begins: what the stretch held before it is
// dropped when a control byte came before the stretch, and otherwise decoded
// as it stands, read by read. A stretch that a control byte ends decodes
// from its last reply start through that byte; the stream's unfinished rest,
// given up on, read by read. The streams stay far below the assembler's
// bound, past which it would give up early.
struct Framing
{
    std::string kept; // the bytes handed on for decoding, in order
    std::size_t dropped = 0;
    Decoded expected;
};

Framing frame(std::string_view stream, const std::vector<std::size_t> &readStarts)
{
    Framing framing;
    const auto handOn = [&](std::size_t from, std::size_t to) {
        const std::string_view text = stream.substr(from, to - from);
        decodeInto(text, framing.expected);
        framing.kept += text;
    };
    const auto readByRead = [&](std::size_t from, std::size_t to) {
        while (from < to) {
            const auto next = std::upper_bound(readStarts.begin(), readStarts.end(), from);
            const std::size_t end = next == readStarts.end() ? to : std::min(*next, to);
            handOn(from, end);
            from = end;
        }
    };
    const auto beginsReply = [&](std::size_t at) {
        return std::binary_search(readStarts.begin(), readStarts.end(), at)
            && std::any_of(std::begin(kReplyWords), std::end(kReplyWords),
                           [&](std::string_view word) { return stream.substr(at).starts_with(word); });
    };

    for (std::size_t from = 0; from < stream.size();) {
        std::size_t control = from;
        while (control < stream.size() && static_cast<unsigned char>(stream[control]) >= 0x20)
            ++control;
        std::size_t replyStart = from;
        for (std::size_t at = from + 1; at < control; ++at) {
            if (!beginsReply(at))
                continue;
            if (from > 0)
                framing.dropped += at - replyStart;
            else
                readByRead(replyStart, at);
            replyStart = at;
        }
        if (control == stream.size()) {
            readByRead(replyStart, control);
            break;
        }
        handOn(replyStart, control + 1);
        from = control + 1;
    }
    return framing;
}

void checkFraming(std::string_view stream)
{
    std::vector<std::string_view> reads;
    std::vector<std::size_t> readStarts{0};
    std::size_t from = 0;
    for (std::size_t cut : cutPoints(stream)) {
        reads.push_back(stream.substr(from, cut - from));
        readStarts.push_back(cut);
        from = cut;
    }
    reads.push_back(stream.substr(from));

    Decoded assembled;
    protocol::ReplyAssembler assembler;
    std::vector<std::string> ready;
    std::size_t dropped = 0;
    for (std::string_view read : reads)
        dropped += assembler.take(read, ready).droppedBytes;
    assembler.flush(ready);
    std::string joined;
    for (const std::string &text : ready) {
        decodeInto(text, assembled);
        joined += text;
    }

    const Framing expected = frame(stream, readStarts);
    if (joined != expected.kept)
        fail("reassembly lost, doubled or reordered bytes", stream);
    if (dropped != expected.dropped)
        fail("reassembly dropped a different number of bytes", stream);
    if (assembled.calls != expected.expected.calls) {
        printCalls("through the assembler", assembled.calls);
        printCalls("by the framing rules", expected.expected.calls);
        fail("a stream cut into reads decodes differently", stream);
    }
    if (assembled.raised != expected.expected.raised)
        fail("a stream cut into reads raises differently", stream);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view read(reinterpret_cast<const char *>(data), size);
    const Expected expected = model(read);

    CheckingSink sink(read);
    std::optional<std::string> error;
    try {
        protocol::Decode(read, sink);
    } catch (const protocol::ConversionError &e) {
        error = e.what();
    } catch (...) {
        fail("threw something other than ConversionError", read);
    }

    if (sink.calls != expected.calls) {
        printCalls("decoded", sink.calls);
        printCalls("expected", expected.calls);
        fail("sink calls differ from the reply rules", read);
    }
    if (error != expected.error) {
        std::fprintf(stderr, "raised: %s\nexpected: %s\n", error ? error->c_str() : "(nothing)",
                     expected.error ? expected.error->c_str() : "(nothing)");
        fail("ConversionError raised or not raised against the rules", read);
    }

    checkFraming(read);
    return 0;
}
