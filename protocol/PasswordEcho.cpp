/*
 * Reports which bytes of each read belong to password values, carrying an unfinished marker or
 * value over from one read to the next. find() first settles what the last read left open, then
 * searches for further markers, and last notes a marker cut by the read's end. startValue() and
 * scanValue() keep the state that tells whether a value, and the current password inside it, is
 * still running.
 */
#include "PasswordEcho.h"

#include "Commands.h"
#include "ReplyDecoder.h"

#include <algorithm>
#include <utility>

namespace protocol {

std::vector<PasswordEcho::Range> PasswordEcho::find(std::string_view read, std::string_view password)
{
    constexpr std::string_view marker = PasswordField;
    std::vector<Range> hidden;
    std::size_t at = 0;

    if (m_inValue) {
        at = scanValue(read, 0, password);
        if (at > 0)
            hidden.emplace_back(0, at);
    } else if (m_markerBytes > 0) {
        const std::string_view rest = marker.substr(std::exchange(m_markerBytes, 0));
        if (read.size() < rest.size() && rest.starts_with(read)) {
            // With one byte of "?PW=" held, a read of just "P" gives 4 - 3 + 1 = 2 bytes held; an
            // empty read leaves the count as it was.
            m_markerBytes = marker.size() - rest.size() + read.size();
            return hidden;
        }
        if (read.starts_with(rest)) {
            startValue();
            at = scanValue(read, rest.size(), password);
            hidden.emplace_back(rest.size(), at);
        }
    }

    while (!m_inValue) {
        const std::size_t found = read.find(marker, at);
        if (found == std::string_view::npos)
            break;
        const std::size_t value = found + marker.size();
        startValue();
        at = scanValue(read, value, password);
        hidden.emplace_back(value, at);
    }

    // The read may end inside a "?PW=" that the next one finishes.
    if (!m_inValue) {
        for (std::size_t length = std::min(marker.size() - 1, read.size() - at); length > 0; --length) {
            if (read.ends_with(marker.substr(0, length))) {
                m_markerBytes = length;
                break;
            }
        }
    }
    return hidden;
}

void PasswordEcho::startValue()
{
    m_inValue = true;
    m_following = 0;
}

std::size_t PasswordEcho::scanValue(std::string_view read, std::size_t from, std::string_view password)
{
    std::size_t at = from;
    for (; at < read.size(); ++at) {
        const char byte = read[at];
        if (m_following != kNotFollowing) {
            // With the password "a&b", the value "a&b&" ends at its second "&": the first one
            // matches the password, and after three matches nothing is left to follow.
            if (m_following < password.size() && byte == password[m_following]) {
                ++m_following;
                continue;
            }
            m_following = kNotFollowing;
        }
        if (byte == '&' || IsControlByte(byte)) {
            m_inValue = false;
            return at;
        }
    }
    return at;
}

} // namespace protocol
