// The input and output layer, the only code that touches standard input and
// output: the input stream (io/input.h), the "%i" conversion on it
// (io/scan_int.h) and the output of result and error lines (io/output.h).
#ifndef IO_STREAM_H
#define IO_STREAM_H

#include "io/input.h"
#include "io/output.h"
#include "io/scan_int.h"

// Binds the layer to the standard descriptors: the one call of every program
// entry before it runs.
inline void stream_bind_standard()
{
    in_bind_standard();
    out_bind_standard();
}

#endif
