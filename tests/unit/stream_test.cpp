// The input and output layer on memory: the "%i" scanner and the output sink.
#include "driver/word_element.h"
#include "io/scan_int.h"
#include "io/stream.h"
#include "tests/support/standard_streams.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

struct scan_case {
    std::string_view input;
    bool parsed;
    int32_t value;
    int next; // the byte the next read gives
};

void PrintTo(const scan_case &c, std::ostream *os) { *os << '"' << c.input << '"'; }

class ScanInt : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanInt, ConvertsAndLeavesTheStopperUnread)
{
    const rebind_standard_streams rebind;
    const scan_case &c = GetParam();
    // Met first at the buffer's end and met inside the buffer once a byte read
    // first has filled it; each delivered whole, and in reads so short that the
    // end of a read cuts every byte from the next.
    for (const bool buffered : {false, true})
        for (const size_t read_size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
            std::string input(buffered ? "a" : "");
            input.append(c.input);
            in_bind_memory(input.data(), input.size(), false, read_size);
            if (buffered) {
                ASSERT_EQ(in_next_byte(), 'a');
            }
            int32_t value = -12345;
            const std::string where = std::string(c.input) + (buffered ? " buffered" : "") + " reads of " +
                                      std::to_string(read_size);
            ASSERT_EQ(scan_int(&value), c.parsed) << where;
            if (c.parsed) {
                EXPECT_EQ(value, c.value) << where;
            }
            EXPECT_EQ(in_next_byte(), c.next) << where;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanInt,
    ::testing::Values(
        scan_case{"42", true, 42, IN_END}, scan_case{"  \t\n\v\f\r42s", true, 42, 's'},
        scan_case{"+5 ", true, 5, ' '}, scan_case{"-17x", true, -17, 'x'},
        scan_case{"0x1F", true, 31, IN_END}, scan_case{"0X1fg", true, 31, 'g'},
        scan_case{"-0x10", true, -16, IN_END}, scan_case{"017", true, 15, IN_END},
        scan_case{"08", true, 0, '8'}, scan_case{"0", true, 0, IN_END}, scan_case{"0s", true, 0, 's'},
        scan_case{"2147483647", true, 2147483647, IN_END}, scan_case{"-2147483648", true, INT32_MIN, IN_END},
        scan_case{"0xffffffff", true, -1, IN_END},
        // beyond 32 bits the digits wrap modulo 2^32
        scan_case{"4294967296", true, 0, IN_END}, scan_case{"4294967301", true, 5, IN_END},
        scan_case{"0x1234567890", true, 0x34567890, IN_END},
        // long decimal runs, taken eight digits at a time where they allow it
        scan_case{"123456789 ", true, 123456789, ' '}, scan_case{"99999999999", true, 1215752191, IN_END},
        scan_case{"-1234567890123x", true, -1912276171, 'x'},
        scan_case{"12345678\x1a"
                  "9",
                  true, 12345678, 0x1a},
        scan_case{"12345678:9", true, 12345678, ':'}, scan_case{"1234567/9", true, 1234567, '/'},
        // long hex and octal runs likewise, stopped by the bytes next to the digits
        scan_case{"0xDeadBeefg", true, static_cast<int32_t>(0xdeadbeef), 'g'},
        scan_case{"0x89ABCDEF`", true, static_cast<int32_t>(0x89abcdef), '`'},
        scan_case{"0x1234567@", true, 0x1234567, '@'}, scan_case{"0x1234567G", true, 0x1234567, 'G'},
        scan_case{"0x1234567:", true, 0x1234567, ':'}, scan_case{"0x1234abc\xc1", true, 0x1234abc, 0xc1},
        scan_case{"0x123456789", true, 0x23456789, IN_END},
        scan_case{"012345670123", true, 012345670123, IN_END}, scan_case{"01234567/", true, 01234567, '/'},
        scan_case{"0123456789", true, 01234567, '8'},
        scan_case{"012345677777777777", true, static_cast<int32_t>(0xffffffffU), IN_END},
        // no number: what was looked at is consumed, but the last byte
        scan_case{"x", false, 0, 'x'}, scan_case{"-x", false, 0, 'x'}, scan_case{"+", false, 0, IN_END},
        scan_case{"", false, 0, IN_END}, scan_case{"   ", false, 0, IN_END}, scan_case{"0xg", false, 0, 'g'},
        scan_case{"0x", false, 0, IN_END}, scan_case{"- 1", false, 0, ' '},
        scan_case{"\x80", false, 0, 0x80}));

TEST(ScanInt, ReadErrorAfterDigitsStillGivesTheNumber)
{
    const rebind_standard_streams rebind;
    for (const size_t read_size : {size_t{0}, size_t{1}}) {
        in_bind_memory("12", 2, true, read_size);
        int32_t value = 0;
        ASSERT_TRUE(scan_int(&value)) << read_size;
        EXPECT_EQ(value, 12) << read_size;
        EXPECT_EQ(in_next_byte(), IN_ERROR) << read_size;
        EXPECT_EQ(in_final_result(), IN_ERROR) << read_size;
    }
}

// Hex digits are taken in pairs: every byte value, after an even or an odd number
// of digits, either continues the number with its value or stops it unread.
TEST(ScanInt, HexRunStoppedOrContinuedByEveryByte)
{
    const rebind_standard_streams rebind;
    const std::string digits = "fEdCbA98";
    for (size_t count = 1; count <= digits.size(); ++count)
        for (int byte = 0; byte < 256; ++byte) {
            // The byte read first has the number buffered, so that it is converted inside the buffer.
            const std::string input = "a0x" + digits.substr(0, count) + static_cast<char>(byte) + "7";
            uint32_t expected = static_cast<uint32_t>(std::stoul(digits.substr(0, count), nullptr, 16));
            const bool continues = std::isxdigit(byte) != 0;
            if (continues)
                expected =
                    expected * 16 +
                    static_cast<uint32_t>(std::stoul(std::string(1, static_cast<char>(byte)), nullptr, 16));
            in_bind_memory(input.data(), input.size());
            ASSERT_EQ(in_next_byte(), 'a');
            int32_t value = 0;
            ASSERT_TRUE(scan_int(&value)) << count << ' ' << byte;
            if (continues)
                expected = expected * 16 + 7;
            EXPECT_EQ(static_cast<uint32_t>(value), expected) << count << ' ' << byte;
            EXPECT_EQ(in_next_byte(), continues ? IN_END : byte) << count << ' ' << byte;
        }
}

// Standard input read from a file whose first read fills the buffer exactly, so
// that a number can be cut by the refill at any of its bytes.
class StdinFromFile {
public:
    explicit StdinFromFile(const std::string &bytes)
    {
        file_ = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::fflush(file_);
        std::rewind(file_);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(::fileno(file_), STDIN_FILENO);
        stream_bind_standard();
    }
    ~StdinFromFile()
    {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        std::fclose(file_);
    }

private:
    std::FILE *file_;
    int saved_;
    rebind_standard_streams rebind_; // once the descriptor is restored, after the destructor's body
};

TEST(ScanInt, NumberCutByARefillAtAnyByte)
{
    constexpr size_t buffer_size = 64 * 1024; // the input layer's read size
    // Long decimal and octal runs are taken eight digits at a time inside the buffer.
    const struct {
        std::string number;
        int32_t value;
    } numbers[] = {
        {"-0x1Fa7", -0x1fa7},
        {"1234567890", 1234567890},
        {"+017777777777", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"0123456701234", static_cast<int32_t>(static_cast<uint32_t>(0123456701234 & 0xffffffff))}};
    for (const auto &n : numbers) {
        for (size_t cut = 0; cut <= n.number.size(); ++cut) {
            StdinFromFile input(std::string(buffer_size - cut, ' ') + n.number + "g");
            int32_t value = 0;
            ASSERT_TRUE(scan_int(&value)) << n.number << " " << cut;
            EXPECT_EQ(value, n.value) << n.number << " " << cut;
            EXPECT_EQ(in_next_byte(), 'g') << n.number << " " << cut;
        }
    }
    // and a "0x" without a digit, cut between its bytes, still fails alike
    for (size_t cut = 0; cut <= 2; ++cut) {
        StdinFromFile input(std::string(buffer_size - cut, ' ') + "0xg");
        int32_t value = 0;
        EXPECT_FALSE(scan_int(&value)) << cut;
        EXPECT_EQ(in_next_byte(), 'g') << cut;
    }
}

// A word taken inside the buffer meets the buffer's end at any of its bytes: the
// separator, a word byte, the terminator, or the byte after a full block.
TEST(WordText, CutByARefillAtAnyByte)
{
    constexpr size_t buffer_size = 64 * 1024;
    const std::string longest(WORD_MAX_LENGTH, 'w');
    const struct {
        std::string input; // after the filler
        std::string word;  // empty: no word
        int next;          // the byte read after the word
    } cases[] = {{" hello\tg", "hello", 'g'},
                 {" " + longest + "xg", longest, 'g'}, // the 129th byte is lost
                 {" " + longest + " g", longest, 'g'},
                 {" hello", "", IN_END},
                 // control bytes and DEL are word bytes; a byte above 127 ends the word
                 {" ab\x01"
                  "cdefgh\x7fijk\x1fz\ng",
                  "ab\x01"
                  "cdefgh\x7fijk\x1fz",
                  'g'},
                 {" abcdefghi\xc3\xa9", "abcdefghi", 0xa9}};
    for (const auto &c : cases) {
        for (size_t cut = 0; cut <= c.input.size(); ++cut) {
            StdinFromFile input(std::string(buffer_size - cut, 'f') + c.input);
            for (size_t i = 0; i < buffer_size - cut; ++i)
                ASSERT_EQ(in_next_byte(), 'f');
            char block[WORD_BLOCK_SIZE];
            const bool read = read_word_text(block);
            ASSERT_EQ(read, !c.word.empty()) << cut;
            if (read) {
                EXPECT_EQ(std::string(block), c.word) << cut;
            }
            EXPECT_EQ(in_next_byte(), c.next) << cut;
        }
    }
}

// After a short read the buffer still holds digits of the read before, behind the
// sentinel; a number that ends at the input's end never takes them.
TEST(ScanInt, BytesOfAnEarlierReadAreNeverTaken)
{
    constexpr size_t buffer_size = 64 * 1024;
    StdinFromFile input(std::string(buffer_size, '7') + " 12");
    for (size_t i = 0; i < buffer_size; ++i)
        ASSERT_EQ(in_next_byte(), '7');
    int32_t value = 0;
    ASSERT_TRUE(scan_int(&value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(in_next_byte(), IN_END);
}

TEST(Input, MemoryLongerThanTheBufferIsReadWhole)
{
    const rebind_standard_streams rebind;
    std::string bytes(200000, ' ');
    for (size_t i = 0; i < bytes.size(); i += 3)
        bytes[i] = static_cast<char>(i % 251);
    for (bool end_with_error : {false, true}) {
        in_bind_memory(bytes.data(), bytes.size(), end_with_error);
        std::string read;
        int c;
        while ((c = in_next_byte()) >= 0)
            read += static_cast<char>(c);
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(c, end_with_error ? IN_ERROR : IN_END);
    }
}

TEST(Input, EndAndErrorAreSticky)
{
    const rebind_standard_streams rebind;
    in_bind_memory("a", 1);
    EXPECT_EQ(in_next_byte(), 'a');
    EXPECT_EQ(in_next_byte(), IN_END);
    EXPECT_EQ(in_next_byte(), IN_END);
    EXPECT_EQ(in_final_result(), IN_END);
    in_bind_memory("", 0, true);
    EXPECT_EQ(in_next_byte(), IN_ERROR);
    EXPECT_EQ(in_next_byte(), IN_ERROR);
}

struct capture {
    std::string bytes;
    int writes = 0;
    bool refuse = false;
};

bool capture_writer(void *context, const unsigned char *bytes, size_t length)
{
    auto &sink = *static_cast<capture *>(context);
    ++sink.writes;
    if (sink.refuse)
        return false;
    sink.bytes.append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

// One piece of output as the programs write it: built in place, then taken.
void put_line(std::string_view text) { out_line_end(put_text(out_line_begin(), text)); }

void put_number_then(int32_t value, char after)
{
    unsigned char *next = put_decimal(out_line_begin(), value);
    *next++ = static_cast<unsigned char>(after);
    out_line_end(next);
}

TEST(Output, IntegersAsPercentD)
{
    capture sink;
    const rebind_standard_streams rebind;
    out_bind(capture_writer, &sink);
    for (int32_t v : {0, 7, -7, 2147483647, INT32_MIN})
        put_number_then(v, ' ');
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, "0 7 -7 2147483647 -2147483648 ");
}

TEST(Output, IntegersOfEveryLengthMatchToChars)
{
    std::vector<int32_t> values = {INT32_MIN, INT32_MAX, -1, 0};
    for (int64_t power = 1; power <= 1000000000; power *= 10)
        for (int64_t v : {power - 1, power, power + 1, -power + 1, -power, -power - 1})
            values.push_back(static_cast<int32_t>(v));
    for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 2147483647 / 500000)
        values.push_back(static_cast<int32_t>(v));
    // Where a group of four digits turns over, an estimate too low or too high
    // shows first.
    for (int64_t v = 100000000; v <= INT32_MAX; v += int64_t{10000} * 7919)
        for (int64_t w : {v - 1, v, -v, -v + 1})
            values.push_back(static_cast<int32_t>(w));

    capture sink;
    const rebind_standard_streams rebind;
    out_bind(capture_writer, &sink);
    std::string expected;
    for (int32_t v : values) {
        put_number_then(v, ',');
        char digits[12];
        expected.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        expected += ',';
    }
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, expected);
}

TEST(Output, BufferedUntilFlushOrOnATerminalUntilTheNextRead)
{
    capture sink;
    capture terminal;
    const rebind_standard_streams rebind;
    in_bind_memory("ab", 2, false, 1);
    out_bind(capture_writer, &sink);
    EXPECT_EQ(in_next_byte(), 'a');
    put_line("one\n");
    EXPECT_EQ(in_next_byte(), 'b');
    EXPECT_EQ(sink.writes, 0);
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, "one\n");

