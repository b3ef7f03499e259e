#!/usr/bin/env python3
# Scripts/function-lengths.py, the gate that keeps functions short: what it
# takes for a function and how long it finds it, on small sources that hold
# the shapes the tree has (braces in literals and comments, tables, classes,
# constructors with braced initialisers, lambdas), and its exit status.
import os
import runpy
import subprocess
import sys
import tempfile
import types
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "Scripts", "function-lengths.py")
# The script's name has a dash, so it is read as a file, not imported.
lengths = types.SimpleNamespace(**runpy.run_path(SCRIPT, run_name="function_lengths"))


def functions(source):
    return [(name, last - first + 1)
            for name, first, last in lengths.functions_in(lengths.tokenize(source))]


# (what the case shows, source, [(name, lines)] in the order of their ends)
CASES = [
    ("a plain function, brace to brace",
     "int f(int a)\n{\n    return a;\n}\n",
     [("f", 3)]),
    ("braces in strings, characters, raw strings and comments are no braces",
     'void f()\n{\n    const char* s = "{ \\" {";\n    char c = \'{\';\n'
     '    auto r = R"x(" { ")" {)x";\n    // {\n    /* { */\n}\n',
     [("f", 7)]),
    ("a digit separator is no character literal",
     "int f()\n{\n    return 1'000'000 + '}';\n}\nint g() { return 0x1'F + '{'; }\n",
     [("f", 3), ("g", 1)]),
    ("preprocessor lines are left out, continued ones too",
     "#define OPEN {\\\n  {\nvoid f() {\n}\n",
     [("f", 2)]),
    ("namespaces, classes and enums hold functions but are none",
     "namespace a {\nnamespace {\nstruct S : Base {\n    enum class E { X, Y };\n"
     "    int get() const override { return 1; }\n};\n}\n}\n",
     [("get", 1)]),
    ("tables and braced initialisers are data",
     "const int table[] = {\n    1,\n    2,\n};\nstd::array<int, 2> pair{{\n    1, 2}};\n"
     "constexpr Entry entries[]{\n    {\"a\", 1},\n};\n",
     []),
    ("a constructor's braced member initialisers are not its body",
     "S::S(int v) : a{v}, b(v), c{f({v})}\n{\n    go();\n}\n",
     [("S::S", 3)]),
    ("a default argument's braces are not a body",
     "void f(Options o = {}, int n = 0)\n{\n}\n",
     [("f", 2)]),
    ("qualifiers, a trailing return type and a template header",
     "template <typename T = int>\nauto C<T>::f() const noexcept(true) -> T\n{\n    return {};\n}\n",
     [("C<T>::f", 3)]),
    ("operators are named by their symbol",
     "bool A::operator==(const A& o) const\n{\n    return true;\n}\n"
     "int& A::operator[](int i) { return v[i]; }\nvoid A::operator()(int) const {}\n",
     [("A::operator==", 3), ("A::operator[]", 1), ("A::operator()", 1)]),
    ("a lambda counts with its function, and alone outside one",
     "void f()\n{\n    auto g = [](int x) {\n        return x;\n    };\n}\n"
     "constexpr auto Table = [] {\n    return 1;\n}();\n"
     "const Command commands[] = {\n    {\"a\", [](int) {\n        return 0;\n    }},\n};\n",
     [("f", 5), ("Table", 3), ("<lambda>", 3)]),
    ("extern \"C\": a block of declarations, or one function",
     "extern \"C\" {\nvoid a() {\n}\n}\nextern \"C\" void b(int)\n{\n}\n",
     [("a", 2), ("b", 2)]),
]


class FunctionsFound(unittest.TestCase):
    def test_cases(self):
        for what, source, expected in CASES:
            with self.subTest(what):
                self.assertEqual(sorted(functions(source)), sorted(expected))

    def test_unbalanced_braces_are_an_error_not_a_count(self):
        for source in ("void f()\n{\n", "}\n", "void f() { if (x) { }\n"):
            with self.subTest(source):
                with self.assertRaises(lengths.Unbalanced):
                    functions(source)


def body(lines):
    return "void f%d()\n{\n" % lines + "    x();\n" * (lines - 2) + "}\n"


class ExitStatus(unittest.TestCase):
    def run_on(self, files, *options):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in files.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT, *options, folder],
                                  capture_output=True, text=True, timeout=60)

    def test_a_function_of_the_limit_passes_one_line_more_fails(self):
        passed = self.run_on({"a.cpp": body(60), "b.h": body(3)})
        self.assertEqual(passed.returncode, 0, passed.stdout)
        self.assertIn("0 of 2 functions over 60 lines", passed.stdout)
        failed = self.run_on({"a.cpp": body(61), "b.h": body(60), "c.txt": body(99)})
        self.assertEqual(failed.returncode, 1, failed.stdout)
        self.assertIn("a.cpp:2: f61: 61 lines\n", failed.stdout)
        self.assertNotIn("f60", failed.stdout)
        self.assertNotIn("f99", failed.stdout)

    def test_limit_and_all(self):
        # Every function, longest first; the status still judges the limit.
        listed = self.run_on({"a.cpp": body(5) + body(7)}, "--all", "--limit", "6")
        self.assertEqual(listed.returncode, 1)
        self.assertRegex(listed.stdout, r"^\S*a\.cpp:8: f7: 7 lines\n\S*a\.cpp:2: f5: 5 lines\n$")
        within = self.run_on({"a.cpp": body(5) + body(7)}, "--limit", "7")
        self.assertEqual(within.returncode, 0)

    def test_a_file_that_cannot_be_read_is_an_error(self):
        result = self.run_on({"a.cpp": "void f() {\n"})
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot be read", result.stdout)


if __name__ == "__main__":
    unittest.main()
