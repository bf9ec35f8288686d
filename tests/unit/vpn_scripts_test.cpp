/*
 * Pins the exact text of the macOS setup, teardown and route-cleanup shell scripts, and the checks
 * that decide which configuration values may reach them. Each script is compared whole against a
 * literal, so any change to a command, quote or path in the generator must be made in the literal
 * too. Further tests probe one rule at a time: values are filled in once and not read again as
 * placeholders, the daemon path is shell-quoted, values pass a character filter, and the keys,
 * endpoint, address and resolvers are checked in a fixed order before a script is built. The
 * scripts are also fed to bash -n and sh -n to prove they parse.
 */
#include "vpn/macos/scripts.hpp"
#include "vpn/macos/setup_values.hpp"

#include "common/process.hpp"

#include <gtest/gtest.h>

using namespace tarvex::vpn::macos;

namespace {

// Tests never ask the machine's resolver.
std::optional<std::string> no_names(const std::string&) { return std::nullopt; }

// Values for a connect with the kill switch on, written in the form the filled script carries
// them: the endpoint both whole and split into host and port, and the resolvers separated by
// single spaces. The daemon path holds spaces, so its quoting shows in expected_setup.
SetupValues sample_values()
{
    SetupValues v;
    v.kill_switch = true;
    v.daemon = "/Applications/Tarvex VPN.app/Contents/MacOS/../Resources/resources/boringtun";
    v.private_key = "c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667";
    v.public_key = "c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038";
    v.endpoint = "198.18.0.2:443";
    v.endpoint_host = "198.18.0.2";
    v.endpoint_port = "443";
    v.address = "100.64.0.2";
    v.dns = "1.1.1.1 1.0.0.1";
    // The launch id fills the script's "Launch:" line, which lets the client tell this run's log
    // lines from an earlier run's.
    v.launch_id = "0123abcd";
    return v;
}

// The whole setup script for sample_values(), as bash receives it.
const char expected_setup[] = R"SH(#!/bin/bash
KILL_SWITCH=1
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
echo "Launch: 0123abcd"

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
        printf 'block drop all\npass on lo0 all\npass on utun99 all\npass out proto udp to 198.18.0.2 port 443\npass in proto udp from 198.18.0.2 port 443\npass out on utun99 all\npass in on utun99 all\n' > /var/run/tarvexvpn/pf.conf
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
chmod +x '/Applications/Tarvex VPN.app/Contents/MacOS/../Resources/resources/boringtun'
'/Applications/Tarvex VPN.app/Contents/MacOS/../Resources/resources/boringtun' utun99 --disable-drop-privileges --foreground -v info -l /var/run/tarvexvpn/boringtun.log &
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
private_key=c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669
replace_peers=true
public_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038
endpoint=198.18.0.2:443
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
echo 198.18.0.2 > /var/run/tarvexvpn/ep.txt

# Route VPN endpoint through original gateway FIRST
route -n add -host 198.18.0.2 $DEFAULT_GW 2>/dev/null || true
echo "Endpoint route: 198.18.0.2 via $DEFAULT_GW"

# Configure interface
ifconfig utun99 inet 100.64.0.2 100.64.0.2 netmask 255.255.255.255 up
echo "Interface configured"

# Catch-all routes through tunnel
route -n add -net 0.0.0.0/1 -interface utun99 2>&1 || true
route -n add -net 128.0.0.0/1 -interface utun99 2>&1 || true
echo "Routes added"

# DNS
networksetup -listallnetworkservices | grep -v '*' | while read service; do
    networksetup -setdnsservers "$service" 1.1.1.1 1.0.0.1 2>/dev/null || true
done
echo "DNS set to: 1.1.1.1 1.0.0.1"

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
    printf 'block drop all\npass on lo0 all\npass on utun99 all\npass out proto udp to 198.18.0.2 port 443\npass in proto udp from 198.18.0.2 port 443\npass out on utun99 all\npass in on utun99 all\n' > /var/run/tarvexvpn/pf.conf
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

// The full teardown first ends a setup still running, found through setup.pid, by signalling its
// process group. It then stops the daemon, restores pf only if setup left pf-ours.txt, and deletes
// the endpoint route and both catch-all routes. Each service gets its saved resolvers back, or
// "empty". Last, it removes every record and prints TUNNEL_DOWN.
const char expected_teardown[] = R"SH(#!/bin/bash
if [ -f /var/run/tarvexvpn/setup.pid ]; then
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
pkill -f 'boringtun.*utun99' 2>/dev/null || true
if [ -f /var/run/tarvexvpn/pf-ours.txt ]; then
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
echo TUNNEL_DOWN
)SH";

