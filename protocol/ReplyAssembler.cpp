#include "ReplyAssembler.h"

#include "ReplyDecoder.h"

#include <algorithm>

namespace protocol {

namespace {

constexpr std::size_t longestReplyWord()
{
    std::size_t longest = 0;
    for (const std::string_view word : kReplyWords)
        longest = std::max(longest, word.size());
    return longest;
}

// Bytes that are still no more than the start of a reply word are fewer.
constexpr std::size_t kLongestWord = longestReplyWord();

bool beginsWithReplyWord(std::string_view text)
{
    return std::ranges::any_of(kReplyWords, [text](std::string_view word) { return text.starts_with(word); });
}

} // namespace

ReplyAssembler::Taken ReplyAssembler::take(std::string_view read, std::vector<std::string> &ready)
{
    Taken taken;
    if (read.empty())
        return taken;

    bool replaced = false;
    if (isWaiting()) {
        if (const std::size_t start = newReplyStart(read); start > 0) {
            giveUpBefore(start, ready, taken);
            replaced = true;
        }
    }

    // Only the new read can hold a control byte: what waits has none.
    const auto lastControl = std::find_if(read.rbegin(), read.rend(), IsControlByte);
    const bool wasWaiting = isWaiting() && !replaced;

    if (lastControl == read.rend()) {
        m_waiting.append(read);
        m_readEnds.push_back(m_waiting.size());
        if (m_waiting.size() > kMaxUnfinishedBytes) {
            flush(ready);
            return taken;
        }
        taken.restartsQuietTime = !wasWaiting;
        return taken;
    }

    m_seenControlByte = true;
    const std::size_t complete = std::size_t(read.rend() - lastControl);
    if (m_waiting.empty()) {
        ready.emplace_back(read.substr(0, complete));
    } else {
        m_waiting.append(read.substr(0, complete));
        ready.push_back(std::move(m_waiting));
        m_waiting.clear();
        m_readEnds.clear();
    }

    const std::string_view rest = read.substr(complete);
    if (rest.empty())
        return taken;
    m_waiting.assign(rest);
    m_readEnds.push_back(m_waiting.size());
    if (m_waiting.size() > kMaxUnfinishedBytes) {
        flush(ready);
        return taken;
    }
    taken.restartsQuietTime = true;
    return taken;
}

std::size_t ReplyAssembler::newReplyStart(std::string_view read) const
{
    // The reads that came after the piece's first, and this one. A read whose
    // bytes so far hold a whole word was seen to begin a reply when it came;
    // one whose bytes are still a word's start at most is among the last
    // kLongestWord - 1 bytes. The earliest that begins a word is the one: no
    // word holds the start of another, so none begins inside it.
    const std::size_t size = m_waiting.size();
    const std::size_t from = size < kLongestWord ? 0 : size - kLongestWord + 1;
    std::string text;
    for (auto start = std::lower_bound(m_readEnds.begin(), m_readEnds.end(), from); start != m_readEnds.end(); ++start) {
        text.assign(m_waiting, *start);
        text.append(read.substr(0, kLongestWord));
        if (beginsWithReplyWord(text))
            return *start;
    }
    return 0;
}

void ReplyAssembler::giveUpBefore(std::size_t start, std::vector<std::string> &ready, Taken &taken)
{
    // A module that frames its replies left this one unfinished: it shows
    // nothing. One that never has may have sent each read whole: each shows
    // as it stands, as the quiet time would have shown it.
    auto end = m_readEnds.begin();
    std::size_t from = 0;
    for (; end != m_readEnds.end() && *end <= start; ++end) {
        if (!m_seenControlByte)
            ready.emplace_back(m_waiting, from, *end - from);
        from = *end;
    }
    if (m_seenControlByte)
        taken.droppedBytes = start;
    m_readEnds.erase(m_readEnds.begin(), end);
    for (std::size_t &readEnd : m_readEnds)
        readEnd -= start;
    m_waiting.erase(0, start);
}

void ReplyAssembler::flush(std::vector<std::string> &ready)
{
    std::size_t from = 0;
    for (const std::size_t end : m_readEnds) {
        ready.emplace_back(m_waiting, from, end - from);
        from = end;
    }
    m_waiting.clear();
    m_readEnds.clear();
}

void ReplyAssembler::clear()
{
    m_waiting.clear();
    m_readEnds.clear();
    m_seenControlByte = false;
}

} // namespace protocol
