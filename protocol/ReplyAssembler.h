#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// Puts back together replies that reach the console in pieces.
//
// Small TCP stacks often write a reply in parts (the word, the value, the
// terminator), and a network may cut one reply across two segments; each
// part then arrives as a read of its own. Decoding a part as if it were a
// whole reply shows wrong boxes ("output;" alone reads as all outputs off).
//
// A reply is complete once a control byte ends it. So the text of a read up
// to its last control byte is ready for decoding, joined to whatever waited
// before it; the text after it waits for the read that completes it. A
// waiting piece that nothing completes in time (the caller keeps the clock;
// see flush()) or that outgrows kMaxWaiting is decoded as it stands, one read
// at a time, exactly as if it had never waited: a module whose replies carry
// no control byte at all still works, only later.
class ReplyAssembler
{
public:
    // A flood without control bytes cannot grow memory beyond this.
    static constexpr std::size_t kMaxWaiting = 64 * 1024;

    // Takes one read and appends to `ready` the texts to decode now, in order.
    // Returns true when a piece is left waiting that was not waiting before,
    // or that replaced the one that was: the caller's quiet time starts anew.
    bool take(std::string_view read, std::vector<std::string> &ready);

    // Gives up waiting: appends every waiting read, each as it stands.
    void flush(std::vector<std::string> &ready);

    bool isWaiting() const { return !m_waiting.empty(); }
    std::size_t waitingSize() const { return m_waiting.size(); }

    // Drops what waits, as when the module leaves.
    void clear();

private:
    // The waiting bytes, and where each read that brought them ended.
    std::string m_waiting;
    std::vector<std::size_t> m_readEnds;
};

} // namespace protocol