// The same text as expected_teardown without the pkill line and the final echo; a later test
// derives this from the teardown itself, so the two cannot drift apart.
const char expected_cleanup[] = R"SH(#!/bin/bash
if [ -f /var/run/tarvexvpn/setup.pid ]; then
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
if [ -f /var/run/tarvexvpn/pf-ours.txt ]; then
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

} // namespace

TEST(Scripts, SetupTextWithPlaceholdersFilled)
{
    // The whole generated script is compared byte for byte, so every placeholder and every fixed
    // line is checked at once.
    EXPECT_EQ(setup_script(sample_values()), expected_setup);
}

TEST(Scripts, TeardownTexts)
{
    // The teardowns take no values: their text is fixed.
    EXPECT_EQ(full_teardown_script(), expected_teardown);
    EXPECT_EQ(route_cleanup_script(), expected_cleanup);
}

TEST(Scripts, RouteCleanupIsTheTeardownWithoutPkillAndEcho)
{
    // The cleanup text is rebuilt by dropping, from the teardown, each line that starts with
    // "pkill " and the exact "echo TUNNEL_DOWN" line; every other line must match in content and
    // order.
    std::string teardown = full_teardown_script();
    std::string without;
    std::size_t at = 0;
    while (at < teardown.size()) {
        // end is one past the newline, so each line keeps its '\n' and the comparison against
        // "echo TUNNEL_DOWN\n" includes it.
        std::size_t end = teardown.find('\n', at) + 1;
        std::string line = teardown.substr(at, end - at);
        if (!line.starts_with("pkill ") && line != "echo TUNNEL_DOWN\n")
            without += line;
        at = end;
    }
    EXPECT_EQ(route_cleanup_script(), without);
}

TEST(Scripts, KillSwitchOffAndEmptyResolvers)
{
    SetupValues v = sample_values();
    v.kill_switch = false;
    v.dns.clear();
    std::string s = setup_script(v);
    // The kill switch reaches the script only as the KILL_SWITCH flag on line two; the script's
    // own tests of that flag decide at run time what runs.
    EXPECT_TRUE(s.starts_with("#!/bin/bash\nKILL_SWITCH=0\n"));
    // An empty resolver list is filled as nothing: the setdnsservers call is left with two spaces
    // before 2>/dev/null, and the log line ends right after "DNS set to: ".
    EXPECT_NE(s.find("    networksetup -setdnsservers \"$service\"  2>/dev/null || true\n"), std::string::npos);
    EXPECT_NE(s.find("echo \"DNS set to: \"\n"), std::string::npos);
}

TEST(Scripts, KillSwitchAdmitsTheEndpointsPort)
{
    SetupValues v = sample_values();
    v.endpoint = "203.0.113.9:31337";
    v.endpoint_host = "203.0.113.9";
    v.endpoint_port = "31337";
    std::string s = setup_script(v);
    // The pf pass rules must carry the endpoint's own port, written as the escaped \n inside the
    // printf text.
    EXPECT_NE(s.find("pass out proto udp to 203.0.113.9 port 31337\\npass in proto udp from 203.0.113.9 port 31337\\n"),
        std::string::npos);
    // Finding no "51820" anywhere shows that no default port is written in place of the configured
    // one.
    EXPECT_EQ(s.find("51820"), std::string::npos);
}

