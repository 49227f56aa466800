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
//   request: u32 name length, u32 layout (0: none; else the seed of the blocks
//            the child allocates and keeps before the program runs, so that
//            the program's own blocks lie elsewhere run to run), i64 failing (-1: plain, else K),
//            u64 time limit in microseconds, u64 output limit in bytes, u64
//            script length, then the program's name and the script;
//   reply:   u32 error length (0 when the run happened), i32 ending (the exit
//            status, or minus the signal that ended the child: -9 after a
//            time-out or a cut), u8 timed out, u8 cut (a stream passed the
//            limit), 2 bytes of padding, u32 the child's time from fork to end
//            in microseconds (at most 2^32-1), i64 allocations (-1: a plain run, or
//            the child ended before counting), u64 stdout length, u64 stderr
//            length, then the error text, standard output and standard error
//            (each at most the output limit).
// End of input ends the server; a request it cannot read ends it with status 2.
//
// The child reads the script from a file on its standard input and writes to
// two files, which the server reads once the child has ended: a run wakes the
// server once, not once per chunk of output. A file's size limit stops a child
// whose stream passes the output limit, as a reader of a pipe would kill it.
// The child leads a process group of its own, which the server kills at the
// time limit, when a stream passes the output limit, and after every run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/personality.h>
#include <sys/prctl.h>
#endif
#if __has_include(<link.h>)
#include <link.h>
#define FORK_SERVER_TOUCHES_GLOBALS 1
#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
// Weak: where dlopen lies in a library of its own that is not linked in, no module is bound early.
#pragma weak dlopen
#define FORK_SERVER_BINDS_NOW 1
#endif
#endif

#include "harness/runtime/alloc_hook.h"
#include "harness/runtime/failing_alloc_run.h"
#include "io/stream.h"

