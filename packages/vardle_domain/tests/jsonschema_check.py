#!/usr/bin/env python3
"""Second opinion on contract validation, for the differential test.

Usage: jsonschema_check.py SCHEMA_FILE CORPUS_FILE

CORPUS_FILE holds one JSON object per line, {"d": definition name, "v": value}.
For every line, prints "valid" or "invalid" on a line of its own, in order,
as judged by python-jsonschema's Draft 2020-12 validator against the named
definition of the schema document.

Three rules are made to match the program's validator instead of the library's
defaults, because they are where the two would otherwise differ on purpose:
- "uuid", "date" and "date-time" formats are checked (the library checks
  formats only when asked, and some need optional packages), by the same rules
  as the program: ASCII digits, real calendar days, no leap second, offsets up
  to 23:59, upper-case hex allowed by the format itself;
- "pattern" follows ECMAScript: "$" matches only at the very end of the text,
  not before a final line feed as in Python's re;
- "integer" admits Python ints only (not booleans); a number with a fraction
  never reaches here as an integer because the corpus writes 1.0 as 1.

Exit status 3 when jsonschema is not installed.
"""

import json
import re
import sys

try:
    import jsonschema
    from jsonschema import validators
except ImportError:  # pragma: no cover - the caller skips on this
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(3)

_DATE = re.compile(r"([0-9]{4})-([0-9]{2})-([0-9]{2})")
_DATE_TIME = re.compile(
    r"([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.[0-9]+)?"
    r"(?:Z|[+-]([0-9]{2}):([0-9]{2}))"
)
_HEX = set("0123456789abcdefABCDEF")


def _real_day(year, month, day):
    if month < 1 or month > 12 or day < 1:
        return False
    leap = (year % 4 == 0 and year % 100 != 0) or year % 400 == 0
    lengths = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    return day <= lengths[month - 1]


def is_uuid(value):
    if not isinstance(value, str):
        return True
    if len(value) != 36:
        return False
    for i, c in enumerate(value):
        if i in (8, 13, 18, 23):
            if c != "-":
                return False
        elif c not in _HEX:
            return False
    return True


def is_date(value):
    if not isinstance(value, str):
        return True
    m = _DATE.fullmatch(value)
    return bool(m) and _real_day(int(m[1]), int(m[2]), int(m[3]))


def is_date_time(value):
    if not isinstance(value, str):
        return True
    m = _DATE_TIME.fullmatch(value)
    if not m or not _real_day(int(m[1]), int(m[2]), int(m[3])):
        return False
    if int(m[4]) > 23 or int(m[5]) > 59 or int(m[6]) > 59:
        return False
    if m[7] is not None and (int(m[7]) > 23 or int(m[8]) > 59):
        return False
    return True


def _ecma_pattern(pattern):
    # Only an unescaped "$" needs translating for the contract's patterns.
    return re.sub(r"(?<!\\)\$", r"\\Z", pattern)


def _pattern(validator, pattern, instance, schema):
    if isinstance(instance, str) and not re.search(_ecma_pattern(pattern), instance):
        yield jsonschema.ValidationError(f"{instance!r} does not match {pattern!r}")


def _is_integer(checker, instance):
    return isinstance(instance, int) and not isinstance(instance, bool)


def make_validator(schema, definition):
    base = validators.Draft202012Validator
    type_checker = base.TYPE_CHECKER.redefine("integer", _is_integer)
    cls = validators.extend(base, {"pattern": _pattern}, type_checker=type_checker)
    formats = jsonschema.FormatChecker(formats=())
    formats.checks("uuid")(is_uuid)
    formats.checks("date")(is_date)
    formats.checks("date-time")(is_date_time)
    root = {k: v for k, v in schema.items() if k != "oneOf"}
    root["$ref"] = "#/$defs/" + definition
    return cls(root, format_checker=formats)


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validators_by_name = {}
    out = []
    with open(argv[2], encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            case = json.loads(line)
            name = case["d"]
            if name not in schema["$defs"]:
                out.append("invalid")
                continue
            if name not in validators_by_name:
                validators_by_name[name] = make_validator(schema, name)
            out.append("valid" if validators_by_name[name].is_valid(case["v"]) else "invalid")
    sys.stdout.write("".join(v + "\n" for v in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
