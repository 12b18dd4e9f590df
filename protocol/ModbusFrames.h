#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Modbus TCP's framing: each request and reply is a 7-byte header (the
// transaction id, the protocol id, always 0, the length of what follows
// counted from the unit id, and the unit id) and the PDU (a function code
// and its data). Standard C++ only: what a client sends is read here, and
// fuzzed, before anything else sees it.
namespace protocol::mbap {

inline constexpr std::size_t kHeaderSize = 7;
// The length field counts the unit id and the PDU: a function code at
// least, and a PDU of at most 253 bytes.
inline constexpr std::size_t kShortestLength = 2;
inline constexpr std::size_t kLongestLength = 254;
inline constexpr std::size_t kLongestFrame = kHeaderSize - 1 + kLongestLength;

struct Frame
{
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    // The function code, then its data.
    std::string pdu;

    bool operator==(const Frame &) const = default;
};

// The frames of one client's byte stream. Each header is checked before
// anything past it is read; a frame cut in pieces is kept until its last
// piece comes, and no more than one unfinished frame is ever kept. A
// header that cannot be Modbus TCP (a protocol id other than 0, a length
// outside kShortestLength to kLongestLength) leaves the stream with no
// frame boundary to trust: the framer stops there, for good, and the
// client is to be closed.
class Framer
{
public:
    enum class Fault { None, ProtocolId, Length };

    // Appends the whole frames the bytes complete to `frames`, in order,
    // the frames before a fault included. Once at fault, takes nothing more.
    Fault take(std::string_view bytes, std::vector<Frame> &frames);

    Fault fault() const { return m_fault; }
    // Bytes of an unfinished frame kept for the next read: below kLongestFrame.
    std::size_t kept() const { return m_kept.size(); }

private:
    // The frame at the start of the bytes, if whole: how many bytes it took,
    // 0 when more are needed; m_fault set when it cannot be a frame.
    std::size_t frameAt(std::string_view bytes, std::vector<Frame> &frames);

    std::string m_kept;
    Fault m_fault = Fault::None;
};

// The frame's bytes, header first. The PDU is 1 to 253 bytes.
std::string encode(std::uint16_t transaction, std::uint8_t unit, std::string_view pdu);

} // namespace protocol::mbap
