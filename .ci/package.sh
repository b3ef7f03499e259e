#!/bin/sh
# Builds durevu the way a Debian packager does, with dpkg-buildflags'
# hardening flags, makes the Debian package from that build with CPack and
# checks it the way a user meets it: the files it holds, its control
# fields, lintian's verdict, and the durevu it installs, run from a
# temporary extraction.
#
# Usage: .ci/package.sh [build-dir [cmake options...]]   (default: build-package)
#   The options go to the configure step, e.g. -DDUREVU_WERROR=ON.
# Needs: cmake (cpack), dpkg (dpkg-deb), dpkg-dev (dpkg-buildflags,
#        dpkg-shlibdeps), lintian, gzip, man-db and groff-base (the page
#        check), g++.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-package}
[ $# -gt 0 ] && shift

fail() {
    echo "package.sh: $*"
    exit 1
}

echo "== build in $build with Debian's packaging flags"
# CMake reads no CPPFLAGS, so they go in front of the compiler flags, as
# Debian's own CMake helper does. Build type None: the flags are these alone.
DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_BUILD_MAINT_OPTIONS
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
echo "CPPFLAGS=$cppflags"
echo "CXXFLAGS=$cxxflags"
echo "LDFLAGS=$ldflags"
# The project's defaults are a distribution's: no option is needed for a
# program linked against the shared libraries. The sanitizers must stay out
# of a package.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DDUREVU_SANITIZE=OFF \
    "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "$@"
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
sort >"$build/deb-expected.txt" <<'LIST'
./usr/bin/durevu
./usr/bin/durevu-sim
./usr/share/bash-completion/completions/durevu
./usr/share/doc/durevu/changelog.gz
./usr/share/doc/durevu/copyright
./usr/share/man/man1/durevu-sim.1.gz
./usr/share/man/man1/durevu.1.gz
LIST
diff -u "$build/deb-expected.txt" "$build/deb-files.txt" || fail "the package holds other files than expected (diff above)"

echo "== control fields"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = durevu ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = 1.2 ] || fail "Version is \"$(field Version)\""
[ "$(field Maintainer)" = "durevu authors <durevu@example.org>" ] || fail "Maintainer is \"$(field Maintainer)\""
[ -n "$(field Description)" ] || fail "no Description"
# Only the C and C++ runtime (libgcc-s1 is part of the latter) and
# libcrypto (libssl3), whose SHA-256 the run record uses.
for dependency in $(field Depends | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//'); do
    case $dependency in
        libc6 | libstdc++6 | libgcc-s1 | libssl3) ;;
        *) fail "unexpected dependency \"$dependency\" in: $(field Depends)" ;;
    esac
done

echo "== lintian"
# Errors and warnings fail; the exit status alone is not trusted, every
# tag line is looked at too.
status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
printf '%s\n' "$report"
[ "$status" -eq 0 ] || fail "lintian exited with $status"
if printf '%s\n' "$report" | grep -q '^[EW]: '; then
    fail "lintian reports errors or warnings (above)"
fi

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
