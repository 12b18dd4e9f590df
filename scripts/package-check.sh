#!/usr/bin/env bash
# Checks the Debian package the way a new user meets it, on brand-new Debian
# 12 systems made with debootstrap (minbase: nothing but what the project's
# scripts install):
#
#  1. in one, a clone of this branch's last commit runs ./package.sh, which
#     installs its tools, builds the package and passes it through lintian;
#  2. in another, `apt install` installs that package with what it depends
#     on; both programs run (the simulator's --help; the console offscreen);
#     the port helper, and only it, holds cap_net_bind_service; it binds the
#     listed port 80 for the user nobody and refuses port 22, junk and extra
#     arguments; a port added to its list is bound too; the socket it hands
#     over listens, and connect() from it fails, also once un-listened;
#  3. as nobody the installed console, holding no capability (CapPrm and
#     CapEff zero while it listens), listens on port 80 through the helper
#     and the installed simulator connects to it there; a library of the
#     user's, slipped into the console through the environment (a Mesa
#     driver folder for EGL, an EGL vendor file, and Mesa's driver folder
#     under X with QT_WIDGETS_RHI=1), loads without any capability: its bind
#     of port 79 fails;
#  4. without the helper's capability (setcap -r) the helper cannot bind and
#     the same Listen shows the "Permission denied" box, and reconfiguring
#     the package gives the capability back;
#  5. `apt remove` removes all but the conffiles (the port list and the
#     gateway's settings), and `apt purge` those too: no file of it, nor the capability, is left.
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
helper=/usr/libexec/mirad-ascii-server/mirad-bind-port
port_list=/etc/mirad-ascii-server/bind-ports
gateway_settings=/etc/mirad-ascii-server/gateway.conf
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

# The Listen check is a Qt plugin that only this script uses, with the
# helper probe and a user's library beside it (packaging/listen-check/):
# built here, with the Qt that package.sh installed, and copied into the test
# system, never into the package.
step "build the Listen check, the helper probe and the user's library"
in_chroot "$builder" 'cmake -S /root/src/packaging/listen-check -B /root/listen-check -G Ninja \
    && cmake --build /root/listen-check' >"$log/listen-check-build.log" 2>&1 \
    || fail "building packaging/listen-check; see $log/listen-check-build.log"

# --- 2. Install it on another fresh system ----------------------------------
new_system "$target"
mkdir -p "$target/opt/listen-check"
cp "$builder$deb_in_builder" "$target/tmp/$deb_name"
cp -R "$builder/root/listen-check/plugins" "$builder/root/listen-check/tools" "$target/opt/listen-check/"
chmod -R a+rX "$target/opt/listen-check"
probe=/opt/listen-check/tools/mirad-helper-probe
# The user's own folder: nobody owns it, as a user owns their home.
user_dir=/opt/user-library
mkdir -p "$target$user_dir"
cp "$builder/root/listen-check/user-library/swrast_dri.so" "$target$user_dir/"
printf '{ "file_format_version": "1.0.0", "ICD": { "library_path": "%s/swrast_dri.so" } }\n' \
    "$user_dir" >"$target$user_dir/vendor.json"

step "apt install ./$deb_name (log: $log/install.log)"
# man-db first, to read the installed manual pages with it; and what a
# desktop has that lets a user's library in: Qt's EGL platform, Mesa's EGL
# and GLX, and an X server (Xvfb) for the route through X.
in_chroot "$target" "apt-get update -qq && apt-get install -y -qq --no-install-recommends man-db \
        libqt6opengl6 libegl-mesa0 libglx-mesa0 libgl1-mesa-dri xvfb \
    && apt-get install -y --no-install-recommends /tmp/$deb_name" >"$log/install.log" 2>&1 \
    || { tail -n 30 "$log/install.log" >&2; fail "apt install; see $log/install.log"; }
