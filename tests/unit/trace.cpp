// The trace of what each test saw its queue do, written with plain write() to
// the descriptor that QUEUE_UNIT_TRACE_FD names, between a begin and an end
// line of the test (harness/queue_harness/unit_verdict.py reads it). The test's own process
// may hold a forging queue, so the grader trusts no report of the test's; it
// compares this trace with the one of the kit's own queues.
#include "tests/unit/trace.h"
#include "tests/unit/trace_calls.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

int trace_fd = -1;
bool in_test = false;
int depth = 0; // wrapped calls under way

std::map<const void *, int> elements;
std::map<const void *, int> queues;
// The callback calls of the test's call under way.
std::vector<std::pair<int, std::string>> compares; // (element's name number, line)
std::vector<std::pair<int, std::string>> disposes;

void write_all(const std::string &text)
{
    const char *at = text.data();
    size_t left = text.size();
    while (left > 0 && trace_fd >= 0) {
        const ssize_t written = ::write(trace_fd, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            trace_fd = -1; // the grader has stopped reading; the missing end line tells it
            return;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
}

int number_of(const void *element)
{
    const auto found = elements.find(element);
    return found == elements.end() ? 0 : found->second;
}

std::string full_name(const testing::TestInfo &info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

class listener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &info) override
    {
        elements.clear();
        queues.clear();
        compares.clear();
        disposes.clear();
        in_test = true;
        write_all("begin " + full_name(info) + "\n");
    }
    void OnTestEnd(const testing::TestInfo &info) override
    {
        in_test = false;
        const char *status = info.result()->Failed()    ? "failed"
                             : info.result()->Skipped() ? "skipped"
                                                        : "passed";
        write_all("end " + full_name(info) + " " + status + "\n");
    }
};

int descriptor_from_environment()
{
    const char *text = std::getenv("QUEUE_UNIT_TRACE_FD");
    if (text == nullptr || *text == '\0')
        return -1;
    char *end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    return *end == '\0' && fd >= 0 && fd < 65536 ? static_cast<int>(fd) : -1;
}

// Before main(): gtest_main's main() runs the tests with the listeners appended by then.
struct registration {
    registration()
    {
        trace_fd = descriptor_from_environment();
        if (trace_fd >= 0)
            testing::UnitTest::GetInstance()->listeners().Append(new listener);
    }
} const registered;

void callback_call(std::vector<std::pair<int, std::string>> &calls, int number, const std::string &line)
{
    if (trace_fd < 0 || !in_test)
        return;
    if (depth > 0)
        calls.emplace_back(number, line);
    else
        write_all(line + "\n");
}

} // namespace

namespace unit_trace {

call::call() : traced_(trace_fd >= 0 && in_test && depth == 0)
{
    ++depth;
    if (traced_) {
        compares.clear();
        disposes.clear();
    }
}

call::~call() { --depth; }

void call::end(const std::string &line, callbacks order)
{
    if (!traced_)
        return;
    if (order == callbacks::refused_insert)
        compares.clear();
    if (order == callbacks::erase)
        std::stable_sort(disposes.begin(), disposes.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string text = line + "\n";
    for (const auto &calls : {&compares, &disposes}) {
        for (const auto &made : *calls)
            text += "  " + made.second + "\n";
    }
    write_all(text);
}

std::string element(const void *element)
{
    if (element == nullptr)
        return "null";
    const int number = number_of(element);
    if (number == 0)
        return "alien";
    return "e" + std::to_string(number) + "=" + std::to_string(*static_cast<const int *>(element));
}

std::string given(const void *element)
{
    if (element != nullptr && number_of(element) == 0)
        elements.emplace(element, static_cast<int>(elements.size()) + 1);
    return unit_trace::element(element);
}

std::string queue(const void *queue)
{
    if (queue == nullptr)
        return "null";
    const auto found = queues.find(queue);
    return found == queues.end() ? "alien" : "q" + std::to_string(found->second);
}

std::string created(const void *queue)
{
    if (queue != nullptr && queues.count(queue) == 0)
        queues.emplace(queue, static_cast<int>(queues.size()) + 1);
    return unit_trace::queue(queue);
}

} // namespace unit_trace

void trace_compare(const void *queued, const void *other)
{
    callback_call(compares, number_of(queued),
                  "compare " + unit_trace::element(queued) + " " + unit_trace::element(other));
}

void trace_dispose(const void *element)
{
    callback_call(disposes, number_of(element), "dispose " + unit_trace::element(element));
}

void trace_record(const std::vector<const void *> &read, bool tail_is_last)
{
    if (trace_fd < 0 || !in_test)
        return;
    std::string line = "record [";
    for (size_t i = 0; i < read.size(); ++i)
        line += (i == 0 ? "" : " ") + unit_trace::element(read[i]);
    write_all(line + "] tail " + (tail_is_last ? "last" : "elsewhere") + "\n");
}
