// The proxy's certificate authority on the path of an inspected tunnel's handshake: what
// a certificate for a host not seen before costs (a signature with the CA's key, the
// server key being made once) against one taken from the cache.
// Run by hand: cmake -DZELK_BENCH=ON, then build/<preset>/bench/certificate_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tls/certificate_authority.h"

namespace zelk {
namespace {

tls::CertificateAuthority& authority() {
    static std::unique_ptr<tls::CertificateAuthority> made = [] {
        std::string error;
        auto created = tls::CertificateAuthority::createInMemory(error);
        if (created) created->identityFor("warm.bench.test");  // the one server key
        return created;
    }();
    return *made;
}

void NewHost(benchmark::State& state) {
    tls::CertificateAuthority& ca = authority();
    long next = 0;
    for (auto _ : state) {
        std::string host = std::to_string(next++);
        host += ".bench.test";
        tls::ServerIdentity identity = ca.identityFor(host);
        if (!identity.certificate) state.SkipWithError("no certificate");
        benchmark::DoNotOptimize(identity);
    }
}
BENCHMARK(NewHost)->Unit(benchmark::kMicrosecond);

void CachedHost(benchmark::State& state) {
    tls::CertificateAuthority& ca = authority();
    ca.identityFor("cached.bench.test");
    for (auto _ : state) {
        tls::ServerIdentity identity = ca.identityFor("cached.bench.test");
        benchmark::DoNotOptimize(identity);
    }
}
BENCHMARK(CachedHost)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