chroot "$target" chown -R nobody:nogroup "$user_dir"
# nobody's home is /nonexistent; a user who runs the console has one, where
# the console keeps its history and counter totals.
user_home=/opt/user-home
mkdir -p "$target$user_home"
chroot "$target" chown nobody:nogroup "$user_home"
in_chroot "$target" "dpkg-query -L mirad-ascii-server" >"$log/installed-files"
for path in "$console" "$simulator" "$helper" "$port_list" \
            /usr/share/applications/mirad-ascii-server.desktop \
            /usr/share/doc/mirad-ascii-server/copyright \
            /usr/share/doc/mirad-ascii-server/changelog.gz \
            /usr/share/man/man1/mirad-ascii-server.1.gz \
            /usr/share/man/man1/mirad-module-sim.1.gz \
            /usr/bin/mirad-ascii-gateway "$gateway_settings" \
            /usr/share/man/man1/mirad-ascii-gateway.1.gz; do
    grep -qx "$path" "$log/installed-files" || fail "the package does not install $path"
done
grep -q '^/usr/share/metainfo/.*\.metainfo\.xml$' "$log/installed-files" \
    || fail "the package installs no AppStream metadata"

# Read as an ordinary user, who leaves no formatted copy in man-db's cache.
step "man mirad-ascii-server, man mirad-module-sim, man mirad-ascii-gateway as nobody"
for page in mirad-ascii-server mirad-module-sim mirad-ascii-gateway; do
    in_chroot "$target" "su nobody -s /bin/sh -c 'MANWIDTH=80 man --warnings $page' 2>&1 >/dev/null | (! grep .)" \
        || fail "man $page warns"
    in_chroot "$target" "su nobody -s /bin/sh -c 'MANWIDTH=80 man $page' 2>/dev/null | grep -q 'SEE ALSO'" \
        || fail "man $page shows no page"
done

step "getcap: the port helper holds cap_net_bind_service, nothing else does"
caps=$(in_chroot "$target" "getcap -r /usr /etc /opt 2>/dev/null || true")
echo "$caps"
[ "$caps" = "$helper cap_net_bind_service=ep" ] \
    || fail "expected exactly \"$helper cap_net_bind_service=ep\", got: $caps"
for conffile in "$port_list" "$gateway_settings"; do
    in_chroot "$target" "grep -qx '$conffile' /var/lib/dpkg/info/mirad-ascii-server.conffiles" \
        || fail "$conffile is not a conffile"
done

step "mirad-module-sim --help as nobody"
in_chroot "$target" "su nobody -s /bin/sh -c '$simulator --help'" >"$log/sim-help.txt" 2>&1 \
    || fail "mirad-module-sim --help; see $log/sim-help.txt"
grep -q -- '--port' "$log/sim-help.txt" || fail "mirad-module-sim --help lists no --port"

# No display in the test system: the console's help needs none.
step "mirad-ascii-server --help as nobody, without a display"
in_chroot "$target" "su nobody -s /bin/sh -c '$console --help'" >"$log/console-help.txt" 2>&1 \
    || fail "mirad-ascii-server --help; see $log/console-help.txt"
grep -q -- '--no-settings' "$log/console-help.txt" || fail "mirad-ascii-server --help lists no --no-settings"

# The gateway runs with what the package depends on, and nothing for a display.
step "mirad-ascii-gateway --version as nobody"
in_chroot "$target" "su nobody -s /bin/sh -c '/usr/bin/mirad-ascii-gateway --version'" \
    >"$log/gateway-version.txt" 2>&1 || fail "mirad-ascii-gateway --version; see $log/gateway-version.txt"
grep -q 'mirad-ascii-gateway' "$log/gateway-version.txt" || fail "mirad-ascii-gateway --version names no program"

# Runs a command as nobody in the test system, in a network namespace of its
# own with only loopback, so that nothing else on this machine holds its
# ports and no traffic leaves it.
as_nobody() {
    unshare --net /bin/sh -c "ip link set lo up && exec chroot '$target' /usr/bin/env -i \
        PATH='$chroot_path' LANG=C.UTF-8 su nobody -s /bin/sh -c '$1'"
}

