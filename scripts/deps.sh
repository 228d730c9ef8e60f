#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Листарь need, when any is missing.
# Usage: scripts/deps.sh [build|package|test|full|bench]   (each set includes the ones before it; bench adds its
# own set to test's)
# Every name here exists on Debian 12 and Debian 13 alike; tools come by Debian's unversioned names, which stand
# for the release's default version.
set -euo pipefail

build_pkgs=(g++ cmake make pkg-config qt6-base-dev qt6-base-dev-tools
            libjpeg-dev libjpeg-turbo-progs fonts-liberation)
# The X protocol library: asking the window manager for the frame it will draw before a window first shows.
build_pkgs+=(libxcb1-dev)
# Xlib's header: another program's text is read from the X server that Qt's connection was opened on.
build_pkgs+=(libx11-dev)
# Our own Wayland selection owner: the client library (with wayland-scanner), the primary selection's protocol
# description, and Qt's private headers, where Qt before 6.5 (Debian 12) gives its Wayland connection.
build_pkgs+=(libwayland-dev wayland-protocols qt6-base-private-dev)
# ICU's headers: the bidi levels of a very long line, from the library Qt already links.
build_pkgs+=(libicu-dev)
# The desktop icons are rendered from resources/listar.svg at build time.
build_pkgs+=(librsvg2-bin)
# The AppStream metadata is written in the form this release's AppStream reads (appstreamcli tells its version).
build_pkgs+=(appstream)
# Qt's translations of its own dialogs (file, colour, their buttons), loaded for the user's language.
build_pkgs+=(qt6-translations-l10n)
# The Debian package (CPack's DEB generator): dpkg-shlibdeps finds the dependencies of the binary, and CPack
# looks for the binaries to hand it with file.
package_pkgs=(dpkg-dev file)
# Real-X tests: an X server, a window manager, a keyboard and clipboard peer, a session manager's library, and
# python3 to drive them.
test_pkgs=(xvfb xauth openbox xdotool xclip x11-xkb-utils x11-utils x11-apps libsm-dev desktop-file-utils python3)
# A desktop's fonts (every script, CJK, colour emoji): the edit control's tests run once more under them, where a
# character falls back on another font than the editor's.
test_pkgs+=(fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji)
# The editor's accessibility events test: a private session bus and the accessibility bus on it.
test_pkgs+=(dbus-daemon dbus-bin at-spi2-core)
# The end of the session: Debian's own X session manager (xsm, which needs iceauth), and the desktop portal with
# its GTK backend, in front of a GNOME session manager stand-in written with python3's D-Bus bindings.
test_pkgs+=(x11-session-utils x11-xserver-utils xdg-desktop-portal xdg-desktop-portal-gtk python3-dbus python3-gi)
# The real-X tests read what the program shows (names, states, texts) through the accessibility bus.
test_pkgs+=(python3-pyatspi)
# A real input method for the editor's composition tests: ibus with its m17n engine and m17n's input methods
# (Hindi by transliteration). Qt's side, its ibus input-context plugin, comes with libqt6gui6 on Debian 12 and 13.
test_pkgs+=(ibus ibus-m17n m17n-db)
# ibus's own client library for Python, through which a test watches what the input method composes and where
# ibus would open a candidate window (an input context and a panel of the test's own).
test_pkgs+=(gir1.2-ibus-1.0)
# The locales' sources, from which the dialogs' language test makes a Russian locale of its own with localedef.
test_pkgs+=(locales)
# The Wayland leg of the real-desktop tests: a compositor run headless (sway), Qt's Wayland platform, a keyboard
# through the virtual-keyboard protocol (wtype), the other clipboard program (wl-clipboard), and a mouse: wayvnc
# turns the pointer events the tests send it into the compositor's virtual-pointer protocol; grim takes the picture
# of the screen when a scenario fails.
test_pkgs+=(sway qt6-wayland wtype wl-clipboard wayvnc grim)
# The package's checks: lintian, the AppStream validator (appstream, in the build set), man to render the manual
# page (with groff), and apt to see that the dependencies resolve.
test_pkgs+=("${package_pkgs[@]}" lintian man-db groff-base apt)
# The full run: clang with its sanitizer and libFuzzer runtimes and its symbolizer (llvm), the static analysers.
full_pkgs=(clang libclang-rt-dev llvm cppcheck clang-tidy)
# The full run's Debian 13 leg: debootstrap makes the Debian 13 root it runs ./test in.
full_pkgs+=(debootstrap)
# ./benchmark: the bare QScintilla window, the reference column the editor's rows are shown beside.
bench_pkgs=(libqscintilla2-qt6-dev)

want=("${build_pkgs[@]}")
case "${1:-build}" in
    build) ;;
    package) want+=("${package_pkgs[@]}") ;;
    test)  want+=("${test_pkgs[@]}") ;;
    full)  want+=("${test_pkgs[@]}" "${full_pkgs[@]}") ;;
    bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
    *) echo "usage: $0 [build|package|test|full|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Another package manager at work (unattended upgrades on a fresh desktop, say) holds apt's and dpkg's locks: wait
# for it, up to lock_wait seconds, and say so, rather than fail at once.
lock_wait=900
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_holder() {   # the process that holds one of the locks, as /proc/locks names it, or nothing
    local lock id
    for lock in "${locks[@]}"; do
        [ -e "$lock" ] || continue
        id=$(stat -c '%d %i' "$lock") || continue
        local dev=${id% *} inode=${id#* }
        local key
        key=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode")
        awk -v key="$key" '$6 == key || $7 == key { print ($5 == "->" ? $6 : $5); exit }' /proc/locks | grep . &&
            return
    done
}
wait_for_locks() {
    local holder told=0 start=$SECONDS
    while holder=$(lock_holder) && [ -n "$holder" ] && [ $((SECONDS - start)) -lt $lock_wait ]; do
        if [ $told -eq 0 ]; then
            echo "Waiting for another package manager to finish (process $holder:" \
                 "$(cat "/proc/$holder/comm" 2>/dev/null || echo gone)), up to $lock_wait s..."
            told=1
        fi
        sleep 2
    done
    [ $told -eq 0 ] || echo "...it has finished after $((SECONDS - start)) s"
}
apt_get() {   # apt itself waits for dpkg's lock too, should another take it between our look and apt's
    wait_for_locks
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$lock_wait "$@"
}

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
