// Integer elements: heap blocks of one signed 32-bit integer.
#ifndef DRIVER_INT_ELEMENT_H
#define DRIVER_INT_ELEMENT_H

#include <cstdint>

#include "driver/command_loop.h"

// Reads a "%i" integer. A probe is the binding's own slot, overwritten by every
// erase; any other element is a new 4-byte heap block, or nothing without memory.
read_status read_int_element(bool for_probe, void **element);
int32_t compare_ints(const void *queued, const void *other);
void dispose_int(void *element);

extern const element_binding int_binding;

#endif