TEST(Scripts, DaemonPathStaysDataWhateverItHolds)
{
    SetupValues v = sample_values();
    // The path mixes a single quote, command substitution, backticks, a double quote, a semicolon
    // and a brace placeholder name; none of them may act or be replaced.
    v.daemon = "/Users/o'brien/Apps/x$(reboot)`id`\"; {DNS}/boringtun";
    std::string s = setup_script(v);
    // The path is wrapped in single quotes, and each quote inside it becomes '\'': close the
    // quote, add an escaped quote, then reopen.
    const std::string quoted = "'/Users/o'\\''brien/Apps/x$(reboot)`id`\"; {DNS}/boringtun'";
    EXPECT_NE(s.find("chmod +x " + quoted + "\n"), std::string::npos) << s.substr(0, 600);
    EXPECT_NE(s.find("\n" + quoted + " utun99 --disable-drop-privileges --foreground -v info -l "
                         "/var/run/tarvexvpn/boringtun.log &\n"),
        std::string::npos);

    // bash reads the quoted word back as the exact path.
    auto run = tarvex::run_process({"bash", "-c", "printf '%s' " + quoted});
    ASSERT_TRUE(run);
    // The word bash prints must equal v.daemon byte for byte, so the quoting loses and adds
    // nothing.
    EXPECT_EQ(run->out, v.daemon);
}

TEST(Scripts, ValuesAreFilledOnceNotRescanned)
{
    SetupValues v = sample_values();
    // The address is set to text shaped like a placeholder; if filled text were scanned again, it
    // could be replaced by the private key. It must survive twice, literally, in the ifconfig
    // line.
    v.address = "{PRIVKEY}";
    std::string s = setup_script(v);
    EXPECT_NE(s.find("ifconfig utun99 inet {PRIVKEY} {PRIVKEY} netmask"), std::string::npos);
}

TEST(Scripts, ParseAsShellScripts)
{
    // bash -n checks syntax without running any command; the script text goes in as the process
    // input.
    auto setup = tarvex::run_process({"bash", "-n"}, setup_script(sample_values()));
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->exit_code, 0) << setup->err;
    // The teardowns also run through the dialog's /bin/sh, so they stay POSIX.
    for (const auto& text : {full_teardown_script(), route_cleanup_script()}) {
        auto r = tarvex::run_process({"sh", "-n"}, text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, 0) << r->err;
    }
}

TEST(Scripts, PlaceholderCharacters)
{
    struct Case {
        std::string_view value;
        bool allow_space;
        bool ok;
    };
    // Only ASCII letters, digits, '.' and ':' pass, plus a plain space when allow_space is set;
    // the empty value passes. A hyphen, underscore, slash, bracket, comma, tab, newline, shell
    // character or non-ASCII byte fails, and so does a space without the flag.
    const Case cases[] = {
        {"198.18.0.2:51820", false, true},
        {"vpn.example.com:443", false, true},
        {"fe80::1", false, true},
        {"", false, true},
        {"1.1.1.1 1.0.0.1", true, true},
        {"1.1.1.1 1.0.0.1", false, false},
        {"1.1.1.1;reboot", true, false},
        {"1.1.1.1\n", true, false},
        {"1.1.1.1\t1.0.0.1", true, false},
        {"[::1]:51820", false, false},
        {"a-b", false, false},
        {"a_b", false, false},
        {"$(id)", true, false},
        {"a'b", true, false},
        {"1.1.1.1,1.0.0.1", true, false},
        {"10.0.0.1/32", false, false},
        {"\xc3\xa9", false, false},
    };
    // Each failure prints the value and the flag, so the failing row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(placeholder_allowed(c.value, c.allow_space), c.ok) << c.value << " space=" << c.allow_space;
}

