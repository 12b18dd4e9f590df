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
//
// A waiting piece is never joined to the module's next reply. When a read
// that follows it begins with a reply word (kReplyWords), the module has
// begun a new reply instead of finishing the old one (it rebooted, or line
// noise came before it): joined, the two would decode as one, to a state the
// module never had. The piece is dropped, or, from a module that has not yet
// shown a control byte, decoded as it stands (as the quiet time would have
// decoded it), and the new reply stands alone. A read may begin with only
// the start of a word ("c" may also be the last digit of a value): its bytes
// wait with the piece until they either complete the word, which makes them
// a new reply from where that read began, or turn out to be no word (another
// letter, or a control byte), which makes them the piece's late rest.
class ReplyAssembler
{
public:
    // A flood without control bytes cannot grow memory beyond this.
    static constexpr std::size_t kMaxUnfinishedBytes = 64 * 1024;

    struct Taken
    {
        // A piece is left waiting that was not waiting before, or that
        // replaced the one that was: the caller's quiet time starts anew.
        bool restartsQuietTime = false;
        // Bytes of an unfinished reply dropped because a new reply began
        // before its terminator came; 0 when none were.
        std::size_t droppedBytes = 0;
    };

    // Takes one read and appends to `ready` the texts to decode now, in order.
    Taken take(std::string_view read, std::vector<std::string> &ready);

    // Gives up waiting: appends every waiting read, each as it stands.
    void flush(std::vector<std::string> &ready);

    bool isWaiting() const { return !m_waiting.empty(); }
    // A control byte has ended a reply since the last clear().
    bool hasSeenControlByte() const { return m_seenControlByte; }
    std::size_t waitingSize() const { return m_waiting.size(); }

    // Drops what waits and forgets what the module showed, as when it leaves.
    void clear();

private:
    // Where in the waiting bytes a new reply begins, once `read` has come:
    // the start of a read whose bytes, with those of `read`, begin with a
    // reply word. 0 when there is none, since a piece never waits before
    // the waiting bytes' own start.
    std::size_t newReplyStart(std::string_view read) const;
    // Gives up on the waiting bytes before `start`, where a new reply begins.
    void giveUpBefore(std::size_t start, std::vector<std::string> &ready, Taken &taken);

    // The waiting bytes, and where each read that brought them ended.
    std::string m_waiting;
    std::vector<std::size_t> m_readEnds;
    bool m_seenControlByte = false;
};

} // namespace protocol
