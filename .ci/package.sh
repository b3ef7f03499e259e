#!/bin/sh
# Builds the Debian package with CPack and checks it the way a user meets
# it: the files it holds, its control fields, and the durevu it installs,
# run from a temporary extraction.
#
# Usage: .ci/package.sh [build-dir]     (default: build-package)
# Needs: cmake (cpack), dpkg (dpkg-deb), dpkg-dev (dpkg-shlibdeps), gzip,
#        man-db and groff-base (the page check), g++.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-package}

fail() {
    echo "package.sh: $*"
    exit 1
}

echo "== Release build in $build"
# Tests are not needed for the package; the sanitizers must stay out of it.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDUREVU_TESTS=OFF -DDUREVU_SANITIZE=OFF
cmake --build "$build" -j2

echo "== cpack"
rm -f "$build"/durevu_*.deb
(cd "$build" && cpack -G DEB)
set -- "$build"/durevu_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    fail "expected one durevu_*.deb in $build, found: $*"
fi
deb=$1
echo "package: $deb"

echo "== dpkg-deb -c"
dpkg-deb -c "$deb"
# The files (not directories) of the package against the install rules.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$build/deb-files.txt"
sort >"$build/deb-expected.txt" <<'EOF'
./usr/bin/durevu
./usr/bin/durevu-sim
./usr/share/bash-completion/completions/durevu
./usr/share/man/man1/durevu-sim.1.gz
./usr/share/man/man1/durevu.1.gz
EOF
diff -u "$build/deb-expected.txt" "$build/deb-files.txt" || fail "the package holds other files than expected (diff above)"

echo "== control fields"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = durevu ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = 1.2 ] || fail "Version is \"$(field Version)\""
[ "$(field Maintainer)" = "durevu authors" ] || fail "Maintainer is \"$(field Maintainer)\""
[ -n "$(field Description)" ] || fail "no Description"
# Only the C and C++ runtime (libgcc-s1 is part of the latter).
for dependency in $(field Depends | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//'); do
    case $dependency in
        libc6 | libstdc++6 | libgcc-s1) ;;
        *) fail "unexpected dependency \"$dependency\" in: $(field Depends)" ;;
    esac
done

echo "== installed durevu runs from an extraction"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
status=0
out=$("$root/usr/bin/durevu" version) || status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || fail "durevu version exited with $status"
printf '%s\n' "$out" | grep -qFx "RavUZE command line tool version 1.2 (URL: https://durevu.example.org/)" ||
    fail "durevu version printed no banner line"
"$root/usr/bin/durevu-sim" --help >/dev/null || fail "durevu-sim --help failed"

for page in durevu durevu-sim; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
done
bash -c 'source "$1" && complete -p durevu' bash "$root/usr/share/bash-completion/completions/durevu" ||
    fail "the completion script does not register for durevu"

echo "== package OK: $deb"
