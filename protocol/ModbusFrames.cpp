#include "ModbusFrames.h"

#include <algorithm>

namespace protocol::mbap {

namespace {

std::uint16_t wordAt(std::string_view bytes, std::size_t at)
{
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

void putWord(std::string &bytes, std::uint16_t word)
{
    bytes += char(word >> 8);
    bytes += char(word & 0xFF);
}

} // namespace

std::size_t Framer::frameAt(std::string_view bytes, std::vector<Frame> &frames)
{
    // The protocol id and the length stand in the first six bytes: a bad
    // one is told as soon as they are in, not once a bogus length's worth
    // of bytes has come.
    if (bytes.size() >= 4 && wordAt(bytes, 2) != 0) {
        m_fault = Fault::ProtocolId;
        return 0;
    }
    if (bytes.size() < kHeaderSize - 1)
        return 0;
    const std::size_t length = wordAt(bytes, 4);
    if (length < kShortestLength || length > kLongestLength) {
        m_fault = Fault::Length;
        return 0;
    }
    const std::size_t size = kHeaderSize - 1 + length;
    if (bytes.size() < size)
        return 0;
    frames.push_back({wordAt(bytes, 0), std::uint8_t(bytes[6]), std::string(bytes.substr(kHeaderSize, length - 1))});
    return size;
}

Framer::Fault Framer::take(std::string_view bytes, std::vector<Frame> &frames)
{
    if (m_fault != Fault::None)
        return m_fault;
    // An unfinished frame is completed first, with no more of the new bytes
    // than it can hold, so what is kept never grows past one frame.
    if (!m_kept.empty()) {
        const std::size_t before = m_kept.size();
        m_kept.append(bytes.substr(0, kLongestFrame - before));
        const std::size_t used = frameAt(m_kept, frames);
        if (m_fault != Fault::None) {
            // Nothing past a bad header is read again: none of it is kept.
            m_kept.clear();
            return m_fault;
        }
        if (used == 0) {
            // Not whole yet, and all of the bytes are in it (a frame that
            // long would have been whole).
            return m_fault;
        }
        bytes.remove_prefix(used - before);
        m_kept.clear();
    }
    while (!bytes.empty()) {
        const std::size_t used = frameAt(bytes, frames);
        if (m_fault != Fault::None)
            return m_fault;
        if (used == 0) {
            m_kept.assign(bytes);
            break;
        }
        bytes.remove_prefix(used);
    }
    return m_fault;
}

std::string encode(std::uint16_t transaction, std::uint8_t unit, std::string_view pdu)
{
    std::string bytes;
    bytes.reserve(kHeaderSize + pdu.size());
    putWord(bytes, transaction);
    putWord(bytes, 0);
    putWord(bytes, std::uint16_t(pdu.size() + 1));
    bytes += char(unit);
    bytes.append(pdu);
    return bytes;
}

} // namespace protocol::mbap
