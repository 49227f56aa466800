// Binds the input and output layer to the standard descriptors: the one call of
// every program entry before it runs.
#ifndef IO_STANDARD_H
#define IO_STANDARD_H

#include "io/input.h"
#include "io/output.h"

inline void stream_bind_standard()
{
    in_bind_standard();
    out_bind_standard();
}

#endif
