#!/bin/sh
# Runs a test program with a private /tmp: a fresh tmpfs in a mount namespace of its own, so
# the tunnel's fixed file names there (the configuration and launch files) never meet those
# of another run on this machine. A checkout under /tmp stays reachable: its top folder is
# held open before the tmpfs covers it, then bound back at its own path. Without the rights
# for that, the program runs as it is with TARVEX_SHARED_TMP=1, and its tests that write
# those files skip themselves and say why.
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private sh -c '
    case "$1" in
      /tmp/?*) rest=${1#/tmp/}; kept=/tmp/${rest%%/*} ;;
      *) kept= ;;
    esac
    if [ -n "$kept" ]; then exec 3<"$kept" || exit 1; fi
    mount -t tmpfs -o size=64m,mode=1777 tmpfs /tmp || exit 1
    if [ -n "$kept" ]; then
      mkdir -p "$kept" && mount --no-canonicalize --bind /proc/self/fd/3 "$kept" || exit 1
      exec 3<&-
    fi
    exec "$@"' sh "$@"
fi
TARVEX_SHARED_TMP=1 exec "$@"
