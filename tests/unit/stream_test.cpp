// The input and output layer on memory: the "%i" scanner and the output sink.
#include "driver/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct scan_case {
    std::string_view input;
    bool parsed;
    int32_t value;
    int next; // the byte the next read gives
};

class ScanInt : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanInt, ConvertsAndLeavesTheStopperUnread)
{
    const scan_case &c = GetParam();
    in_bind_memory(c.input.data(), c.input.size());
    int32_t value = -12345;
    ASSERT_EQ(scan_int(&value), c.parsed) << c.input;
    if (c.parsed) {
        EXPECT_EQ(value, c.value) << c.input;
    }
    EXPECT_EQ(in_getc(), c.next) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanInt,
    ::testing::Values(scan_case{"42", true, 42, IN_END}, scan_case{"  \t\n\v\f\r42s", true, 42, 's'},
                      scan_case{"+5 ", true, 5, ' '}, scan_case{"-17x", true, -17, 'x'},
                      scan_case{"0x1F", true, 31, IN_END}, scan_case{"0X1fg", true, 31, 'g'},
                      scan_case{"-0x10", true, -16, IN_END}, scan_case{"017", true, 15, IN_END},
                      scan_case{"08", true, 0, '8'}, scan_case{"0", true, 0, IN_END},
                      scan_case{"0s", true, 0, 's'}, scan_case{"2147483647", true, 2147483647, IN_END},
                      scan_case{"-2147483648", true, INT32_MIN, IN_END},
                      scan_case{"0xffffffff", true, -1, IN_END},
                      // beyond 32 bits the digits wrap modulo 2^32
                      scan_case{"4294967296", true, 0, IN_END}, scan_case{"4294967301", true, 5, IN_END},
                      scan_case{"0x1234567890", true, 0x34567890, IN_END},
                      // no number: what was looked at is consumed, but the last byte
                      scan_case{"x", false, 0, 'x'}, scan_case{"-x", false, 0, 'x'},
                      scan_case{"+", false, 0, IN_END}, scan_case{"", false, 0, IN_END},
                      scan_case{"   ", false, 0, IN_END}, scan_case{"0xg", false, 0, 'g'},
                      scan_case{"0x", false, 0, IN_END}, scan_case{"- 1", false, 0, ' '},
                      scan_case{"\x80", false, 0, 0x80}));

TEST(ScanInt, ReadErrorAfterDigitsStillGivesTheNumber)
{
    in_bind_memory("12", 2, true);
    int32_t value = 0;
    ASSERT_TRUE(scan_int(&value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(in_getc(), IN_ERROR);
    EXPECT_TRUE(in_failed());
}

TEST(Input, EndAndErrorAreSticky)
{
    in_bind_memory("a", 1);
    EXPECT_EQ(in_getc(), 'a');
    EXPECT_EQ(in_getc(), IN_END);
    EXPECT_EQ(in_getc(), IN_END);
    EXPECT_FALSE(in_failed());
    in_bind_memory("", 0, true);
    EXPECT_EQ(in_getc(), IN_ERROR);
    EXPECT_EQ(in_getc(), IN_ERROR);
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

TEST(Output, IntegersAsPercentD)
{
    capture sink;
    out_bind(capture_writer, &sink);
    for (int32_t v : {0, 7, -7, 2147483647, INT32_MIN}) {
        out_int(v);
        out_char(' ');
    }
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, "0 7 -7 2147483647 -2147483648 ");
}

TEST(Output, BufferedUntilFlushUnlessLineBuffered)
{
    capture sink;
    out_bind(capture_writer, &sink);
    out_text("one");
    out_end_line();
    EXPECT_EQ(sink.writes, 0);
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, "one\n");

    capture terminal;
    out_bind(capture_writer, &terminal, true);
    out_text("two");
    EXPECT_EQ(terminal.writes, 0);
    out_end_line();
    EXPECT_EQ(terminal.bytes, "two\n");
}

TEST(Output, LargeTextCrossesTheBufferIntact)
{
    capture sink;
    out_bind(capture_writer, &sink);
    std::string big(200000, 'q');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    out_char('<');
    out_text(big);
    out_char('>');
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, "<" + big + ">");
    EXPECT_GT(sink.writes, 1);
}

TEST(Output, CharacterAtAFullBufferGoesOutFirst)
{
    capture sink;
    out_bind(capture_writer, &sink);
    const std::string full(64 * 1024, 'f');
    out_text(full);
    out_char('!');
    EXPECT_EQ(sink.writes, 1);
    ASSERT_TRUE(out_flush());
    EXPECT_EQ(sink.bytes, full + "!");
}

TEST(Output, FailureIsStickyAndLaterOutputDropped)
{
    capture sink;
    sink.refuse = true;
    out_bind(capture_writer, &sink);
    out_text("lost");
    EXPECT_FALSE(out_flush());
    EXPECT_TRUE(out.failed);
    sink.refuse = false;
    out_text("after");
    EXPECT_FALSE(out_flush());
    EXPECT_EQ(sink.bytes, "");
}

} // namespace
