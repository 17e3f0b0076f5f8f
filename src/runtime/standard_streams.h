#pragma once
// The process's standard output and standard error as streams: for the usage screen, the
// version line, fatal messages and the console copy of the log. They live as long as the
// process and are never closed by the program. Their error code is plain state, so writers
// on several threads serialise their writes (the log does so under its own lock).

#include "runtime/handle_stream.h"

namespace zelk {

HandleStream& standardOutputStream();
HandleStream& standardErrorStream();

}  // namespace zelk
