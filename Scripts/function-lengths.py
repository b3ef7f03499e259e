#!/usr/bin/env python3
# Counts the lines of every function body in the C++ sources (.cpp, .h)
# under Src/ and Simulator/: from the line of a definition's opening brace
# to the line of its closing brace, both included. Comments, string and
# character literals and preprocessor lines are dropped before the braces
# are matched. Namespace, class, struct, union and enum bodies and braced
# data (initialiser lists, tables) are not functions; a lambda counts as
# part of the function it stands in, and on its own where it stands outside
# one (a table entry, a variable's initialiser).
#
#   Scripts/function-lengths.py [--limit N] [--all] [DIR...]
#
# Prints every function over the limit (60 lines unless given), longest
# first, as "path:line: name: N lines", and exits 1 if there is any; --all
# prints every function. Exits 2 when a file's braces do not balance.
import argparse
import os
import re
import sys

DEFAULT_DIRS = ("Src", "Simulator")
DEFAULT_LIMIT = 60

CLASS_KEYS = {"class", "struct", "union", "enum"}
QUALIFIERS = {"const", "volatile", "&", "&&", "noexcept", "override", "final",
              "mutable", "constexpr", "consteval", "throw"}
GROUP_OPENERS = {"(": ")", "[": "]", "{": "}"}
NOT_PARAMETERS = {"noexcept", "decltype", "alignas", "throw", "requires",
                  "__attribute__", "sizeof", "alignof"}

IDENT = re.compile(r"[A-Za-z_]\w*")
NUMBER = re.compile(r"\.?\d(?:'?[\w.]|[eEpP][+-])*")
RAW_PREFIX = re.compile(r"(?:u8|u|U|L)?R\"([^()\\\s]{0,16})\(")
STRING_PREFIX = re.compile(r"(?:u8|u|U|L)?([\"'])")
PUNCT = ("::", "->", "&&", "||", "<<", ">>", "<=", ">=", "==", "!=", "+=",
         "-=", "*=", "/=", "%=", "&=", "|=", "^=", "++", "--", "...")


class Token:
    __slots__ = ("text", "line")

    def __init__(self, text, line):
        self.text = text
        self.line = line


class Group:
    """A bracketed run of the head, kept whole: (…), […], or braced data."""
    __slots__ = ("opener", "tokens")

    def __init__(self, opener, tokens):
        self.opener = opener
        self.tokens = tokens

    @property
    def text(self):
        return self.opener + GROUP_OPENERS[self.opener]


def tokenize(source):
    """C++ tokens with their line numbers, without comments, literals' contents
    or preprocessor lines. A literal stands as the token STR."""
    tokens = []
    i, line, n = 0, 1, len(source)
    line_start = True  # nothing but blanks since the last line end
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
            line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and source.startswith("\n", i + 1):
            i += 1
            continue
        if line_start and c == "#":
            # A directive runs to a line end that no backslash continues.
            while i < n and source[i] != "\n":
                if source[i] == "\\" and source.startswith("\n", i + 1):
                    line += 1
                    i += 1
                elif source.startswith("/*", i):
                    end = source.find("*/", i + 2)
                    end = n if end < 0 else end + 2
                    line += source.count("\n", i, end)
                    i = end
                    continue
                elif source.startswith("//", i):
                    while i < n and source[i] != "\n":
                        i += 1
                    break
                i += 1
            continue
        line_start = False
        if source.startswith("//", i):
            while i < n and source[i] != "\n":
                if source[i] == "\\" and source.startswith("\n", i + 1):
                    line += 1
                    i += 1
                i += 1
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
            continue
        raw = RAW_PREFIX.match(source, i)
        if raw:
            closing = ")" + raw.group(1) + "\""
            end = source.find(closing, raw.end())
            end = n if end < 0 else end + len(closing)
            tokens.append(Token("STR", line))
            line += source.count("\n", i, end)
            i = end
            continue
        literal = STRING_PREFIX.match(source, i)
        if literal:
            quote = literal.group(1)
            j = literal.end()
            while j < n and source[j] != quote and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            tokens.append(Token("STR", line))
            i = j + 1
            continue
        if c.isdigit() or (c == "." and i + 1 < n and source[i + 1].isdigit()):
            m = NUMBER.match(source, i)
            tokens.append(Token(m.group(0), line))
            i = m.end()
            continue
        m = IDENT.match(source, i)
        if m:
            tokens.append(Token(m.group(0), line))
            i = m.end()
            continue
        for p in PUNCT:
            if source.startswith(p, i):
                tokens.append(Token(p, line))
                i += len(p)
                break
        else:
            tokens.append(Token(c, line))
            i += 1
    return tokens