    in_bind_memory("ab", 2, false, 1);
    out_bind(capture_writer, &terminal, true);
    EXPECT_EQ(in_next_byte(), 'a');
    put_line("two\n");
    put_line("three\n");
    EXPECT_EQ(terminal.writes, 0);
    EXPECT_EQ(in_next_byte(), 'b'); // the second read
    EXPECT_EQ(terminal.bytes, "two\nthree\n");
    EXPECT_EQ(terminal.writes, 1);
    // An error line follows the result lines before it.
    err_bind(capture_writer, &terminal);
    put_line("four\n");
    write_error_line("ERROR\n");
    EXPECT_EQ(terminal.bytes, "two\nthree\nfour\nERROR\n");
}

// Each byte read is written out as it is taken; on a terminal the output leaves
// before each read, so the writes mark where one read of the input ends.
TEST(Input, MemoryIsDeliveredInReadsOfTheGivenSize)
{
    const std::string bytes = "abcdefghijklmnop";
    for (const size_t read_size : {size_t{1}, size_t{3}, size_t{7}, size_t{16}, size_t{17}}) {
        std::vector<std::string> writes;
        const rebind_standard_streams rebind;
        in_bind_memory(bytes.data(), bytes.size(), false, read_size);
        out_bind(
            [](void *context, const unsigned char *written, size_t length) {
                static_cast<std::vector<std::string> *>(context)->emplace_back(
                    reinterpret_cast<const char *>(written), length);
                return true;
            },
            &writes, true);
        for (int c; (c = in_next_byte()) >= 0;)
            put_line(std::string(1, static_cast<char>(c)));
        ASSERT_TRUE(out_flush());
        std::vector<std::string> reads;
        for (size_t at = 0; at < bytes.size(); at += read_size)
            reads.push_back(bytes.substr(at, read_size));
        EXPECT_EQ(writes, reads) << read_size;
    }
}

