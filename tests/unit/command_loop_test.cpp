// The generic interpreter in process, on memory input that can end with a read
// error, which no transcript can produce after some bytes.
#include "driver/command_loop.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "driver/int_element.h"
#include "driver/stream.h"

namespace {

bool append_to(void *context, const unsigned char *bytes, size_t length)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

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

class IntLoopEnding : public ::testing::TestWithParam<ending_case> {
protected:
    void TearDown() override { stream_bind_standard(); }
};

TEST_P(IntLoopEnding, ReadErrorInsideAnArgumentIsUnexpectedInput)
{
    const ending_case &c = GetParam();
    std::string output, errors;
    in_bind_memory(c.input.data(), c.input.size(), c.read_error);
    out_bind(append_to, &output);
    err_bind(append_to, &errors);
    EXPECT_EQ(run_queue_program(int_binding), c.status);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntLoopEnding,
    ::testing::Values(ending_case{"a", true, "", "ERROR: Unexpected input\n", STATUS_UNEXPECTED_INPUT},
                      ending_case{"a 1 r ", true, "QUEUE PUSH 1 RETURN VALUE 1\n",
                                  "ERROR: Unexpected input\n", STATUS_UNEXPECTED_INPUT},
                      ending_case{"i -", true, "", "ERROR: Unexpected input\n", STATUS_UNEXPECTED_INPUT},
                      // the number before the error stands; the frame's next read meets the error
                      ending_case{"a 12", true, "QUEUE PUSH 12 RETURN VALUE 1\n", "ERROR: Unexpected input\n",
                                  STATUS_UNEXPECTED_INPUT},
                      ending_case{"a 1 r ", false, "QUEUE PUSH 1 RETURN VALUE 1\n",
                                  "ERROR: expected int value has not been parsed\n", STATUS_INT_NOT_PARSED}));

} // namespace
