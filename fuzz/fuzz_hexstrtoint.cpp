// HexStrToInt on any bytes: it never throws, and its value is the one the
// reference rule gives.

#include "Reference.h"
#include "ReplyDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    std::uint32_t value = 0;
    try {
        value = protocol::HexStrToInt(text);
    } catch (...) {
        std::fprintf(stderr, "HexStrToInt threw\n");
        __builtin_trap();
    }

    const std::uint32_t expected = reference::hexStrToInt(text);
    if (value != expected) {
        std::fprintf(stderr, "HexStrToInt gave 0x%08X, expected 0x%08X (%zu bytes)\n",
                     unsigned(value), unsigned(expected), size);
        __builtin_trap();
    }
    return 0;
}
