#!/usr/bin/env python3
"""Checks report files line by line: strict UTF-8, one JSON object a line,
each valid against the JSON Schema. Usage: check_report.py SCHEMA FILE...
Exit status 0 when every line of every file passes, 1 otherwise."""
import json
import sys

import jsonschema


def main():
    if len(sys.argv) < 3:
        print("usage: check_report.py SCHEMA FILE...", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = 0
    for name in sys.argv[2:]:
        with open(name, "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            print(f"{name}: the last line has no line end")
            failures += 1
        for number, raw in enumerate(data.splitlines(), 1):
            try:
                record = json.loads(raw.decode("utf-8", errors="strict"))
            except (UnicodeDecodeError, ValueError) as error:
                print(f"{name}:{number}: {error}")
                failures += 1
                continue
            for error in validator.iter_errors(record):
                print(f"{name}:{number}: {error.json_path}: {error.message}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
