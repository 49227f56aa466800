// The decimal writer against std::to_chars for every value of nine or ten digits:
// each magnitude from 10^8 to 2^31 - 1 with both signs, and INT32_MIN, whose
// magnitude is 2^31. These take the writer's fixed-point path, whose rounding is
// only shown right by trying them all. Prints the first value that differs.
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "io/output.h"

namespace {

constexpr int64_t first_magnitude = 100000000;
constexpr int64_t last_magnitude = INT32_MAX;

// False, with the value in *differing, when put_decimal and std::to_chars disagree.
bool matches(int32_t value, int32_t *differing)
{
    unsigned char written[16]; // 11 bytes of text and 3 the writer may overwrite
    char expected[16];
    const size_t length = static_cast<size_t>(put_decimal(written, value) - written);
    const std::to_chars_result result = std::to_chars(expected, expected + sizeof expected, value);
    if (length == static_cast<size_t>(result.ptr - expected) && std::memcmp(written, expected, length) == 0)
        return true;
    *differing = value;
    return false;
}

} // namespace

int main()
{
    // The machine is shared with other builds: four threads at most.
    const unsigned hardware = std::thread::hardware_concurrency();
    const unsigned workers = hardware == 0 ? 1 : (hardware < 4 ? hardware : 4);
    const int64_t span = (last_magnitude - first_magnitude + workers) / workers;
    std::atomic<bool> failed{false};
    std::vector<int32_t> differing(workers, 0);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            const int64_t from = first_magnitude + span * w;
            const int64_t to = from + span - 1 < last_magnitude ? from + span - 1 : last_magnitude;
            for (int64_t m = from; m <= to && !failed.load(std::memory_order_relaxed); ++m) {
                const auto magnitude = static_cast<int32_t>(m);
                if (!matches(magnitude, &differing[w]) || !matches(-magnitude, &differing[w]))
                    failed = true;
            }
        });
    for (std::thread &t : threads)
        t.join();
    int32_t minimum_differing = 0;
    if (!matches(INT32_MIN, &minimum_differing)) {
        std::printf("put_decimal differs from std::to_chars at %" PRId32 "\n", minimum_differing);
        return 1;
    }
    if (failed) {
        for (unsigned w = 0; w < workers; ++w)
            if (differing[w] != 0)
                std::printf("put_decimal differs from std::to_chars at %" PRId32 "\n", differing[w]);
        return 1;
    }
    const int64_t count = 2 * (last_magnitude - first_magnitude + 1) + 1;
    std::printf("put_decimal matches std::to_chars on all %" PRId64 " values of magnitude 10^8 to 2^31\n",
                count);
    return 0;
}
