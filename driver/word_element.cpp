#include "driver/word_element.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "io/input.h"
#include "io/output.h"

namespace {

// Bytes that can stand inside a word: 0 to 127 without the six whitespace bytes.
constexpr std::array<bool, 256> word_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 128; ++c)
        table[static_cast<size_t>(c)] = !is_space_byte(c);
    return table;
}();

// The high bit of each byte of the word that is not 0x21 to 0x7F, printable
// ASCII and so a word byte: the usual run of a word. A byte below 0x80 gets its
// high bit from adding 0x5F exactly when it is 0x21 or more; only a byte of 0x80
// or more can carry into the byte above it, so every byte up to the first one
// marked is judged right.
uint64_t unprintable_bytes(uint64_t bytes)
{
    constexpr uint64_t ones = 0x0101010101010101;
    return ~((bytes + 0x5f * ones) & ~bytes) & 0x80 * ones;
}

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
    // The first bytes of the block are all set, so that the writer may look at
    // them whatever the word's length.
    std::memset(block, 0, WORD_COPY_WIDTH);
    char *stored = block;
    char *const full = block + WORD_MAX_LENGTH;
    const unsigned char *next = in.pos;
    for (;;) {
        // Word bytes inside the buffer, up to its end or until the block is full.
        const unsigned char *const end = in.end;
        const unsigned char *const stop = end - next < full - stored ? end : next + (full - stored);
        // Eight bytes at a time while there is room for them: all of them are
        // copied, and the printable run that leads them is kept.
        while (stop - next >= 8) {
            const uint64_t others = unprintable_bytes(load_eight_bytes(next));
            std::memcpy(stored, next, 8);
            const auto kept = others == 0 ? 8 : static_cast<ptrdiff_t>(__builtin_ctzll(others) / 8);
            stored += kept;
            next += kept;
            if (kept < 8)
                break;
        }
        while (next != stop && word_bytes[*next])
            *stored++ = static_cast<char>(*next++);
        if (next != end)
            break; // the terminator: no word byte, or the byte after a full block
        // The buffer is used up: read on.
        in.pos = next;
        if (!in_fill())
            return false;
        next = in.pos;
    }
    in.pos = next + 1; // the terminator is consumed and not stored
    if (stored == block)
        return false;
    *stored = '\0';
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

namespace {

// The high bit of each NUL byte of the word, and perhaps of bytes after the first
// NUL (a borrow runs only upwards), so the lowest one set marks the first NUL.
uint64_t nul_bytes(uint64_t bytes)
{
    constexpr uint64_t ones = 0x0101010101010101;
    return (bytes - ones) & ~bytes & 0x80 * ones;
}

// The text from the copy width on, to next; gives its length. Out of line, so
// that the short words need none of its registers saved.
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
    // read_word_text); only a longer word needs a second copy of the rest.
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
