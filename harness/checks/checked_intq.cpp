// queue-basic's watch in a build with an integer value queue under test: the
// checks after every command (harness/checks/intq_checks.h), and a print that
// asks the queue's get, since a queue under test need not have intq_for_each.
#include "driver/command_watch.h"
#include "harness/checks/intq_checks.h"

void intq_watch::start() { intq_checks_start(); }

void intq_watch::begin(char letter, check_operation operation, void *)
{
    intq_checks_begin(letter, operation);
}

void intq_watch::argument(int32_t value) { intq_checks_argument(value); }

void intq_watch::end(void *) { intq_checks_end(); }

// A print costs time quadratic in the length of a short queue only (intq_checks_item).
void intq_watch::print(intq_visit_fn visit, void *context)
{
    const int32_t size = intq_size();
    for (int32_t index = 0; index < size; ++index)
        visit(context, index, intq_checks_item(index, size));
}
