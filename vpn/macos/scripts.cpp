/*
 * Holds the setup template and the three fixed teardown pieces as raw text, and builds the three
 * scripts from them. setup_script hands the template to fill, which walks it once from left to
 * right. It asks is_placeholder whether a braced name is one of its ten, and value_of for the text
 * that replaces it; only the daemon path is shell-quoted on the way in. The two teardowns are
 * plain concatenations of the same pieces, in an order that ends a running setup before the
 * network is restored. placeholder_allowed is the character filter the other setup values must
 * pass before they reach the template unquoted.
 */
#include "vpn/macos/scripts.hpp"

#include "common/text.hpp"

#include <string_view>

namespace tarvex::vpn::macos {

namespace {

// The texts are kept exactly as run: comments, blank lines and indentation included,
// every line ending in a line feed. Only the names in braces listed in fill() are
// placeholders; every other brace is script text.
constexpr std::string_view setup_template = R"SH(#!/bin/bash
KILL_SWITCH={KILL}
mkdir -p /var/run/tarvexvpn
chmod 0755 /var/run/tarvexvpn
exec > /var/run/tarvexvpn/setup.log 2>&1
echo "=== Setup started ==="
# Where a teardown finds this setup (its process and process group) to end it first
echo "$$ $(perl -e 'print getpgrp()')" > /var/run/tarvexvpn/setup.pid
trap 'rm -f /var/run/tarvexvpn/setup.pid' EXIT

# Names this run in the log: the client reads the kill switch's outcome from this run's
# lines only, never from an earlier run's log. Once this line shows, a teardown can find
# this setup.
echo "Launch: {LAUNCH}"

# Remember the packet filter state and each service's resolvers for the teardown,
# before anything changes and only once: while a record exists it holds the user's own
# settings, never the tunnel's. Each is written whole, then renamed into place. A service
# whose only answer is "There aren't any DNS Servers set on ..." is saved as "empty"; an
# address keeps its scope ("fe80::1%en0").
if [ ! -f /var/run/tarvexvpn/pf-before.txt ]; then
    if pfctl -s info 2>/dev/null | grep -q 'Status: Enabled'; then
        echo enabled > /var/run/tarvexvpn/pf-before.tmp
    else
        echo disabled > /var/run/tarvexvpn/pf-before.tmp
    fi
    mv -f /var/run/tarvexvpn/pf-before.tmp /var/run/tarvexvpn/pf-before.txt
fi
if [ ! -f /var/run/tarvexvpn/dns-before.txt ]; then
    networksetup -listallnetworkservices | grep -v '*' | while read service; do
        SAVED=$(networksetup -getdnsservers "$service" 2>/dev/null | tr -d ' \t\r' | grep -E '^[0-9A-Fa-f.:]+(%[0-9A-Za-z]+)?$' | tr '\n' ',')
        printf '%s %s\n' "${SAVED:-empty}" "$service"
    done > /var/run/tarvexvpn/dns-before.tmp && mv -f /var/run/tarvexvpn/dns-before.tmp /var/run/tarvexvpn/dns-before.txt
fi

# Over a tunnel of ours (a connect that rebuilds it), with the kill switch wanted: the new
# rules replace the old ones in one load before the old tunnel goes, so nothing leaves
# beside it while it is rebuilt. The old endpoint's route goes with the old tunnel.
if [ -f /var/run/tarvexvpn/bt.pid ]; then
    if [ "$KILL_SWITCH" = "1" ]; then
        printf 'block drop all\npass on lo0 all\npass on utun99 all\npass out proto udp to {EPHOST} port {EPPORT}\npass in proto udp from {EPHOST} port {EPPORT}\npass out on utun99 all\npass in on utun99 all\n' > /var/run/tarvexvpn/pf.conf
        echo loaded > /var/run/tarvexvpn/pf-ours.txt
        pfctl -E -f /var/run/tarvexvpn/pf.conf || echo "WARNING: kill switch not kept through the rebuild"
    fi
    if [ -f /var/run/tarvexvpn/gw.txt ] && [ -f /var/run/tarvexvpn/ep.txt ]; then
        route -n delete -host "$(cat /var/run/tarvexvpn/ep.txt)" "$(cat /var/run/tarvexvpn/gw.txt)" 2>/dev/null
    fi
fi

# Kill old boringtun
pkill -f 'boringtun.*utun99' 2>/dev/null || true
sleep 0.5

# Start boringtun
chmod +x '{DAEMON}'
'{DAEMON}' utun99 --disable-drop-privileges --foreground -v info -l /var/run/tarvexvpn/boringtun.log &
BT_PID=$!
echo $BT_PID > /var/run/tarvexvpn/bt.pid
echo "boringtun PID=$BT_PID"
sleep 2

# Verify boringtun is running
if ! kill -0 $BT_PID 2>/dev/null; then
    echo "ERROR: boringtun died"
    exit 1
fi
echo "boringtun running"

# Configure WireGuard peer via UNIX socket IPC using Perl
WG_OK=0
for attempt in 1 2 3; do
    echo "WG IPC attempt $attempt"
    perl -MIO::Socket::UNIX -e '
        my $sock = IO::Socket::UNIX->new(
            Peer => "/var/run/wireguard/utun99.sock",
            Type => SOCK_STREAM,
        ) or die "Cannot connect to socket: $!";
        my $msg = do { local $/; <STDIN> };
        $sock->send($msg) or die "Send failed: $!";
        my $resp;
        $sock->recv($resp, 4096);
        $sock->close();
        if ($resp =~ /errno=0/) {
            print "WG_PEER_CONFIGURED\n";
            exit 0;
        }
        print STDERR "IPC error: $resp\n";
        exit 1;
    ' <<'WG_SET' && { WG_OK=1; break; } || sleep 1
set=1
private_key={PRIVKEY}
replace_peers=true
public_key={PUBKEY}
endpoint={ENDPOINT}
allowed_ip=0.0.0.0/0
allowed_ip=::/0
persistent_keepalive_interval=25

WG_SET
done

if [ "$WG_OK" != "1" ]; then
    echo "WARNING: WG peer config may have failed"
fi

# Save default gateway BEFORE adding routes
DEFAULT_GW=$(route -n get default 2>/dev/null | grep gateway | awk '{print $2}')
echo "Default gateway: $DEFAULT_GW"

# A tunnel still up from an earlier connect (say, to another server): its endpoint's host
# route goes before this run's records replace the ones that name it
if [ -f /var/run/tarvexvpn/gw.txt ] && [ -f /var/run/tarvexvpn/ep.txt ]; then
    OLD_GW=$(cat /var/run/tarvexvpn/gw.txt)
    OLD_EP=$(cat /var/run/tarvexvpn/ep.txt)
    route -n delete -host $OLD_EP $OLD_GW 2>/dev/null
fi

# Recorded before the route is added: a teardown from here on can remove it
echo $DEFAULT_GW > /var/run/tarvexvpn/gw.txt
echo {EPHOST} > /var/run/tarvexvpn/ep.txt

# Route VPN endpoint through original gateway FIRST
route -n add -host {EPHOST} $DEFAULT_GW 2>/dev/null || true
echo "Endpoint route: {EPHOST} via $DEFAULT_GW"

# Configure interface
ifconfig utun99 inet {ADDR} {ADDR} netmask 255.255.255.255 up
echo "Interface configured"

# Catch-all routes through tunnel
route -n add -net 0.0.0.0/1 -interface utun99 2>&1 || true
route -n add -net 128.0.0.0/1 -interface utun99 2>&1 || true
echo "Routes added"

# DNS
networksetup -listallnetworkservices | grep -v '*' | while read service; do
    networksetup -setdnsservers "$service" {DNS} 2>/dev/null || true
done
echo "DNS set to: {DNS}"

# Check WireGuard handshake (wait up to 10 sec)
echo "Waiting for WG handshake..."
for i in $(seq 1 10); do
    HS=$(perl -MIO::Socket::UNIX -e '
        my $s=IO::Socket::UNIX->new(Peer=>"/var/run/wireguard/utun99.sock",Type=>SOCK_STREAM) or exit 1;
        $s->send("get=1\n\n");
        my $r; $s->recv($r,8192); $s->close();
        if ($r =~ /last_handshake_time_sec=(\d+)/) { print $1; }
    ' 2>/dev/null)
    if [ -n "$HS" ] && [ "$HS" != "0" ]; then
        echo "Handshake OK (time=$HS) after ${i}s"
        break
    fi
    echo "  handshake pending... ($i/10)"
    sleep 1
done

if [ "$KILL_SWITCH" = "1" ]; then
    # Create pf rules
    printf 'block drop all\npass on lo0 all\npass on utun99 all\npass out proto udp to {EPHOST} port {EPPORT}\npass in proto udp from {EPHOST} port {EPPORT}\npass out on utun99 all\npass in on utun99 all\n' > /var/run/tarvexvpn/pf.conf
    # Recorded before pf changes: only with this record does a teardown touch pf
    echo loaded > /var/run/tarvexvpn/pf-ours.txt
    if pfctl -E -f /var/run/tarvexvpn/pf.conf; then
        echo "Kill switch enabled"
    else
        echo "ERROR: kill switch not enabled: pfctl failed"
        exit 1
    fi
fi

echo "=== Setup complete ==="
)SH";

// The route cleanup is the full teardown without stopping the daemon and without its
// closing "echo": both are built from the same middle part.
constexpr std::string_view shebang = "#!/bin/bash\n";
// Uses the same pattern the setup uses to end an old daemon. In the full teardown it comes after
// end_setup, so a setup that was still starting a daemon has been ended before this kill and
// cannot start another after it.
constexpr std::string_view stop_daemon = "pkill -f 'boringtun.*utun99' 2>/dev/null || true\n";
// A setup still running is ended first (its whole process group: the loops and tools it
// started too), so that nothing it does after this point undoes the restore.
constexpr std::string_view end_setup = R"SH(if [ -f /var/run/tarvexvpn/setup.pid ]; then
    read -r SETUP_PID SETUP_GROUP < /var/run/tarvexvpn/setup.pid
    case "$SETUP_PID:$SETUP_GROUP" in
        *[!0-9:]* | :* | *:) ;;
        *)
            if [ "$SETUP_GROUP" -gt 1 ] && [ "$(perl -e 'print getpgrp($ARGV[0])' "$SETUP_PID" 2>/dev/null)" = "$SETUP_GROUP" ]; then
                kill -TERM -"$SETUP_GROUP" 2>/dev/null
                for i in 1 2 3 4 5 6 7 8 9 10; do
                    kill -0 -"$SETUP_GROUP" 2>/dev/null || break
                    sleep 0.2
                done
                kill -KILL -"$SETUP_GROUP" 2>/dev/null
            fi
            ;;
    esac
    rm -f /var/run/tarvexvpn/setup.pid
