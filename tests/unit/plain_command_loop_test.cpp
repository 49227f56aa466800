// The queue-basic driver in process, on memory input that can end with a read
// error, which no transcript can produce after some bytes.
#include "basic/plain_command_loop.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "io/stream.h"
#include "tests/support/program_run.h"
#include "tests/support/standard_streams.h"

namespace {

class PlainLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        intq_clear();
        out_bind(append_to, &output);
        err_bind(append_to, &errors);
    }
    void TearDown() override { intq_clear(); }

    std::string output;
    std::string errors;
    rebind_standard_streams rebind; // after the captures: destroyed first, it lets go of them
};

struct ending_case {
    std::string_view input;
    bool read_error; // the input ends with a read error instead of its end
    std::string_view output;
    std::string_view errors;
    int status;
};

void PrintTo(const ending_case &c, std::ostream *os)
{
    *os << '"' << c.input << '"' << (c.read_error ? " then a read error" : " then the end");
}

class PlainLoopEnding : public PlainLoop, public ::testing::WithParamInterface<ending_case> {};

TEST_P(PlainLoopEnding, ReadErrorIsNeverTakenForAMissingNumber)
{
    const ending_case &c = GetParam();
    in_bind_memory(c.input.data(), c.input.size(), c.read_error);
    EXPECT_EQ(run_basic_program(), c.status);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(intq_size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainLoopEnding,
    ::testing::Values(ending_case{"a", true, "", "ERROR: Unexpected input\n", STATUS_UNEXPECTED_INPUT},
                      ending_case{"a 1 i ", true, "QUEUE PUSH 1 RETURN VALUE 1\n",
                                  "ERROR: Unexpected input\n", STATUS_UNEXPECTED_INPUT},
                      ending_case{"r 0x", true, "", "ERROR: Unexpected input\n", STATUS_UNEXPECTED_INPUT},
                      // the number before the error stands; the frame's next read meets the error
                      ending_case{"a 12", true, "QUEUE PUSH 12 RETURN VALUE 1\n", "ERROR: Unexpected input\n",
                                  STATUS_UNEXPECTED_INPUT},
                      ending_case{"a 1 i ", false, "QUEUE PUSH 1 RETURN VALUE 1\n",
                                  "ERROR: expected int value has not been parsed\n", STATUS_INT_NOT_PARSED}));

TEST_F(PlainLoop, LoopLeavesClearingToTheEntry)
{
    constexpr std::string_view input = "a 1 i 2 q";
    in_bind_memory(input.data(), input.size());
    EXPECT_EQ(plain_command_loop(), STATUS_OK);
    EXPECT_EQ(intq_size(), 2);
    EXPECT_TRUE(out_flush());
    EXPECT_EQ(output, "QUEUE PUSH 1 RETURN VALUE 1\nQUEUE INSERT 2 RETURN VALUE 1\nEXIT\n");
}

} // namespace
