#include "server/main_log.h"

#include "runtime/file_logger.h"
#include "server/server_config.h"

namespace zelk {

void installMainLog(const ServerConfig& config) {
    installMainLog(config.mainLog(), config.verbose(), config.logDirectory());
}

}  // namespace zelk
