// queue-rec: the generic queue driven by a command script, with record elements.
#include "driver/record_element.h"
#include "io/stream.h"

int main()
{
    stream_bind_standard();
    return run_queue_program(record_binding);
}
