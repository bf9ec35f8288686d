#!/usr/bin/env bash
# Runs inside the throwaway system (chroot into the overlay): install, run, check, purge.
set -uo pipefail
deb=$1
failed=0
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt-install.log 2>&1 \
  || { cat /tmp/apt-install.log; echo "FAIL: apt-get install"; exit 1; }
echo "ok: apt-get install ./$(basename "$deb")"

helper=/usr/libexec/tarvexvpn/tarvexvpn-helper
root_owned_not_writable() { # the file and every directory above it
  local p=$1
  while [ "$p" != / ]; do
    [ "$(stat -c %u "$p")" = 0 ] || return 1
    [ $(( 0$(stat -c %a "$p") & 022 )) -eq 0 ] || return 1
    p=$(dirname "$p")
  done
}
check "helper $helper is root-owned and writable by root only" root_owned_not_writable "$helper"
check "helper is executable" test -x "$helper"

# The polkit action, as polkitd reads it, on a private system bus.
mkdir -p /run/dbus
dbus=$(dbus-daemon --system --fork --nopidfile --print-pid)
/usr/lib/polkit-1/polkitd --no-debug >/tmp/polkitd.log 2>&1 &
polkitd=$!
known=1
for _ in $(seq 1 50); do
  pkaction --action-id com.tarvexvpn.app.helper >/tmp/pkaction.out 2>&1 && { known=0; break; }
  sleep 0.2
done
check "polkit action com.tarvexvpn.app.helper is known" test $known -eq 0
# Both end here: they would outlive the throwaway system otherwise.
kill $polkitd $dbus 2>/dev/null
wait $polkitd 2>/dev/null

check "desktop entry validates" desktop-file-validate /usr/share/applications/com.tarvexvpn.app.desktop
check "metainfo validates" appstreamcli validate --no-net --no-color /usr/share/metainfo/com.tarvexvpn.app.metainfo.xml

# The application under Xvfb: its window "Tarvex VPN" appears.
window_shown() {
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
    # The X server may still be starting on a busy machine.
    for _ in $(seq 1 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
    tarvexvpn >/tmp/app.log 2>&1 &
    app=$!
    for _ in $(seq 1 100); do
      if xwininfo -root -tree 2>/dev/null | grep -q "\"Tarvex VPN\""; then kill $app; wait $app; exit 0; fi
      kill -0 $app 2>/dev/null || break
      sleep 0.2
    done
    kill $app 2>/dev/null; exit 1' 2>/tmp/session.log || { cat /tmp/app.log /tmp/session.log; return 1; }
}
check "the application starts under Xvfb and shows its window" window_shown

apt-get purge -y -q tarvexvpn >/tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log; failed=1; }
check "purged: dpkg knows nothing of tarvexvpn" bash -c '! dpkg-query -W -f="\${Status}" tarvexvpn 2>/dev/null | grep -q installed'
exit $failed
