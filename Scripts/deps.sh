#!/bin/sh
# Installs the Debian packages the build and the tests need that a fresh
# machine may lack. Does nothing when everything is there already.
set -eu
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
# The run record: the JSON library (header only, nothing to ship) and the
# validator its tests check every line with.
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
# The firmware's SHA-256 in the record: libcrypto.
[ -f /usr/include/openssl/evp.h ] || need="$need libssl-dev"
# Debian's Python is the one the tests use where there is one.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c 'import jsonschema' >/dev/null 2>&1 || need="$need python3-jsonschema"
# durevu report: its page is loaded in headless Chromium by the tests, and
# its speed is measured against jq.
command -v chromium >/dev/null 2>&1 || need="$need chromium"
command -v jq >/dev/null 2>&1 || need="$need jq"
command -v srec_cat >/dev/null 2>&1 || need="$need srecord"
command -v objcopy >/dev/null 2>&1 || need="$need binutils"
command -v groff >/dev/null 2>&1 || need="$need groff"
command -v man >/dev/null 2>&1 || need="$need man-db"
command -v dpkg-deb >/dev/null 2>&1 || need="$need dpkg"
command -v dpkg-shlibdeps >/dev/null 2>&1 || need="$need dpkg-dev"
command -v lintian >/dev/null 2>&1 || need="$need lintian"
command -v clang++ >/dev/null 2>&1 || need="$need clang"
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need="$need libclang-rt-dev"
command -v valgrind >/dev/null 2>&1 || need="$need valgrind"
# The port list's test from outside watches with strace that no port is opened.
command -v strace >/dev/null 2>&1 || need="$need strace"
# The Windows build: the cross compiler, GoogleTest's sources to build with
# it, and Wine to run its tests.
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
[ -x /usr/lib/wine/wine64 ] || need="$need wine64"
[ -z "$need" ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing:$need"
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $need >/dev/null
