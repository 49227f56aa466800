// queue-basic: the process-wide integer value queue driven by a command script.
#include "basic/plain_command_loop.h"
#include "io/stream.h"

int main()
{
    stream_bind_standard();
    return run_basic_program();
}
