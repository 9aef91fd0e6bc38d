#!/usr/bin/env python3
"""Fails when a shipped module exports a test seam.

The shipped modules are the ELF files of the stage tree: the programs and
shared libraries at its root and the plug-ins under plugins/. None may define
a dynamic symbol named like a test seam (ForTesting, injectFault, clearFaults,
takeFault) or a hook point of platform/HookPoints.h: those are defined only by
the test-only library tests/support/seams, which the product never links.

Usage: ShippedSeams_test.py STAGE_DIR [CXX]
With CXX it first builds a small shared library with planted exports and
fails unless each is caught.
"""

import os
import re
import subprocess
import sys
import tempfile

SEAM = re.compile(r"ForTesting|injectFault|clearFaults|takeFault|\bzt_hook_")


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def shipped_modules(stage):
    found = []
    for folder in (stage, os.path.join(stage, "plugins")):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and is_elf(path):
                found.append(path)
    return found


def seam_exports(path):
    """The dynamic symbols `path` defines that look like a test seam, demangled."""
    listing = subprocess.run(["nm", "-D", "--defined-only", "-C", path], capture_output=True,
                             text=True, check=True).stdout
    seams = []
    for line in listing.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and SEAM.search(fields[2]):
            seams.append(fields[2])
    return seams


PLANTED = """
#include <cstdint>
#include <functional>
namespace zt::os {
struct Timestamp { long s; };
__attribute__((visibility("default"))) void setClockForTesting(std::function<Timestamp()>) {}
__attribute__((visibility("default"))) void injectFault(int, uint32_t, int, int) {}
}
extern "C" __attribute__((visibility("default"))) bool zt_hook_fault(int, uint32_t*) { return false; }
// Hidden and weakly referenced: neither is an export.
namespace zt::os { void clearFaults() {} }
extern "C" __attribute__((weak)) bool zt_hook_clock_now(void*);
extern "C" __attribute__((visibility("default"))) bool plain() {
  return zt_hook_clock_now != nullptr;
}
"""
PLANTED_CAUGHT = {"zt::os::setClockForTesting", "zt::os::injectFault", "zt_hook_fault"}


def planted_exports_are_caught(cxx):
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "planted.cpp")
        module = os.path.join(tmp, "libplanted.so")
        with open(source, "w") as f:
            f.write(PLANTED)
        subprocess.run([cxx, "-std=c++20", "-shared", "-fPIC", "-fvisibility=hidden", "-o", module,
                        source], check=True)
        caught = {name.split("(")[0] for name in seam_exports(module)}
        if caught != PLANTED_CAUGHT:
            return ["planted exports caught: %s, expected %s" % (sorted(caught),
                                                                 sorted(PLANTED_CAUGHT))]
    return []


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    problems = planted_exports_are_caught(sys.argv[2]) if len(sys.argv) == 3 else []
    modules = shipped_modules(sys.argv[1])
    if not any(m.endswith(".so") for m in modules):
        problems.append("no shipped library under %s" % sys.argv[1])
    for module in modules:
        for name in seam_exports(module):
            problems.append("%s exports the test seam %s" % (os.path.relpath(module, sys.argv[1]),
                                                             name))
    for p in problems:
        print(p)
    if problems:
        print("%d problem(s)" % len(problems))
        return 1
    print("%d shipped modules, no test seam exported" % len(modules))
    return 0


if __name__ == "__main__":
    sys.exit(main())
