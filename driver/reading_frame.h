// The reading frame that all four programs share: it reads command bytes, skips
// whitespace, dispatches lower-case letters through a table of command actions,
// and turns every fatal outcome into its one error line and exit status.
#ifndef DRIVER_READING_FRAME_H
#define DRIVER_READING_FRAME_H

enum exit_status : int {
    STATUS_OK = 0,
    STATUS_UNEXPECTED_INPUT = 100, // the input could not be read
    STATUS_NON_ALPHA = 101,        // a command byte neither whitespace nor a letter
    STATUS_NO_SUCH_COMMAND = 102,  // a letter that names no command
    STATUS_INT_NOT_PARSED = 103,   // no integer where one was expected
    STATUS_OUTPUT_FAILED = 104,    // standard output could not be written
};

// An action's answer when the frame is to read the next command.
constexpr int STATUS_CONTINUE = -1;

// Carries out one command whose letter the frame has just consumed; gives
// STATUS_CONTINUE, STATUS_OK to stop, or a fatal status whose line the frame writes.
using command_action = int (*)(void *context);

// The action of every letter that names no command.
int no_such_command(void *context);

// Actions by lower-case letter, 'a' first; no_such_command where a letter names none.
struct command_table {
    command_action actions[26];
};

// Runs commands until end of input, an action's stop or the first fatal error,
// and gives the exit status. Fatal error lines are written here and nowhere else.
int run_reading_frame(const command_table &commands, void *context);

// Writes out the buffered result lines at the end of a run; a write that failed at
// any time turns the status into STATUS_OUTPUT_FAILED, with its error line.
int finish_output(int status);

#endif
