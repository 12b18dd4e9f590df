#include "ReplyAssembler.h"

#include "ReplyDecoder.h"

#include <algorithm>

namespace protocol {

bool ReplyAssembler::take(std::string_view read, std::vector<std::string> &ready)
{
    if (read.empty())
        return false;

    // Only the new read can hold a control byte: what waits has none.
    const auto lastControl = std::find_if(read.rbegin(), read.rend(), IsControlByte);
    const bool wasWaiting = isWaiting();

    if (lastControl == read.rend()) {
        m_waiting.append(read);
        m_readEnds.push_back(m_waiting.size());
        if (m_waiting.size() > kMaxUnfinishedBytes) {
            flush(ready);
            return false;
        }
        return !wasWaiting;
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
        return false;
    m_waiting.assign(rest);
    m_readEnds.push_back(m_waiting.size());
    if (m_waiting.size() > kMaxUnfinishedBytes) {
        flush(ready);
        return false;
    }
    return true;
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
