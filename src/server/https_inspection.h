#pragma once
// Switching HTTPS inspection on for a configuration: reads or makes the local certificate
// authority in the data directory, builds the TLS sides and the never-inspected hosts, and
// publishes them for the request handlers; publishes nothing (inspection off) when it is
// switched off or cannot be set up.

#include <string>
#include <vector>

namespace zelk {

struct InspectionConfig {
    bool enabled = false;
    // URL templates, read as the whitelist reads them.
    std::vector<std::string> bypass;
    // A PEM bundle trusted besides the system's store; empty for none.
    std::string trustFile;
    std::string dataDirectory;
};

inline constexpr const char* kCaCertificateFile = "zelk-ca.pem";
inline constexpr const char* kCaKeyFile = "zelk-ca.key";

// False when inspection was asked for and could not be set up (logged at Error).
bool publishInspection(const InspectionConfig& config);

}  // namespace zelk
