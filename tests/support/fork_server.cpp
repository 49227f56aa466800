// fork-server: runs the programs' entries, one script per request, each in a
// child forked from this process, so that a run costs a fork instead of a
// process start (and, in a sanitized build, the sanitizers' start-up). A run
// through it gives what `bin/PROGRAM` gives (plain) or what
// `with-failing-alloc PROGRAM K` gives (K = 0: nothing fails, but the blocks are
// checked and the allocations counted), byte for byte.
//
// Protocol, on the server's standard input and output, every integer in the
// machine's own byte order (client and server run on one machine):
//   on start the server writes the 8 bytes "forksrv1";
//   request: u32 name length, 4 unused bytes, i64 failing (-1: plain, else K), u64 time limit
//            in microseconds, u64 output limit in bytes, u64 script length, then
//            the program's name and the script;
//   reply:   u32 error length (0 when the run happened), i32 ending (the exit
//            status, or minus the signal that ended the child), u8 timed out,
//            u8 cut (a stream passed the limit), 6 bytes of padding, i64
//            allocations (-1: a plain run, or the child ended before counting),
//            u64 stdout length, u64 stderr length, then the error text, standard
//            output and standard error (each at most the output limit).
// End of input ends the server; a request it cannot read ends it with status 2.
//
// The child reads the script from a pipe on its standard input and writes to
// two pipes the server reads; it leads a process group of its own, which the
// server kills at the time limit, when a stream passes the output limit, and
// after every run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "io/stream.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/failing_alloc_run.h"

