// The console mode's control handler, reached through a POSIX signal.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/process_info.h"
#include "server/server.h"
#include "startup/service_host.h"
#include "support/net/loopback_port.h"
#include "support/runtime/child_process.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

TEST(ServiceHost, WithoutAnInstalledServiceRunsTheServerInTheConsoleUntilAControlSignal) {
    test::TempDirectory registry;
    ServiceHost host({"--verbose"}, platform::ServiceManager(registry.path("services")));
    // The server really listens and writes its data: keep both to this test.
    const std::string configPath = registry.path("zelk.cfg");
    std::ofstream(configPath) << "bind_to = 127.0.0.1:" << test::unusedLoopbackPort()
                              << "\nlog_dir = " << registry.path("logs")
                              << "\ndata_dir = " << registry.path("data") << "\n";
    Server server(configPath, false);
    // Signals the process once the console handler is in place; the handler stops the
    // server, and run returns on this thread.
    const int self = platform::processId();
    bool signalled = false;
    std::thread signaller([&] {
        signalled =
            test::waitFor([&] { return test::processCatchesSignal(self, SIGHUP); }, 10000) &&
            test::signalProcess(self, SIGHUP);
        if (!signalled) server.stop();  // never leave the test hanging
    });
    bool ran = host.run(server, true);
    signaller.join();
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(ran);
    EXPECT_EQ(host.lastError(), 0);
    EXPECT_TRUE(server.stopRequested());
    // The handler is gone again: the previous disposition is back.
    EXPECT_FALSE(test::processCatchesSignal(self, SIGHUP));
}

}  // namespace
}  // namespace zelk
