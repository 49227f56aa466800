// Word and record elements: exact comparator results, and a read error met
// inside an argument, which the frame then reports at its next command byte.
#include "driver/record_element.h"
#include "driver/word_element.h"
#include "io/stream.h"
#include "tests/support/program_run.h"
#include "tests/support/standard_streams.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct word_order {
    const char *queued;
    const char *other;
    int32_t result;
};

void PrintTo(const word_order &c, std::ostream *os)
{
    *os << '"' << c.queued << "\" vs \"" << c.other << '"';
}

class CompareWords : public ::testing::TestWithParam<word_order> {};

TEST_P(CompareWords, GivesExactlyMinusOneZeroOrOne)
{
    const word_order &c = GetParam();
    EXPECT_EQ(compare_words(c.queued, c.other), c.result) << c.queued << " against " << c.other;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareWords,
                         ::testing::Values(word_order{"abc", "abd", -1}, word_order{"abc", "ab", 1},
                                           word_order{"ab", "abc", -1}, word_order{"B", "a", -1},
                                           word_order{"a", "B", 1}, word_order{"x", "x", 0},
                                           word_order{"", "", 0}, word_order{"a", "", 1},
                                           // far-apart bytes still give 1 and -1, and bytes compare unsigned
                                           word_order{"\x7f", "\x01", 1}, word_order{"\x01", "\x7f", -1},
                                           word_order{"\x80", "\x7f", 1}, word_order{"\x7f", "\xff", -1}));

struct record_order {
    int32_t queued_number;
    const char *queued_text;
    int32_t other_number;
    const char *other_text;
    int32_t result;
};

void PrintTo(const record_order &c, std::ostream *os)
{
    *os << '(' << c.queued_number << ", " << c.queued_text << ") vs (" << c.other_number << ", "
        << c.other_text << ')';
}

class CompareRecords : public ::testing::TestWithParam<record_order> {};

TEST_P(CompareRecords, ByNumberThenText)
{
    const record_order &c = GetParam();
    std::string queued_text = c.queued_text;
    std::string other_text = c.other_text;
    const record_t queued{c.queued_number, queued_text.data()};
    const record_t other{c.other_number, other_text.data()};
    EXPECT_EQ(compare_records(&queued, &other), c.result)
        << c.queued_number << " " << c.queued_text << " against " << c.other_number << " " << c.other_text;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareRecords,
                         ::testing::Values(record_order{1, "b", 2, "a", -1}, record_order{2, "a", 1, "z", 1},
                                           record_order{-1, "z", 1, "a", -1},
                                           record_order{3, "abc", 3, "abd", -1},
                                           record_order{3, "abd", 3, "abc", 1},
                                           record_order{3, "x", 3, "x", 0},
                                           // no subtraction: the extremes of the range compare correctly
                                           record_order{INT32_MIN, "a", INT32_MAX, "a", -1},
                                           record_order{INT32_MAX, "a", INT32_MIN, "z", 1},
                                           record_order{0, "\x7f", 0, "\x01", 1}));

struct failing_read {
    const element_binding *binding;
    std::string_view input; // followed by a read error
    std::string_view output;
};

void PrintTo(const failing_read &c, std::ostream *os) { *os << '"' << c.input << "\" then a read error"; }

class WordReadErrorInArgument : public ::testing::TestWithParam<failing_read> {};

// The reader drops its argument as at end of input; the frame then meets the
// sticky error as its next command byte and ends with status 100.
TEST_P(WordReadErrorInArgument, DropsTheArgumentAndEndsWithUnexpectedInput)
{
    const failing_read &c = GetParam();
    std::string output;
    std::string errors;
    const rebind_standard_streams rebind;
    in_bind_memory(c.input.data(), c.input.size(), true);
    out_bind(append_to, &output);
    err_bind(append_to, &errors);
    queue_t *queue = queue_create();
    ASSERT_NE(queue, nullptr);
    queue_set_dispose(queue, c.binding->dispose_element);
    queue_set_compare(queue, c.binding->compare_elements);

    const int status = command_loop(queue, *c.binding);
    EXPECT_TRUE(out_flush());
    EXPECT_EQ(queue_size(queue), c.output.empty() ? 0 : 1) << c.input;
    queue_clear(queue);
    std::free(queue);

    EXPECT_EQ(status, STATUS_UNEXPECTED_INPUT) << c.input;
    EXPECT_EQ(output, c.output) << c.input;
    EXPECT_EQ(errors, "ERROR: Unexpected input\n") << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordReadErrorInArgument,
    ::testing::Values(failing_read{&word_binding, "a", ""}, failing_read{&word_binding, "a ", ""},
                      failing_read{&word_binding, "a hello", ""},
                      failing_read{&word_binding, "a x a hello", "QUEUE PUSH 'x' RETURN VALUE 1\n"},
                      failing_read{&record_binding, "a", ""}, failing_read{&record_binding, "a -", ""},
                      failing_read{&record_binding, "a 5", ""}, failing_read{&record_binding, "a 5 ", ""},
                      failing_read{&record_binding, "a 5 hello", ""},
                      failing_read{&record_binding, "a 1 x r 1 hello",
                                   "QUEUE PUSH (1, 'x') RETURN VALUE 1\n"}));

// The formatters write straight into the output buffer: whatever is buffered
// before them, each text leaves whole and in order.
TEST(Format, TextsCrossTheOutputBufferIntact)
{
    std::string word(WORD_MAX_LENGTH, 'w');
    word[0] = '\x01';
    word[WORD_MAX_LENGTH - 1] = '\x7f';
    record_t record{INT32_MIN, word.data()};
    std::string output;
    const rebind_standard_streams rebind;
    out_bind(append_to, &output);
    std::string expected;
    for (int i = 0; i < 1200; ++i) {
        unsigned char *next = word_binding.format_element(out_line_begin(), word.c_str());
        next = record_binding.format_element(next, &record);
        *next++ = '\n';
        out_line_end(next);
        expected += "'" + word + "'(-2147483648, '" + word + "')\n";
    }
    char with_nul[WORD_BLOCK_SIZE] = "ab\0cd"; // a word block, as the formatter requires
    out_line_end(word_binding.format_element(out_line_begin(), with_nul));
    expected += "'ab'";
    EXPECT_TRUE(out_flush());
    EXPECT_EQ(output, expected);
}

// Words are copied a fixed width at a time: every length around that width, and
// up to the longest, comes out whole, with nothing of the block behind its NUL.
TEST(Format, WordsOfEveryLength)
{
    std::string output;
    const rebind_standard_streams rebind;
    out_bind(append_to, &output);
    std::string expected;
    for (int length = 1; length <= WORD_MAX_LENGTH; ++length) {
        char block[WORD_BLOCK_SIZE];
        std::memset(block, 'x', sizeof block);
        for (int i = 0; i < length; ++i)
            block[i] = static_cast<char>('a' + i % 26);
        block[length] = '\0';
        unsigned char *next = word_binding.format_element(out_line_begin(), block);
        *next++ = '\n';
        out_line_end(next);
        expected.append("'").append(block).append("'\n");
    }
    EXPECT_TRUE(out_flush());
    EXPECT_EQ(output, expected);
}

} // namespace