TEST(SetupValues, Derivations)
{
    // endpoint_host keeps the text before the first ':' ("a:b:c" gives "a"), while endpoint_port
    // keeps the text after the last one ("c"). With no colon, or nothing after it, the port falls
    // back to "51820".
    EXPECT_EQ(endpoint_host("198.18.0.2:51820"), "198.18.0.2");
    EXPECT_EQ(endpoint_host("host"), "host");
    EXPECT_EQ(endpoint_host("a:b:c"), "a");
    EXPECT_EQ(endpoint_port("198.18.0.2:4500"), "4500");
    EXPECT_EQ(endpoint_port("a:b:c"), "c");
    EXPECT_EQ(endpoint_port("host"), "51820");
    EXPECT_EQ(endpoint_port("host:"), "51820");
    // first_address stops at the first '/', which drops the prefix length and every later address
    // in the list.
    EXPECT_EQ(first_address("10.8.0.2/32"), "10.8.0.2");
    EXPECT_EQ(first_address("10.8.0.2/32, fd00::2/128"), "10.8.0.2");
    EXPECT_EQ(first_address("10.8.0.2"), "10.8.0.2");
    // resolver_list splits at commas and trims whitespace around each entry, including a tab and a
    // trailing no-break space, then joins the entries with single spaces. Empty entries are kept,
    // so "a,,b" gives "a", two spaces, "b".
    EXPECT_EQ(resolver_list("1.1.1.1, 1.0.0.1"), "1.1.1.1 1.0.0.1");
    EXPECT_EQ(resolver_list(" 8.8.8.8 ,\t8.8.4.4\u00a0"), "8.8.8.8 8.8.4.4");
    EXPECT_EQ(resolver_list("9.9.9.9"), "9.9.9.9");
    EXPECT_EQ(resolver_list(""), "");
    EXPECT_EQ(resolver_list("a,,b"), "a  b");
}

// The endpoint is checked before anything is started: a literal address, an IPv6 address
// in brackets or a name that resolves, and a port from 1 to 65535.
TEST(SetupValues, EndpointChecks)
{
    const Resolver names = [](const std::string& name) -> std::optional<std::string> {
        if (name == "vpn.example.test")
            return "198.18.0.7";
        return std::nullopt;
    };
    struct Case {
        const char* endpoint;
        const char* address_port; // what the daemon is given; empty: refused
        const char* host = "";
        const char* port = "";
        const char* why = "";
    };
    // A port must be plain decimal from 1 to 65535, with no sign and no leading zero. Text in
    // brackets must be an IPv6 address without a zone. A bare IPv6 address is refused even when
    // its last group could be read as a port. Each refusal quotes the input and then gives its
    // reason.
    const Case cases[] = {
        {"198.18.0.2:51820", "198.18.0.2:51820", "198.18.0.2", "51820"},
        {"198.18.0.2:1", "198.18.0.2:1", "198.18.0.2", "1"},
        {"198.18.0.2:65535", "198.18.0.2:65535", "198.18.0.2", "65535"},
        {"[2001:db8::1]:4500", "[2001:db8::1]:4500", "2001:db8::1", "4500"},
        {"vpn.example.test:443", "198.18.0.7:443", "198.18.0.7", "443"},
        {":51820", "", "", "", "the host is empty"},
        {"any", "", "", "", "it must be host:port"},
        {"any:51820", "", "", "", "the host is neither an IP address nor a name that resolves"},
        {"2001:db8::1", "", "", "", "an IPv6 address must be written in brackets, as [address]:port"},
        {"2001:db8::1:51820", "", "", "", "an IPv6 address must be written in brackets, as [address]:port"},
        {"[2001:db8::1]", "", "", "", "an IPv6 address must be written in brackets and followed by \":\" and the port"},
        {"[nothing]:51820", "", "", "", "the text in brackets is not an IPv6 address"},
        {"[fe80::1%en0]:51820", "", "", "", "the text in brackets is not an IPv6 address"},
        {"host:0", "", "", "", "the port must be a number from 1 to 65535"},
        {"host:70000", "", "", "", "the port must be a number from 1 to 65535"},
        {"host:", "", "", "", "the port must be a number from 1 to 65535"},
        {"host:+80", "", "", "", "the port must be a number from 1 to 65535"},
        {"host:080", "", "", "", "the port must be a number from 1 to 65535"},
        {"198.18.0.2:51820;id", "", "", "", "the port must be a number from 1 to 65535"},
        {"$(id):51820", "", "", "", "the host is neither an IP address nor a name that resolves"},
        {"198.18.0.256:51820", "", "", "", "the host is neither an IP address nor a name that resolves"},
        {"", "", "", "", "it must be host:port"},
    };
    for (const auto& c : cases) {
        auto checked = check_endpoint(c.endpoint, names);
        // A non-empty address_port marks a row that must pass; the others must fail with exactly
        // their reason.
        if (*c.address_port) {
            ASSERT_TRUE(checked) << c.endpoint << ": " << checked.error();
            EXPECT_EQ(checked->endpoint, c.address_port);
            EXPECT_EQ(checked->host, c.host);
            EXPECT_EQ(checked->port, c.port);
        } else {
            ASSERT_FALSE(checked) << c.endpoint;
            EXPECT_EQ(checked.error(), "Invalid endpoint \"" + std::string(c.endpoint) + "\": " + c.why);
        }
    }
    // An address is read up to a NUL: what follows it must not reach the script unchecked.
    using namespace std::string_view_literals;
    // The string_view keeps its full length, so the NUL byte and the ";id" after it do reach
    // check_endpoint.
    for (std::string_view hidden : {"[::\0;id]:51820"sv, "198.18.0.2\0;id:51820"sv})
        EXPECT_FALSE(check_endpoint(hidden, names)) << hidden.size() << " bytes";
}

