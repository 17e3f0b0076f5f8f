#pragma once
// Installs the main log as the global log's target at the end of each configuration
// load: nothing with `log` off, otherwise the rotating "zelk.log" in the log directory,
// copied to the console and at Debug level in verbose mode. Called on the `Server`'s
// thread.

namespace zelk {

class ServerConfig;

void installMainLog(const ServerConfig& config);

}  // namespace zelk