class Unbalanced(Exception):
    pass


def match(tokens, i):
    """Index of the token that closes the bracket at i."""
    opener = tokens[i].text
    closer = GROUP_OPENERS[opener]
    depth = 0
    for j in range(i, len(tokens)):
        t = tokens[j].text
        if t == opener:
            depth += 1
        elif t == closer:
            depth -= 1
            if depth == 0:
                return j
    raise Unbalanced(f"line {tokens[i].line}: {opener} never closed")


def skip_template_header(head):
    """The head without a leading template<…> (its defaults hold '=')."""
    k = 0
    while k < len(head) and head[k].text == "template":
        if k + 1 >= len(head) or head[k + 1].text != "<":
            return head[k + 1:]
        depth = 0
        k += 1
        while k < len(head):
            t = head[k].text
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
            elif t == ">>":
                depth -= 2
            k += 1
            if depth <= 0:
                break
    return head[k:]


def parameter_group(head):
    """Index of a function's parameter list in the head, or None."""
    found = None
    for k, t in enumerate(head):
        if t.text in ("->", ":") and found is not None:
            break  # a return type or a constructor's initialiser list follows
        if isinstance(t, Group) and t.opener == "(":
            before = head[k - 1].text if k else ""
            if before not in NOT_PARAMETERS:
                found = k
    return found


def qualifiers_only(rest):
    k = 0
    while k < len(rest):
        t = rest[k]
        if t.text == "->":
            return True  # a trailing return type: whatever follows is the type
        if isinstance(t, Group):
            if t.opener == "[" and t.tokens and t.tokens[0].text == "[":
                k += 1  # an attribute
                continue
            if t.opener == "(" and k and rest[k - 1].text in ("noexcept", "throw"):
                k += 1
                continue
            return False
        if t.text not in QUALIFIERS:
            return False
        k += 1
    return True


def name_before(head, k):
    """The qualified name that ends just before head[k]."""
    texts = [None if isinstance(t, Group) and
             not (p and head[p - 1].text == "operator") else t.text
             for p, t in enumerate(head)]
    if k and texts[k - 1] is None and head[k - 1].opener == "[":
        return "<lambda>"
    j = k
    if "operator" in texts[:k]:
        j = max(p for p in range(k) if texts[p] == "operator")
        if any(t is None for t in texts[j:k]):
            j = k
    parts = []
    if j < k:  # operator==, operator(), operator int
        symbol = "".join(texts[j + 1:k])
        parts.append("operator" + (" " if IDENT.match(symbol) else "") + symbol)
    j -= 1
    while j >= 0 and texts[j] is not None:
        t = texts[j]
        if t == "::" or t == "~":
            parts.append(t)
        elif IDENT.fullmatch(t) and (not parts or parts[-1] in ("::", "~") or parts[-1][0] == "<"):
            parts.append(t)
        elif t == ">" and parts and parts[-1] == "::":
            # A class template's arguments: Name<T>::function
            depth, start = 0, j
            while start >= 0 and texts[start] is not None:
                depth += {"<": -1, ">": 1}.get(texts[start], 0)
                if depth == 0:
                    break
                start -= 1
            if start < 0 or texts[start] is None:
                break
            parts.append("".join(texts[start:j + 1]).replace(",", ", "))
            j = start
        else:
            break
        j -= 1
    return "".join(reversed(parts)) or "<function>"


def is_group(head, k, opener):
    return k < len(head) and isinstance(head[k], Group) and head[k].opener == opener