fi
)SH";
// pf is touched only when this application's record says it loaded the kill switch; the
// system's rules come back, and pf is disabled only when it was disabled before.
constexpr std::string_view restore_network = R"SH(if [ -f /var/run/tarvexvpn/pf-ours.txt ]; then
    pfctl -f /etc/pf.conf 2>/dev/null || true
    if [ "$(cat /var/run/tarvexvpn/pf-before.txt 2>/dev/null)" = "disabled" ]; then
        pfctl -d 2>/dev/null || true
    fi
fi
rm -f /var/run/tarvexvpn/pf.conf /var/run/tarvexvpn/pf-ours.txt
if [ -f /var/run/tarvexvpn/gw.txt ] && [ -f /var/run/tarvexvpn/ep.txt ]; then
    GW=$(cat /var/run/tarvexvpn/gw.txt)
    EP=$(cat /var/run/tarvexvpn/ep.txt)
    route -n delete -host $EP $GW 2>/dev/null
fi
route -n delete -net 0.0.0.0/1 2>/dev/null
route -n delete -net 128.0.0.0/1 2>/dev/null
networksetup -listallnetworkservices | grep -v '*' | while read service; do
    SAVED=empty
    if [ -f /var/run/tarvexvpn/dns-before.txt ]; then
        while read -r servers name; do
            if [ "$name" = "$service" ]; then SAVED=$servers; fi
        done < /var/run/tarvexvpn/dns-before.txt
    fi
    networksetup -setdnsservers "$service" $(echo "$SAVED" | tr ',' ' ') 2>/dev/null