namespace {

// Both heads are laid out with no padding the compiler would add.
struct request_head {
    uint32_t name_length;
    uint32_t unused;
    int64_t failing;
    uint64_t time_limit_us;
    uint64_t output_limit;
    uint64_t script_length;
};

struct reply_head {
    uint32_t error_length;
    int32_t ending;
    uint8_t timed_out;
    uint8_t cut;
    uint8_t padding[6];
    int64_t calls;
    uint64_t stdout_length;
    uint64_t stderr_length;
};

static_assert(sizeof(request_head) == 40, "the client packs the request head in 40 bytes");
static_assert(sizeof(reply_head) == 40, "the client reads the reply head in 40 bytes");

constexpr size_t NAME_LIMIT = 64;
constexpr int STATUS_BROKEN_REQUEST = 2;

// A growable byte buffer; the server's buffers live in static storage and are
// reused, so that the server allocates (almost) nothing per run.
struct buffer {
    char *bytes;
    size_t size;
    size_t capacity;
};

buffer script_buffer;
buffer output_buffers[2];
char name[NAME_LIMIT + 1];

bool reserve(buffer *into, size_t capacity)
{
    if (capacity <= into->capacity)
        return true;
    size_t grown = into->capacity == 0 ? 65536 : into->capacity;
    while (grown < capacity)
        grown *= 2;
    auto *bytes = static_cast<char *>(std::realloc(into->bytes, grown));
    if (bytes == nullptr)
        return false;
    into->bytes = bytes;
    into->capacity = grown;
    return true;
}

[[noreturn]] void broken_request(const char *why)
{
    std::fprintf(stderr, "fork-server: %s\n", why);
    std::exit(STATUS_BROKEN_REQUEST);
}

// Reads exactly length bytes of the request; false at end of input before the first.
bool read_exactly(void *into, size_t length)
{
    auto *at = static_cast<char *>(into);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(STDIN_FILENO, at + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (done == 0 && got == 0)
                return false;
            broken_request(got == 0 ? "the request ends early" : std::strerror(errno));
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// A write to the client that fails means that the client has gone: the server ends.
void write_reply(iovec *parts, int count)
{
    while (count > 0) {
        const ssize_t put = ::writev(STDOUT_FILENO, parts, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            std::exit(0);
        auto left = static_cast<size_t>(put);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
}

void reply_error(const char *text)
{
    reply_head head{};
    head.error_length = static_cast<uint32_t>(std::strlen(text));
    head.calls = -1;
    iovec parts[] = {{&head, sizeof head}, {const_cast<char *>(text), head.error_length}};
    write_reply(parts, 2);
}

// SIGCHLD writes a byte to this pipe, which the loop of a run polls with the
// child's streams: an end of the child wakes it even while the streams stay open.
int child_ended[2] = {-1, -1};
// The group of the running child, for the signal handlers that end the server.
volatile sig_atomic_t running_group = 0;

void on_child_end(int)
{
    const int saved = errno;
    const char byte = 0;
    (void)!::write(child_ended[1], &byte, 1);
    errno = saved;
}

// A server told to end takes its running child's group with it.
void on_end_signal(int number)
{
    if (running_group > 0)
        ::kill(-running_group, SIGKILL);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

// Where the child leaves the count of allocations; shared, as the child ends
// without any other way back to the server but its streams.
volatile int64_t *shared_calls;

int64_t now_us()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void close_pipe(int ends[2])
{
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0)
            ::close(ends[i]);
        ends[i] = -1;
    }
}

[[noreturn]] void run_child(const program_entry &program, int64_t failing, int input[2], int outputs[2][2])
{
    ::setpgid(0, 0);
#ifdef __linux__
    // A server killed outright takes its child with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // The standard descriptors replace the server's control descriptors 0 and 1.
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(outputs[0][1], STDOUT_FILENO);
    ::dup2(outputs[1][1], STDERR_FILENO);
    close_pipe(input);
    close_pipe(outputs[0]);
    close_pipe(outputs[1]);
    close_pipe(child_ended);
    stream_bind_standard();
    if (failing < 0) {
        // A plain run: every call goes straight to the allocator, as in the program itself.
        alloc_hook_stop();
        std::exit(program.run());
    }
    size_t calls = 0;
    const int status = run_with_failing_alloc(program, static_cast<size_t>(failing), true, &calls);
    *shared_calls = static_cast<int64_t>(calls);
    // As main's return would: LeakSanitizer's check at exit runs in a sanitized build.
    std::exit(status);
}

void set_nonblocking(int descriptor)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// One run: the child forked, its script written, its streams read until both end
// and the child has ended, or until the time limit or the output limit.
void serve(const program_entry &program, const request_head &request)
{
    int input[2] = {-1, -1};
    int outputs[2][2] = {{-1, -1}, {-1, -1}};
    if (::pipe(input) != 0 || ::pipe(outputs[0]) != 0 || ::pipe(outputs[1]) != 0) {
        const int error = errno;
        close_pipe(input);
        close_pipe(outputs[0]);
        close_pipe(outputs[1]);
        reply_error(std::strerror(error));
        return;
    }
    const int64_t started = now_us();
    *shared_calls = -1;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        close_pipe(input);
        close_pipe(outputs[0]);
        close_pipe(outputs[1]);
        reply_error(std::strerror(error));
        return;
    }
    if (child == 0)
        run_child(program, request.failing, input, outputs);
    // Also here, so that a kill of the group cannot come before the child's own setpgid.
    ::setpgid(child, child);
    running_group = child;
    ::close(input[0]);
    ::close(outputs[0][1]);
    ::close(outputs[1][1]);
    int script_fd = input[1];
    set_nonblocking(script_fd);
    size_t written = 0;
    const size_t script_length = request.script_length;
    for (int i = 0; i < 2; ++i) {
        output_buffers[i].size = 0;
        set_nonblocking(outputs[i][0]);
    }
    int output_fds[2] = {outputs[0][0], outputs[1][0]};
    const int64_t deadline = started + static_cast<int64_t>(request.time_limit_us);
    const size_t limit = request.output_limit;
    bool ended = false;
    bool timed_out = false;
    bool cut = false;
    for (;;) {
        // Most scripts fit in the pipe at once.
        while (script_fd >= 0 && written < script_length) {
            const ssize_t put = ::write(script_fd, script_buffer.bytes + written, script_length - written);
            if (put > 0) {
                written += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && errno == EAGAIN)
                break;
            written = script_length; // the child closed its input: the rest is not read
        }
        if (script_fd >= 0 && written >= script_length) {
            ::close(script_fd);
            script_fd = -1;
        }
        if (output_fds[0] < 0 && output_fds[1] < 0 && ended)
            break;
        pollfd watched[4];
        nfds_t count = 0;
        for (int fd : {output_fds[0], output_fds[1], script_fd, child_ended[0]}) {
            if (fd < 0 || (fd == child_ended[0] && ended))
                continue;
            watched[count++] = {fd, static_cast<short>(fd == script_fd ? POLLOUT : POLLIN), 0};
        }
        const int64_t left = deadline - now_us();
        if (left <= 0) {
            timed_out = !ended;
            break;
        }
        const int ready = ::poll(watched, count, static_cast<int>((left + 999) / 1000));
        if (ready < 0 && errno != EINTR)
            break;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            const int fd = watched[i].fd;
            if (fd == child_ended[0]) {
                char drained[64];
                while (::read(fd, drained, sizeof drained) > 0) {
                }
                siginfo_t info{};
                // WNOWAIT: the child stays a zombie, so its group's number stays its own until the kill
                // below.
                if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == child) {
                    ended = true;
                    // What is left of the group may hold the streams open.
                    ::kill(-child, SIGKILL);
                }
            } else if (fd == script_fd) {
                if (watched[i].revents & (POLLERR | POLLHUP))
                    written = script_length;
            } else {
                const int which = fd == output_fds[0] ? 0 : 1;
                buffer &into = output_buffers[which];
                for (;;) {
                    if (!reserve(&into, into.size + 65536)) {
                        cut = true;
                        break;
                    }
                    const ssize_t got = ::read(fd, into.bytes + into.size, 65536);
                    if (got > 0) {
                        into.size += static_cast<size_t>(got);
                        if (into.size > limit) {
                            cut = true;
                            break;
                        }
                        continue;
                    }
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got == 0 || errno != EAGAIN) {
                        ::close(fd);
                        output_fds[which] = -1;
                    }
                    break;
                }
            }
        }
        if (cut)
            break;
    }
    ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    running_group = 0;
    if (script_fd >= 0)
        ::close(script_fd);
    for (int fd : output_fds) {
        if (fd >= 0)
            ::close(fd);
    }
    reply_head head{};
    head.ending = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    head.timed_out = timed_out ? 1 : 0;
    head.cut = cut ? 1 : 0;
    head.calls = request.failing < 0 ? -1 : *shared_calls;
    head.stdout_length = output_buffers[0].size < limit ? output_buffers[0].size : limit;
    head.stderr_length = output_buffers[1].size < limit ? output_buffers[1].size : limit;
    iovec parts[] = {{&head, sizeof head},
                     {output_buffers[0].bytes, head.stdout_length},
                     {output_buffers[1].bytes, head.stderr_length}};
    write_reply(parts, 3);
}