TEST(Output, LinesCrossTheBufferIntact)
{
    capture sink;
    const rebind_standard_streams rebind;
    out_bind(capture_writer, &sink);
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        const std::string line =
            "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 7), 'q') + "\n";
        put_line(line);
        all += line;
    }
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, all);
    EXPECT_GT(sink.writes, 1);
}

TEST(Output, LeavesInWholeChunks)
{
    capture sink;
    const rebind_standard_streams rebind;
    out_bind(capture_writer, &sink);
    // Lines of 64 bytes and then of 7 fill a chunk and run past its end.
    const std::string line = std::string(63, 'f') + "\n";
    std::string all;
    for (int i = 0; i < 1024; ++i) {
        put_line(line);
        all += line;
    }
    EXPECT_EQ(sink.writes, 0);
    for (int i = 0; i < 10; ++i) {
        put_line("seven\n");
        all += "seven\n";
    }
    EXPECT_EQ(sink.writes, 1);
    EXPECT_EQ(sink.bytes, all.substr(0, 64 * 1024));
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, all);
}

TEST(Output, FailureIsStickyAndLaterOutputDropped)
{
    capture sink;
    sink.refuse = true;
    const rebind_standard_streams rebind;
    out_bind(capture_writer, &sink);
    put_line("lost");
    EXPECT_FALSE(out_flush());
    EXPECT_TRUE(out.failed);
    sink.refuse = false;
    put_line("after");
    EXPECT_FALSE(out_flush());
    EXPECT_EQ(sink.bytes, "");
}

} // namespace