done
rm -f /tmp/tarvexvpn-pk.key /var/run/tarvexvpn/bt.pid /var/run/tarvexvpn/gw.txt /var/run/tarvexvpn/ep.txt /tmp/tarvexvpn-wg0.conf
rm -f /var/run/tarvexvpn/pf-before.txt /var/run/tarvexvpn/dns-before.txt /var/run/tarvexvpn/pf-before.tmp /var/run/tarvexvpn/dns-before.tmp
)SH";
// The closing line of the full teardown only: it is printed after restore_network has run, and the
// route cleanup leaves it out.
constexpr std::string_view tunnel_down = "echo TUNNEL_DOWN\n";

// The template already holds the single quotes around the value: fill in what goes
// between them.
std::string inside_single_quotes(std::string_view value)
{
    std::string quoted = shell_quote(value);
    // Relies on shell_quote's result beginning and ending with the single quotes it adds: the
    // substr bounds drop exactly the first and last character, so the template's own quotes around
    // {DAEMON} close around whatever shell_quote wrote between them.
    return quoted.substr(1, quoted.size() - 2);
}

// Maps a name already accepted by is_placeholder to its text. The views point into v, into daemon
// or at literals, so they stay valid only while fill holds both, and fill appends each one at
// once. KILL becomes "1" or "0", which the script compares with "1". The empty view at the end is
// not reached from fill, which asks is_placeholder first.
std::string_view value_of(std::string_view name, const SetupValues& v, const std::string& daemon)
{
    if (name == "KILL")
        return v.kill_switch ? "1" : "0";
    if (name == "DAEMON")
        return daemon;
    if (name == "PRIVKEY")
        return v.private_key;
    if (name == "PUBKEY")
        return v.public_key;
    if (name == "ENDPOINT")
        return v.endpoint;
    if (name == "EPHOST")
        return v.endpoint_host;
    if (name == "EPPORT")
        return v.endpoint_port;
    if (name == "ADDR")
        return v.address;
    if (name == "DNS")
        return v.dns;
    if (name == "LAUNCH")
        return v.launch_id;
    return {};
}

