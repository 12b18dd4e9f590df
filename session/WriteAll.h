#pragma once

#include <cstddef>
#include <string_view>

// Writes every byte to the descriptor, going on where a short write (a
// signal, a nearly full disk) stopped. Returns the system's error number, 0
// once all is written; `written` is told how many bytes did go, an error or
// not.
int writeAll(int fd, std::string_view bytes, std::size_t &written);
