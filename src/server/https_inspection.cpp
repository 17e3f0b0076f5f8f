#include "server/https_inspection.h"

#include <memory>
#include <utility>

#include "filter/url_template.h"
#include "proxy/proxy_settings.h"
#include "runtime/file_system.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "tls/certificate_authority.h"
#include "tls/tls_stream.h"

namespace zelk {

bool publishInspection(const InspectionConfig& config) {
    ProxySettings& settings = proxySettings();
    if (!config.enabled) {
        settings.publishInspection(nullptr);
        return true;
    }
    auto fail = [&](const std::string& message) {
        log(LogLevel::Error, "HTTPS inspection is off: " + message);
        settings.publishInspection(nullptr);
        return false;
    };
    std::string certificatePath = joinPath(config.dataDirectory, kCaCertificateFile);
    std::string keyPath = joinPath(config.dataDirectory, kCaKeyFile);
    if (!directoryExists(config.dataDirectory)) createDirectory(config.dataDirectory);
    bool created = false;
    std::string error;
    std::shared_ptr<tls::CertificateAuthority> authority =
        tls::CertificateAuthority::loadOrCreate(certificatePath, keyPath, created, error);
    if (!authority) return fail(error);
    log(LogLevel::Info,
        std::string(created ? "Created the certificate authority " : "Certificate authority: ") +
            certificatePath);
    auto inspection = std::make_shared<InspectionSettings>();
    inspection->caCertificatePem = authority->certificatePem();
    inspection->toClients = tls::ServerContext::create(authority, error);
    if (!inspection->toClients) return fail(error);
    inspection->toServers = tls::ClientContext::create(config.trustFile, error);
    if (!inspection->toServers) return fail(error);
    if (!config.bypass.empty()) {
        auto never = std::make_shared<UrlTemplateSet>();
        for (const std::string& text : config.bypass) never->add(text);
        inspection->bypassed = [never](const Url& url) { return never->contains(url); };
    }
    settings.publishInspection(std::move(inspection));
    return true;
}

}  // namespace zelk