def classify(head):
    """What a brace opens, from the tokens before it in its scope:
    'container' (namespace, class), 'function', 'lambda' (a variable
    initialised by a lambda) or 'data' (braces that stay part of the head:
    an initialiser, or a member's in a constructor's list)."""
    head = skip_template_header(head)
    texts = [t.text for t in head]
    if not head or "namespace" in texts:
        return "container", None
    if texts == ["extern", "STR"]:
        return "container", None
    params = parameter_group(head)
    key = next((k for k, t in enumerate(texts) if t in CLASS_KEYS), None)
    if key is not None and (params is None or params < key):
        return "container", None
    equals = next((k for k, t in enumerate(texts)
                   if t == "=" and (k == 0 or texts[k - 1] != "operator")), None)
    if equals is not None:
        rest = head[equals + 1:]
        if is_group(rest, 0, "[") and (qualifiers_only(rest[1:]) or
                                       is_group(rest, 1, "(") and qualifiers_only(rest[2:])):
            return "lambda", name_before(head, equals)
        return "data", None
    if params is None:
        return "data", None
    rest = head[params + 1:]
    if rest and rest[0].text == ":":
        last = rest[-1]
        if isinstance(last, Group) and last.opener in ("(", "{"):
            return "function", name_before(head, params)
        return "data", None  # a member's braced initialiser, kept in the head
    if qualifiers_only(rest):
        return "function", name_before(head, params)
    return "data", None


def lambdas_in(tokens, start, end, found):
    """Lambdas in braced data or a head's brackets, outside any function."""
    k = start
    while k < end:
        t = tokens[k].text
        # Not a subscript: a lambda stands where a value starts.
        if t == "[" and (k == start or tokens[k - 1].text in ("(", ",", "{", "=", "return", ":")):
            close = match(tokens, k)
            j = close + 1
            if j < end and tokens[j].text == "(":
                j = match(tokens, j) + 1
            while j < end and tokens[j].text in QUALIFIERS:
                j += 1
            if j < end and tokens[j].text == "->":
                while j < end and tokens[j].text != "{":
                    j += 1
            if j < end and tokens[j].text == "{":
                body_end = match(tokens, j)
                found.append(("<lambda>", tokens[j].line, tokens[body_end].line))
                k = body_end + 1
                continue
        k += 1


def functions_in(tokens):
    """(name, first line, last line) of every function body."""
    found = []

    def scope(i, closing):
        head = []
        while i < len(tokens):
            t = tokens[i].text
            if t == ";":
                head = []
                i += 1
            elif t == "}":
                if not closing:
                    raise Unbalanced(f"line {tokens[i].line}: stray }}")
                return i
            elif t in ("(", "["):
                j = match(tokens, i)
                lambdas_in(tokens, i + 1, j, found)
                head.append(Group(t, tokens[i + 1:j]))
                i = j + 1
            elif t == "{":
                kind, name = classify(head)
                if kind == "container":
                    j = scope(i + 1, True)
                    head = []
                elif kind in ("function", "lambda"):
                    j = match(tokens, i)
                    found.append((name, tokens[i].line, tokens[j].line))
                    head = [] if kind == "function" else \
                        head + [Group("{", tokens[i + 1:j])]
                else:
                    j = match(tokens, i)
                    lambdas_in(tokens, i + 1, j, found)
                    head.append(Group("{", tokens[i + 1:j]))
                i = j + 1
            else:
                head.append(tokens[i])
                i += 1
        if closing:
            raise Unbalanced("end of file inside a block")
        return i

    scope(0, False)
    return found


def sources(dirs):
    for top in dirs:
        for root, subdirs, files in os.walk(top):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser(description="Lines of every function body.")
    parser.add_argument("--limit", type=int, default=DEFAULT_LIMIT)
    parser.add_argument("--all", action="store_true",
                        help="print every function, not only the long ones")
    parser.add_argument("dirs", nargs="*", help="folders (default: Src Simulator)")
    args = parser.parse_args()
    dirs = args.dirs or [os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "..", d) for d in DEFAULT_DIRS]
    rows = []
    broken = False
    for path in sources(dirs):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        shown = os.path.relpath(path)
        try:
            for name, first, last in functions_in(tokenize(text)):
                rows.append((last - first + 1, shown, first, name))
        except Unbalanced as e:
            print(f"{shown}: cannot be read: {e}")
            broken = True
    rows.sort(key=lambda r: (-r[0], r[1], r[2]))
    long_ones = [r for r in rows if r[0] > args.limit]
    for length, path, line, name in rows if args.all else long_ones:
        print(f"{path}:{line}: {name}: {length} lines")
    if not args.all:
        print(f"{len(long_ones)} of {len(rows)} functions over {args.limit} lines")
    if broken:
        return 2
    return 1 if long_ones else 0


if __name__ == "__main__":
    sys.exit(main())
