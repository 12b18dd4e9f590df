/*
 * Rewrites arbitrary bytes as text that stays on one line. appendLineText() walks the input,
 * escaping control bytes first, then asking sequenceLength() for a valid UTF-8 character. Valid
 * characters are copied unless isLineBreaking() picks them out, and bytes that form none are
 * written as hex. A backslash in the input is copied unchanged, so the result is for reading, not
 * for turning back into bytes.
 */
#include "LineText.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string &out, std::string_view bytes)
{
    for (const char byte : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex.
        const auto code = static_cast<unsigned char>(byte);
        out += "\\x";
        out += kHex[code >> 4];
        out += kHex[code & 0x0F];
    }
}

bool isContinuation(std::string_view text, std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    // Lets sequenceLength() ask past the end: a character cut short counts as invalid.
    if (at >= text.size())
        return false;
    const auto code = static_cast<unsigned char>(text[at]);
    return code >= low && code <= high;
}

// The length of the valid UTF-8 sequence at `at` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a lower second byte would be overlong; after 0xED a higher one would be a
        // surrogate.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return isContinuation(text, at + 1, low, high) && isContinuation(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // The same for four bytes: 0xF0 0x8F would be overlong, and 0xF4 0x90 lies above U+10FFFF.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return isContinuation(text, at + 1, low, high) && isContinuation(text, at + 2)
                       && isContinuation(text, at + 3)
                   ? 4
                   : 0;
    }
    return 0;
}

// A valid character that still ends a line or steers a terminal somewhere.
bool isLineBreaking(std::string_view sequence)
{
    // U+0080 to U+009F, the C1 controls, U+0085 (next line) among them.
    if (sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2
        && static_cast<unsigned char>(sequence[1]) <= 0x9F)
        return true;
    return sequence == "\u2028" || sequence == "\u2029";
}

} // namespace

void appendLineText(std::string &out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto code = static_cast<unsigned char>(text[at]);
        // Comes before the UTF-8 check, which accepts these as valid single bytes.
        if (code < 0x20 || code == 0x7F) {
            if (code == '\r')
                out += "\\r";
            else if (code == '\n')
                out += "\\n";
            else if (code == '\t')
                out += "\\t";
            else
                appendHex(out, text.substr(at, 1));
            ++at;
            continue;
        }
        const std::size_t length = sequenceLength(text, at);
        if (length == 0) {
            // Only one byte is given up, so a good character right after a broken lead is still
            // copied: 0xE2 then "A" gives \xE2A.
            appendHex(out, text.substr(at, 1));
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        // Every byte of the character is escaped: U+0085 becomes \xC2\x85.
        if (isLineBreaking(sequence))
            appendHex(out, sequence);
        else
            out += sequence;
        at += length;
    }
}

std::string lineText(std::string_view text)
{
    std::string out;
    appendLineText(out, text);
    return out;
}
