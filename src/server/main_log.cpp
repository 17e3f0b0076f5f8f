#include "server/main_log.h"

#include <memory>

#include "runtime/log.h"
#include "server/server_config.h"

namespace zelk {

void installMainLog(const ServerConfig& config) {
    GlobalLog& global = GlobalLog::instance();
    if (!config.mainLog()) {
        global.setTarget(std::make_unique<NullLogger>());
        return;
    }
    // TODO(logging): install FileLogger, or EchoFileLogger when verbose, on log directory +
    // "zelk.log" with a limit of 1048576 bytes once the file loggers exist; until then the
    // target in place stays.
    global.setLevel(config.verbose() ? LogLevel::Debug : LogLevel::Info);
}

}  // namespace zelk
