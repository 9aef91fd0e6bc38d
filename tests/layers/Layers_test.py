#!/usr/bin/env python3
"""Fails on an include that goes up a layer or a POSIX header outside platform/.

The layers, lowest first: platform/ <- ztLib/ <- ztSupport/ <- the
deliverables (plugins/, ztPostMan/, host/, tools/). ztLib/support/ is the one
bridge: it may include ztSupport, and only the deliverables may include it.
Deliverables include nothing of one another, except the libraries of
plugins/ that the plug-ins share (the frame, the loader, the HTML text
controls, the dialog frame), which include one another as they link
(PLUGIN_LIBRARY_DEPS); of them the host includes only the frame and the
loader. Inside platform/ each library includes only the libraries it
links (PLATFORM_DEPS). Only platform/ reaches the kernel: elsewhere no POSIX
header is included, except in tests, which set up their fixtures with it. The
POSIX headers are those the C library, the kernel and systemd install, less
ISO C's. Tests follow the same edges, their own component's test headers and
those of tests/ included; a test may also include another deliverable's code
as its peer. Nothing outside tests includes a test header, and product code
none of the test seams (tests/support/seams/, the test-only library that
stands in at the hook points of platform/HookPoints.h).

The units of ztSupport/ (X.h with X.cpp) include one another one way only: an
include cycle between them fails.

A project header counts however it is written: with quotes or angle brackets,
from the source root or relative to the including file.

Usage: Layers_test.py SOURCE_DIR
"""

import os
import posixpath
import re
import tempfile
import subprocess
import sys

SCANNED = ("platform", "ztLib", "ztSupport", "plugins", "ztPostMan", "host", "tools", "tests")
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".cc", ".hpp")

# ISO C's headers; every other header of the C library reaches the kernel or
# the C library's system interfaces.
ISO_C_HEADERS = {
    "assert.h", "complex.h", "ctype.h", "fenv.h", "float.h", "inttypes.h", "iso646.h", "limits.h",
    "locale.h", "math.h", "setjmp.h", "stdalign.h", "stdarg.h", "stdatomic.h", "stdbool.h",
    "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "stdnoreturn.h", "string.h", "tgmath.h",
    "threads.h", "time.h", "uchar.h", "wchar.h", "wctype.h",
}
# The error numbers and signals are the kernel's, in whatever spelling.
KERNEL_C_HEADERS = {"errno.h", "signal.h", "cerrno", "csignal"}
# The packages whose headers are the system interface.
SYSTEM_HEADER_PACKAGES = ("libc6-dev", "linux-libc-dev", "libsystemd-dev")
SYSTEM_INCLUDE_DIRS = ("/usr/include/x86_64-linux-gnu/", "/usr/include/")
# Used where dpkg cannot list them; the prefixes hold only system headers.
FALLBACK_POSIX_PREFIXES = ("sys/", "netinet/", "linux/", "asm/", "bits/", "systemd/", "arpa/", "net/")