bool is_placeholder(std::string_view name)
{
    // Must list the same ten names value_of answers: a name only here would be filled with
    // nothing, and a name only in value_of would be copied into the script as literal text.
    for (std::string_view p : {"KILL", "DAEMON", "PRIVKEY", "PUBKEY", "ENDPOINT", "EPHOST", "EPPORT", "ADDR", "DNS", "LAUNCH"})
        if (name == p)
            return true;
    return false;
}

// One pass over the template, so a value that happens to contain "{DNS}" is not
// filled again.
std::string fill(std::string_view text, const SetupValues& v)
{
    // Quoted once and passed to value_of, so both {DAEMON} places in the template get the same
    // text.
    const std::string daemon = inside_single_quotes(v.daemon);
    std::string out;
    // A capacity hint only; longer values just make the string grow.
    out.reserve(text.size() + 256);
    std::size_t at = 0;
    // at is the first character of text not yet copied to out; each round copies up to a brace,
    // then moves at past either the whole placeholder or just the brace.
    while (at < text.size()) {
        std::size_t open = text.find('{', at);
        // No brace left: the loop ends and the tail is appended after it.
        if (open == std::string_view::npos)
            break;
        std::size_t close = text.find('}', open);
        // A "{" with no "}" anywhere after it is copied verbatim with the rest of the text.
        if (close == std::string_view::npos)
            break;
        // The name runs up to the first "}" after the brace: for "awk '{print $2}'" it is "print
        // $2", for "${SAVED:-empty}" it is "SAVED:-empty", and neither is a placeholder.
        std::string_view name = text.substr(open + 1, close - open - 1);
        out.append(text.substr(at, open - at));
        if (is_placeholder(name)) {
            out.append(value_of(name, v, daemon));
            // Skips the whole "{NAME}", so the inserted value is never searched again.
            at = close + 1;
        } else {
            // Only the brace is copied and the search resumes one character later, so a
            // placeholder inside other braces is still found: in "{ {DNS} }" the first name read
            // is " {DNS", which is refused, and the next round finds "{DNS}" and fills it.
            out.push_back('{');
            at = open + 1;
        }
    }
    // Copies whatever follows the last handled brace, or the whole text when no brace was handled.
    out.append(text.substr(at));
    return out;
}

} // namespace

// No value is checked here and the script receives exactly the text it is given, so the checks on
// the values must come before this call.
std::string setup_script(const SetupValues& values) { return fill(setup_template, values); }

std::string full_teardown_script()
{
    // Order matters: the running setup is ended first, then the daemon is stopped, then pf, routes
    // and resolvers are put back and the state records removed, and TUNNEL_DOWN is printed last.
    return std::string(shebang) + std::string(end_setup) + std::string(stop_daemon) + std::string(restore_network)
        + std::string(tunnel_down);
}

// The same pieces without stop_daemon and tunnel_down: a running setup is ended and the network
// put back, while the daemon is left running.
std::string route_cleanup_script() { return std::string(shebang) + std::string(end_setup) + std::string(restore_network); }

bool placeholder_allowed(std::string_view value, bool allow_space)
{
    for (char c : value) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':'
            || (allow_space && c == ' ');
        if (!ok)
            return false;
    }
    return true;
}

} // namespace tarvex::vpn::macos
