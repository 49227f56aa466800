// The checks of an integer value queue under test, after every command, through
// its interface alone: the size is never negative, get below it gives a value and
// get at -1 and at the size gives -1, and each command changes the size only as
// its operation may. Nothing here allocates.
#ifndef HARNESS_CHECKS_INTQ_CHECKS_H
#define HARNESS_CHECKS_INTQ_CHECKS_H

#include <cstdint>

#include "harness/checks/check_report.h"

// One command's watch: watch_begin notes the size, the argument is told once read,
// and intq_watch_end checks the queue afterwards; without WHOLE, get only at 0
// (harness/checks/check_schedule.h).
void intq_watch_begin(check_operation operation, bool whole = true);
void intq_watch_argument(int32_t value);
bool intq_watch_end(check_finding *finding);

// The driver's side: intq_checks_start begins a run of commands, counted from 1;
// then the same, counting the command, with its text and the one
// way out on a broken rule (check_failed).
void intq_checks_start();
void intq_checks_begin(char letter, check_operation operation);
void intq_checks_argument(int32_t value);
void intq_checks_end();

// What print shows at INDEX of a queue of SIZE values: intq_get's answer where
// print_asks_get names the index, else the value that the commands so far and the
// sizes the queue gave leave there; intq_get's answer again when those do not
// say (more than 2^17 values, or a size that no command's effect explains).
int32_t intq_checks_item(int32_t index, int32_t size);

#endif
