// The reading frame that all four programs share: it reads command bytes, skips
// whitespace, dispatches the command letters to a program's actions, and turns
// every fatal outcome into its one error line and exit status.
#ifndef DRIVER_READING_FRAME_H
#define DRIVER_READING_FRAME_H

#include "driver/result_lines.h"
#include "io/input.h"
#include "io/output.h"

enum exit_status : int {
    STATUS_OK = 0,
    STATUS_UNEXPECTED_INPUT = 100, // the input could not be read
    STATUS_NON_ALPHA = 101,        // a command byte neither whitespace nor a letter
    STATUS_NO_SUCH_COMMAND = 102,  // a letter that names no command
    STATUS_INT_NOT_PARSED = 103,   // no integer where one was expected
    STATUS_OUTPUT_FAILED = 104,    // standard output could not be written
    // Only with a queue under test: it broke an invariant or the callback protocol.
    STATUS_CHECK_FAILED = 105,
};

// An action's answer when the frame is to read the next command.
constexpr int STATUS_CONTINUE = -1;

// Carries out one command whose letter the frame has just consumed, on the
// program's state (its queue) and its constant part (its element binding); gives
// STATUS_CONTINUE, or a fatal status whose line the frame writes.
using command_action = int (*)(void *state, const void *constants);

// A program's actions for the commands of the language, by what they do: a i g r
// p s c. The frame itself carries out q, and stops at every other byte.
struct command_actions {
    command_action push, insert, pop, erase, print, size, clear;
};

// The queue operations of the commands a i g r p s c, by what each may do to a
// queue, for the watch around each command (driver/command_watch.h).
enum check_operation {
    CHECK_PUSH,
    CHECK_INSERT,
    CHECK_POP,
    CHECK_ERASE,
    CHECK_PRINT,
    CHECK_SIZE,
    CHECK_CLEAR
};

// The fatal status of an integer argument that did not parse: a read error met
// there is reported as the read error it is. Like the two below, it runs at most
// once a run, so it is marked cold.
[[gnu::cold]] int argument_failure();

// How a run ends at a byte that is no command (the input's end results included:
// a failed write ends the input too), or after an action's fatal status: the
// status, with its error line.
[[gnu::cold]] int stop_at_byte(int byte);
[[gnu::cold]] int stop_after_command(int status);

// One command: the action between the watch's begin and end, so that the end's
// checks follow the command's result line and a refused element's release.
template <class watch, check_operation operation>
[[gnu::always_inline]] inline int watched_command(char letter, command_action action, void *state,
                                                  const void *constants)
{
    watch::begin(letter, operation, state);
    const int status = action(state, constants);
    watch::end(state);
    return status;
}

// Runs commands until end of input, q or the first fatal error, and gives the
// exit status. Always inline, so that a driver's constant actions, and the
// constants they are given, are known where they are called. WATCH is the
// driver's (driver/command_watch.h).
template <class watch>
[[gnu::always_inline]] inline int run_reading_frame(const command_actions &program, void *state,
                                                    const void *constants)
{
    watch::start();
    for (;;) {
        int status;
        switch (const int byte = in_next_nonblank_byte()) {
        case 'a':
            status = watched_command<watch, CHECK_PUSH>('a', program.push, state, constants);
            break;
        case 'i':
            status = watched_command<watch, CHECK_INSERT>('i', program.insert, state, constants);
            break;
        case 'g':
            status = watched_command<watch, CHECK_POP>('g', program.pop, state, constants);
            break;
        case 'r':
            status = watched_command<watch, CHECK_ERASE>('r', program.erase, state, constants);
            break;
        case 'p':
            status = watched_command<watch, CHECK_PRINT>('p', program.print, state, constants);
            break;
        case 's':
            status = watched_command<watch, CHECK_SIZE>('s', program.size, state, constants);
            break;
        case 'c':
            status = watched_command<watch, CHECK_CLEAR>('c', program.clear, state, constants);
            break;
        case 'q':
            write_exit_line();
            return STATUS_OK;
        default:
            return stop_at_byte(byte);
        }
        if (status != STATUS_CONTINUE)
            return stop_after_command(status);
    }
}

// Writes out the buffered result lines at the end of a run; a write that failed at
// any time turns the status into STATUS_OUTPUT_FAILED, with its error line.
int finish_output(int status);

#endif
