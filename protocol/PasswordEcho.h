#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace protocol {

// Finds the password fields in what a module sends back, read by read, so
// that whoever shows the reads can hide them.
//
// A module that echoes commands sends back whatever password they were built
// with: the one in the field now, one the operator has since changed or
// cleared, or the part typed so far while polling went on. So the value of a
// field is hidden whatever it is: everything after "?PW=" up to the next "&"
// or control byte (the end of a line, or of a reply). The password in the
// field now may itself hold "&" or control bytes; while the value follows it,
// those do not end the field, so that password is hidden whole.
//
// The network may cut an echo anywhere: a "?PW=" that a read ends inside,
// and a value that runs past the end of a read, go on in the next read.
class PasswordEcho
{
public:
    // [from, to) of one read.
    using Range = std::pair<std::size_t, std::size_t>;

    // The ranges of this read that hold a field's value, ascending. A field
    // that starts in this read has a range even when its value is empty, so
    // a mask can stand for it whatever its length; the rest of a field that
    // started in an earlier read has one only where bytes of it came.
    std::vector<Range> find(std::string_view read, std::string_view password);

    // Forgets a field or a "?PW=" left unfinished by the last read.
    void reset() { *this = PasswordEcho(); }

private:
    // Scans a value from `from`; returns where it ended (the read's size
    // while it goes on past the read).
    std::size_t scanValue(std::string_view read, std::size_t from, std::string_view password);
    void startValue();

    static constexpr std::size_t kNotFollowing = static_cast<std::size_t>(-1);

    // Bytes of "?PW=" that ended the last read, outside a value.
    std::size_t m_markerBytes = 0;
    bool m_inValue = false;
    // Bytes of the value so far, while they are the password's start;
    // kNotFollowing once they differ from it.
    std::size_t m_following = kNotFollowing;
};

} // namespace protocol
