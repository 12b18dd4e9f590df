// libFuzzer target: a Modbus TCP client's bytes, in pieces cut where the
// input says. Whatever the bytes and the cuts, the framer keeps less than
// one frame, takes the same frames and the same fault as from the bytes in
// one read, and every frame it takes encodes back to the bytes it came from.
#include "ModbusFrames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using protocol::mbap::Frame;
using protocol::mbap::Framer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the length of the pieces, the rest is the stream.
    const std::size_t piece = std::size_t(data[0]) + 1;
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);

    Framer whole;
    std::vector<Frame> wholeFrames;
    const Framer::Fault wholeFault = whole.take(stream, wholeFrames);

    Framer cut;
    std::vector<Frame> cutFrames;
    Framer::Fault cutFault = Framer::Fault::None;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        cutFault = cut.take(stream.substr(at, piece), cutFrames);
        if (cut.kept() >= protocol::mbap::kLongestFrame)
            std::abort();
    }
    if (cutFault != wholeFault || cutFrames != wholeFrames)
        std::abort();

    std::string again;
    for (const Frame &frame : wholeFrames)
        again += protocol::mbap::encode(frame.transaction, frame.unit, frame.pdu);
    if (stream.substr(0, again.size()) != again)
        std::abort();
    if (wholeFault == Framer::Fault::None && whole.kept() != stream.size() - again.size())
        std::abort();
    return 0;
}
