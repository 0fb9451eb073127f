#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack, unpacks each into a
# scratch root of its own (dpkg-deb -x) and checks what a player and a
# developer would get: the files in their places, stripped programs that
# still run, dependencies found by dpkg-shlibdeps, the desktop entry and the
# AppStream metadata passing their validators, each package's licence, and
# the host kept out of the client's package.
#   debian_packages_test.sh <build folder's CPackConfig.cmake> <version>
# Outputs are searched from variables: "producer | grep -q" fails under
# pipefail when grep stops reading early and the producer gets SIGPIPE.
set -euo pipefail
config="$1"
version="$2"

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli readelf file; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (Debian: dpkg-dev, desktop-file-utils, appstream, binutils, file)"
        exit 1
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack did not build the packages"
    exit 1
fi

architecture="$(dpkg --print-architecture)"
client_deb="$work/out/qorvan-client_${version}_${architecture}.deb"
host_deb="$work/out/qorvan-host_${version}_${architecture}.deb"
for deb in "$client_deb" "$host_deb"; do
    if [ ! -f "$deb" ]; then
        echo "FAIL: no $(basename "$deb"); cpack made:"
        ls "$work/out"
        exit 1
    fi
done
if [ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -ne 2 ]; then
    fail "cpack made other packages besides the two: $(ls "$work/out")"
fi

dpkg-deb -x "$client_deb" "$work/client"
dpkg-deb -x "$host_deb" "$work/host"

# control <deb> <field>
control() { dpkg-deb -f "$1" "$2"; }

# expect_control <deb> <field> <expected value>
expect_control() {
    local value
    value="$(control "$1" "$2")"
    [ "$value" = "$3" ] || fail "$(basename "$1"): $2 is '$value', expected '$3'"
}

# expect_depends <deb> <library package name without its ABI suffix>:
# dpkg-shlibdeps found the library.
expect_depends() {
    local depends
    depends="$(control "$1" Depends)"
    grep -qE "(^|[,|]) *$2" <<<"$depends" ||
        fail "$(basename "$1"): Depends lacks $2: $(control "$1" Depends)"
}

# expect_files <root> <paths...>
expect_files() {
    local root="$1" path
    shift
    for path in "$@"; do
        [ -f "$root/$path" ] || fail "$(basename "$root") package lacks /$path"
    done
}

# expect_stripped_program <root> <name>: no symbol table or debugging
# sections, but the exported symbols the crash handler names functions
# with, and the program runs from the unpacked root.
expect_stripped_program() {
    local program="$1/usr/bin/$2" sections symbols
    [ -x "$program" ] || {
        fail "/usr/bin/$2 is not an executable"
        return
    }
    sections="$(readelf -S -W "$program")"
    if grep -qE ' \.(symtab|debug_info) ' <<<"$sections"; then
        fail "/usr/bin/$2 is not stripped"
    fi
    symbols="$(readelf --dyn-syms -W "$program")"
    grep -q '_ZN5hexar' <<<"$symbols" ||
        fail "/usr/bin/$2 lost its exported symbols (crash reports could not name functions)"
}

# The client's package: what a player installs.
expect_control "$client_deb" Package qorvan-client
expect_control "$client_deb" Version "$version"
expect_control "$client_deb" Architecture "$architecture"
expect_control "$client_deb" Section games
for library in libsdl2 libpulse libcurl libssl liblog4cplus libepoxy; do
    expect_depends "$client_deb" "$library"
done
if grep -q libx264 <<<"$(control "$client_deb" Depends)"; then
    fail "the client depends on libx264; only the host may link it"
fi
expect_files "$work/client" \
    usr/bin/qorvan-client \
    usr/share/applications/qorvan-client.desktop \
    usr/share/icons/hicolor/256x256/apps/qorvan-client.png \
    usr/share/qorvan-client/overlay_font.fnt \
    usr/share/qorvan-client/overlay_font.png \
    usr/share/metainfo/org.qorvan.client.metainfo.xml \
    usr/share/doc/qorvan-client/copyright
if [ -e "$work/client/usr/bin/qorvan-host" ]; then
    fail "the client's package holds the development host"
