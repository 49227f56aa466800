// Integer elements: heap blocks of one signed 32-bit integer.
#ifndef DRIVER_INT_ELEMENT_H
#define DRIVER_INT_ELEMENT_H

#include <cstdint>
#include <cstdlib>

#include "driver/command_loop.h"
#include "io/output.h"
#include "io/scan_int.h"

// The erase probe of queue-int: lives as long as the process, never released.
inline int32_t probe_value;

// The binding's reader, text and disposer are inline, so that a program's loop,
// which calls them directly, takes them in.

// Reads a "%i" integer. A probe is the binding's own slot, overwritten by every
// erase; any other element is a new 4-byte heap block, or nothing without memory.
[[gnu::always_inline]] inline read_status read_int_element(bool for_probe, void **element)
{
    int32_t value; // set by a successful scan
    if (!scan_int(&value))
        return READ_PARSE_FAILED;
    if (for_probe) {
        probe_value = value;
        *element = &probe_value;
        return READ_ELEMENT;
    }
    auto *block = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
    if (block == nullptr)
        return READ_NOTHING;
    *block = value;
    *element = block;
    return READ_ELEMENT;
}

// "%d".
[[gnu::always_inline]] inline unsigned char *format_int(unsigned char *next, const void *element)
{
    return put_decimal(next, *static_cast<const int32_t *>(element));
}

[[gnu::always_inline]] inline void dispose_int(void *element) { std::free(element); }

int32_t compare_ints(const void *queued, const void *other);

inline constexpr element_binding int_binding = {read_int_element, format_int, dispose_int, compare_ints,
                                                true};

#endif
