/*
 * Computes a CRC-8 bit by bit, lowest bit first; Crc8 also appends it to the data.
 */
#include "link/crc8.h"

namespace pliv {

uint8_t crc8Of(const uint8_t *data, int length)
{
    uint8_t crc = 0;
    for (int i = 0; i < length; ++i) {
        uint8_t b = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc ^ b) & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
            b >>= 1;
        }
    }
    return crc;
}

uint8_t Crc8(uint8_t *buffer, int length)
{
    uint8_t crc = crc8Of(buffer, length);
    // The buffer must have room for length + 1 bytes.
    buffer[length] = crc;
    return crc;
}

} // namespace pliv
