#!/bin/sh
# Checks the Windows zip: exactly the expected files at its top, texts
# with Windows line ends throughout, a README.txt that starts with the
# Windows user's first steps, and programs that need no DLL but
# Windows's own (the C and C++ runtimes and
# the thread library are linked in).
# Usage: Packaging/check-windows-zip.sh <zip> <file expected in it>...
set -eu
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=$(printf '%s\n' "$@" | sort)
found=$(cmake -E tar tf "$zip" | sort)
if [ "$found" != "$expected" ]; then
    printf '%s: holds\n%s\nbut should hold\n%s\n' "$zip" "$found" "$expected" >&2
    exit 1
fi

(cd "$work" && cmake -E tar xf "$zip")
status=0
for text in "$work"/*.txt; do
    [ -e "$text" ] || continue
    if ! awk '!/\r$/ { exit 1 }' "$text"; then
        echo "$(basename "$text") has a line without CR LF" >&2
        status=1
    fi
done
for exe in "$work"/*.exe; do
    [ -e "$exe" ] || continue
    dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
    echo "$(basename "$exe"): $(stat -c %s "$exe") bytes, DLLs:" $dlls
    for dll in $dlls; do
        case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll | msvcrt.dll | ws2_32.dll | advapi32.dll | setupapi.dll | user32.dll | shell32.dll | bcrypt.dll | api-ms-win-*.dll) ;;
        *)
            echo "$(basename "$exe") needs $dll, which Windows does not bring" >&2
            status=1
            ;;
        esac
    done
done
# README.txt is where a Windows user starts: its first lines say so, and it
# names no file of the source tree, which the zip does not hold.
readme="$work/README.txt"
if [ -f "$readme" ]; then
    if ! head -n 5 "$readme" | grep -q 'Start here on Windows'; then
        echo "README.txt does not start with \"Start here on Windows\"" >&2
        status=1
    fi
    if grep -nE '(^|[^A-Za-z])(Demo|Scripts|Src|Tests|Doc|Packaging|Bench|Fuzz|Simulator|cmake|build[A-Za-z-]*)/|[A-Za-z]\.(sh|md|cpp|h)([^A-Za-z]|$)' "$readme" >&2; then
        echo "README.txt names files the zip does not hold (above)" >&2
        status=1
    fi
fi
exit $status
