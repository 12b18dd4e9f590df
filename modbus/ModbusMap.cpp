/*
 * Turns one Modbus request into its response and the module commands that go with it, from the
 * request and the module's state alone; nothing is sent or kept here. Control enters at answer(),
 * which picks a reader or writer by function code; each checks lengths, counts and addresses and
 * ends in refuse() when a check fails. Reads build their bytes from the ModuleView, while writes
 * return commands for the caller to send before the response. requestOf() and pduBytes() convert
 * between raw PDU bytes and Qt's types.
 */
#include "ModbusMap.h"

#include <QModbusExceptionResponse>

#include <charconv>

namespace modbus {

namespace {

using Code = QModbusPdu::FunctionCode;
using Exception = QModbusPdu::ExceptionCode;

// The most a read may ask for, as Modbus has it.
constexpr int kMostBits = 2000;
// Wider than the table itself: a read of 100 registers from 0 passes this limit but not the
// table's 24, so it gets 02 rather than 03.
constexpr int kMostRegisters = 125;
constexpr int kMostWrittenCoils = 1968;
constexpr int kMostWrittenRegisters = 123;
constexpr quint16 kCoilOn = 0xFF00;
constexpr quint16 kCoilOff = 0x0000;

MapAnswer refuse(Code code, Exception exception)
{
    return {QModbusExceptionResponse(code, exception), {}};
}

// High byte first: 0x01 0x2C gives 300. The casts to quint8 keep a byte of 0x80 or more from being
// sign-extended over the other. The caller must have checked that the data reaches at + 1.
quint16 wordAt(const QByteArray &data, int at)
{
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

// The start and count of a read, checked as Modbus asks: the count first
// (03), then the range (02). Nothing when refused, the refusal in `refusal`.
struct Range
{
    int start = 0;
    int count = 0;
};
std::optional<Range> rangeOf(const QModbusRequest &request, int most, int size, MapAnswer &refusal)
{
    const QByteArray data = request.data();
    if (data.size() != 4) {
        refusal = refuse(request.functionCode(), Exception::IllegalDataValue);
        return std::nullopt;
    }
    const Range range{wordAt(data, 0), wordAt(data, 2)};
    if (range.count < 1 || range.count > most) {
        refusal = refuse(request.functionCode(), Exception::IllegalDataValue);
        return std::nullopt;
    }
    // The sum is an int, so a start of 65535 cannot wrap round into the table. Ending exactly at
    // the size is allowed: 3 from 10 fit the 13 discrete inputs, but not the 12 coils.
    if (range.start + range.count > size) {
        refusal = refuse(request.functionCode(), Exception::IllegalDataAddress);
        return std::nullopt;
    }
    return range;
}

// Bits packed as Modbus sends them: the first in the low bit of the first byte.
QByteArray packed(const std::vector<bool> &bits)
{
    QByteArray bytes(int((bits.size() + 7) / 8), '\0');
    for (std::size_t n = 0; n < bits.size(); ++n) {
        if (bits[n])
            bytes[int(n / 8)] = char(quint8(bytes[int(n / 8)]) | (1U << (n % 8)));
    }
    return bytes;
}

// One unknown value refuses the whole read, since the reply has no way to mark a single bit as
// unknown. module.state must be set even while the module is disconnected, as the loop looks into
// it before it tests connected.
MapAnswer readBits(const QModbusRequest &request, const ModuleView &module, bool coils)
{
    MapAnswer refusal;
    const auto range = rangeOf(request, kMostBits, coils ? kChannels : kDiscreteInputs, refusal);
    if (!range)
        return refusal;
    std::vector<bool> bits;
    for (int n = range->start; n < range->start + range->count; ++n) {
        // Taken before the state is indexed, as this input is not one of the module's own. With no
        // module, input 12 alone answers 0, but 11 and 12 together get 0B.
        if (!coils && n == kConnectedInput) {
            bits.push_back(module.connected);
            continue;
        }
        const std::optional<bool> &value = coils ? module.state->outputs[std::size_t(n)]
                                                 : module.state->inputs[std::size_t(n)];
        if (!module.connected || !value)
            return refuse(request.functionCode(), Exception::GatewayTargetDeviceFailedToRespond);
        bits.push_back(*value);
    }
    const QByteArray bytes = packed(bits);
    return {QModbusResponse(request.functionCode(), QByteArray(1, char(bytes.size())) + bytes), {}};
}

MapAnswer readRegisters(const QModbusRequest &request, const ModuleView &module)
{
    MapAnswer refusal;
    const auto range = rangeOf(request, kMostRegisters, kRegisters, refusal);
    if (!range)
        return refusal;
    QByteArray bytes;
    for (int n = range->start; n < range->start + range->count; ++n) {
        // A read may start at a low word: registers 3 and 4 are the low word of counter 1 and the
        // high word of counter 2.
        const std::optional<std::string> &text = module.state->counters[std::size_t(n / 2)];
        const std::optional<std::uint32_t> value = text ? counterValue(*text) : std::nullopt;
        if (!module.connected || !value)
            return refuse(request.functionCode(), Exception::GatewayTargetDeviceFailedToRespond);
        // A counter at 70000 reads as 1 in its even register and 4464 in its odd one (65536 +
        // 4464).
        const quint16 word = n % 2 == 0 ? quint16(*value >> 16) : quint16(*value & 0xFFFF);
        bytes += char(word >> 8);
        bytes += char(word & 0xFF);
    }
    return {QModbusResponse(request.functionCode(), QByteArray(1, char(bytes.size())) + bytes), {}};
}

MapAnswer writeCoil(const QModbusRequest &request)
{
    const QByteArray data = request.data();
    if (data.size() != 4)
        return refuse(request.functionCode(), Exception::IllegalDataValue);
    const quint16 value = wordAt(data, 2);
    // Checked before the address, so a bad value for a coil that does not exist gets 03, not 02.
    if (value != kCoilOn && value != kCoilOff)
        return refuse(request.functionCode(), Exception::IllegalDataValue);
    const int coil = wordAt(data, 0);
    if (coil >= kChannels)
        return refuse(request.functionCode(), Exception::IllegalDataAddress);
    // The response echoes the request.
    return {QModbusResponse(request.functionCode(), data),
            {protocol::Command::switchOutput(coil, value == kCoilOn)}};
}

// Where a write of several (FC 15, FC 16) starts and how many it writes,
// checked: 1 to `most` of them, as many value bytes as bytesFor says that
// count takes, all within a table of `size`; else the exception to answer.
struct ManyWritten
{
    int start = 0;
    int count = 0;
    // Unset when the write may go ahead; start and count are meaningful only then.
    std::optional<Exception> refused;
};

ManyWritten manyWritten(const QByteArray &data, int most, int size, int (*bytesFor)(int count))
{
    if (data.size() < 5)
        return {0, 0, Exception::IllegalDataValue};
    const int start = wordAt(data, 0);
    const int count = wordAt(data, 2);
    const int byteCount = quint8(data[4]);
    // The byte count must agree with both the count and the real length, because the callers then
    // index the values from offset 5 without further checks. Ten coils take 2 value bytes, so the
    // data must be 7 long.
    if (count < 1 || count > most || byteCount != bytesFor(count) || data.size() != 5 + byteCount)
        return {0, 0, Exception::IllegalDataValue};
    if (start + count > size)
        return {0, 0, Exception::IllegalDataAddress};
    return {start, count, std::nullopt};
}

MapAnswer writeCoils(const QModbusRequest &request)
{
    const QByteArray data = request.data();
    const ManyWritten many = manyWritten(data, kMostWrittenCoils, kChannels, [](int count) { return (count + 7) / 8; });
    if (many.refused)
        return refuse(request.functionCode(), *many.refused);
    const auto [start, count, refused] = many;
    MapAnswer written{QModbusResponse(request.functionCode(), data.left(4)), {}};
    for (int n = 0; n < count; ++n) {
        // Unpacks in the order packed() packs: for n = 9 it is bit 1 of the second value byte,
        // data[6].
        const bool on = (quint8(data[5 + n / 8]) >> (n % 8)) & 1U;
        written.commands.push_back(protocol::Command::switchOutput(start + n, on));
    }
    return written;
}

MapAnswer writeRegister(const QModbusRequest &request)
{
    const QByteArray data = request.data();
    if (data.size() != 4)
        return refuse(request.functionCode(), Exception::IllegalDataValue);
    // Either half will do: registers 4 and 5 both lead to counter 2.
    const int address = wordAt(data, 0);
    if (address >= kRegisters)
        return refuse(request.functionCode(), Exception::IllegalDataAddress);
    // A counter takes no value but its clearing, which makes both its words 0.
    if (wordAt(data, 2) != 0)
        return refuse(request.functionCode(), Exception::IllegalDataValue);
    return {QModbusResponse(request.functionCode(), data), {protocol::Command::clearCounter(address / 2)}};
}

MapAnswer writeRegisters(const QModbusRequest &request)
{
    const QByteArray data = request.data();
    const ManyWritten many = manyWritten(data, kMostWrittenRegisters, kRegisters, [](int count) { return 2 * count; });
    if (many.refused)
        return refuse(request.functionCode(), *many.refused);
    const auto [start, count, refused] = many;
    // Half a counter cannot be written: the module clears a counter whole.
    if (start % 2 != 0 || count % 2 != 0)
        return refuse(request.functionCode(), Exception::IllegalDataAddress);
    MapAnswer written{QModbusResponse(request.functionCode(), data.left(4)), {}};
    // One word that is not 0 refuses the whole write, before any command is made.
    for (int n = 0; n < count; ++n) {
        if (wordAt(data, 5 + 2 * n) != 0)
            return refuse(request.functionCode(), Exception::IllegalDataValue);
    }
    // Two registers make one command: start 4 and count 4 clear counters 2 and 3.
    for (int n = 0; n < count; n += 2)
        written.commands.push_back(protocol::Command::clearCounter((start + n) / 2));
    return written;
}

} // namespace

MapAnswer answer(const QModbusRequest &request, const ModuleView &module, bool writesAllowed)
{
    switch (request.functionCode()) {
    case Code::ReadCoils:
        return readBits(request, module, true);
    case Code::ReadDiscreteInputs:
        return readBits(request, module, false);
    case Code::ReadHoldingRegisters:
    case Code::ReadInputRegisters:
        return readRegisters(request, module);
    // With writes off the data is not looked at, so even a malformed write gets 01.
    case Code::WriteSingleCoil:
        return writesAllowed ? writeCoil(request) : refuse(request.functionCode(), Exception::IllegalFunction);
    case Code::WriteMultipleCoils:
        return writesAllowed ? writeCoils(request) : refuse(request.functionCode(), Exception::IllegalFunction);
    case Code::WriteSingleRegister:
        return writesAllowed ? writeRegister(request) : refuse(request.functionCode(), Exception::IllegalFunction);
    case Code::WriteMultipleRegisters:
        return writesAllowed ? writeRegisters(request) : refuse(request.functionCode(), Exception::IllegalFunction);
    default:
        break;
    }
    return refuse(request.functionCode(), Exception::IllegalFunction);
}

std::string pduBytes(const QModbusPdu &pdu)
{
    // functionCode() gives the code without the exception bit, so it is put back here: a refused
    // read with code 3 goes out as 0x83.
    std::string bytes(1, char(quint8(pdu.functionCode()) | (pdu.isException() ? QModbusPdu::ExceptionByte : 0)));
    const QByteArray data = pdu.data();
    bytes.append(data.constData(), std::size_t(data.size()));
    return bytes;
}

QModbusRequest requestOf(const std::string &pdu)
{
    // Taken first, as size() - 1 below would wrap for an empty string.
    if (pdu.empty())
        return QModbusRequest();
    return QModbusRequest(Code(quint8(pdu[0])), QByteArray(pdu.data() + 1, qsizetype(pdu.size() - 1)));
}

std::optional<std::uint32_t> counterValue(const std::string &text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12a" stops short of the end, a sign or leading space
    // does not parse, and 4294967296 overflows. Each gives nothing rather than a partial value.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace modbus