namespace {

// Both heads are laid out with no padding the compiler would add.
struct request_head {
    uint32_t name_length;
    uint32_t layout;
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
    uint8_t padding[2];
    uint32_t elapsed_us;
    int64_t calls;
    uint64_t stdout_length;
    uint64_t stderr_length;
};

static_assert(sizeof(request_head) == 40, "the client packs the request head in 40 bytes");
static_assert(sizeof(reply_head) == 40, "the client reads the reply head in 40 bytes");

constexpr size_t NAME_LIMIT = 64;
constexpr int STATUS_BROKEN_REQUEST = 2;

// A growable byte buffer, mapped apart from the heap and left out of every
// fork: a child neither copies it nor, in a sanitized build, has LeakSanitizer
// read through it at its exit.
struct buffer {
    char *bytes;
    size_t capacity;
};

buffer script_buffer;
buffer output_buffer;
char name[NAME_LIMIT + 1];

// Room for capacity bytes, the first kept bytes carried over into a larger buffer.
bool reserve(buffer *into, size_t capacity, size_t kept)
{
    if (capacity <= into->capacity)
        return true;
    size_t grown = into->capacity == 0 ? 65536 : into->capacity;
    while (grown < capacity)
        grown *= 2;
    void *bytes = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        return false;
#ifdef MADV_DONTFORK
    ::madvise(bytes, grown, MADV_DONTFORK);
#endif
    if (kept > 0)
        std::memcpy(bytes, into->bytes, kept);
    if (into->bytes != nullptr)
        ::munmap(into->bytes, into->capacity);
    into->bytes = static_cast<char *>(bytes);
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

// The group of the running child, for the signal handlers that end the server.
volatile sig_atomic_t running_group = 0;

// A server told to end takes its running child's group with it.
void on_end_signal(int number)
{
    if (running_group > 0)
        ::kill(-running_group, SIGKILL);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

// Where the child leaves the count of allocations, and whether LeakSanitizer
// scanned its heap; shared, as the child ends without any other way back to
// the server but its streams.
volatile int64_t *shared_calls;
volatile int *shared_scanned;

// The child's standard input, output and error: files of the server's, rewound
// before each run. The child's descriptors share their offsets with these.
int stream_files[3] = {-1, -1, -1};

int make_stream_file()
{
#ifdef __linux__
    return ::memfd_create("fork-server", MFD_CLOEXEC);
#else
    char path[] = "/tmp/fork-server-XXXXXX";
    const int descriptor = ::mkstemp(path);
    if (descriptor >= 0)
        ::unlink(path);
    return descriptor;
#endif
}

// SIGCHLD stays blocked in the server, which waits for it with sigtimedwait.
sigset_t child_signal;

timespec to_timespec(int64_t microseconds)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(microseconds / 1000000);
    at.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    return at;
}

int64_t now_us()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Blocks of sizes and a number drawn from the layout seed, kept (reachable, so
// no leak) for the child's life: the program's blocks start past them, in the
// sanitizer's size classes and in the plain allocator's heap alike, so that a
// fault that branches on where a block lies shows in some runs of a script.
constexpr size_t PADDING_LIMIT = 192;
void *volatile padding[PADDING_LIMIT];

void pad_heap(uint32_t layout)
{
    uint64_t state = layout;
    const auto draw = [&state](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<size_t>((state >> 33) % bound);
    };
    const size_t count = draw(PADDING_LIMIT);
    for (size_t i = 0; i < count; ++i)
        padding[i] = std::malloc(1 + draw(96));
}

[[noreturn]] void run_child(const program_entry &program, int64_t failing, uint64_t output_limit,
                            uint32_t layout)
{
    ::setpgid(0, 0);
#ifdef __linux__
    // A server killed outright takes its child with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // A write past the limit ends the child there, as a reader that stops
    // reading at the limit and kills the writer would; one byte over tells a
    // stream that passed the limit from one that reached it.
    rlimit size{};
    size.rlim_cur = size.rlim_max = static_cast<rlim_t>(output_limit + 1);
    ::setrlimit(RLIMIT_FSIZE, &size);
    // A run that ends so, or crashes, leaves no core: a comparison makes thousands of runs.
    rlimit core{};
    ::setrlimit(RLIMIT_CORE, &core);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &child_signal, nullptr);
    // The standard descriptors replace the server's control descriptors 0 and 1,
    // and the files' own descriptors are closed: the program has none but its three.
    for (int i = 0; i < 3; ++i) {
        ::dup2(stream_files[i], i);
        ::close(stream_files[i]);
    }
    stream_bind_standard();
    if (failing < 0) {
        // A plain run: every call goes straight to the allocator, as in the program itself.
        alloc_hook_stop();
        pad_heap(layout);
        std::exit(program.run());
    }
    // Before the hook is armed: the padding is neither counted nor left over.
    pad_heap(layout);
    size_t calls = 0;
    const int status =
        run_with_failing_alloc(program, static_cast<size_t>(failing), true, &calls, shared_scanned);
    *shared_calls = static_cast<int64_t>(calls);
    // As main's return would: LeakSanitizer's check at exit runs in a sanitized build.
    std::exit(status);
}

// True once the child has ended; it stays a zombie (WNOWAIT), so the number of
// its group stays its own until the group is killed.
bool child_has_ended(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child;
}

// Readies the three files for a run: the script in the first, all three read
// or written from their start. A file is cut short only when it holds bytes
// beyond what the run may read (the input) or more than is worth keeping (the
// outputs): the size of an output is where the child's writes left its offset.
constexpr off_t KEPT_OUTPUT = 1 << 20;
off_t input_size = 0;

const char *prepare_streams(size_t script_length)
{
    const auto length = static_cast<off_t>(script_length);
    if (input_size > length && ::ftruncate(stream_files[0], length) != 0)
        return std::strerror(errno);
    input_size = length;
    for (int i = 0; i < 3; ++i) {
        const off_t end = ::lseek(stream_files[i], 0, SEEK_END);
        if (i > 0 && end > KEPT_OUTPUT && ::ftruncate(stream_files[i], 0) != 0)
            return std::strerror(errno);
        if (end < 0 || ::lseek(stream_files[i], 0, SEEK_SET) != 0)
            return std::strerror(errno);
    }
    size_t written = 0;
    while (written < script_length) {
        const ssize_t put = ::pwrite(stream_files[0], script_buffer.bytes + written, script_length - written,
                                     static_cast<off_t>(written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return std::strerror(errno);
        written += static_cast<size_t>(put);
    }
    return nullptr;
}

// Reads up to limit bytes of what the child wrote to a stream's file into the
// buffer at offset; the whole length written in *size.
const char *read_stream(int descriptor, size_t offset, size_t limit, uint64_t *size, size_t *kept)
{
    const off_t written = ::lseek(descriptor, 0, SEEK_CUR);
    if (written < 0)
        return std::strerror(errno);
    *size = static_cast<uint64_t>(written);
    *kept = *size < limit ? static_cast<size_t>(*size) : limit;
    // Standard output is in the buffer already when standard error is read.
    if (!reserve(&output_buffer, offset + *kept, offset))
        return "no memory for the output";
    size_t done = 0;
    while (done < *kept) {
        const ssize_t got =
            ::pread(descriptor, output_buffer.bytes + offset + done, *kept - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    *kept = done;
    return nullptr;
}

#ifdef FORK_SERVER_TOUCHES_GLOBALS
// LeakSanitizer's scan reads every writable segment of every module, the
// harness's and the sanitizer runtime's megabytes of zeros included. Read here
// once, their pages are mapped when a child is forked, so that each child's scan
// reads them without a page fault per page; but then every fork copies their
// page tables and every exit tears them down, which costs a run that does not
// scan more than the faults would. So the server reads them only once its
// children scan: at exit by their options, or since one child scanned because
// its heap grew by blocks the hook never saw. The reads pass over the redzones
// that AddressSanitizer puts between globals.
__attribute__((no_sanitize("address"))) int touch_writable_segments(dl_phdr_info *info, size_t, void *)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0)
            continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const uintptr_t end = start + segment.p_memsz;
        for (uintptr_t at = start; at < end; at += static_cast<uintptr_t>(page))
            (void)*reinterpret_cast<volatile const char *>(at);
    }
    return 0;
}
#endif

bool globals_touched = false;

void touch_globals()
{
#ifdef FORK_SERVER_TOUCHES_GLOBALS
    if (!globals_touched)
        dl_iterate_phdr(touch_writable_segments, nullptr);
#endif
    globals_touched = true;
}

// Whether LeakSanitizer scans at each child's exit: by the last word on it of
// the options (LSAN_OPTIONS read after ASAN_OPTIONS), else by its default, yes.
bool children_scan_at_exit()
{
    constexpr char flag[] = "leak_check_at_exit=";
    bool scans = true;
    for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
        for (const char *at = std::getenv(variable);
             at != nullptr && (at = std::strstr(at, flag)) != nullptr;) {
            at += sizeof flag - 1;
            scans = *at != '0' && *at != 'f';
        }
    }
    return scans;
}

// One run: the child forked on the script, waited for until it ends or the time
// limit passes, its group killed, its streams read back.
void serve(const program_entry &program, const request_head &request)
{
    // main() saw that both lengths fit a size_t.
    const auto script_length = static_cast<size_t>(request.script_length);
    const auto output_limit = static_cast<size_t>(request.output_limit);
    if (const char *error = prepare_streams(script_length)) {
        reply_error(error);
        return;
    }
    const int64_t started = now_us();
    const int64_t deadline = started + static_cast<int64_t>(request.time_limit_us);
    *shared_calls = -1;
    const pid_t child = ::fork();
    if (child < 0) {
        reply_error(std::strerror(errno));
        return;
    }
    if (child == 0)
        run_child(program, request.failing, request.output_limit, request.layout);
    // Also here, so that a kill of the group cannot come before the child's own setpgid.
    ::setpgid(child, child);
    running_group = child;
    bool timed_out = false;
    while (!child_has_ended(child)) {
        const int64_t left = deadline - now_us();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        const timespec wait = to_timespec(left);
        ::sigtimedwait(&child_signal, nullptr, &wait);
    }
    ::kill(-child, SIGKILL);
    // The child itself too, should its group not be its own.
    if (timed_out)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    running_group = 0;
    reply_head head{};
    // The client sets a candidate's time limit from the reference's time on the same script.
    const int64_t elapsed = now_us() - started;
    head.elapsed_us =
        elapsed > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(elapsed);
    uint64_t sizes[2] = {0, 0};
    size_t kept[2] = {0, 0};
    if (const char *error = read_stream(stream_files[1], 0, output_limit, &sizes[0], &kept[0])) {
        reply_error(error);
        return;
    }
    if (const char *error = read_stream(stream_files[2], kept[0], output_limit, &sizes[1], &kept[1])) {
        reply_error(error);
        return;
    }
    head.stdout_length = kept[0];
    head.stderr_length = kept[1];
    const bool cut = !timed_out && (sizes[0] > request.output_limit || sizes[1] > request.output_limit ||
                                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ));
    // A run stopped at a limit ends as the kill that stops it from outside.
    head.ending = cut || timed_out ? -SIGKILL : WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    head.timed_out = timed_out ? 1 : 0;
    head.cut = cut ? 1 : 0;
    head.calls = request.failing < 0 ? -1 : *shared_calls;
    if (*shared_scanned != 0)
        touch_globals();
    iovec parts[] = {{&head, sizeof head}, {output_buffer.bytes, kept[0] + kept[1]}};
    write_reply(parts, 2);
}

#ifdef FORK_SERVER_BINDS_NOW
// Each module's functions bound now, as LD_BIND_NOW would bind them: else each
// child binds those it calls first (the sanitizer's interceptors, the handlers of
// exit) by writing to pages shared with the server, a page fault each, every run.
int bind_now(dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
    return 0;
}
#endif

void install(int number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

} // namespace

// AddressSanitizer's module destructor unpoisons the shadow of every global at
// exit, for memory that may serve again after a dlclose: in a forked child that
// writes dozens of shadow pages shared with the server, a page fault each, for
// memory that goes with the child. Defined here it does nothing in this program,
// where the runtime is a shared library (a static runtime's definition wins), and
// the globals' redzones stay poisoned to the end.
extern "C" __attribute__((weak)) void __asan_unregister_globals(void *, size_t) {}

int main(int, char **argv)
{
#ifdef __linux__
    // Forked children share the server's address layout; a server started with
    // randomisation switched off (setarch -R, a debugger) starts again with it on.
    const int persona = ::personality(0xffffffff);
    if (persona != -1 && (persona & ADDR_NO_RANDOMIZE) != 0 &&
        ::personality(static_cast<unsigned long>(persona & ~ADDR_NO_RANDOMIZE)) != -1)
        ::execv("/proc/self/exe", argv);
#endif
    // A child that writes to a closed stream of ours must not end the server;
    // the child itself gets the default back.
    ::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
    install(SIGINT, on_end_signal);
    install(SIGTERM, on_end_signal);
    install(SIGHUP, on_end_signal);
    for (int &file : stream_files) {
        file = make_stream_file();
        if (file < 0)
            broken_request(std::strerror(errno));
    }
    void *shared =
        ::mmap(nullptr, 2 * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        broken_request(std::strerror(errno));
    shared_calls = static_cast<volatile int64_t *>(shared);
    shared_scanned = reinterpret_cast<volatile int *>(static_cast<int64_t *>(shared) + 1);
    if (children_scan_at_exit())
        touch_globals();
#ifdef FORK_SERVER_BINDS_NOW
    if (&dlopen != nullptr)
        dl_iterate_phdr(bind_now, nullptr);
#endif
    // The allocator sets itself up at its first call: once here, not in every child.
    std::free(std::malloc(1));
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
        // On a 32-bit machine the wire's lengths may not fit a size_t.
        if (request.script_length > SIZE_MAX / 2)
            broken_request("a script longer than this machine can hold");
        if (request.output_limit > SIZE_MAX / 4)
            request.output_limit = SIZE_MAX / 4;
        if (!reserve(&script_buffer, static_cast<size_t>(request.script_length), 0))
            broken_request("no memory for the script");
        read_exactly(script_buffer.bytes, static_cast<size_t>(request.script_length));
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
