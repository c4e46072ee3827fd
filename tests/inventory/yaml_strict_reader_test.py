#!/usr/bin/env python3
"""Reads the YAML that ToYAML writes with PyYAML (a YAML 1.1 reader that refuses characters
outside the printable set) and compares it with the inventory's JSON form, and reads back
tricky texts and numbers that JSONToYAML writes on their own. Skips (77) where PyYAML is
missing."""
import json
import subprocess
import sys

try:
    import yaml
except ImportError:
    print("PyYAML is not installed")
    sys.exit(77)


LOADERS = [yaml.SafeLoader] + ([yaml.CSafeLoader] if hasattr(yaml, "CSafeLoader") else [])

# Texts that a plain scalar would turn into a document marker, another type or a failure.
TEXTS = [
    "---", "--- x", "---x", "...", "... x", ".5", "-.5", "+1", "1_000", "0x1F",
    "0o17", "1e3", ".inf", "-.Inf", ".NaN", "2001-12-14", "12:30:45", "yes", "No", "on", "OFF",
    "y", "~", "null", "", "=", "<<", "a: b", "a #b", "#c", "key:", " lead", "trail ", "tab\there",
    "multi\n---\nline", "multi\n...\nend", "- x", "? x", ": x", "-", "?", ":", "%d", "@a",
    "`b", "!t", "&a", "*a", "|", ">", "'", '"', "[", "{", ",", "plain text",
]
NUMBERS = [1e300, -1e-7, 1.5, 0.0, 1e21, 18446744073709551615, -9223372036854775808]


def run(args, stdin=None):
    return subprocess.run(args, check=True, capture_output=True, timeout=60, input=stdin).stdout


def check_converted(sample):
    """Each text alone as a document, where a line may start with it, and as key and value."""
    values = TEXTS + [{t: 1} for t in TEXTS] + [
        NUMBERS, [[t] for t in TEXTS], {"k": {t: [t] for t in TEXTS}}]
    failed = False
    for value in values:
        text = run([sample, "convert"], json.dumps(value).encode()).decode("utf-8")
        for loader in LOADERS:
            try:
                got = yaml.load(text, Loader=loader)
            except (yaml.YAMLError, ValueError) as e:
                got = e
            if got != value or type(got) is not type(value):
                print(f"{loader.__name__}: {value!r} written as {text!r} read back as {got!r}")
                failed = True
    return failed


def main():
    sample = sys.argv[1]
    text = run([sample]).decode("utf-8")
    want = json.loads(run([sample, "json"]))
    failed = check_converted(sample)
    for loader in LOADERS:
        try:
            got = yaml.load(text, Loader=loader)
        except yaml.YAMLError as e:
            print(f"{loader.__name__}: {e}")
            failed = True
            continue
        if got != want:
            print(f"{loader.__name__}: read back differently")
            for k in sorted(set(want["spec"]["assets"][0]["labels"]) |
                            set(got["spec"]["assets"][0].get("labels", {}))):
                a = want["spec"]["assets"][0]["labels"].get(k)
                b = got["spec"]["assets"][0].get("labels", {}).get(k)
                if a != b:
                    print(f"  {k!r}: want {a!r}, got {b!r}")
            failed = True
    # Separators are never written raw, not even inside quotes.
    for sep in ("\x7f", "\x85", "\u2028", "\u2029", "\ufffe", "\uffff"):
        if sep in text:
            print(f"raw {sep!r} in the output")
            failed = True
    sys.exit(1 if failed else 0)


main()
