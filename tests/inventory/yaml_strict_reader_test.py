#!/usr/bin/env python3
"""Reads the YAML that ToYAML writes with PyYAML (a YAML 1.1 reader that refuses characters
outside the printable set) and compares it with the inventory's JSON form. Skips (77) where
PyYAML is missing."""
import json
import subprocess
import sys

try:
    import yaml
except ImportError:
    print("PyYAML is not installed")
    sys.exit(77)


def run(args):
    return subprocess.run(args, check=True, capture_output=True, timeout=60).stdout


def main():
    sample = sys.argv[1]
    text = run([sample]).decode("utf-8")
    want = json.loads(run([sample, "json"]))
    loaders = [yaml.SafeLoader] + ([yaml.CSafeLoader] if hasattr(yaml, "CSafeLoader") else [])
    failed = False
    for loader in loaders:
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
