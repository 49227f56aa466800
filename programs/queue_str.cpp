// queue-str: the generic queue driven by a command script, with word elements.
#include "driver/stream.h"
#include "driver/word_element.h"

int main()
{
    stream_bind_standard();
    return run_queue_program(word_binding);
}
