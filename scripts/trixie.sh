#!/usr/bin/env bash
# The Debian 13 leg of the full run: in a fresh Debian 13 (trixie) root, ./test runs, ./package builds the package
# and apt installs it.
#   The root is made by debootstrap (minbase, trixie + trixie-updates) once per machine and kept as a pristine
#   tarball in $LISTAR_TRIXIE_CACHE (default /var/cache/listar-trixie, with the packages apt downloaded beside it);
#   each run extracts it anew into build-trixie/root, so every run starts from a fresh system.
#   The source tree is copied in (without .git and build folders). /proc, /sys, /dev, /dev/pts and /dev/shm are
#   mounted in a mount namespace of the leg's own, and every process runs in a PID namespace of its own: when the
#   leg ends, however it ends, the mounts go with the namespace and no process is left behind.
# Needs root (through sudo when not root).   Usage: scripts/trixie.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then exec sudo --preserve-env=CI,LISTAR_TRIXIE_CACHE "$0" "$@"; fi
src=$PWD
cache=${LISTAR_TRIXIE_CACHE:-/var/cache/listar-trixie}
mirror=http://deb.debian.org/debian
work=$src/build-trixie
root=$work/root

step_start=$SECONDS
step() {   # step NAME: ends the step before it, printing how long it took
    [ -z "${step_name:-}" ] || echo "== trixie: $step_name took $((SECONDS - step_start)) s"
    step_name=$1 step_start=$SECONDS
}

mkdir -p "$cache/archives"
if [ ! -f "$cache/root.tar" ]; then
    step debootstrap
    stage=$cache/stage.$$
    rm -rf --one-file-system "$stage"
    debootstrap --variant=minbase trixie "$stage" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -20 "$cache/debootstrap.log"; rm -rf --one-file-system "$stage"; exit 1; }
    printf 'deb %s trixie main\ndeb %s trixie-updates main\n' "$mirror" "$mirror" >"$stage/etc/apt/sources.list"
    rm -f "$stage"/var/cache/apt/archives/*.deb
    tar -C "$stage" -cf "$cache/root.tar.new" . && mv "$cache/root.tar.new" "$cache/root.tar"
    rm -rf --one-file-system "$stage"
fi

step extract
# A mount left over under the old root would make removing it reach beyond it: refuse.
if [ -d "$root" ] && findmnt -rno TARGET | grep -q "^$root"; then echo "mounts left under $root" >&2; exit 1; fi
rm -rf --one-file-system "$work"
mkdir -p "$root/root/listar"
tar -C "$root" -xf "$cache/root.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
tar -C "$src" -c --exclude-vcs --exclude=./build --exclude='./build-*' . | tar -C "$root/root/listar" -x
# The packages downloaded by earlier runs, as links (or copies, across file systems): apt takes them instead of
# downloading them again, and the root's own apt locks stay its own.
keep_debs() {   # keep_debs FROM TO
    find "$1" -maxdepth 1 -name '*.deb' -exec cp -l -t "$2" {} + 2>/dev/null ||
        find "$1" -maxdepth 1 -name '*.deb' -exec cp -n -t "$2" {} +
}
keep_debs "$cache/archives" "$root/var/cache/apt/archives"

# What runs inside: ./test, ./package and installing the package with apt, each timed.
cat >"$root/root/leg.sh" <<'EOF'
set -uo pipefail
cd /root/listar
status=0
timed() {   # timed COMMAND...: runs it, says how long it took, remembers a failure and returns its code
    local s=$SECONDS rc=0
    "$@" || rc=$?
    echo "== trixie: $* took $((SECONDS - s)) s"
    [ $rc -eq 0 ] || status=1
    return $rc
}
echo "== trixie: $(. /etc/os-release; echo "$PRETTY_NAME"), $(uname -m)"
timed ./test
timed ./package || exit 1
timed apt-get install -y -qq --no-install-recommends ./build/listar_*_amd64.deb || exit 1
set -e
dpkg-query -W -f='${Package} ${Version} ${Status}\n' listar | grep -q 'install ok installed'
missing=$(ldd /usr/bin/listar | grep 'not found' || true)
[ -z "$missing" ] || { echo "the installed program lacks: $missing"; exit 1; }
echo "== trixie: the package installed with apt: $(dpkg-query -W -f='${Package} ${Version}' listar)," \
     "Depends: $(dpkg-query -W -f='${Depends}' listar)"
apt-get autoclean -qq || true   # what the mirror no longer has need not be kept
exit $status
EOF

step inside
status=0
unshare --mount --pid --fork --kill-child bash -euo pipefail -c '
    root=$1 cache=$2
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb CI="${CI:-}" DEBIAN_FRONTEND=noninteractive bash /root/leg.sh
' leg "$root" "$cache" || status=1
step done
# What apt has now is what the next run will want.
find "$cache/archives" -maxdepth 1 -name '*.deb' -delete
keep_debs "$root/var/cache/apt/archives" "$cache/archives"
[ $status -eq 0 ] && echo "== trixie: passed" || echo "== trixie: FAILED"
exit $status
