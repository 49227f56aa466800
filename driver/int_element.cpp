#include "driver/int_element.h"

#include <cstdlib>

#include "io/output.h"
#include "io/scan_int.h"

namespace {

// The erase probe of queue-int: lives as long as the process, never released.
int32_t probe_value;

int32_t value_of(const void *element) { return *static_cast<const int32_t *>(element); }

unsigned char *format_int(unsigned char *next, const void *element)
{
    return put_decimal(next, value_of(element));
}

} // namespace

read_status read_int_element(bool for_probe, void **element)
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

int32_t compare_ints(const void *queued, const void *other)
{
    const int32_t a = value_of(queued);
    const int32_t b = value_of(other);
    if (a < b)
        return -1;
    return a > b ? 1 : 0;
}

void dispose_int(void *element) { std::free(element); }

const element_binding int_binding = {read_int_element, format_int, dispose_int, compare_ints, true};
