#!/bin/sh
# Runs a test program with a private /tmp and /run: fresh tmpfs in a mount namespace of its
# own, so the tunnel's fixed file names there (the configuration and launch files, the
# setup's log) never meet those of another run on this machine. A checkout under /tmp or
# /run stays reachable: its top folder is held open before the tmpfs covers it, then bound
# back at its own path. Without the rights for that, the program runs as it is with
# TARVEX_SHARED_TMP=1, and its tests that write those files skip themselves and say why.
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private sh -c '
    top_folder() {
      case "$1" in
        "$2"/?*) rest=${1#"$2"/}; echo "$2/${rest%%/*}" ;;
      esac
    }
    kept_tmp=$(top_folder "$1" /tmp)
    kept_run=$(top_folder "$1" /run)
    if [ -n "$kept_tmp" ]; then exec 3<"$kept_tmp" || exit 1; fi
    if [ -n "$kept_run" ]; then exec 4<"$kept_run" || exit 1; fi
    mount -t tmpfs -o size=64m,mode=1777 tmpfs /tmp || exit 1
    mount -t tmpfs -o size=16m,mode=0755 tmpfs /run || exit 1
    if [ -n "$kept_tmp" ]; then
      mkdir -p "$kept_tmp" && mount --no-canonicalize --bind /proc/self/fd/3 "$kept_tmp" || exit 1
    fi
    if [ -n "$kept_run" ]; then
      mkdir -p "$kept_run" && mount --no-canonicalize --bind /proc/self/fd/4 "$kept_run" || exit 1
    fi
    exec 3<&- 4<&-
    exec "$@"' sh "$@"
fi
TARVEX_SHARED_TMP=1 exec "$@"