# The helper, run as the console runs it. Each line of the log is one run.
step "as nobody, the helper binds port 80, its socket only accepts, and it refuses what is not listed"
probe_helper() {
    local out
    out=$(as_nobody "$probe $helper $1" 2>&1 || true)
    printf '$ mirad-bind-port %s\n%s\n' "$1" "$out" | tee -a "$log/helper.log"
    grep -q -- "$2" <<<"$out" || fail "$helper $1: expected \"$2\"; see $log/helper.log"
    # A refusal says why, on one line of its own.
    if [[ $2 == *"no socket"* ]] && [ "$(grep -c '^mirad-bind-port: ' <<<"$out")" -ne 1 ]; then
        fail "$helper $1 refused without one line of reason; see $log/helper.log"
    fi
}
# The handed socket only accepts: nobody connects out from port 80 with it,
# which services that trust a source port below 1024 would take for root's.
only_accepts="listening, connect() refused (.*), once un-listened refused (.*)$"
probe_helper 80 "answer 0 (none), socket bound to port 80, $only_accepts"
for refused in 22 81 junk 80x "80 80" ""; do
    probe_helper "$refused" "exit 1, answer 13 (Permission denied), no socket$"
done
step "a port added to the list is bound too; a bad line refuses every port"
in_chroot "$target" "cp $port_list /root/bind-ports.saved && echo '81  # added' >>$port_list"
probe_helper 81 "socket bound to port 81, $only_accepts"
in_chroot "$target" "echo 'eighty' >>$port_list"
probe_helper 80 "answer 13 (Permission denied), no socket$"
in_chroot "$target" "cp /root/bind-ports.saved $port_list"

# --- 3. Listen on port 80 without a privilege --------------------------------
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
        su nobody -s /bin/sh -c \"HOME=$user_home QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=/opt/listen-check/plugins \
            QT_QPA_GENERIC_PLUGINS=mirad-listen-check:80 timeout 60 $console\" || status=\$?
        kill \$sim_pid 2>/dev/null || true
        wait \$sim_pid 2>/dev/null || true
        exit \$status'"
}

step "as nobody, the console listens on port 80 through the helper, holding no capability"
listen_on_80 >"$log/listen-80.log" 2>&1 || { cat "$log/listen-80.log" >&2; fail "Listen on port 80 as nobody"; }
grep 'listen-check:' "$log/listen-80.log"
grep -q 'listen-check: status "Connected to .*CapPrm 0000000000000000, CapEff 0000000000000000$' \
    "$log/listen-80.log" || fail "the listening console holds a capability; see $log/listen-80.log"

# A library of the user's that the environment slips into the console loads
# there (it says so), and gains nothing: its bind of port 79 fails.
step "a user's library slipped into the console gets no capability"
user_library_route() {
    local name=$1 environment=$2 x_server=${3:-}
    local run="$environment timeout 5 $console"
    if [ -n "$x_server" ]; then
        # Xvfb as root in the same namespace; the console waits until it is there.
        unshare --net /bin/sh -c "ip link set lo up && exec chroot '$target' /usr/bin/env -i \
            PATH='$chroot_path' LANG=C.UTF-8 /bin/sh -c '
            Xvfb :7 -nolisten tcp >/tmp/xvfb.log 2>&1 &
            xvfb=\$!
            tries=0
            while [ ! -S /tmp/.X11-unix/X7 ] && [ \$tries -lt 100 ]; do sleep 0.1; tries=\$((tries + 1)); done
            su nobody -s /bin/sh -c \"DISPLAY=:7 $run\"
            kill \$xvfb; wait \$xvfb'" >"$log/route-$name.log" 2>&1 || true
    else
        as_nobody "$run" >"$log/route-$name.log" 2>&1 || true
    fi
    grep 'user-library:' "$log/route-$name.log" | sed "s/^/$name: /" \
        || fail "$name: the user's library was not loaded; see $log/route-$name.log"
    if grep 'user-library:' "$log/route-$name.log" | grep -v 'CapEff 0000000000000000, bind port 79: Permission denied$'; then
        fail "$name: the user's library ran with privilege; see $log/route-$name.log"
    fi
}
user_library_route minimalegl \
    "QT_QPA_PLATFORM=minimalegl EGL_PLATFORM=surfaceless LIBGL_DRIVERS_PATH=$user_dir"
user_library_route egl-vendor \
    "QT_QPA_PLATFORM=minimalegl __EGL_VENDOR_LIBRARY_FILENAMES=$user_dir/vendor.json"
user_library_route x-rhi \
    "QT_QPA_PLATFORM=xcb QT_WIDGETS_RHI=1 LIBGL_DRIVERS_PATH=$user_dir" x-server

