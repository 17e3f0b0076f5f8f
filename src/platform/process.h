#pragma once
// Child processes: starting a program with optional pipes for its standard input and
// output, waiting for its end with a time-out, killing it, and moving bytes through its
// pipes. A child gets only its three standard streams; no other descriptor of ours leaks
// into it. Each child leads a process group of its own, so that killing it also ends
// whatever it started (a shell's pipeline). Failures leave lastError() set.

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace zelk::platform {

struct SpawnRequest {
    // arguments[0] is the program; it is taken as a path unless searchPath is set, in which
    // case a name without '/' is looked up in PATH.
    std::vector<std::string> arguments;
    bool searchPath = false;
    // arguments holds one command line, run by the system's command interpreter ("/bin/sh
    // -c" on POSIX systems, "cmd /c" on Windows) instead of a program.
    bool commandInterpreter = false;
    bool pipeInput = false;   // the child reads its standard input from a pipe of ours
    bool pipeOutput = false;  // the child writes its standard output into a pipe of ours
};

struct SpawnedProcess {
    int pid = -1;
    Handle input = kInvalidHandle;   // our writing end of the child's standard input
    Handle output = kInvalidHandle;  // our reading end of the child's standard output
};

// Starts the child; false (nothing started, no pipe left open) when the program cannot be
// run. The child inherits the environment and the current directory.
bool spawnProcess(const SpawnRequest& request, SpawnedProcess& process);

struct ProcessEnd {
    bool signalled = false;  // ended by a signal rather than by exiting
    int code = 0;            // the exit status, or the number of the signal
};

enum class WaitOutcome { kEnded, kTimedOut, kFailed };

// Waits for the child to end and collects it (it leaves no zombie). A negative time-out
// waits for ever. After kTimedOut the child is still running and still ours to collect.
WaitOutcome waitForProcess(int pid, int timeoutMs, ProcessEnd& end);

// Kills the child and its process group at once; the caller still collects it.
bool killProcess(int pid);

// Writes into a pipe whose reader may have gone: that gives -1 with EPIPE, never a signal.
long writePipe(Handle handle, const char* data, int count);

// Writes all of data into input while reading everything from output, so that neither side
// blocks the other however much the child writes before it has read its input. input is
// closed (and set invalid) once data is written or the child stopped reading, which tells
// the child its input has ended. Either handle may be invalid. True when output reached its
// end; false on a failure or, with ETIMEDOUT, when timeoutMs (negative: none) passed.
bool pumpPipes(Handle& input, std::string_view data, Handle output, std::string& received,
               int timeoutMs);

}  // namespace zelk::platform
