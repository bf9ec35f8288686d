#pragma once
// A real HTTPS service on 127.0.0.1 for tests and the demo program.
//
// The CA and the server certificate (for 127.0.0.1 and localhost) are made once per
// process with the openssl CLI in a fresh directory under /tmp, removed at exit. Every
// service of the process shares them, so one CA file trusts all of them.
#include "service/endpoint.hpp"

#include <functional>
#include <httplib.h>
#include <string>
#include <string_view>
#include <thread>

namespace tarvex::test {

struct TestCertificates {
    std::string dir;
    std::string ca_file;   // PEM of the test CA
    std::string cert_file; // server certificate, signed by the CA
    std::string key_file;  // its private key
};

// Made on first use; throws std::runtime_error when openssl fails.
const TestCertificates& test_certificates();

// Listens on 127.0.0.1, on a free port unless told one, from construction until stop() or destruction.
class HttpsTestService {
public:
    using Routes = std::function<void(httplib::Server&)>;

    // routes adds the handlers before the listener starts (adding them later would
    // race with the listener's threads).
    // port 0: any free port.
    explicit HttpsTestService(const Routes& routes = {}, int port = 0);
    ~HttpsTestService();
    HttpsTestService(const HttpsTestService&) = delete;
    HttpsTestService& operator=(const HttpsTestService&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:PORT"
    std::string origin() const { return origin_for("127.0.0.1"); }
    // The same service under another name, e.g. "localhost" (the certificate covers it).
    std::string origin_for(std::string_view host) const;
    const std::string& ca_file() const { return test_certificates().ca_file; }
    // origin() and ca_file() as the service client takes them.
    service::Endpoint endpoint() const { return {origin(), ca_file()}; }

    httplib::SSLServer& server() { return server_; }
    void stop();

private:
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

} // namespace tarvex::test
