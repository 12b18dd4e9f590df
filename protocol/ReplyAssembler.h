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
// waiting piece that outgrows kMaxUnfinishedBytes is decoded as it stands,
// one read at a time, exactly as if it had never waited.
//
// A module whose replies carry no control byte at all must still work, so
// the caller may give up waiting after a quiet time (flush()) as long as
// hasSeenControlByte() is false. Once a control byte has ended a reply, the
// module has shown that it frames its replies: a piece then waits for its
// control byte however long a lost segment takes to be sent again, since
// decoding it early would show a state the module does not have.
class ReplyAssembler
{
public:
    // A flood without control bytes cannot grow memory beyond this.
    static constexpr std::size_t kMaxUnfinishedBytes = 64 * 1024;

    // Takes one read and appends to `ready` the texts to decode now, in order.
    // Returns true when a piece is left waiting that was not waiting before,
    // or that replaced the one that was: the caller's quiet time starts anew.
    bool take(std::string_view read, std::vector<std::string> &ready);

    // Gives up waiting: appends every waiting read, each as it stands.
    void flush(std::vector<std::string> &ready);

    bool isWaiting() const { return !m_waiting.empty(); }
    // A control byte has ended a reply since the last clear().
    bool hasSeenControlByte() const { return m_seenControlByte; }
    std::size_t waitingSize() const { return m_waiting.size(); }

    // Drops what waits and forgets what the module showed, as when it leaves.
    void clear();

private:
    // The waiting bytes, and where each read that brought them ended.
    std::string m_waiting;
    std::vector<std::size_t> m_readEnds;
    bool m_seenControlByte = false;
};

} // namespace protocol