# --- 4. Without the helper's capability ---------------------------------------
step "without the helper's capability, the helper cannot bind and Listen shows Permission denied"
in_chroot "$target" "setcap -r $helper"
probe_helper 80 "exit 1, answer 13 (Permission denied), no socket$"
if listen_on_80 >"$log/listen-80-without.log" 2>&1; then
    fail "Listen on port 80 as nobody worked without the capability"
fi
grep 'listen-check:' "$log/listen-80-without.log"
grep -q "listen-check: error box: .*Permission denied (13)" "$log/listen-80-without.log" \
    || fail "expected Permission denied; see $log/listen-80-without.log"

step "dpkg-reconfigure mirad-ascii-server gives the capability back"
in_chroot "$target" "dpkg-reconfigure mirad-ascii-server"
caps=$(in_chroot "$target" "getcap -r /usr 2>/dev/null || true")
echo "$caps"
[ "$caps" = "$helper cap_net_bind_service=ep" ] || fail "after dpkg-reconfigure: $caps"
listen_on_80 >"$log/listen-80-again.log" 2>&1 || { cat "$log/listen-80-again.log" >&2; fail "Listen on port 80 after reconfiguring"; }
grep 'listen-check:' "$log/listen-80-again.log"

# --- 5. Remove it -----------------------------------------------------------
# What is left of the package, one path a line, but for the paths given
# (shell patterns).
leftovers() {
    local path kept
    {
        while IFS= read -r path; do
            # Directories such as /usr/share/man/man1 are shared with other packages.
            if [ -e "$target$path" ] && [ ! -d "$target$path" ]; then
                echo "$path"
            fi
        done <"$log/installed-files"
        # Anything else with the name, outside what this script put there itself
        # and the user's home, whose data (the console's history) stays theirs.
        find "$target" -xdev -iname '*mirad*' \
            -not -path "$target/tmp/$deb_name" -not -path "$target/opt/listen-check*" \
            -not -path "$target$user_home/*" -printf '/%P\n'
    } | sort -u | while IFS= read -r path; do
        for kept in "$@"; do
            # shellcheck disable=SC2254
            case $path in $kept) continue 2 ;; esac
        done
        echo "$path"
    done
}

step "apt remove mirad-ascii-server: only the conffiles (port list, gateway settings) stay"
in_chroot "$target" "apt-get remove -y mirad-ascii-server" >"$log/remove.log" 2>&1 \
    || { tail -n 20 "$log/remove.log" >&2; fail "apt remove; see $log/remove.log"; }
state=$(in_chroot "$target" "dpkg-query -W -f='\${db:Status-Abbrev}' mirad-ascii-server 2>/dev/null || true")
case $state in
    "rc "*) ;;
    *) fail "after apt remove, dpkg has mirad-ascii-server as \"$state\", not as removed with its conffile" ;;
esac
for conffile in "$port_list" "$gateway_settings"; do
    [ -f "$target$conffile" ] || fail "apt remove removed the conffile $conffile"
done
# dpkg keeps its record of the conffiles until the purge.
left=$(leftovers "$port_list" "$gateway_settings" "$(dirname "$port_list")" "/var/lib/dpkg/info/mirad-ascii-server.*")
[ -z "$left" ] || fail "left after apt remove: $left"

step "apt purge mirad-ascii-server: nothing of it is left"
in_chroot "$target" "apt-get purge -y mirad-ascii-server" >"$log/purge.log" 2>&1 \
    || { tail -n 20 "$log/purge.log" >&2; fail "apt purge; see $log/purge.log"; }
state=$(in_chroot "$target" "dpkg-query -W -f='\${db:Status-Abbrev}' mirad-ascii-server 2>/dev/null || true")
case $state in
    ""|"un "*) ;;
    *) fail "after apt purge, dpkg still has mirad-ascii-server as \"$state\"" ;;
esac
left=$(leftovers)
[ -z "$left" ] || fail "left after apt purge: $left"
caps=$(in_chroot "$target" "getcap -r /usr /opt /etc /var /root /tmp 2>/dev/null || true")
if [ -n "$caps" ]; then
    fail "capabilities left after apt purge: $caps"
fi
echo "no file of the package and no capability left"

echo "package-check: PASSED ($deb_name from $commit)"
