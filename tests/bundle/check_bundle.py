#!/usr/bin/env python3
"""Builds "Tarvex VPN.app" with packaging/macos/make-bundle.sh from Linux objects and checks
its layout, its Info.plist (with plistlib) and its icon set, that the program inside finds the
daemon the bundle carries, and that the script refuses incomplete input."""
import argparse
import os
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import time

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def config_value(config_text, name):
    found = re.search(r'^inline constexpr char %s\[\] = "(.*)";$' % name, config_text, re.M)
    return found.group(1) if found else None


def required_macos(names_header):
    """The highest macOS release in the shell's name table, leaving out optional entries."""
    versions = []
    for since in re.findall(r'X\([^\n]*"([^"]*)"\) \\', open(names_header).read()):
        if since == "-" or "optional" in since:
            continue
        versions.append(tuple(int(p) for p in since.split(".")))
    return ".".join(str(p) for p in max(versions))


def icns_entries(path):
    """(type, length) of each entry; checks the container's own lengths on the way."""
    data = open(path, "rb").read()
    check(data[:4] == b"icns", "icon.icns does not start with 'icns'")
    check(struct.unpack(">I", data[4:8])[0] == len(data), "icon.icns length field is not its size")
    entries, at = [], 8
    while at + 8 <= len(data):
        kind, length = data[at:at + 4].decode("latin-1"), struct.unpack(">I", data[at + 4:at + 8])[0]
        if length < 8:
            failures.append("icon.icns has an entry shorter than its header")
            break
        entries.append((kind, length))
        at += length
    check(at == len(data), "icon.icns entries do not fill the file")
    return entries


def make_bundle(script, args):
    return subprocess.run(["bash", script] + args, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--program", "--config", "--work"):
        parser.add_argument(name, required=True)
    opts = parser.parse_args()
    if not shutil.which("png2icns"):
        print("SKIPPED: png2icns is not installed (Debian package icnsutils)")
        return 77
    start = time.monotonic()
    script = os.path.join(opts.source, "packaging/macos/make-bundle.sh")
    shutil.rmtree(opts.work, ignore_errors=True)
    os.makedirs(opts.work)
    daemon = os.path.join(opts.work, "boringtun")
    with open(daemon, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")

    good = ["--program", opts.program, "--daemon", daemon, "--config", opts.config,
            "--icons", os.path.join(opts.source, "icons")]
    out = os.path.join(opts.work, "out")
    run = make_bundle(script, good + ["--out", out])
    if run.returncode != 0:
        print("make-bundle failed:", run.stderr)
        return 1
    app = os.path.join(out, "Tarvex VPN.app")
    check(run.stdout.strip() == app, "make-bundle did not name the bundle it made: " + run.stdout)
    contents = os.path.join(app, "Contents")

    # Info.plist against the build's configuration.
    config_text = open(opts.config).read()
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    names_header = os.path.join(opts.source, "shell/cocoa/objc_names.hpp")
    expected = {
        "CFBundleName": config_value(config_text, "product_name"),
        "CFBundleIdentifier": config_value(config_text, "identifier"),
        "CFBundleShortVersionString": config_value(config_text, "version"),
        "CFBundleVersion": config_value(config_text, "version"),
        "CFBundlePackageType": "APPL",
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleExecutable": os.path.basename(opts.program),
        "CFBundleIconFile": "icon.icns",
        "LSMinimumSystemVersion": required_macos(names_header),
        "NSHighResolutionCapable": True,
    }
    check(expected["CFBundleIdentifier"] == "com.tarvexvpn.app", "unexpected identifier in the build configuration")
    for key, value in expected.items():
        check(info.get(key) == value, "Info.plist %s is %r, expected %r" % (key, info.get(key), value))
    check(open(os.path.join(contents, "PkgInfo"), "rb").read() == b"APPL????", "PkgInfo is not APPL????")

    # The files the plist and the program name.
    program = os.path.join(contents, "MacOS", info.get("CFBundleExecutable", ""))
    bundled_daemon = os.path.join(contents, "Resources", "resources", "boringtun")
    for path in (program, bundled_daemon):
        check(os.path.isfile(path) and os.access(path, os.X_OK), "not an executable file: " + path)
    icon = os.path.join(contents, "Resources", info.get("CFBundleIconFile", ""))
    check(os.path.isfile(icon), "no icon file " + icon)
    if os.path.isfile(icon):
        kinds = {kind for kind, _ in icns_entries(icon)}
        # 32 x 32 (il32 with its mask l8mk), 128 x 128 (it32 or ic07), 256 x 256 (ic08).
        for size, accepted in (("32", {"il32", "ic05", "icp5"}), ("128", {"it32", "ic07"}), ("256", {"ic08"})):
            check(kinds & accepted, "icon.icns has no %s px image (has %s)" % (size, sorted(kinds)))

    # The program in the bundle finds the bundle's daemon.
    found = subprocess.run([program], capture_output=True, text=True, cwd=opts.work)
    check(found.returncode == 0, "the program in the bundle failed: " + found.stderr)
    check(os.path.realpath(os.path.join(os.path.dirname(program), found.stdout.strip()))
          == os.path.realpath(bundled_daemon),
          "the program looks for the daemon at %r, the bundle has it at %r" % (found.stdout.strip(), bundled_daemon))

    # Incomplete input: refused with a reason, and no bundle made.
    empty_config = os.path.join(opts.work, "empty_config.hpp")
    open(empty_config, "w").close()
    refusals = [
        ("no daemon", ["--daemon", os.path.join(opts.work, "missing")], "no daemon file"),
        ("no program", ["--program", os.path.join(opts.work, "missing")], "no program file"),
        ("no identity", ["--config", empty_config], "lacks product_name"),
        ("no icons", ["--icons", opts.work], "missing icon"),
    ]
    for name, change, reason in refusals:
        args = list(good)
        for i in range(0, len(change), 2):
            args[args.index(change[i]) + 1] = change[i + 1]
        refused_out = os.path.join(opts.work, "refused")
        run = make_bundle(script, args + ["--out", refused_out])
        check(run.returncode != 0, name + ": make-bundle succeeded")
        check(reason in run.stderr, "%s: expected %r in %r" % (name, reason, run.stderr))
        check(not os.path.exists(os.path.join(refused_out, "Tarvex VPN.app")), name + ": a bundle was made")

    print("bundle layout checked in %.1f s" % (time.monotonic() - start))
    for text in failures:
        print("FAIL:", text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
