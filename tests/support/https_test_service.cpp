#include "tests/support/https_test_service.hpp"

#include "common/process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarvex::test {

namespace {

void openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_process(argv);
    // A launch failure and an unsuccessful exit are reported separately, and args.front() names
    // the openssl subcommand in the message.
    if (!run)
        throw std::runtime_error("cannot start openssl: " + run.error());
    if (!exited_ok(*run))
        throw std::runtime_error("openssl " + args.front() + " failed: " + run->err);
}

// Removes the certificate directory when the process ends.
struct CertificateDir {
    TestCertificates certs;
    ~CertificateDir()
    {
        std::error_code ignored;
        if (!certs.dir.empty())
            std::filesystem::remove_all(certs.dir, ignored);
    }
};

TestCertificates make_certificates()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvexvpn-testca-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern is passed through data() and then
    // read back as the directory.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the certificate directory");
    const std::filesystem::path dir = pattern;
    TestCertificates c{dir.string(), (dir / "ca.pem").string(), (dir / "server.pem").string(),
        (dir / "server.key").string()};
    const auto ca_key = (dir / "ca.key").string();
    const auto csr = (dir / "server.csr").string();
    const auto ext = (dir / "server.ext").string();

    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", c.ca_file, "-days", "30", "-subj", "/CN=Tarvex Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", c.key_file, "-out", csr, "-subj", "/CN=127.0.0.1"});
    {
        // The enclosing scope closes the stream, so the file is complete before openssl reads it.
        std::ofstream f(ext);
        f << "basicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    openssl({"x509", "-req", "-in", csr, "-CA", c.ca_file, "-CAkey", ca_key, "-CAcreateserial",
        "-out", c.cert_file, "-days", "30", "-extfile", ext});
    return c;
}

} // namespace

const TestCertificates& test_certificates()
{
    // If make_certificates throws, the static stays uninitialized and the next call tries again.
    static CertificateDir made{make_certificates()};
    return made.certs;
}

HttpsTestService::HttpsTestService(const Routes& routes, int port)
    : server_(test_certificates().cert_file.c_str(), test_certificates().key_file.c_str())
{
    if (!server_.is_valid())
        throw std::runtime_error("the HTTPS test service cannot load its certificate");
    // Keep-alive connections that sit idle are closed after one second.
    server_.set_keep_alive_timeout(1);
    if (routes)
        routes(server_);
    // bind_to_any_port returns the chosen port or -1. bind_to_port only reports success and leaves
    // port_ at -1 on failure, so one check below covers both cases.
    if (port == 0)
        port_ = server_.bind_to_any_port("127.0.0.1");
    else if (server_.bind_to_port("127.0.0.1", port))
        port_ = port;
    if (port_ < 0)
        throw std::runtime_error("the HTTPS test service cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond for up to 10 s. On timeout, stop() joins the thread before throwing:
    // no destructor runs for a constructor that throws, and destroying a joinable std::thread
    // would terminate the process.
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            stop();
            throw std::runtime_error("the HTTPS test service did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpsTestService::~HttpsTestService() { stop(); }

std::string HttpsTestService::origin_for(std::string_view host) const
{
    return "https://" + std::string(host) + ":" + std::to_string(port_);
}

void HttpsTestService::stop()
{
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

} // namespace tarvex::test
