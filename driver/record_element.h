// Record elements: a signed 32-bit number paired with a word that the record owns.
#ifndef DRIVER_RECORD_ELEMENT_H
#define DRIVER_RECORD_ELEMENT_H

#include <cstdint>

#include "driver/command_loop.h"

struct record_t {
    int32_t number;
    char *text; // a 129-byte word block, owned; never null in a record read from input
};

// A new record, owned by the caller, read as a "%i" number, one whitespace
// separator and a word. The word block is obtained before anything is read and
// the record block after the word is complete; on any rejection both are released
// and the result is null.
record_t *read_record();

// -1, 0 or 1 by signed number, then by the texts' unsigned byte order.
int32_t compare_records(const void *queued, const void *other);
// Releases the record's text, then the record; a null record is left alone.
void dispose_record(void *element);

extern const element_binding record_binding;

#endif
