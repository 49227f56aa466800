// The "%i" conversion of integer arguments, on the input stream.
#ifndef IO_SCAN_INT_H
#define IO_SCAN_INT_H

#include <cstdint>

// Skips whitespace, then takes an optional sign and a number whose base follows
// its prefix (0x or 0X hexadecimal, 0 octal, else decimal), and stops in front of
// the first byte that cannot continue it: that byte stays unread. Digits beyond
// the 32-bit range wrap modulo 2^32, then the sign applies. False when no number
// stands there ("0x" with no hex digit included); the bytes looked at are
// consumed then, except the last one. A number that the end of the input or a
// read error cuts off is the number read so far.
bool scan_int(int32_t *value);

#endif
