/*
 * Fills 16 bytes from operating-system randomness, sets the version 4 and variant bits, and
 * formats the bytes as a braced GUID; returns an empty string when randomness cannot be had.
 */
#include "Guid.h"

#include <cstdint>
#include <cstdio>

#include "Random.h"

namespace vell {

std::string MakeBracedGuid() {
    std::uint8_t b[16];
    try {
        OsRandomFill(b, sizeof b);
    } catch (...) {
        return {};
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    unsigned data1 = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
    unsigned data2 = (unsigned(b[4]) << 8) | b[5];
    unsigned data3 = (unsigned(b[6]) << 8) | b[7];
    // 38 characters plus the terminating null.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                  data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace vell
