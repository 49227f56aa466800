// queue-int: the generic queue driven by a command script, with integer elements.
#include "driver/int_element.h"
#include "io/stream.h"

int main()
{
    stream_bind_standard();
    return run_queue_program(int_binding);
}
