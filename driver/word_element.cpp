#include "driver/word_element.h"

#include <cstdlib>
#include <cstring>

#include "io/bytes.h"
#include "io/input.h"
#include "io/output.h"

namespace {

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

char *new_word_block()
{
    auto *block = static_cast<char *>(std::malloc(WORD_BLOCK_SIZE));
    if (block != nullptr)
        std::memset(block, 0, WORD_COPY_WIDTH);
    return block;
}

bool read_word_text(char *block)
{
    // A read error ends the word as the end of input does; the frame then meets
    // the sticky error at its next command byte.
    if (!is_space_byte(in_next_byte()))
        return false;
    const ptrdiff_t length = in_take_word_bytes(block, WORD_MAX_LENGTH);
    if (length <= 0)
        return false;
    block[length] = '\0';
    return true;
}

char *read_word()
{
    char *block = new_word_block();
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

namespace {

// The high bit of each NUL byte of the word, and perhaps of bytes after the first
// NUL (a borrow runs only upwards), so the lowest one set marks the first NUL.
uint64_t nul_bytes(uint64_t bytes) { return (bytes - BYTE_ONES) & ~bytes & 0x80 * BYTE_ONES; }

// The text from the copy width on, to next; gives its length. Long words are
// rare, so this stays out of line.
[[gnu::noinline]] size_t copy_rest(unsigned char *next, const char *rest)
{
    // Output bytes, not a string: the NUL is never copied.
    const size_t length = std::strlen(rest);
    std::memcpy(next, rest, length); // NOLINT(bugprone-not-null-terminated-result)
    return length;
}

} // namespace

unsigned char *put_quoted_word(unsigned char *next, const char *text)
{
    // Most words are short: one fixed-width copy takes them whole, and their
    // length is found among the bytes copied, which are all set (see
    // new_word_block); only a longer word needs a second copy of the rest.
    static_assert(WORD_COPY_WIDTH == 16 && WORD_COPY_WIDTH <= WORD_BLOCK_SIZE);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    *next++ = '\'';
    std::memcpy(next, bytes, WORD_COPY_WIDTH);
    size_t length;
    if (const uint64_t nul = nul_bytes(load_eight_bytes(bytes)); nul != 0) {
        length = static_cast<size_t>(__builtin_ctzll(nul)) / 8;
    } else if (const uint64_t later_nul = nul_bytes(load_eight_bytes(bytes + 8)); later_nul != 0) {
        length = 8 + static_cast<size_t>(__builtin_ctzll(later_nul)) / 8;
    } else {
        length = WORD_COPY_WIDTH + copy_rest(next + WORD_COPY_WIDTH, text + WORD_COPY_WIDTH);
    }
    next += length;
    *next++ = '\'';
    return next;
}

const element_binding word_binding = {read_word_element, format_word, dispose_word, compare_words, false};
