#!/usr/bin/env python3
"""Checks every include line of the product folders against the layering.

Quoted includes name a file from the top of the tree ("devlib/kst.h"); the
first folder is the edge, and it must be the including file's own folder or
one that scripts/include-matrix.txt allows. System headers of the operating
system and of the libraries behind the platform layer may only be included
where the table below allows them. Prints one line per offending include
(file:line: what) and exits 1 if there is any, 0 otherwise.

Usage: check-includes.py [TREE]   (default: the tree this script is in)
"""
import pathlib
import re
import sys

PRODUCT_SOURCES = ("*.h", "*.cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# System headers (by pattern) and the folders that may include them.
SYSTEM_HEADERS = [
    # The operating system's own interfaces: only the platform layer.
    (re.compile(r"^(sys|linux|asm|bits|netinet|arpa|net)/|^(unistd|fcntl|poll|dlfcn|ifaddrs|"
                r"netdb|pthread|termios|dirent|sched|spawn|syslog|pwd|grp)\.h$"), {"platform"}),
    # The libraries behind the platform seam.
    (re.compile(r"^(netlink|openssl)/"), {"platform"}),
    # The GUI toolkit: only the dialog.
    (re.compile(r"^Q"), {"gui"}),
    # Windows' own interfaces: the platform layer, and the native dialog.
    (re.compile(r"^(windows|winsock2|ws2tcpip|ws2ipdef|mswsock|iphlpapi|netioapi|bcrypt|aclapi|io|"
                r"commctrl|shlobj)\.h$", re.IGNORECASE), {"platform", "winui"}),
]


def read_matrix(tree):
    allowed = {}
    for line in (tree / "scripts" / "include-matrix.txt").read_text().splitlines():
        fields = line.split()
        if fields and not fields[0].startswith("#"):
            allowed[fields[0]] = set(fields[1:])
    return allowed


def system_rule(name):
    for pattern, folders in SYSTEM_HEADERS:
        if pattern.search(name):
            return folders
    return None


def check_file(tree, path, folder, allowed):
    problems = []
    rel = path.relative_to(tree)
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        kind, name = m.groups()
        where = f"{rel}:{number}"
        if kind == '"':
            parts = name.split("/")
            # A path that climbs out of a folder (or a bare name, which the
            # compiler looks up beside the including file first) would get
            # around the include paths the build gives each library.
            if ".." in parts or len(parts) < 2 or name.startswith("/"):
                problems.append(f'{where}: "{name}" is not a path from the top of the tree')
                continue
            target = parts[0]
            if target != folder and target not in allowed[folder]:
                problems.append(f'{where}: {folder} -> {target} ("{name}") is outside the matrix')
        else:
            folders = system_rule(name)
            if folders is not None and folder not in folders:
                problems.append(f"{where}: {folder} -> <{name}>, a system header only "
                                f"{', '.join(sorted(folders))} may include")
    return problems


def main():
    tree = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    tree = tree.resolve()
    allowed = read_matrix(tree)
    problems = []
    for folder in sorted(allowed):
        if not (tree / folder).is_dir():
            continue
        for pattern in PRODUCT_SOURCES:
            for path in sorted((tree / folder).rglob(pattern)):
                problems += check_file(tree, path, folder, allowed)
    for p in problems:
        print(p)
    if problems:
        print(f"check-includes: {len(problems)} include(s) outside the layering", file=sys.stderr)
        return 1
    checked = [f for f in sorted(allowed) if (tree / f).is_dir()]
    print("check-includes: every include of " + ", ".join(checked) + " is inside the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
