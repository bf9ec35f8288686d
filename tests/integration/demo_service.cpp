// A demo of the service on 127.0.0.1 for trying the application by hand: one account,
// about thirty servers on loopback addresses, profiles, versions and WireGuard
// configurations. Runs until interrupted.
//
//   demo_service [--port N] [--email ADDRESS] [--password TEXT]
#include "common/base64.hpp"
#include "tests/support/https_test_service.hpp"
#include "tests/support/tcp_peers.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

using nlohmann::json;
using namespace tarvex;

namespace {

// Defaults used when a flag is absent; parse_options overwrites only the fields whose flags it
// finds.
struct Options {
    int port = 8443;
    std::string email = "demo@tarvexvpn.test";
    std::string password; // empty: a fresh random one, printed at start
};

// Fills a string of n zero bytes by reading n bytes from /dev/urandom; both tokens and WireGuard
// keys draw on it.
std::string random_bytes(std::size_t n)
{
    std::string bytes(n, '\0');
    std::ifstream("/dev/urandom", std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
}

// Turns each random byte into two lowercase hex digits, high nibble first, so the result is 2n
// characters: a byte 0xa7 becomes "a7", random_hex(32) gives a 64-character token and
// random_hex(6) a 12-character password.
std::string random_hex(std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : random_bytes(n)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A WireGuard key as it is written: 32 bytes in base64.
std::string wg_key() { return base64_encode(random_bytes(32)); }

// One catalogue entry; an entry with active false is still listed, but a connect to it is refused
// with 503.
struct Server {
    const char* id;
    const char* name;
    const char* country;
    const char* code;
    int load;
    bool active;
};

// The position in this table fixes each server's loopback address through address_of, so
// reordering entries changes which address a server id answers on.
const Server servers[] = {
    {"de-fra-1", "Frankfurt #1", "Germany", "DE", 34, true}, {"de-fra-2", "Frankfurt #2", "Germany", "DE", 71, true},
    {"de-ber-1", "Berlin", "Germany", "DE", 12, true}, {"nl-ams-1", "Amsterdam #1", "Netherlands", "NL", 48, true},
    {"nl-ams-2", "Amsterdam #2", "Netherlands", "NL", 93, true}, {"fi-hel-1", "Helsinki", "Finland", "FI", 8, true},
    {"se-sto-1", "Stockholm", "Sweden", "SE", 27, true}, {"gb-lon-1", "London #1", "United Kingdom", "GB", 66, true},
    {"gb-lon-2", "London #2", "United Kingdom", "GB", 81, true}, {"gb-man-1", "Manchester", "United Kingdom", "GB", 19, false},
    {"fr-par-1", "Paris #1", "France", "FR", 55, true}, {"fr-par-2", "Paris #2", "France", "FR", 39, true},
    {"fr-mrs-1", "Marseille", "France", "FR", 5, true}, {"ch-zrh-1", "Zurich", "Switzerland", "CH", 44, true},
    {"pl-waw-1", "Warsaw", "Poland", "PL", 62, true}, {"es-mad-1", "Madrid", "Spain", "ES", 30, true},
    {"es-bcn-1", "Barcelona", "Spain", "ES", 77, true}, {"it-mil-1", "Milan", "Italy", "IT", 51, true},
    {"us-nyc-1", "New York #1", "United States", "US", 88, true}, {"us-nyc-2", "New York #2", "United States", "US", 45, true},
    {"us-lax-1", "Los Angeles", "United States", "US", 23, true}, {"us-chi-1", "Chicago", "United States", "US", 97, true},
    {"us-mia-1", "Miami", "United States", "US", 14, false}, {"ca-tor-1", "Toronto", "Canada", "CA", 36, true},
    {"ca-van-1", "Vancouver", "Canada", "CA", 9, true}, {"jp-tyo-1", "Tokyo #1", "Japan", "JP", 58, true},
    {"jp-tyo-2", "Tokyo #2", "Japan", "JP", 74, true}, {"jp-osa-1", "Osaka", "Japan", "JP", 21, true},
    {"sg-sin-1", "Singapore", "Singapore", "SG", 67, true}, {"sg-sin-2", "Singapore #2", "Singapore", "SG", 3, true},
};

// Server i answers on 127.0.0.(10 + i).
std::string address_of(std::size_t i) { return "127.0.0." + std::to_string(10 + i); }

// Builds the server list afresh on each request, in table order, pairing entry i with 127.0.0.(10
// + i) and its fixed load figure.
json catalogue()
{
    json list = json::array();
    for (std::size_t i = 0; i < std::size(servers); i++) {
        const auto& s = servers[i];
        list.push_back({{"id", s.id}, {"name", s.name}, {"country", s.country}, {"country_code", s.code},
            {"ip_address", address_of(i)}, {"is_active", s.active}, {"current_load", s.load}});
    }
    return list;
}

// Accounts, sessions and connections, shared by the handler threads.
struct DemoState {
    // Guards all three maps, since httplib runs handlers on its own worker threads.
    std::mutex m;
    std::map<std::string, std::string> passwords; // e-mail -> password
    std::map<std::string, std::string> sessions;  // token -> e-mail
    // At most one entry per token, so a second connect on the same session gets 409 until a
    // disconnect erases it.
    std::map<std::string, std::string> connected; // token -> server id
};

// Every account gets the same profile; only the e-mail differs.
json profile_of(const std::string& email)
{
    return {{"email", email}, {"is_active", true}, {"subscription_expires_at", "2027-06-30T23:59:59Z"},
        {"plan", "demo"}};
}

void reply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The e-mail of the session named by the bearer header, or empty.
std::string session_of(DemoState& st, const httplib::Request& req)
{
    // The header must begin with "Bearer " (7 characters); the rest is looked up as the token
    // under the lock, and an unknown or malformed header yields an empty string, which callers
    // answer with 401.
    const auto header = req.get_header_value("Authorization");
    if (!header.starts_with("Bearer "))
        return {};
    std::lock_guard lock(st.m);
    auto it = st.sessions.find(header.substr(7));
    return it == st.sessions.end() ? std::string() : it->second;
}

std::string wg_config(std::size_t server)
{
    // random_hex(1) gives two hex digits, 0 to 255; taking them modulo 250 and adding 2 keeps the
    // host in 2..251, so "ff" = 255 gives 255 % 250 + 2 = 7.
    const auto client_host = 2 + std::stoi(random_hex(1), nullptr, 16) % 250;
    // Both keys are drawn fresh on every call, so each connect returns a different configuration,
    // always pointing at the chosen server's loopback address on port 51820.
    return "[Interface]\nPrivateKey = " + wg_key() + "\nAddress = 10.66.0." + std::to_string(client_host) +
        "/32\nDNS = 1.1.1.1, 1.0.0.1\n\n[Peer]\nPublicKey = " + wg_key() +
        "\nAllowedIPs = 0.0.0.0/0\nEndpoint = " + address_of(server) + ":51820\nPersistentKeepalive = 25\n";
}

// The handlers keep references to st, so the DemoState must outlive the server; origin is copied
// into the version handler.
void add_routes(httplib::Server& s, DemoState& st, const std::string& origin)
{
    // One factory for both routes: create picks register (new account, 201) over login (existing
    // account, 200).
    auto sign_in = [&st](bool create) {
        return [&st, create](const httplib::Request& req, httplib::Response& res) {
            // Parsing without exceptions turns a malformed body into a discarded value, which
            // fails is_object and gets 400.
            json body = json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.value("email", json()).is_string() || !body.value("password", json()).is_string())
                return reply(res, 400, {{"error", "email and password are required"}});
            const std::string email = body["email"];
            const std::string password = body["password"];
            std::lock_guard lock(st.m);
            auto known = st.passwords.find(email);
            // Register refuses an e-mail already present, whatever its password; login needs the
            // e-mail known and the password equal.
            if (create && known != st.passwords.end())
                return reply(res, 409, {{"error", "Email already registered"}});
            if (!create && (known == st.passwords.end() || known->second != password))
                return reply(res, 401, {{"error", "Invalid email or password"}});
            if (create)
                st.passwords[email] = password;
            // Each successful sign-in adds a new token; earlier tokens for the same e-mail stay
            // valid.
            const std::string token = random_hex(32);
            st.sessions[token] = email;
            reply(res, create ? 201 : 200, {{"token", token}, {"user", profile_of(email)}});
        };
    };
    s.Post("/api/v1/auth/login", sign_in(false));
    s.Post("/api/v1/auth/register", sign_in(true));
    s.Get("/api/v1/user/profile", [&st](const httplib::Request& req, httplib::Response& res) {
        const auto email = session_of(st, req);
        if (email.empty())
            return reply(res, 401, {{"error", "Unauthorized"}});
        reply(res, 200, profile_of(email));
    });
    // The catalogue needs no session.
    s.Get("/api/v1/servers", [](const httplib::Request&, httplib::Response& res) { reply(res, 200, catalogue()); });
    s.Get("/api/v1/version", [origin](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"version", "0.1.16"}, {"download_url", origin + "/download/TarvexVPN.dmg"}});
    });
    s.Post("/api/v1/connection/connect", [&st](const httplib::Request& req, httplib::Response& res) {
        if (session_of(st, req).empty())
            return reply(res, 401, {{"error", "Unauthorized"}});
        json body = json::parse(req.body, nullptr, false);
        // A missing or non-string server_id becomes the empty id, which matches no entry and falls
        // through to 404.
        const std::string id = body.is_object() && body.value("server_id", json()).is_string() ? body["server_id"] : "";
        for (std::size_t i = 0; i < std::size(servers); i++) {
            if (id != servers[i].id)
                continue;
            // Maintenance is checked before the lock and before the already-connected check, so an
            // inactive server answers 503 even for a session that is connected elsewhere.
            if (!servers[i].active)
                return reply(res, 503, {{"error", "Server is under maintenance"}});
            std::lock_guard lock(st.m);
            // substr(7) is safe here because session_of already accepted the "Bearer " prefix.
            const auto token = req.get_header_value("Authorization").substr(7);
            if (st.connected.contains(token))
                return reply(res, 409, {{"error", "User already connected"}});
            st.connected[token] = id;
            return reply(res, 200, {{"config_string", wg_config(i)}, {"server_id", id}, {"server_ip", address_of(i)}});
        }
        reply(res, 404, {{"error", "Server not found"}});
    });
    // Erasing a token that holds no connection does nothing, so any valid session gets 200.
    s.Post("/api/v1/connection/disconnect", [&st](const httplib::Request& req, httplib::Response& res) {
        if (session_of(st, req).empty())
            return reply(res, 401, {{"error", "Unauthorized"}});
        std::lock_guard lock(st.m);
        st.connected.erase(req.get_header_value("Authorization").substr(7));
        reply(res, 200, {{"message", "Disconnected"}});
    });
}

