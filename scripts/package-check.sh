#!/usr/bin/env bash
# Checks the Debian package the way a new user meets it, on brand-new Debian
# 12 systems made with debootstrap (minbase: nothing but what the project's
# scripts install):
#
#  1. in one, a clone of this branch's last commit runs ./package.sh, which
#     installs its tools, builds the package and passes it through lintian;
#  2. in another, `apt install` installs that package with what it depends
#     on; both programs run (the simulator's --help; the console offscreen);
#     the console, and only it, holds cap_net_bind_service; and as the
#     ordinary user nobody the installed console listens on port 80 and the
#     installed simulator connects to it there;
#  3. without the capability the same Listen fails with "Permission denied",
#     and reconfiguring the package gives the capability back;
#  4. `apt remove` removes it, and no file of it, nor the capability, is left.
#
# Takes 5 to 15 minutes, and needs root (it re-runs itself through
# sudo) and the Debian archive. The chroots live in build-package-check/ and
# are deleted at the end unless KEEP=1 is set; the logs stay in
# build-package-check/log/. Uncommitted changes are not part of the check.
#
#   scripts/package-check.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    exec sudo KEEP="${KEEP:-}" "$0" "$@"
fi

"$root/scripts/install-missing.sh" debootstrap git

work="$root/build-package-check"
base="$work/base"
builder="$work/builder"
target="$work/target"
log="$work/log"
console=/usr/bin/mirad-ascii-server
simulator=/usr/bin/mirad-module-sim
chroot_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

step() { echo "== $*"; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

unmount_all() {
    local dir
    for dir in "$builder" "$target"; do
        if mountpoint -q "$dir/proc" 2>/dev/null; then
            umount "$dir/proc"
        fi
    done
}
cleanup() {
    unmount_all
    if [ -z "${KEEP:-}" ]; then
        local dir
        for dir in "$base" "$builder" "$target"; do
            # Never delete through a mount that is still there.
            if mountpoint -q "$dir/proc" 2>/dev/null; then
                echo "package-check: $dir/proc is still mounted; $dir left in place" >&2
            else
                rm -rf "$dir"
            fi
        done
    fi
}
trap cleanup EXIT

# Runs a shell command inside a chroot as root, with a clean environment.
in_chroot() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH="$chroot_path" HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$*"
}

# A new system: a copy of the minbase base with /proc mounted.
new_system() {
    local dir=$1
    rm -rf "$dir"
    cp -a "$base" "$dir"
    mount -t proc proc "$dir/proc"
}

unmount_all
for dir in "$builder" "$target"; do
    if mountpoint -q "$dir/proc" 2>/dev/null; then
        fail "$dir/proc is still mounted from an earlier run"
    fi
done
rm -rf "$work"
mkdir -p "$log"

step "debootstrap --variant=minbase bookworm (log: $log/debootstrap.log)"
debootstrap --variant=minbase bookworm "$base" >"$log/debootstrap.log" 2>&1 \
    || fail "debootstrap; see $log/debootstrap.log"

# --- 1. Build the package on a fresh system ----------------------------------
new_system "$builder"
commit=$(git -C "$root" rev-parse HEAD)
step "clone $commit into the build system"
git clone -q --no-hardlinks "$root" "$builder/root/src"
git -C "$builder/root/src" checkout -q --detach "$commit"

step "./package.sh in the build system (log: $log/package.log)"
if ! in_chroot "$builder" 'cd /root/src && ./package.sh' >"$log/package.log" 2>&1; then
    tail -n 40 "$log/package.log" >&2
    fail "./package.sh on a fresh Debian 12; see $log/package.log"
