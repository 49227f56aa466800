// Every result line of the four programs: its fixed texts and its shape, each
// built in place in the output buffer. The text of an element inside a line is
// its kind's (element_binding::format_element); queue-basic's values are decimals.
#ifndef DRIVER_RESULT_LINES_H
#define DRIVER_RESULT_LINES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/output.h"

// The most bytes that one element's text takes in a result line.
constexpr size_t ELEMENT_TEXT_ROOM = 160;
// Every result line fits the room that out_line_begin makes.
static_assert(sizeof "QUEUE PRINT ITEM[-2147483648] = " - 1 + ELEMENT_TEXT_ROOM + 1 <= OUT_LINE_ROOM);
static_assert(sizeof "QUEUE INSERT  RETURN VALUE -2147483648\n" - 1 + ELEMENT_TEXT_ROOM + 1 <= OUT_LINE_ROOM);

// Puts an element's text at next, which has ELEMENT_TEXT_ROOM bytes of room, and
// gives the byte after it.
using element_format = unsigned char *(*)(unsigned char *next, const void *element);

// The labels of the lines of a command with an argument.
constexpr std::string_view PUSH_LABEL = "QUEUE PUSH ";
constexpr std::string_view INSERT_LABEL = "QUEUE INSERT ";
constexpr std::string_view ERASE_LABEL = "QUEUE ERASE ";

// " RETURN VALUE " with a result other than 1 or 0, as "%i" writes it, and the
// line feed. The project's queues answer 1 or 0 only; a queue under test may
// answer otherwise, a fault that its lines then show as it is.
unsigned char *put_any_return_value(unsigned char *next, int result);

[[gnu::always_inline]] inline unsigned char *put_return_value(unsigned char *next, int result)
{
    if (static_cast<unsigned>(result) > 1)
        return put_any_return_value(next, result);
    return put_text(next, result != 0 ? std::string_view(" RETURN VALUE 1\n")
                                      : std::string_view(" RETURN VALUE 0\n"));
}

// "LABEL<element> RETURN VALUE <result>": push, insert and erase.
[[gnu::always_inline]] inline void write_argument_line(std::string_view label, element_format format,
                                                       const void *element, int result)
{
    out_line_end(put_return_value(format(put_text(out_line_begin(), label), element), result));
}

// The same with queue-basic's value, as it was read.
inline void write_value_argument_line(std::string_view label, int32_t value, int result)
{
    out_line_end(put_return_value(put_decimal(put_text(out_line_begin(), label), value), result));
}

// "QUEUE POP VALUE <element>", or 'NULL' for no element.
[[gnu::always_inline]] inline void write_pop_line(element_format format, const void *element)
{
    unsigned char *next = put_text(out_line_begin(), "QUEUE POP VALUE ");
    if (element == nullptr) {
        next = put_text(next, "'NULL'\n");
    } else {
        next = format(next, element);
        *next++ = '\n';
    }
    out_line_end(next);
}

// queue-basic's pop line: "QUEUE POP VALUE <value>", or the empty-queue line for
// a negative value, which that queue never stores.
inline void write_popped_value_line(int32_t value)
{
    unsigned char *next = out_line_begin();
    if (value < 0) {
        next = put_text(next, "QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY\n");
    } else {
        next = put_decimal(put_text(next, "QUEUE POP VALUE "), value);
        *next++ = '\n';
    }
    out_line_end(next);
}

inline unsigned char *put_item_label(unsigned char *next, int32_t index)
{
    return put_text(put_decimal(put_text(next, "QUEUE PRINT ITEM["), index), "] = ");
}

// "QUEUE PRINT ITEM[<index>] = <element>", or 'NULL' for no element.
[[gnu::always_inline]] inline void write_item_line(int32_t index, element_format format, const void *element)
{
    unsigned char *next = put_item_label(out_line_begin(), index);
    if (element == nullptr) {
        next = put_text(next, "'NULL'\n");
    } else {
        next = format(next, element);
        *next++ = '\n';
    }
    out_line_end(next);
}

// The same with queue-basic's value.
inline void write_value_item_line(int32_t index, int32_t value)
{
    unsigned char *next = put_decimal(put_item_label(out_line_begin(), index), value);
    *next++ = '\n';
    out_line_end(next);
}

// "QUEUE SIZE: <size>", "QUEUE CLEAR" and "EXIT".
void write_size_line(int32_t size);
void write_clear_line();
void write_exit_line();

#endif
