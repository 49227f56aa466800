// The reading frame that all four programs share: it reads command bytes, skips
// whitespace, dispatches lower-case letters through a table of command actions,
// and turns every fatal outcome into its one error line and exit status.
#ifndef DRIVER_READING_FRAME_H
#define DRIVER_READING_FRAME_H

#include <cstdint>
#include <string_view>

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

// Carries out one command whose letter the frame has just consumed; gives
// STATUS_CONTINUE, STATUS_OK to stop, or a fatal status whose line the frame writes.
using command_action = int (*)(void *context);

// The action of every letter that names no command.
int no_such_command(void *context);

// Actions by lower-case letter, 'a' first; no_such_command where a letter names none.
struct command_table {
    command_action actions[26];
};

// A program's actions for the commands of the language, by what they do.
struct command_actions {
    command_action push, insert, pop, erase, print, size, clear;
};

// Writes "EXIT" and stops with STATUS_OK; the quit command of every program.
int quit_command(void *context);

// The command letters of every program: a i g r p s c with the program's actions,
// q to quit, and no_such_command for every other letter.
constexpr command_table make_command_table(const command_actions &program)
{
    command_table table{};
    for (command_action &action : table.actions)
        action = no_such_command;
    table.actions['a' - 'a'] = program.push;
    table.actions['c' - 'a'] = program.clear;
    table.actions['g' - 'a'] = program.pop;
    table.actions['i' - 'a'] = program.insert;
    table.actions['p' - 'a'] = program.print;
    table.actions['q' - 'a'] = quit_command;
    table.actions['r' - 'a'] = program.erase;
    table.actions['s' - 'a'] = program.size;
    return table;
}

// The fatal status of an integer argument that did not parse: a read error met
// there is reported as the read error it is.
int argument_failure();

// The parts of the result lines that every program's actions build: the label
// in front of an argument or a popped value, and what follows an argument.
constexpr std::string_view PUSH_LABEL = "QUEUE PUSH ";
constexpr std::string_view INSERT_LABEL = "QUEUE INSERT ";
constexpr std::string_view ERASE_LABEL = "QUEUE ERASE ";
constexpr std::string_view POP_LABEL = "QUEUE POP VALUE ";

// " RETURN VALUE " with the operation's result as "%i" writes it, and the line
// feed. The project's queues answer 1 or 0 only; a queue under test may answer
// otherwise, a fault that its lines then show as it is.
unsigned char *put_any_return_value(unsigned char *next, int result);
inline unsigned char *put_return_value(unsigned char *next, int result)
{
    if (static_cast<unsigned>(result) > 1)
        return put_any_return_value(next, result);
    return put_text(next, result != 0 ? std::string_view(" RETURN VALUE 1\n")
                                      : std::string_view(" RETURN VALUE 0\n"));
}

// "QUEUE PRINT ITEM[%d] = ", in front of the item's text.
inline unsigned char *put_item_label(unsigned char *next, int32_t index)
{
    return put_text(put_decimal(put_text(next, "QUEUE PRINT ITEM["), index), "] = ");
}

// The shared result lines: "QUEUE SIZE: %d", and "QUEUE CLEAR".
void write_size_line(int32_t size);
void write_clear_line();

// Runs commands until end of input, an action's stop or the first fatal error,
// and gives the exit status. Fatal error lines are written here and nowhere else.
int run_reading_frame(const command_table &commands, void *context);

// Writes out the buffered result lines at the end of a run; a write that failed at
// any time turns the status into STATUS_OUTPUT_FAILED, with its error line.
int finish_output(int status);

#endif
