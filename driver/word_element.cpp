#include "driver/word_element.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "driver/stream.h"

namespace {

// Bytes that can stand inside a word: 0 to 127 without the six whitespace bytes.
constexpr std::array<bool, 256> word_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 128; ++c)
        table[static_cast<size_t>(c)] = !is_space_byte(c);
    return table;
}();

read_status read_word_element(bool, void **element)
{
    char *word = read_word();
    if (word == nullptr)
        return READ_NOTHING;
    *element = word;
    return READ_ELEMENT;
}

static_assert(QUOTED_WORD_ROOM <= ELEMENT_TEXT_ROOM);

unsigned char *format_word(unsigned char *next, const void *element)
{
    return put_quoted_word(next, static_cast<const char *>(element));
}

} // namespace

bool read_word_text(char *block)
{
    // A read error ends the word as the end of input does; the frame then meets
    // the sticky error at its next command byte.
    if (!is_space_byte(in_getc()))
        return false;
    int count = 0;
    for (;;) {
        const int c = in_getc();
        if (c < 0)
            return false;
        if (count == WORD_MAX_LENGTH || !word_bytes[static_cast<size_t>(c)])
            break; // the terminator, consumed and not stored
        block[count++] = static_cast<char>(c);
    }
    if (count == 0)
        return false;
    block[count] = '\0';
    return true;
}

char *read_word()
{
    auto *block = static_cast<char *>(std::malloc(WORD_BLOCK_SIZE));
    if (block == nullptr)
        return nullptr;
    if (!read_word_text(block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

int32_t compare_words(const void *queued, const void *other)
{
    const int order = std::strcmp(static_cast<const char *>(queued), static_cast<const char *>(other));
    return (order > 0) - (order < 0);
}

void dispose_word(void *word) { std::free(word); }

unsigned char *put_quoted_word(unsigned char *next, const char *text)
{
    *next++ = '\'';
    for (const char *c = text; *c != '\0'; ++c)
        *next++ = static_cast<unsigned char>(*c);
    *next++ = '\'';
    return next;
}

const element_binding word_binding = {read_word_element, format_word, dispose_word, compare_words, false};
