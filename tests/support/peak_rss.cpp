// peak-rss FILE PROGRAM [ARG...]: runs PROGRAM on the inherited streams and writes
// its peak resident memory in KiB to FILE. The peak that the kernel reports for a
// child counts the memory of the process it was forked from, so the program is
// started from this small process rather than from a large test driver.
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The unit of ru_maxrss: bytes on macOS, KiB on Linux and the BSDs.
#if defined(__APPLE__)
constexpr long maxrss_per_kib = 1024;
#else
constexpr long maxrss_per_kib = 1;
#endif

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: peak-rss FILE PROGRAM [ARG...]\n", stderr);
        return 99;
    }
    const pid_t child = fork();
    if (child < 0)
        return 99;
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return 99;
    if (std::FILE *file = std::fopen(argv[1], "w")) {
        std::fprintf(file, "%ld\n", usage.ru_maxrss / maxrss_per_kib);
        std::fclose(file);
    }
    // The program's own status, or 128 plus the signal that ended it, as a shell gives.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
