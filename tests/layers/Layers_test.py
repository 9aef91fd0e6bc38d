#!/usr/bin/env python3
"""Fails on an include that goes up a layer or a POSIX header outside platform/.

The layers, lowest first: platform/ <- ztLib/ <- ztSupport/ <- the
deliverables (plugins/, ztPostMan/, host/, tools/). ztLib/support/ is the one
bridge: it may include ztSupport, and only the deliverables may include it.
Deliverables include nothing of one another, except the plug-in frame
(plugins/*.h) that plug-ins and the host share. Only platform/ reaches the
kernel: elsewhere no POSIX header is included, except in tests, which set up
their fixtures with it. Tests follow the same edges, their own component's
test headers and those of tests/ included; a test may also include another
deliverable's code as its peer. Nothing outside tests includes a test header.

Usage: Layers_test.py SOURCE_DIR
"""

import os
import re
import sys

SCANNED = ("platform", "ztLib", "ztSupport", "plugins", "ztPostMan", "host", "tools", "tests")
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".cc", ".hpp")

# Headers of the kernel and POSIX interfaces, as included by name.
POSIX_HEADERS = {
    "aio.h", "arpa/inet.h", "cerrno", "csignal", "dirent.h", "dlfcn.h", "errno.h", "fcntl.h",
    "fnmatch.h", "ftw.h", "glob.h", "grp.h", "libgen.h", "mqueue.h", "netdb.h", "poll.h",
    "pthread.h", "pwd.h", "sched.h", "semaphore.h", "signal.h", "spawn.h", "strings.h",
    "syslog.h", "termios.h", "unistd.h", "utime.h", "wordexp.h",
}
POSIX_PREFIXES = ("sys/", "netinet/", "linux/", "asm/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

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
        return "platform", PLATFORM
    if top == "ztLib":
        if len(parts) > 2 and parts[1] == "support":
            return "ztLib/support", BRIDGE
        return "ztLib", CORE
    if top == "ztSupport":
        return "ztSupport", SUPPORT
    if top == "plugins":
        # A file right in plugins/ (or its tests) is the frame every plug-in shares.
        if len(parts) == 2 or parts[1] == "tests":
            return "plugins", DELIVERABLE
        return "plugins/" + parts[1], DELIVERABLE
    if top == "tools":
        return "tools/" + parts[1], DELIVERABLE
    if top in ("ztPostMan", "host"):
        return top, DELIVERABLE
    if top == "tests":
        return "tests", TESTS
    return None, None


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
    if dst_test and not src_test:
        return "code outside tests includes a test header"
    if src_name == dst_name or dst_name == "tests":
        return None
    hint = " (test helpers shared across components go to tests/support/)" if dst_test else ""
    if dst_rank > src_rank:
        return "upward edge %s -> %s%s" % (LAYER_NAMES[src_rank], LAYER_NAMES[dst_rank], hint)
    if dst_rank == DELIVERABLE and src_rank == DELIVERABLE:
        frame_user = src_name.startswith("plugins") or src_name == "host"
        if dst_name == "plugins" and frame_user:
            return None
        # A test may use another deliverable's code as its peer or oracle.
        if src_test and not dst_test:
            return None
        return "sideways edge between deliverables %s -> %s%s" % (src_name, dst_name, hint)
    return None


def is_posix(header):
    return header in POSIX_HEADERS or header.startswith(POSIX_PREFIXES)


def check(root):
    problems = []
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, header = m.groups()
                        if kind == "<":
                            if is_posix(header) and top != "platform" and not is_test_path(path):
                                problems.append("%s:%d: POSIX header <%s> outside platform/"
                                                % (path, number, header))
                            continue
                        why = edge_problem(path, header)
                        if why:
                            problems.append('%s:%d: includes "%s": %s' % (path, number, header, why))
    return problems


def self_test():
    """The rules on a few edges, so that a broken rule cannot pass silently."""
    cases = [
        ("ztLib/Text.cpp", "platform/os/Files.h", False),
        ("ztLib/Text.cpp", "ztSupport/ztSupport.h", True),
        ("ztLib/support/extdep.cpp", "ztSupport/ztSupport.h", False),
        ("ztSupport/Runs.cpp", "ztLib/support/extdep.h", True),
        ("ztLib/Text.cpp", "ztLib/support/ThreadBase.h", True),
        ("plugins/ztopAutoSort/SortInstance.cpp", "ztLib/support/extdep.h", False),
        ("platform/os/Files_posix.cpp", "ztLib/Text.h", True),
        ("plugins/ztopAutoFtp/FtpInstance.cpp", "plugins/PluginHelpers.h", False),
        ("plugins/ztopUploadS3/S3Instance.cpp", "plugins/ztopAutoFtp/FtpSettings.h", True),
        ("host/TaskRunner.cpp", "plugins/PluginContract.h", False),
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
    ]
    failed = []
    for source, header, refused in cases:
        if (edge_problem(source, header) is not None) != refused:
            failed.append("rule wrong for %s -> %s" % (source, header))
    for header, posix in [("unistd.h", True), ("sys/stat.h", True), ("cerrno", True),
                          ("string", False), ("sqlite3.h", False)]:
        if is_posix(header) != posix:
            failed.append("POSIX list wrong for <%s>" % header)
    return failed


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = self_test() + check(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print("%d layer problem(s)" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