fi
sed -n '/^lintian --pedantic/,$p' "$log/package.log"
deb_in_builder=$(tail -n 1 "$log/package.log")
case $deb_in_builder in
    /root/src/build-deb/package/*.deb) ;;
    *) fail "./package.sh did not end with the path of the package: $deb_in_builder" ;;
esac
deb_name=$(basename "$deb_in_builder")

# The Listen check is a Qt plugin that only this script uses: built here, with
# the Qt that package.sh installed, and copied into the test system, never
# into the package. Holding its capability, the console loads plugins only
# from the system's own folders, so it goes into Qt's plugin folder there, as
# root, once Qt is installed; it is taken out again before the final check.
step "build the Listen check"
in_chroot "$builder" 'cmake -S /root/src/packaging/listen-check -B /root/listen-check -G Ninja \
    && cmake --build /root/listen-check' >"$log/listen-check-build.log" 2>&1 \
    || fail "building packaging/listen-check; see $log/listen-check-build.log"

# --- 2. Install it on another fresh system ----------------------------------
new_system "$target"
mkdir -p "$target/opt/listen-check"
cp "$builder$deb_in_builder" "$target/tmp/$deb_name"
cp -R "$builder/root/listen-check/plugins" "$target/opt/listen-check/"
chmod -R a+rX "$target/opt/listen-check"

step "apt install ./$deb_name (log: $log/install.log)"
# man-db first, to read the installed manual pages with it.
in_chroot "$target" "apt-get update -qq && apt-get install -y -qq --no-install-recommends man-db \
    && apt-get install -y --no-install-recommends /tmp/$deb_name" >"$log/install.log" 2>&1 \
    || { tail -n 30 "$log/install.log" >&2; fail "apt install; see $log/install.log"; }
in_chroot "$target" "dpkg-query -L mirad-ascii-server" >"$log/installed-files"
for path in "$console" "$simulator" \
            /usr/share/applications/mirad-ascii-server.desktop \
            /usr/share/doc/mirad-ascii-server/copyright \
            /usr/share/doc/mirad-ascii-server/changelog.gz \
            /usr/share/man/man1/mirad-ascii-server.1.gz \
            /usr/share/man/man1/mirad-module-sim.1.gz; do
    grep -qx "$path" "$log/installed-files" || fail "the package does not install $path"
done
grep -q '^/usr/share/metainfo/.*\.metainfo\.xml$' "$log/installed-files" \
    || fail "the package installs no AppStream metadata"

# Read as an ordinary user, who leaves no formatted copy in man-db's cache.
step "man mirad-ascii-server, man mirad-module-sim as nobody"
for page in mirad-ascii-server mirad-module-sim; do
    in_chroot "$target" "su nobody -s /bin/sh -c 'MANWIDTH=80 man --warnings $page' 2>&1 >/dev/null | (! grep .)" \
        || fail "man $page warns"
    in_chroot "$target" "su nobody -s /bin/sh -c 'MANWIDTH=80 man $page' 2>/dev/null | grep -q 'SEE ALSO'" \
        || fail "man $page shows no page"
done

step "getcap: the console holds cap_net_bind_service, nothing else does"
caps=$(in_chroot "$target" "getcap -r /usr 2>/dev/null || true")
echo "$caps"
[ "$caps" = "$console cap_net_bind_service=ep" ] \
    || fail "expected exactly \"$console cap_net_bind_service=ep\" under /usr, got: $caps"

step "mirad-module-sim --help as nobody"
in_chroot "$target" "su nobody -s /bin/sh -c '$simulator --help'" >"$log/sim-help.txt" 2>&1 \
    || fail "mirad-module-sim --help; see $log/sim-help.txt"
grep -q -- '--port' "$log/sim-help.txt" || fail "mirad-module-sim --help lists no --port"

# No display in the test system: the console's help needs none.
step "mirad-ascii-server --help as nobody, without a display"
in_chroot "$target" "su nobody -s /bin/sh -c '$console --help'" >"$log/console-help.txt" 2>&1 \
    || fail "mirad-ascii-server --help; see $log/console-help.txt"
grep -q -- '--no-settings' "$log/console-help.txt" || fail "mirad-ascii-server --help lists no --no-settings"

# A plugin from a folder the user names must not load into the console while
# it holds the capability: it would lend the capability to the user's code.
step "holding the capability, the console loads no plugin from a user's folder"
# Started like this, an ordinary program loads the Listen check from the
# user's folder at once, and it says so; see the control below.
with_user_plugin() {
    unshare --net /bin/sh -c "ip link set lo up && exec chroot '$target' /usr/bin/env -i \
        PATH='$chroot_path' LANG=C.UTF-8 su nobody -s /bin/sh -c \
        'QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=/opt/listen-check/plugins \
         QT_QPA_GENERIC_PLUGINS=mirad-listen-check:80 timeout 5 $console -platformpluginpath /opt/listen-check/plugins'" \
        >"$1" 2>&1 || true
}
with_user_plugin "$log/user-plugin.log"
if grep -q '^listen-check:' "$log/user-plugin.log"; then
    fail "a plugin from QT_PLUGIN_PATH ran inside the capable console; see $log/user-plugin.log"
fi
echo "no plugin from QT_PLUGIN_PATH or -platformpluginpath was loaded"

# Now the Listen check goes where the console may load it from.
qt_core=$(in_chroot "$target" "find /usr/lib -name libQt6Core.so.6 -print -quit")
[ -n "$qt_core" ] || fail "no libQt6Core.so.6 in the test system"
listen_check_plugin="$(dirname "$qt_core")/qt6/plugins/generic/libmirad-listen-check.so"
install -m 644 "$target/opt/listen-check/plugins/generic/libmirad-listen-check.so" "$target$listen_check_plugin"

# As nobody, in a network namespace of its own with only loopback, so that
# nothing else on this machine is on port 80 and no traffic leaves it: the
# simulator connects to 127.0.0.1:80 once a second while the console, started
# offscreen, has Listen pressed on port 80 by the Listen check, which ends the
# console with 0 once the module is connected.
listen_on_80() {
    unshare --net /bin/sh -c "ip link set lo up && exec chroot '$target' /usr/bin/env -i \
        PATH='$chroot_path' LANG=C.UTF-8 /bin/sh -c '
        su nobody -s /bin/sh -c \"exec $simulator --port 80 --quiet\" &
        sim_pid=\$!
        status=0
        su nobody -s /bin/sh -c \"QT_QPA_PLATFORM=offscreen \
            QT_QPA_GENERIC_PLUGINS=mirad-listen-check:80 timeout 60 $console\" || status=\$?
        kill \$sim_pid 2>/dev/null || true
        wait \$sim_pid 2>/dev/null || true
        exit \$status'"
}

step "as nobody, the installed console listens on port 80 and the simulator connects"
listen_on_80 >"$log/listen-80.log" 2>&1 || { cat "$log/listen-80.log" >&2; fail "Listen on port 80 as nobody"; }
grep 'listen-check:' "$log/listen-80.log"

step "without the capability, the same Listen fails with Permission denied"
in_chroot "$target" "setcap -r $console"
# The control: without the capability the user's plugin does load.
with_user_plugin "$log/user-plugin-control.log"
grep -q 'listen-check: pressing Listen' "$log/user-plugin-control.log" \
    || fail "the user-plugin check proves nothing: the plugin does not load even without the capability"
if listen_on_80 >"$log/listen-80-without.log" 2>&1; then
    fail "Listen on port 80 as nobody worked without the capability"
fi
grep 'listen-check:' "$log/listen-80-without.log"
grep -q "listen-check: error box: .*Permission denied (13)" "$log/listen-80-without.log" \
    || fail "expected Permission denied; see $log/listen-80-without.log"

step "dpkg-reconfigure mirad-ascii-server gives the capability back"
in_chroot "$target" "dpkg-reconfigure mirad-ascii-server"
caps=$(in_chroot "$target" "getcap $console")
echo "$caps"
[ "$caps" = "$console cap_net_bind_service=ep" ] || fail "after dpkg-reconfigure: $caps"
listen_on_80 >"$log/listen-80-again.log" 2>&1 || { cat "$log/listen-80-again.log" >&2; fail "Listen on port 80 after reconfiguring"; }
grep 'listen-check:' "$log/listen-80-again.log"

# --- 4. Remove it -----------------------------------------------------------
rm -f "$target$listen_check_plugin"
step "apt remove mirad-ascii-server"
in_chroot "$target" "apt-get remove -y mirad-ascii-server" >"$log/remove.log" 2>&1 \
    || { tail -n 20 "$log/remove.log" >&2; fail "apt remove; see $log/remove.log"; }
state=$(in_chroot "$target" "dpkg-query -W -f='\${db:Status-Abbrev}' mirad-ascii-server 2>/dev/null || true")
case $state in
    ""|"un "*|"rc "*) ;;
    *) fail "after apt remove, dpkg still has mirad-ascii-server as \"$state\"" ;;
esac

step "nothing of it is left"
left=()
while IFS= read -r path; do
    # Directories such as /usr/share/man/man1 are shared with other packages.
    if [ -e "$target$path" ] && [ ! -d "$target$path" ]; then
        left+=("$path")
    fi
done <"$log/installed-files"
for dir in /usr/share/doc/mirad-ascii-server; do
    if [ -e "$target$dir" ]; then
        left+=("$dir")
    fi
done
# Anything else with the name, outside what this script put there itself.
while IFS= read -r path; do
    left+=("${path#"$target"}")
done < <(find "$target" -xdev -iname '*mirad*' \
              -not -path "$target/tmp/$deb_name" -not -path "$target/opt/listen-check*")
if ((${#left[@]})); then
    fail "left after apt remove: ${left[*]}"
fi
caps=$(in_chroot "$target" "getcap -r /usr /opt /etc /var /root /tmp 2>/dev/null || true")
if [ -n "$caps" ]; then
    fail "capabilities left after apt remove: $caps"
fi
echo "no file of the package and no capability left"

echo "package-check: PASSED ($deb_name from $commit)"
