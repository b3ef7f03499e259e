#!/bin/sh
# Makes a text for the Windows zip, readable in Windows's own editors: CRLF
# line ends and, for a Markdown text (--wrap), its prose wrapped at 78
# columns. Code blocks, tables and fenced blocks stay as they are, so that a
# command can still be copied whole. A manual page (--man) is set as text.
# Usage: Packaging/windows-text.sh --plain | --wrap | --man <in> <out>
set -eu
case ${1-} in
--plain | --wrap | --man) mode=${1#--} ;;
*)
    echo "usage: $0 --plain | --wrap | --man <in> <out>" >&2
    exit 2
    ;;
esac
[ $# -eq 3 ] || {
    echo "usage: $0 --plain | --wrap | --man <in> <out>" >&2
    exit 2
}
in=$2
out=$3
if [ "$mode" = man ]; then
    # Plain characters: no escape sequences or overstrikes for bold and
    # underline, which a Windows editor shows as they are.
    GROFF_NO_SGR=1 groff -man -Tutf8 -P-c -P-b -P-u -rLL=78n "$in" >"$out.man"
    in=$out.man
fi
awk -v wrap="$([ "$mode" = wrap ] && echo 1 || echo 0)" -v width=78 '
function emit(text) { printf "%s\r\n", text }
{
    sub(/\r$/, "")
    if ($0 ~ /^```/) {
        fenced = !fenced
        emit($0)
        next
    }
    if (!wrap || fenced || $0 ~ /^    / || $0 ~ /^\|/ || length($0) <= width) {
        emit($0)
        next
    }
    match($0, /^ */)
    indent = substr($0, 1, RLENGTH)
    rest = substr($0, RLENGTH + 1)
    # The lines that continue a list item stand under its text.
    follow = indent
    if (rest ~ /^[-*] /) follow = indent "  "
    count = split(rest, words, " ")
    line = indent
    empty = 1
    for (i = 1; i <= count; i++) {
        if (words[i] == "") continue
        if (!empty && length(line) + 1 + length(words[i]) > width) {
            emit(line)
            line = follow
            empty = 1
        }
        line = empty ? line words[i] : line " " words[i]
        empty = 0
    }
    emit(line)
}' "$in" >"$out"
rm -f "$out.man"
