#!/bin/sh
# Runs a test program with a private /tmp: a fresh tmpfs in a mount namespace of its own, so
# the tunnel's fixed file names there (the configuration and launch files) never meet those
# of another run on this machine. Without the rights for that, the program runs as it is with
# TARVEX_SHARED_TMP=1, and its tests that write those files skip themselves and say why.
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64m,mode=1777 tmpfs /tmp && exec "$@"' sh "$@"
fi
TARVEX_SHARED_TMP=1 exec "$@"
