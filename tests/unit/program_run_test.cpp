// queue-int's entry run in-process on memory streams, for the ways out that real
// descriptors cannot stage: a read error inside an argument, and output that
// fails after earlier writes went through.
#include "driver/int_element.h"
#include "io/stream.h"
#include "tests/support/program_run.h"
#include "tests/support/standard_streams.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

struct sink {
    std::string bytes;
    int writes_allowed = -1; // negative: every write succeeds
};

bool sink_writer(void *context, const unsigned char *bytes, size_t length)
{
    auto &s = *static_cast<sink *>(context);
    if (s.writes_allowed == 0)
        return false;
    if (s.writes_allowed > 0)
        --s.writes_allowed;
    s.bytes.append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

struct read_error_case {
    std::string_view input;
    std::string_view out;
    int status_at_error; // the input ends in a read error
    int status_at_end;   // the input simply ends
};

void PrintTo(const read_error_case &c, std::ostream *os) { *os << '"' << c.input << '"'; }

class IntArgumentReadError : public ::testing::TestWithParam<read_error_case> {};

// A read error where the number should continue is no missing number: it is
// reported as the read error it is, while plain end of input there is status 103.
TEST_P(IntArgumentReadError, IsReportedAsUnreadableInput)
{
    const read_error_case &c = GetParam();
    for (bool error : {true, false}) {
        const program_run run =
            run_program([] { return run_queue_program(int_binding); },
                        reinterpret_cast<const uint8_t *>(c.input.data()), c.input.size(), error);
        const int status = run.status;
        EXPECT_EQ(run.out, c.out) << c.input;
        EXPECT_EQ(status, error ? c.status_at_error : c.status_at_end) << c.input << " error " << error;
        const std::string_view line = status == 100   ? "ERROR: Unexpected input\n"
                                      : status == 103 ? "ERROR: expected int value has not been parsed\n"
                                                      : "";
        EXPECT_EQ(run.err, line) << c.input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntArgumentReadError,
    ::testing::Values(read_error_case{"a 1 a", "QUEUE PUSH 1 RETURN VALUE 1\n", 100, 103},
                      read_error_case{"i 0x", "", 100, 103}, read_error_case{"r -", "", 100, 103},
                      read_error_case{"a\n\t ", "", 100, 103},
                      // the digits before the error make a number; the next
                      // command byte then meets the error
                      read_error_case{"a 12", "QUEUE PUSH 12 RETURN VALUE 1\n", 100, 0}));

TEST(OutputFailure, MidRunStopsReadingAndEndsWith104)
{
    std::string script;
    for (int i = 0; i < 100000; ++i)
        script += "a 7 g ";
    script += 'x'; // read only if reading went on after the failure: its error line would show
    sink out, err;
    out.writes_allowed = 1;
    const rebind_standard_streams rebind;
    in_bind_memory(script.data(), script.size());
    out_bind(sink_writer, &out);
    err_bind(sink_writer, &err);
    const int status = run_queue_program(int_binding);
    EXPECT_EQ(status, 104);
    EXPECT_EQ(err.bytes, "ERROR: output could not be written\n");
    // The one chunk that went out holds the first 64 KiB of result lines.
    ASSERT_EQ(out.bytes.size(), 64U * 1024U);
    const std::string_view lines = "QUEUE PUSH 7 RETURN VALUE 1\nQUEUE POP VALUE 7\n";
    std::string expected;
    while (expected.size() < out.bytes.size())
        expected += lines;
    EXPECT_EQ(out.bytes, expected.substr(0, out.bytes.size()));
}

// On a terminal the output leaves before each read; when that write fails inside
// an argument, the run ends as a failed write, not as a missing number.
TEST(OutputFailure, OnATerminalBeforeAReadInsideAnArgument)
{
    const std::string script = "s a 5x";
    sink out, err;
    out.writes_allowed = 0;
    const rebind_standard_streams rebind;
    in_bind_memory(script.data(), script.size(), false, 3); // "s a", " 5x"
    out_bind(sink_writer, &out, true);
    err_bind(sink_writer, &err);
    EXPECT_EQ(run_queue_program(int_binding), 104);
    EXPECT_EQ(err.bytes, "ERROR: output could not be written\n");
    EXPECT_EQ(out.bytes, "");
}
} // namespace
