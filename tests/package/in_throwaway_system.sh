#!/usr/bin/env bash
# The inner half of install_remove_test.sh, already in its own mount namespace: makes the
# overlay, and runs the checks chrooted into it.
set -euo pipefail
deb=$1
started=$2
here=$(cd "$(dirname "$0")" && pwd)

mount --make-rprivate /
scratch=$(mktemp -d /tmp/tarvexvpn-package-XXXXXX)
# The namespace ends with this script and takes every mount above with it; the mount point
# itself, a folder of the machine's /tmp, is removed on the way out.
trap 'umount -R -l "$scratch" 2>/dev/null; rmdir "$scratch" 2>/dev/null || true' EXIT
mount -t tmpfs -o size=2g tmpfs "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
sysroot=$scratch/root
mount -t proc proc "$sysroot/proc"
mount --rbind /dev "$sysroot/dev"
mount --rbind /sys "$sysroot/sys"
mount -t tmpfs tmpfs "$sysroot/run"
mount -t tmpfs tmpfs "$sysroot/tmp"
cp "$deb" "$sysroot/tmp/"
cp "$here/checks.sh" "$sysroot/tmp/checks.sh"

status=0
chroot "$sysroot" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  bash /tmp/checks.sh "/tmp/$(basename "$deb")" || status=1

# What the package left behind: every path in the overlay's upper layer that names us,
# apart from the package manager's own logs and caches.
left=$(cd "$scratch/upper" && find . -iname '*tarvex*' \
  -not -path './var/log/*' -not -path './var/cache/apt/*' -not -path './tmp/*' -not -path './root/*' | sort)
if [ -n "$left" ]; then
  echo "FAIL: left after purge:"; echo "$left"
  status=1
fi
[ $status -eq 0 ] && echo "ok: installed, ran, purged cleanly in $(( $(date +%s) - started )) s"
exit $status
