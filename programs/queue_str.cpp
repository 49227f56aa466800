// queue-str: the generic queue driven by a command script, with word elements.
#include "driver/word_element.h"
#include "io/stream.h"

int main()
{
    stream_bind_standard();
    return run_queue_program(word_binding);
}
