/*
 * Orders two integers by comparing them, since a subtraction could overflow for distant values.
 */
#include "driver/int_element.h"

int32_t compare_ints(const void *queued, const void *other)
{
    const int32_t a = *static_cast<const int32_t *>(queued);
    const int32_t b = *static_cast<const int32_t *>(other);
    if (a < b)
        return -1;
    return a > b ? 1 : 0;
}
