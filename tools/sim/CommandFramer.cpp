/*
 * Cuts a byte stream into frames, each a command or a piece of text to refuse. append() adds
 * bytes, and next() scans the uncut part from its start on each call: an incomplete form stays
 * buffered, a complete one is judged by password and path, and one that deviates goes to
 * takeMalformed(). Cutting only advances m_consumed; the bytes themselves are erased by the next
 * append(). The caller repeats next() until it returns nothing.
 */
#include "CommandFramer.h"

#include "PasswordField.h"
#include "PasswordRedaction.h"

#include <charconv>

namespace sim {

namespace {

constexpr std::string_view kStart = "GET ";
// '#' stands for one hexadecimal digit.
constexpr std::string_view kSwitchFields = "Mask=####&State=####&";
// Offsets of the digits within kSwitchFields: "Mask=" is 5 characters, and "Mask=####&State=" is 5
// + 4 + 1 + 6 = 16.
constexpr std::size_t kMaskOffset = 5;
constexpr std::size_t kStateOffset = 16;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isPathCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Four digits already checked by the pattern: they always fit.
std::uint16_t hexValue(std::string_view digits)
{
    std::uint16_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

struct Scan
{
    enum class Outcome { Complete, Incomplete, Deviates };
    Outcome outcome = Outcome::Incomplete;
    std::size_t position = 0; // Complete: the end; Deviates: the first byte that does not fit
};

Scan matchPattern(std::string_view text, std::size_t pos, std::string_view pattern)
{
    for (const char expected : pattern) {
        // Text that ends while it still fits is incomplete, not wrong: "Mask=00" may yet become
        // "Mask=00FF&".
        if (pos == text.size())
            return {Scan::Outcome::Incomplete};
        const bool fits = expected == '#' ? isHexDigit(text[pos]) : text[pos] == expected;
        if (!fits)
            return {Scan::Outcome::Deviates, pos};
        ++pos;
    }
    return {Scan::Outcome::Complete, pos};
}

// What scanForm() has read so far. The path is a view into the scanned text and the offsets count
// from its start, so both hold only while the buffer is unchanged.
struct Form
{
    std::string_view path;
    std::size_t passwordBegin = 0;
    std::size_t passwordEnd = 0;
    bool passwordMatches = false;
    std::uint16_t mask = 0;
    std::uint16_t state = 0;
};

// text starts with "GET ".
Scan scanForm(std::string_view text, std::string_view password, Form &form)
{
    std::size_t pos = kStart.size();
    Scan scan = matchPattern(text, pos, "/");
    if (scan.outcome != Scan::Outcome::Complete)
        return scan;
    const std::size_t pathBegin = scan.position;
    pos = pathBegin;
    // In "GET /output?PW=" the path begins at 5 and the loop stops at 11, on the "?". If the text
    // ends first, the marker match below reports Incomplete.
    while (pos < text.size() && isPathCharacter(text[pos]))
        ++pos;
    form.path = text.substr(pathBegin, pos - pathBegin);

    scan = matchPattern(text, pos, kPasswordMarker);
    if (scan.outcome != Scan::Outcome::Complete)
        return scan;
    form.passwordBegin = scan.position;
    const auto field = readPasswordField(text.substr(form.passwordBegin), password);
    if (!field)
        return {Scan::Outcome::Incomplete};
    form.passwordEnd = form.passwordBegin + field->length;
    form.passwordMatches = field->matches;
    pos = form.passwordEnd + 1; // past the "&"

    // Every other path ends at the password's "&"; only this one must also bring its mask and
    // state before it can be cut.
    if (form.path != "outputaccess")
        return {Scan::Outcome::Complete, pos};
    scan = matchPattern(text, pos, kSwitchFields);
    if (scan.outcome == Scan::Outcome::Complete) {
        form.mask = hexValue(text.substr(pos + kMaskOffset, 4));
        form.state = hexValue(text.substr(pos + kStateOffset, 4));
    }
    return scan;
}

} // namespace

CommandFramer::CommandFramer(std::string password)
    : m_password(std::move(password))
{
}

void CommandFramer::append(std::string_view bytes)
{
    // Moves the buffer's content, so views taken from pending() before this call are no longer
    // valid.
    m_buffer.erase(0, m_consumed);
    m_consumed = 0;
    m_buffer += bytes;
}

void CommandFramer::clear()
{
    m_buffer.clear();
    m_consumed = 0;
}

std::string_view CommandFramer::pending() const
{
    return std::string_view(m_buffer).substr(m_consumed);
}

void CommandFramer::consume(std::size_t count)
{
    // Leaves the bytes in place, so next() and takeMalformed() can go on using their views of the
    // text.
    m_consumed += count;
}

std::optional<Frame> CommandFramer::next()
{
    const std::string_view text = pending();
    if (text.empty())
        return std::nullopt;
    // A beginning such as "GE" may still grow into "GET ", so it waits; anything else is malformed
    // from its first byte.
    if (!text.starts_with(kStart))
        return kStart.starts_with(text) ? std::nullopt : takeMalformed(0);

    Form form;
    const Scan scan = scanForm(text, m_password, form);
    if (scan.outcome == Scan::Outcome::Incomplete)
        return std::nullopt;
    if (scan.outcome == Scan::Outcome::Deviates)
        return takeMalformed(scan.position);

    const std::string_view piece = text.substr(0, scan.position);
    Frame frame;
    const auto command = commandForPath(form.path);
    if (form.passwordMatches && command) {
        frame.verdict = Frame::Verdict::Command;
        frame.command = *command;
        // Both are 0 unless the path was "outputaccess".
        frame.command.mask = form.mask;
        frame.command.state = form.state;
        frame.shown.append(piece.substr(0, form.passwordBegin))
            .append(kHiddenPassword)
            .append(piece.substr(form.passwordEnd));
    } else {
        // A wrong password takes precedence, so the verdict does not tell whether the path was
        // known.
        frame.verdict = form.passwordMatches ? Frame::Verdict::UnknownCommand : Frame::Verdict::WrongPassword;
        frame.shown = redactPassword(piece, m_password);
    }
    consume(piece.size());
    return frame;
}

std::optional<Frame> CommandFramer::takeMalformed(std::size_t deviation)
{
    const std::string_view text = pending();
    // The search starts at 1, because the malformed text may itself begin with "GET " and would
    // otherwise be cut at length 0.
    auto end = text.find(kStart, 1);
    if (end == std::string_view::npos) {
        // An "&" before the deviation belongs to the part that still fitted. In "GET
        // /outputaccess?PW=pw&Mask=zz" the last "&" is at 23 and the deviation at 29, so the text
        // waits; once "zz00&" has arrived, it is cut through that "&".
        const auto lastAmpersand = text.rfind('&');
        if (lastAmpersand == std::string_view::npos || lastAmpersand < deviation)
            return std::nullopt; // its end has not arrived yet
        end = lastAmpersand + 1;
    }
    Frame frame{Frame::Verdict::Malformed, {}, redactPassword(text.substr(0, end), m_password)};
    consume(end);
    return frame;
}

} // namespace sim
