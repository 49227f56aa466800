#include "driver/record_element.h"

#include <cstdlib>

#include "driver/word_element.h"
#include "io/output.h"
#include "io/scan_int.h"

namespace {

read_status read_record_element(bool, void **element)
{
    record_t *record = read_record();
    if (record == nullptr)
        return READ_NOTHING;
    *element = record;
    return READ_ELEMENT;
}

static_assert(sizeof "(-2147483648, )" - 1 + QUOTED_WORD_ROOM <= ELEMENT_TEXT_ROOM);

// "(number, 'text')" in one pass.
unsigned char *format_record(unsigned char *next, const void *element)
{
    const auto *record = static_cast<const record_t *>(element);
    *next++ = '(';
    next = put_text(put_decimal(next, record->number), ", ");
    next = put_quoted_word(next, record->text);
    *next++ = ')';
    return next;
}

} // namespace

record_t *read_record()
{
    // Without a word block nothing is read, so the whole argument stays in the input.
    char *text = new_word_block();
    if (text == nullptr)
        return nullptr;
    // A malformed number drops the command quietly; the conversion's stopping
    // byte stays unread, so the separator is the byte right after the number.
    int32_t number = 0;
    if (!scan_int(&number) || !read_word_text(text)) {
        std::free(text);
        return nullptr;
    }
    auto *record = static_cast<record_t *>(std::malloc(sizeof(record_t)));
    if (record == nullptr) {
        std::free(text);
        return nullptr;
    }
    record->number = number;
    record->text = text;
    return record;
}

int32_t compare_records(const void *queued, const void *other)
{
    const auto *a = static_cast<const record_t *>(queued);
    const auto *b = static_cast<const record_t *>(other);
    if (a->number != b->number)
        return a->number < b->number ? -1 : 1;
    return compare_words(a->text, b->text);
}

void dispose_record(void *element)
{
    auto *record = static_cast<record_t *>(element);
    if (record == nullptr)
        return;
    std::free(record->text);
    std::free(record);
}

const element_binding record_binding = {read_record_element, format_record, dispose_record, compare_records,
                                        false};
