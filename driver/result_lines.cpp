/*
 * Builds result lines in place: a writer gets its start from out_line_begin, each put call returns
 * the next free byte, and out_line_end receives the final one.
 */
#include "driver/result_lines.h"

unsigned char *put_any_return_value(unsigned char *next, int result)
{
    next = put_decimal(put_text(next, " RETURN VALUE "), result);
    *next++ = '\n';
    return next;
}

void write_size_line(int32_t size)
{
    unsigned char *next = put_decimal(put_text(out_line_begin(), "QUEUE SIZE: "), size);
    *next++ = '\n';
    out_line_end(next);
}

void write_clear_line() { out_line_end(put_text(out_line_begin(), "QUEUE CLEAR\n")); }

void write_exit_line() { out_line_end(put_text(out_line_begin(), "EXIT\n")); }