TEST(SetupValues, FromAConfiguration)
{
    // The WgConfig fields run in this order: private key, address list, DNS list, public key,
    // endpoint.
    tarvex::vpn::WgConfig c{"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "100.64.0.2/32, fd00::2/128", "1.1.1.1, 1.0.0.1",
        "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "198.18.0.2:443"};
    // From a configuration as a user writes it, make_setup_values must yield exactly the
    // hand-written sample: the keys in the form sample_values holds them, the first address
    // without its prefix, space-separated resolvers, and the endpoint split into host and port.
    auto v = make_setup_values(c, true, sample_values().daemon);
    ASSERT_TRUE(v) << v.error();
    v->launch_id = sample_values().launch_id; // chosen by activation, per run
    EXPECT_EQ(setup_script(*v), expected_setup);
}

TEST(SetupValues, FailuresInOrder)
{
    const std::string good_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    struct Case {
        const char* name;
        tarvex::vpn::WgConfig config;
        std::string error;
    };
    // Several rows hold more than one bad field, so the error reported shows which check runs
    // first: private key, public key, endpoint, address, then DNS. For example, "keys before
    // characters" reports the key even though the endpoint holds a ';'. The address row with ";x"
    // after the slash passes, because only the part before the first '/' is filtered.
    const Case cases[] = {
        {"private key first", {"bad", "a", "", "also bad", "e:1"}, "Invalid base64 key: Invalid padding"},
        {"then the public key", {good_key, "a", "", "AB==", "e:1"}, "Invalid base64 key: Invalid last symbol 66, offset 1."},
        {"keys before characters", {"AAA", "a", "", good_key, "e;1"}, "Invalid base64 key: Invalid padding"},
        {"endpoint", {good_key, "a", "", good_key, "e;reboot:1"},
            "Invalid endpoint \"e;reboot:1\": the host is neither an IP address nor a name that resolves"},
        {"address", {good_key, "10.0.0.1 ;x/32", "", good_key, "10.0.0.9:1"},
            "Invalid WireGuard config: Address may contain only ASCII letters, digits, \".\" and \":\""},
        {"address after its first slash is not looked at", {good_key, "10.0.0.1/32;x", "", good_key, "10.0.0.9:1"}, ""},
        {"dns", {good_key, "a", "1.1.1.1, $(id)", good_key, "10.0.0.9:1"},
            "Invalid WireGuard config: DNS may contain only ASCII letters, digits, \".\", \":\" and spaces"},
    };
    for (const auto& c : cases) {
        // no_names keeps name lookups off the machine, so a host such as "e;reboot" fails as an
        // unresolved name, while literal addresses still pass.
        auto v = make_setup_values(c.config, false, "/d", no_names);
        // An empty expected error marks a row that must succeed.
        if (c.error.empty()) {
            EXPECT_TRUE(v) << c.name << ": " << v.error();
            continue;
        }
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error(), c.error) << c.name;
    }
}
