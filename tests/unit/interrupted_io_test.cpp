// A signal that interrupts a blocked read of standard input or a blocked write of
// standard output must not end the run: the call is made again. The program runs
// on pipes in place of its standard descriptors while a timer keeps interrupting.
#include "driver/int_element.h"
#include "io/stream.h"
#include "tests/support/standard_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

std::atomic<int> interruptions{0};

void count_interruption(int) { interruptions.fetch_add(1); }

// Helper threads leave the timer's signal to the thread running the program.
void block_timer_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void set_timer(long microseconds)
{
    itimerval timer{};
    timer.it_interval.tv_usec = microseconds;
    timer.it_value.tv_usec = microseconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

TEST(InterruptedIo, BlockedReadAndWriteAreMadeAgain)
{
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    // The output pipe is full before the program writes, so its one write blocks.
    std::string filler;
    fcntl(output[1], F_SETFL, O_NONBLOCK);
    for (char chunk[4096] = {}; write(output[1], chunk, sizeof chunk) > 0;)
        filler.append(sizeof chunk, '\0');
    std::string partial(1, '\0');
    while (write(output[1], partial.data(), 1) == 1)
        filler += '\0';
    fcntl(output[1], F_SETFL, 0);

    // Destroyed last, once the descriptors are restored: the streams forget the pipes.
    const rebind_standard_streams rebind;
    const int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(input[0]);
    close(output[1]);

    struct sigaction action {};
    action.sa_handler = count_interruption; // no SA_RESTART: blocked calls fail with EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    interruptions = 0;

    const std::string script = "a 5 s\n";
    std::thread feeder([&] {
        block_timer_signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!write(input[1], script.data(), script.size());
        close(input[1]);
    });
    std::string written;
    std::thread drainer([&] {
        block_timer_signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char chunk[4096];
        for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) > 0;)
            written.append(chunk, static_cast<size_t>(got));
    });

    set_timer(20000);
    stream_bind_standard();
    const int status = run_queue_program(int_binding);
    set_timer(0);
    sigaction(SIGALRM, &previous, nullptr);
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO); // the last write end of the output pipe closes
    close(saved_in);
    close(saved_out);
    feeder.join();
    drainer.join();
    close(output[0]);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(written, filler + "QUEUE PUSH 5 RETURN VALUE 1\nQUEUE SIZE: 1\n");
    EXPECT_GE(interruptions.load(), 2); // the read waited 100 ms, the write 300 ms
}

} // namespace
