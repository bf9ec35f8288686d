#!/usr/bin/env python3
"""The Cocoa shell spells Objective-C names in one table (shell/cocoa/objc_names.hpp), so a
reviewer can check them against Apple's public headers. This keeps that true: no runtime lookup
by name outside the table, no entry of the table unused, and every entry dated."""
import os
import re
import sys

source = sys.argv[1]
folder = os.path.join(source, "shell/cocoa")
table_path = os.path.join(folder, "objc_names.hpp")
table = open(table_path).read()
failures = []

entries = re.findall(r'^\s*X\((\w+), "([^"]*)", "([^"]*)", "([^"]*)"\)', table, re.M)
groups = {}
for block, body in re.findall(r'#define TARVEX_COCOA_(\w+)\(X\)((?:.*\\\n)+.*)', table):
    groups[block] = {m for m in re.findall(r'X\((\w+),', body)}

code = ""
for name in sorted(os.listdir(folder)):
    if name.endswith((".cpp", ".hpp")) and name != "objc_names.hpp":
        text = open(os.path.join(folder, name)).read()
        code += text
        for call in ("objc_getClass", "objc_lookUpClass", "sel_registerName", "sel_getUid", "objc_getProtocol"):
            if call + "(" in text:
                failures.append("%s looks up a name itself (%s); add it to objc_names.hpp" % (name, call))

uses = {"CLASSES": r"cls::%s\(", "PROTOCOLS": r"proto::%s\(", "SELECTORS": r"sel::%s\(",
        "OWN_CLASSES": r"own::%s\b", "CONSTANTS": r"\b%s\b"}
for block, pattern in uses.items():
    names = groups.get(block, set())
    if not names:
        failures.append("objc_names.hpp has no TARVEX_COCOA_%s table" % block)
    for ident in sorted(names):
        if not re.search(pattern % ident, code):
            failures.append("objc_names.hpp lists %s (%s) but the shell does not use it" % (ident, block))

for ident, name, owner, since in entries:
    if not re.match(r"^(\d+\.\d+( optional: .+)?|-)$", since):
        failures.append("%s has no macOS release (%r)" % (ident, since))
    if not owner:
        failures.append("%s does not say where it is declared" % ident)

print("%d names in the table" % len(entries))
for text in failures:
    print("FAIL:", text)
sys.exit(1 if failures else 0)
