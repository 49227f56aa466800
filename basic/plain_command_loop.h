// The driver of queue-basic: the shared reading frame with command actions on the
// process-wide integer value queue.
#ifndef BASIC_PLAIN_COMMAND_LOOP_H
#define BASIC_PLAIN_COMMAND_LOOP_H

#include "basic/intq.h"
#include "driver/reading_frame.h"

// Runs the commands of standard input on the integer value queue and gives the
// exit status. It allocates nothing itself and leaves the queue as the commands made it.
int plain_command_loop();

// The whole program entry: run the loop, clear the queue once whatever the way out,
// write out the output, and give the exit status.
int run_basic_program();

#endif
