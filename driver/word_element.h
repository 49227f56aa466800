// Word elements: one 129-byte heap block holding 1 to 128 word characters and a
// NUL. A word character is any byte from 0 to 127 other than whitespace, so NUL,
// control bytes and DEL are word characters; the text ends at the first NUL.
#ifndef DRIVER_WORD_ELEMENT_H
#define DRIVER_WORD_ELEMENT_H

#include <cstddef>
#include <cstdint>

#include "driver/command_loop.h"

constexpr int WORD_MAX_LENGTH = 128;
// The block size of every word, whatever its length; blocks are never shrunk.
constexpr int WORD_BLOCK_SIZE = WORD_MAX_LENGTH + 1;
// The bytes that put_quoted_word copies from a word at once.
constexpr size_t WORD_COPY_WIDTH = 16;

// A new word block, owned by the caller, whose first WORD_COPY_WIDTH bytes are
// set, as put_quoted_word needs of every word; null without memory.
char *new_word_block();

// Reads one whitespace separator, then a word and the byte that ends it, into
// the caller's block from new_word_block; owns nothing. False when no word was
// stored (no whitespace separator, an empty word, or the input ended before a
// terminator). Every byte read is consumed: nothing is pushed back.
bool read_word_text(char *block);

// A new word block read by read_word_text, owned by the caller; null, with the
// block already released, when no word was read or no block was obtained (then
// nothing is read).
char *read_word();

// -1, 0 or 1 as the texts compare by unsigned byte order, the queued word first.
int32_t compare_words(const void *queued, const void *other);
// Releases the word's block; a null word is left alone.
void dispose_word(void *word);

// Output bytes that a word between single quotes takes at most.
constexpr size_t QUOTED_WORD_ROOM = WORD_MAX_LENGTH + 2;

// Copies the word's text up to its first NUL, as it stands, between single quotes
// to next, which has QUOTED_WORD_ROOM bytes of room; gives the byte after it. The
// text must begin a block of at least WORD_COPY_WIDTH bytes that are all set, as
// every block from new_word_block is: that many bytes are copied at once, so
// bytes after the closing quote may be overwritten.
unsigned char *put_quoted_word(unsigned char *next, const char *text);

extern const element_binding word_binding;

#endif