// Reads flags in key-value pairs; an unknown key is skipped together with the argument after it,
// and a lone trailing argument is ignored.
Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--port")
            o.port = std::stoi(argv[i + 1]);
        else if (key == "--email")
            o.email = argv[i + 1];
        else if (key == "--password")
            o.password = argv[i + 1];
    }
    // An empty password, given or defaulted, is replaced with 12 random hex characters, printed at
    // start so the account can be used.
    if (o.password.empty())
        o.password = random_hex(6);
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options opt = parse_options(argc, argv);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit the signal mask, so blocking SIGINT and SIGTERM before the service starts
    // its threads leaves them pending for the sigwait below instead of killing a worker.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); // before any thread starts

    DemoState state;
    // Seeds the one account before any handler can run, so no lock is needed yet.
    state.passwords[opt.email] = opt.password;
    std::unique_ptr<test::HttpsTestService> svc;
    const std::string origin = "https://127.0.0.1:" + std::to_string(opt.port);
    try {
        svc = std::make_unique<test::HttpsTestService>(
            [&](httplib::Server& s) { add_routes(s, state, origin); }, opt.port);
    } catch (const std::exception& e) {
        // A service that cannot be built ends the program with status 1, naming the port.
        std::cerr << "demo_service: " << e.what() << " (port " << opt.port << ")\n";
        return 1;
    }

    // Something on port 443 of every catalogue address, so latency probes answer.
    std::vector<std::unique_ptr<test::TcpPeer>> probes;
    std::string probe_note;
    // Each address gets its own listener; failures are counted out of probes.size(), and only the
    // last failure's message is kept for the note.
    for (std::size_t i = 0; i < std::size(servers); i++) {
        try {
            probes.push_back(std::make_unique<test::TcpPeer>(test::PeerKind::accepting, address_of(i), 443));
        } catch (const std::exception& e) {
            probe_note = e.what();
        }
    }

    std::cout << "Tarvex VPN demo service\n"
              << "  origin:   " << svc->origin() << "  (API under " << svc->origin() << "/api/v1)\n"
              << "  CA file:  " << svc->ca_file() << "  (removed when the service stops)\n"
              << "  account:  " << opt.email << " / " << opt.password << "\n"
              << "  servers:  " << std::size(servers) << " in 12 countries on " << address_of(0) << " to "
              << address_of(std::size(servers) - 1) << "; " << probes.size() << " answer latency probes on port 443\n";
    if (!probe_note.empty())
        std::cout << "            (some probe listeners failed: " << probe_note << "; port 443 needs root)\n";
    std::cout << "Try it:\n"
              << "  curl --cacert " << svc->ca_file() << " " << svc->origin() << "/api/v1/servers\n"
              << "Stop with Ctrl-C." << std::endl;

    int sig = 0;
    // Blocks the main thread until SIGINT or SIGTERM arrives, then stops the service before the
    // listeners and state are destroyed.
    sigwait(&stop_signals, &sig);
    svc->stop();
    return 0;
}
