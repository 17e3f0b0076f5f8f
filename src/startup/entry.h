#pragma once

namespace zelk {

// The program's entry: fixes the working directory, parses the options and runs the
// chosen mode. Returns the process exit status.
int runEntry(int argc, char** argv);

}  // namespace zelk