void install(int number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a poll woken by the end of a child returns at once.
    action.sa_flags = number == SIGCHLD ? SA_NOCLDSTOP : 0;
    ::sigaction(number, &action, nullptr);
}

} // namespace

int main()
{
    // A child that writes to a closed stream of ours must not end the server;
    // the child itself gets the default back.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe(child_ended) != 0)
        broken_request(std::strerror(errno));
    set_nonblocking(child_ended[0]);
    set_nonblocking(child_ended[1]);
    install(SIGCHLD, on_child_end);
    install(SIGINT, on_end_signal);
    install(SIGTERM, on_end_signal);
    install(SIGHUP, on_end_signal);
    void *shared =
        ::mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        broken_request(std::strerror(errno));
    shared_calls = static_cast<volatile int64_t *>(shared);
    iovec hello[] = {{const_cast<char *>("forksrv1"), 8}};
    write_reply(hello, 1);
    for (;;) {
        request_head request{};
        if (!read_exactly(&request, sizeof request))
            return 0;
        if (request.name_length > NAME_LIMIT)
            broken_request("a program name longer than any program's");
        read_exactly(name, request.name_length);
        name[request.name_length] = '\0';
        if (!reserve(&script_buffer, request.script_length))
            broken_request("no memory for the script");
        read_exactly(script_buffer.bytes, request.script_length);
        const program_entry *program = find_program_entry(name);
        if (program == nullptr) {
            char text[NAME_LIMIT + 64];
            std::snprintf(text, sizeof text, "no program named %s", name);
            reply_error(text);
            continue;
        }
        serve(*program, request);
    }
}