fi
expect_stripped_program "$work/client" qorvan-client
# --version answers before the client touches a file or the network.
output="$(HOME="$work/home" XDG_STATE_HOME="$work/state" "$work/client/usr/bin/qorvan-client" --version 2>&1)" ||
    fail "the unpacked client did not run: $output"
[ "$output" = "qorvan-client $version" ] || fail "the unpacked client says '$output', expected 'qorvan-client $version'"
icon_type="$(file -b "$work/client/usr/share/icons/hicolor/256x256/apps/qorvan-client.png")"
grep -q '^PNG image data, 256 x 256' <<<"$icon_type" || fail "the icon is not a 256x256 PNG: $icon_type"

# The desktop entry: valid, and naming the program and icon this package installs.
desktop="$work/client/usr/share/applications/qorvan-client.desktop"
if [ -f "$desktop" ]; then
    validation="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $validation"
    [ -z "$validation" ] || fail "desktop-file-validate: $validation"
    exec_program="$(sed -nE 's/^Exec=([^ ]+).*/\1/p' "$desktop")"
    [ -x "$work/client/usr/bin/$exec_program" ] || fail "the desktop entry runs '$exec_program', which the package lacks"
    icon="$(sed -nE 's/^Icon=(.*)/\1/p' "$desktop")"
    [ -f "$work/client/usr/share/icons/hicolor/256x256/apps/$icon.png" ] ||
        fail "the desktop entry's icon '$icon' is not in the package"
    grep -qx 'MimeType=x-scheme-handler/qorvan;' "$desktop" || fail "the desktop entry does not handle qorvan:// links"
fi

# The AppStream metadata: valid, naming this release and the desktop entry.
metainfo="$work/client/usr/share/metainfo/org.qorvan.client.metainfo.xml"
if [ -f "$metainfo" ]; then
    validation="$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1)" ||
        fail "appstreamcli validate: $validation"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo does not name release $version"
    launchable="$(sed -nE 's/.*<launchable type="desktop-id">(.*)<\/launchable>.*/\1/p' "$metainfo")"
    [ -f "$work/client/usr/share/applications/$launchable" ] ||
        fail "the metainfo launches '$launchable', which the package lacks"
fi

# The host's package: a developer's tool, under the GPL because of libx264.
expect_control "$host_deb" Package qorvan-host
expect_control "$host_deb" Version "$version"
expect_control "$host_deb" Section devel
expect_depends "$host_deb" libx264
expect_files "$work/host" usr/bin/qorvan-host usr/share/doc/qorvan-host/copyright
leftovers="$(cd "$work/host" && find . -type f ! -path ./usr/bin/qorvan-host ! -path ./usr/share/doc/qorvan-host/copyright)"
[ -z "$leftovers" ] || fail "the host's package holds files of the client: $leftovers"
expect_stripped_program "$work/host" qorvan-host
HOME="$work/home" "$work/host/usr/bin/qorvan-host" --help >"$work/host-help" 2>&1 ||
    fail "the unpacked host did not run: $(cat "$work/host-help")"

# Licences: the client's package is MIT (with the font's own notice); the
# host's binary is GPL-3.0-or-later, and says why.
client_copyright="$work/client/usr/share/doc/qorvan-client/copyright"
host_copyright="$work/host/usr/share/doc/qorvan-host/copyright"
if [ -f "$client_copyright" ]; then
    grep -qx 'License: MIT' "$client_copyright" || fail "the client's copyright names no MIT licence"
    grep -qx 'License: bitstream-vera' "$client_copyright" || fail "the client's copyright lacks the font's licence"
fi
if [ -f "$host_copyright" ]; then
    [ "$(sed -nE '0,/^$/s/^License: (.*)/\1/p' "$host_copyright")" = "GPL-3.0-or-later" ] ||
        fail "the host's package as a whole is not under GPL-3.0-or-later"
    grep -q 'libx264' "$host_copyright" || fail "the host's copyright does not say it links libx264"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "Debian packages test passed: $(basename "$client_deb"), $(basename "$host_deb")"
