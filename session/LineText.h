#pragma once

#include <string>
#include <string_view>

// A text made one line for a person to read, in a file or a terminal (the
// audit log's event lines, the gateway's standard error), whatever bytes a
// module put in it: valid UTF-8 stays as it is (a German error text keeps
// its umlauts), but \r, \n and \t are written so, and every other byte that
// could end the line or steer a terminal is written \xNN: the control
// bytes, DEL, the C1 controls (U+0085, the 8-bit CSI U+009B: \xC2\x85), the
// line and paragraph separators U+2028 and U+2029, and each byte that is
// no part of valid UTF-8 (\x9B alone). A backslash stays as it is, as the
// traffic view shows an event's text.
void appendLineText(std::string &out, std::string_view text);
std::string lineText(std::string_view text);