def system_posix_headers():
    """The headers of the kernel, POSIX and systemd interfaces, as included by name."""
    try:
        listing = subprocess.run(["dpkg", "-L", *SYSTEM_HEADER_PACKAGES], capture_output=True,
                                 text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    headers = set()
    for line in listing.splitlines():
        if not line.endswith(".h"):
            continue
        for folder in SYSTEM_INCLUDE_DIRS:
            if line.startswith(folder):
                headers.add(line[len(folder):])
                break
    return (headers - ISO_C_HEADERS) | KERNEL_C_HEADERS


POSIX_HEADERS = system_posix_headers()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# What each platform library links, and so may include.
PLATFORM_DEPS = {
    "os": set(), "la": {"os"}, "ui": {"la", "os"}, "curl": set(), "ftp": {"curl"},
    "s3": {"curl"}, "feed": {"curl"}, "zip": {"os"}, "mail": {"os"}, "image": {"os"}, "sound": set(),
    "pdf": {"os"}, "securitylog": {"os"},
}
# The libraries of plugins/ and those each links; the plug-ins (the other
# folders of plugins/) may include them all.
PLUGIN_LIBRARY_DEPS = {
    "frame": set(), "loader": {"frame"}, "htmltext": set(), "dialogframe": {"frame", "htmltext"},
}
# Of them the host includes the frame (the contract) and the loader only.
HOST_PLUGIN_LIBRARIES = {"frame", "loader"}

# Folders whose units include one another one way only.
ACYCLIC_FOLDERS = ("ztSupport",)

# The headers of the test-only library of test seams.
SEAM_HEADERS = "tests/support/seams/"
SEAM_PROBLEM = "product code includes a test seam header"

# Layer ranks; the bridge sits between the support library and its users.
PLATFORM, CORE, SUPPORT, BRIDGE, DELIVERABLE, TESTS = 0, 1, 2, 2.5, 3, 4
LAYER_NAMES = {
    PLATFORM: "platform", CORE: "ztLib", SUPPORT: "ztSupport", BRIDGE: "ztLib/support",
    DELIVERABLE: "deliverables", TESTS: "tests",
}


def is_test_path(path):
    parts = path.split("/")
    return parts[0] == "tests" or "tests" in parts[:-1]


def component(path):
    """The component a source path belongs to and its layer: (name, rank)."""
    parts = path.split("/")
    top = parts[0]
    if top == "platform":
        # platform/Export.h is shared by every platform library.
        if len(parts) == 2:
            return "platform", PLATFORM
        return "platform/" + parts[1], PLATFORM
    if top == "ztLib":
        if len(parts) > 2 and parts[1] == "support":
            return "ztLib/support", BRIDGE
        return "ztLib", CORE
    if top == "ztSupport":
        return "ztSupport", SUPPORT
    if top == "plugins":
        # A file loose in plugins/ belongs to no library.
        if len(parts) == 2:
            return "plugins", DELIVERABLE
        return "plugins/" + parts[1], DELIVERABLE
    if top == "tools":
        return "tools/" + parts[1], DELIVERABLE
    if top in ("ztPostMan", "host"):
        return top, DELIVERABLE
    if top == "tests":
        return "tests", TESTS
    return None, None


def plugin_library(name):
    """The library of plugins/ a component is ("frame", ...), or None."""
    if name.startswith("plugins/") and name[len("plugins/"):] in PLUGIN_LIBRARY_DEPS:
        return name[len("plugins/"):]
    return None


def plugin_library_problem(src_name, src_test, dst_lib):
    """Why `src_name` may not include the plug-in library `dst_lib`, or None."""
    src_lib = plugin_library(src_name)
    if src_lib is not None:
        # A library's tests may use the others' code and test helpers.
        if src_test or dst_lib in PLUGIN_LIBRARY_DEPS[src_lib]:
            return None
        return "plug-in library %s includes plugins/%s, which it does not link" % (src_name, dst_lib)
    if src_name.startswith("plugins"):
        return None
    if src_name == "host":
        if src_test or dst_lib in HOST_PLUGIN_LIBRARIES:
            return None
        return "the host includes plugins/%s (only the frame and the loader)" % dst_lib
    return "sideways edge between deliverables %s -> plugins/%s" % (src_name, dst_lib)


def tests_folder_of(path):
    """The component's tests folder a test path lies in ("" for none)."""
    parts = path.split("/")
    if "tests" in parts[:-1]:
        return "/".join(parts[: parts.index("tests") + 1])
    return ""


def edge_problem(source, header):
    """Why `source` may not include the project header `header`, or None."""
    src_name, src_rank = component(source)
    dst_name, dst_rank = component(header)
    if src_name is None or dst_name is None or src_name == "tests":
        return None
    src_test = is_test_path(source)
    dst_test = is_test_path(header)
    if header.startswith(SEAM_HEADERS) and not src_test:
        return SEAM_PROBLEM
    if dst_test and not src_test:
        return "code outside tests includes a test header"
    if src_name == dst_name or dst_name == "tests":
        return None
    hint = " (test helpers shared across components go to tests/support/)" if dst_test else ""
    if dst_rank > src_rank:
        return "upward edge %s -> %s%s" % (LAYER_NAMES[src_rank], LAYER_NAMES[dst_rank], hint)
    if dst_rank == PLATFORM and src_rank == PLATFORM:
        src_lib, dst_lib = src_name[len("platform/"):], dst_name[len("platform/"):]
        if dst_name == "platform" or dst_lib in PLATFORM_DEPS.get(src_lib, set()):
            return None
        return "platform library %s includes %s, which it does not link" % (src_name, dst_name)
    if dst_rank == DELIVERABLE and src_rank == DELIVERABLE:
        dst_lib = plugin_library(dst_name)
        if dst_lib is not None:
            why = plugin_library_problem(src_name, src_test, dst_lib)
            if why is None or not src_test:
                return why
        if dst_name == "plugins" and src_name.startswith("plugins/") and not plugin_library(src_name):
            return None
        # A test may use another deliverable's code as its peer or oracle.
        if src_test and not dst_test:
            return None
        return "sideways edge between deliverables %s -> %s%s" % (src_name, dst_name, hint)
    return None


def is_posix(header):
    if POSIX_HEADERS is None:
        return header in KERNEL_C_HEADERS or header.startswith(FALLBACK_POSIX_PREFIXES)
    return header in POSIX_HEADERS


def project_header(root, source, header):
    """The tree path of the project header that `source` includes as `header`, or None."""
    candidates = (posixpath.normpath(header),
                  posixpath.normpath(posixpath.join(posixpath.dirname(source), header)))
    for path in candidates:
        if path.split("/")[0] in SCANNED and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def include_problems(root, path):
    """Every include of the source file `path` (relative to root) that breaks a rule."""
    problems = []
    exempt_from_posix = path.startswith("platform/") or is_test_path(path)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            written = m.group(2)
            header = project_header(root, path, written)
            if header is None:
                if is_posix(written) and not exempt_from_posix:
                    problems.append("%s:%d: POSIX header <%s> outside platform/"
                                    % (path, number, written))
                continue
            why = edge_problem(path, header)
            if why:
                problems.append('%s:%d: includes "%s": %s' % (path, number, written, why))
    return problems


def check(root):
    problems = []
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(folder, name)
                    problems += include_problems(root, os.path.relpath(full, root).replace(os.sep, "/"))
    return problems


def unit_graph(root, folder):
    """The units of `folder` (its own files, not its tests) and those each includes."""
    edges = {}
    for name in sorted(os.listdir(os.path.join(root, folder))):
        path = folder + "/" + name
        if not name.endswith(SOURCE_SUFFIXES) or not os.path.isfile(os.path.join(root, path)):
            continue
        unit = path.rsplit(".", 1)[0]
        edges.setdefault(unit, set())
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                header = m and project_header(root, path, m.group(2))
                if header and posixpath.dirname(header) == folder:
                    other = header.rsplit(".", 1)[0]
                    if other != unit:
                        edges[unit].add(other)
                        edges.setdefault(other, set())
    return edges


def include_cycles(edges):
    """The groups of more than one unit that reach one another (Tarjan's strongly
    connected components), each sorted."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(edges[unit]):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return sorted(groups)


def cycle_problems(root):
    problems = []
    for folder in ACYCLIC_FOLDERS:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for group in include_cycles(unit_graph(root, folder)):
            problems.append("%s: units include one another in a cycle: %s"
                            % (folder, ", ".join(group)))
    return problems


def self_test():
    """The rules on a few edges, so that a broken rule cannot pass silently."""
    cases = [
        ("ztLib/Text.cpp", "platform/os/files/Files.h", False),
        ("ztLib/Text.cpp", "ztSupport/ztSupport.h", True),
        ("ztLib/support/extdep.cpp", "ztSupport/ztSupport.h", False),
        ("ztSupport/Runs.cpp", "ztLib/support/extdep.h", True),
        ("ztLib/Text.cpp", "ztLib/support/ThreadBase.h", True),
        ("plugins/ztopAutoSort/SortInstance.cpp", "ztLib/support/extdep.h", False),
        ("platform/os/files/Files_posix.cpp", "ztLib/Text.h", True),
        ("plugins/ztopAutoFtp/FtpInstance.cpp", "plugins/frame/PluginHelpers.h", False),
        ("plugins/ztopUploadS3/S3Instance.cpp", "plugins/ztopAutoFtp/FtpSettings.h", True),
        ("host/TaskRunner.cpp", "plugins/frame/PluginContract.h", False),
        ("ztPostMan/PostMan.cpp", "host/TaskRunner.h", True),
        ("plugins/ztopAutoZip/tests/ZipTask_test.cpp", "host/tests/ZtrunOutput.h", True),
        ("plugins/ztopAutoZip/tests/ZipTask_test.cpp", "tests/support/ZtrunOutput.h", False),
        ("plugins/ztopAutoFtp/tests/FtpTask_test.cpp", "plugins/ztopAutoFtp/tests/Peer.h", False),
        ("ztLib/Text.cpp", "tests/support/TestSupport.h", True),
        ("ztLib/tests/MailQueueWriter_test.cpp", "ztSupport/tests/TaskTree.h", True),
        ("ztLib/tests/MailQueueWriter_test.cpp", "ztSupport/ztSupport.h", True),
        ("ztSupport/tests/Menu_test.cpp", "platform/ui/tests/MenuDriver.h", False),
        ("plugins/ztopAutoEmail/tests/Email_test.cpp", "ztPostMan/MailFile.h", False),
        ("plugins/ztopUploadS3/tests/Uploads_benchmark.cpp", "plugins/ztopAutoFtp/tests/FtpPeers.h",
         True),
        ("platform/ui/DialogView.cpp", "platform/la/Localisation.h", False),
        ("platform/os/files/Files_posix.cpp", "platform/ui/Ui.h", True),
        ("platform/zip/ZipKit.cpp", "platform/image/ImageKit.h", True),
        ("platform/sound/SoundPlayer.cpp", "platform/Export.h", False),
        ("host/TaskRunner.cpp", "plugins/loader/PluginModule.h", False),
        ("host/TaskRunner.cpp", "plugins/htmltext/HtmlTextCtrl.h", True),
        ("host/tests/TaskRunner_test.cpp", "plugins/frame/PluginHelpers.h", False),
        ("host/TaskRunner.cpp", "plugins/frame/PluginInstanceBase.h", False),
        ("host/TaskRunner.cpp", "plugins/dialogframe/DialogHelpers.h", True),
        ("host/TaskRunner.cpp", "plugins/ztopAutoCopy/CopyInstance.h", True),
        ("host/tests/TaskRunner_test.cpp", "plugins/dialogframe/tests/DialogTestSupport.h", False),
        ("plugins/loader/PluginModule.h", "plugins/frame/PluginContract.h", False),
        ("plugins/dialogframe/UiDialogPort.cpp", "plugins/frame/PluginHelpers.h", False),
        ("plugins/dialogframe/DialogHelpers.cpp", "plugins/htmltext/HtmlTextCtrl.h", False),
        ("plugins/frame/PluginHelpers.cpp", "plugins/dialogframe/DialogHelpers.h", True),
        ("plugins/htmltext/HtmlLayout.cpp", "plugins/frame/PluginHelpers.h", True),
        ("plugins/frame/PluginHelpers.cpp", "plugins/ztopAutoCopy/CopyInstance.h", True),
        ("plugins/frame/PluginHelpers.cpp", "plugins/loader/tests/PluginBench.h", True),
        ("plugins/htmltext/tests/HtmlTextCtrl_test.cpp",
         "plugins/dialogframe/tests/DialogTestSupport.h", False),
        ("plugins/ztopAutoCopy/tests/CopySettingsDlg_test.cpp",
         "plugins/dialogframe/tests/DialogTestSupport.h", False),
        ("plugins/ztopAutoCopy/CopySettingsDlg.cpp", "plugins/dialogframe/DialogHelpers.h", False),
        ("tools/ztTrigger/ztTrigger.cpp", "plugins/frame/PluginHelpers.h", True),
        ("platform/os/files/Files_posix.cpp", "tests/support/seams/CreationTimes.h", True),
        ("plugins/frame/PluginHelpers.cpp", "tests/support/seams/FaultInjection.h", True),
        ("platform/os/files/tests/Files_test.cpp", "tests/support/seams/CreationTimes.h", False),
        ("plugins/ztopAutoCopy/tests/CopyInstance_test.cpp", "tests/support/seams/TestClock.h",
         False),
    ]
    failed = []
    for source, header, refused in cases:
        if (edge_problem(source, header) is not None) != refused:
            failed.append("rule wrong for %s -> %s" % (source, header))
    for source in ("platform/os/files/Files_posix.cpp", "plugins/frame/PluginHelpers.cpp", "host/ztrun.cpp"):
        if edge_problem(source, SEAM_HEADERS + "FaultInjection.h") != SEAM_PROBLEM:
            failed.append("test seam rule missed for %s" % source)
    for header, posix in [("unistd.h", True), ("sys/stat.h", True), ("cerrno", True),
                          ("regex.h", True), ("iconv.h", True), ("mntent.h", True),
                          ("systemd/sd-daemon.h", True), ("string", False), ("stdio.h", False),
                          ("sqlite3.h", False)]:
        if is_posix(header) != posix:
            failed.append("POSIX list wrong for <%s>" % header)
    return failed + planted_includes_are_caught() + planted_cycles_are_caught()


# Includes planted in a small tree, as each may be written; the first group
# must all be caught, the second never.
PLANTED_WRONG = [
    ("ztLib/A.cpp", "<ztSupport/Runs.h>"),
    ("ztLib/sub/B.cpp", '"../../ztSupport/Runs.h"'),
    ("ztLib/C.cpp", '"../ztSupport/Runs.h"'),
    ("ztLib/D.cpp", "<regex.h>"),
    ("ztLib/E.cpp", "<iconv.h>"),
    ("ztLib/F.cpp", "<mntent.h>"),
    ("ztLib/G.cpp", "<systemd/sd-daemon.h>"),
    ("ztLib/H.cpp", '"unistd.h"'),
    ("platform/os/I.cpp", '"platform/ui/Ui.h"'),
    ("platform/os/J.cpp", '"../ui/Ui.h"'),
    ("host/K.cpp", '"plugins/htmltext/HtmlTextCtrl.h"'),
    ("host/L.cpp", "<plugins/htmltext/HtmlTextCtrl.h>"),
    ("host/K2.cpp", '"plugins/dialogframe/DialogHelpers.h"'),
    ("host/sub/K3.cpp", '"../../plugins/dialogframe/DialogHelpers.h"'),
    ("plugins/frame/K4.cpp", '"plugins/dialogframe/DialogHelpers.h"'),
    ("plugins/htmltext/K5.cpp", '"../frame/PluginInstanceBase.h"'),
    ("plugins/ztopX/M.cpp", '"../ztopY/Y.h"'),
    ("ztSupport/N.cpp", '"tests/support/TestSupport.h"'),
    ("ztPostMan/O.cpp", '"../host/TaskRunner.h"'),
    ("platform/os/W.cpp", '"tests/support/seams/TestClock.h"'),
    ("plugins/X.cpp", '"../tests/support/seams/FaultInjection.h"'),
    ("ztLib/Y.cpp", "<tests/support/seams/TestClock.h>"),
]
PLANTED_RIGHT = [
    ("ztLib/P.cpp", '"platform/os/files/Files.h"'),
    ("ztLib/sub/Q.cpp", '"../Text.h"'),
    ("ztLib/R.cpp", "<cstdio>"),
    ("host/S.cpp", '"plugins/loader/PluginModule.h"'),
    ("host/S2.cpp", '"plugins/frame/PluginInstanceBase.h"'),
    ("plugins/dialogframe/S3.cpp", '"../frame/PluginInstanceBase.h"'),
    ("plugins/ztopX/T.cpp", '"plugins/htmltext/HtmlTextCtrl.h"'),
    ("platform/ui/U.cpp", '"platform/os/files/Files.h"'),
    ("platform/os/V.cpp", "<unistd.h>"),
    ("ztLib/tests/Z_test.cpp", '"tests/support/seams/TestClock.h"'),
]
PLANTED_HEADERS = [
    "ztSupport/Runs.h", "ztLib/Text.h", "platform/os/files/Files.h", "platform/ui/Ui.h",
    "plugins/htmltext/HtmlTextCtrl.h", "plugins/loader/PluginModule.h", "plugins/ztopY/Y.h",
    "plugins/dialogframe/DialogHelpers.h", "plugins/frame/PluginInstanceBase.h",
    "tests/support/TestSupport.h", "host/TaskRunner.h", "tests/support/seams/TestClock.h",
    "tests/support/seams/FaultInjection.h",
]


def planted_includes_are_caught():
    failed = []
    with tempfile.TemporaryDirectory() as root:
        for path in PLANTED_HEADERS:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            open(os.path.join(root, path), "w").close()
        for wrong, planted in ((True, PLANTED_WRONG), (False, PLANTED_RIGHT)):
            for path, include in planted:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write("#include %s\n" % include)
                problems = include_problems(root, path)
                if bool(problems) != wrong:
                    failed.append("planted %s in %s was %s" % (include, path,
                                                              "missed" if wrong else "refused"))
                elif wrong and "seams/" in include and SEAM_PROBLEM not in "".join(problems):
                    failed.append("planted %s in %s not named a test seam" % (include, path))
    return failed


# Units planted in ztSupport/ as (file, included header) pairs, and the
# cycles the check must report for them.
PLANTED_UNITS = [
    ("A.h", None), ("A.cpp", '"ztSupport/B.h"'), ("B.h", None), ("B.cpp", '"A.h"'),
    ("C.cpp", '"ztSupport/D.h"'), ("D.h", '"ztSupport/E.h"'), ("E.cpp", '"ztSupport/C.h"'),
    ("C.h", None), ("E.h", None), ("F.cpp", '"ztSupport/G.h"'), ("G.h", '"ztSupport/H.h"'),
    ("H.h", None), ("K.cpp", '"ztSupport/K.h"'), ("K.h", None),
]
PLANTED_CYCLES = [
    "ztSupport: units include one another in a cycle: ztSupport/A, ztSupport/B",
    "ztSupport: units include one another in a cycle: ztSupport/C, ztSupport/D, ztSupport/E",
]


def planted_cycles_are_caught():
    failed = []
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "ztSupport"))
        for name, include in PLANTED_UNITS:
            with open(os.path.join(root, "ztSupport", name), "w") as f:
                f.write("#include %s\n" % include if include else "")
        if cycle_problems(root) != PLANTED_CYCLES:
            failed.append("planted include cycles reported as %s" % cycle_problems(root))
        # The one-way chain F -> G -> H closed into a loop.
        with open(os.path.join(root, "ztSupport", "F.h"), "w") as f:
            f.write("")
        with open(os.path.join(root, "ztSupport", "H.h"), "w") as f:
            f.write('#include "ztSupport/F.h"\n')
        closed = "ztSupport/F, ztSupport/G, ztSupport/H"
        if not any(p.endswith(closed) for p in cycle_problems(root)):
            failed.append("a chain closed into a cycle was missed")
    return failed


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = self_test() + check(sys.argv[1]) + cycle_problems(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print("%d layer problem(s)" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
