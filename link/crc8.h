#pragma once
#include <cstdint>

namespace pliv {
// Dallas/Maxim 1-Wire CRC-8 (reflected polynomial 0x8C, initial 0) over buffer[0 .. length-1];
// stores the result at buffer[length] and returns it. length is 1 .. 255.
uint8_t Crc8(uint8_t *buffer, int length);
// The same sum without touching any buffer.
uint8_t crc8Of(const uint8_t *data, int length);
} // namespace pliv
