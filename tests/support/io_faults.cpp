// Test-only library, preloaded into a program (LD_PRELOAD, Linux): its read and
// write calls misbehave as a slow pipe, a signal or a failing device makes them.
// IO_FAULTS names the fault:
//
//   short-writes          every write to standard output or error takes 1 to 7
//                         bytes, by turns, as one cut short by a stop and continue
//   read-fails=N:ERRNO    the N-th read of standard input fails with ERRNO (EIO,
//                         EINTR, EPERM, ENOENT or ESRCH), once: a retry would succeed
//   write-fails=N:ERRNO   the N-th write to standard output likewise
//   write-takes-nothing=N the N-th write to standard output, and every one after
//                         it, returns 0 without an error
//
// IO_WRITE_LOG names a file to which the length of every write to standard
// output is appended, one decimal a line. Calls that no fault concerns go to the
// kernel unchanged.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct fault {
    bool short_writes = false;
    long read_fails_at = 0; // 0: never
    int read_errno = 0;
    long write_fails_at = 0;
    int write_errno = 0;
    long writes_take_nothing_from = 0; // 0: never
};

int errno_named(const char *name)
{
    if (std::strcmp(name, "EIO") == 0)
        return EIO;
    if (std::strcmp(name, "EINTR") == 0)
        return EINTR;
    if (std::strcmp(name, "EPERM") == 0)
        return EPERM;
    if (std::strcmp(name, "ENOENT") == 0)
        return ENOENT;
    if (std::strcmp(name, "ESRCH") == 0)
        return ESRCH;
    std::abort(); // a misspelt fault must not pass for no fault
}

// "N:ERRNO" into its call number and error.
void parse_failure(const char *text, long *at, int *error)
{
    char *rest = nullptr;
    *at = std::strtol(text, &rest, 10);
    if (*at <= 0 || *rest != ':')
        std::abort();
    *error = errno_named(rest + 1);
}

fault parse_fault()
{
    fault f;
    const char *text = std::getenv("IO_FAULTS");
    if (text == nullptr || *text == '\0')
        return f;
    constexpr const char reads[] = "read-fails=";
    constexpr const char writes[] = "write-fails=";
    constexpr const char nothing[] = "write-takes-nothing=";
    if (std::strcmp(text, "short-writes") == 0)
        f.short_writes = true;
    else if (std::strncmp(text, reads, sizeof reads - 1) == 0)
        parse_failure(text + sizeof reads - 1, &f.read_fails_at, &f.read_errno);
    else if (std::strncmp(text, writes, sizeof writes - 1) == 0)
        parse_failure(text + sizeof writes - 1, &f.write_fails_at, &f.write_errno);
    else if (std::strncmp(text, nothing, sizeof nothing - 1) == 0)
        f.writes_take_nothing_from = std::atol(text + sizeof nothing - 1);
    else
        std::abort();
    return f;
}

const fault &the_fault()
{
    static const fault f = parse_fault();
    return f;
}

long reads_of_input = 0;
long writes_of_output = 0;
size_t short_write_turn = 0;

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t length)
{
    if (fd == STDIN_FILENO && ++reads_of_input == the_fault().read_fails_at) {
        errno = the_fault().read_errno;
        return -1;
    }
    return syscall(SYS_read, fd, buffer, length);
}

// Appends the length to the file that IO_WRITE_LOG names, if any.
void log_write(size_t length)
{
    static const char *const path = std::getenv("IO_WRITE_LOG");
    if (path == nullptr)
        return;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, 0600));
    if (fd < 0)
        std::abort();
    char line[24];
    const int size = std::snprintf(line, sizeof line, "%zu\n", length);
    syscall(SYS_write, fd, line, static_cast<size_t>(size));
    syscall(SYS_close, fd);
}

extern "C" ssize_t write(int fd, const void *bytes, size_t length)
{
    if (fd == STDOUT_FILENO) {
        log_write(length);
        ++writes_of_output;
        if (writes_of_output == the_fault().write_fails_at) {
            errno = the_fault().write_errno;
            return -1;
        }
        const long nothing_from = the_fault().writes_take_nothing_from;
        if (nothing_from > 0 && writes_of_output >= nothing_from)
            return 0;
    }
    if (the_fault().short_writes && (fd == STDOUT_FILENO || fd == STDERR_FILENO) && length > 0) {
        const size_t most = short_write_turn++ % 7 + 1;
        if (length > most)
            length = most;
    }
    return syscall(SYS_write, fd, bytes, length);
}
