// Hexadecimal digits as the meter writes them (upper or lower case).
#pragma once

namespace pliv {

// The value of one hex digit, or -1 when the character is not one.
constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace pliv
