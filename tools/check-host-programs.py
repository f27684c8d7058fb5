#!/usr/bin/env python3
"""Every host program the tests and benchmarks run comes from a package
tools/deps.sh installs, or from the base system.

The programs are gathered from the tree: in Python scripts, the first word
of each literal command list (or tuple) handed to a call (subprocess's,
the host-peer helpers', any other), the names given to shutil.which, and
the literal names a loop hands to shutil.which; in shell scripts, the
first word of each command; in the build's fragments, the first word of a
test's COMMAND and the names find_program looks for. A program the table
below does not name fails the check, as does one whose package deps.sh
does not install.

    check-host-programs.py TREE [--list]"""
import ast
import os
import re
import sys

# program -> the Debian package that provides it; BASE for what every
# Debian system has (essential and required packages, and what the
# build's own compiler brings).
BASE = "(base system)"
# A second choice a script takes only where the first, which deps.sh
# installs, is absent.
ALTERNATIVE = "(second choice)"
PROGRAMS = {
    # the base system
    "sh": BASE, "bash": BASE, "env": BASE, "cat": BASE, "cp": BASE, "cmp": BASE,
    "dd": BASE, "rm": BASE, "mv": BASE, "ln": BASE, "ls": BASE, "mkdir": BASE,
    "chmod": BASE, "touch": BASE, "truncate": BASE, "head": BASE, "tail": BASE,
    "sort": BASE, "uniq": BASE, "wc": BASE, "tr": BASE, "cut": BASE, "sed": BASE,
    "grep": BASE, "awk": BASE, "find": BASE, "xargs": BASE, "diff": BASE, "tar": BASE,
    "gzip": BASE, "date": BASE, "sleep": BASE, "timeout": BASE, "kill": BASE,
    "nproc": BASE, "dirname": BASE, "basename": BASE, "readlink": BASE, "realpath": BASE,
    "mktemp": BASE, "stat": BASE, "sha256sum": BASE, "md5sum": BASE, "od": BASE,
    "printf": BASE, "echo": BASE, "test": BASE, "true": BASE, "false": BASE,
    "tee": BASE, "df": BASE, "du": BASE, "id": BASE, "uname": BASE, "which": BASE,
    "unshare": BASE, "nsenter": BASE, "mount": BASE, "umount": BASE, "losetup": BASE,
    "setsid": BASE, "script": BASE, "dpkg-query": BASE, "apt-get": BASE, "ps": BASE,
    "ip": "iproute2", "ss": "iproute2", "sysctl": "procps", "git": "git",
    # the build's own tools
    "cmake": "cmake", "ctest": "cmake", "ninja": "ninja-build", "ccache": "ccache",
    "c++": "g++", "g++": "g++", "gcc": "g++", "cc": "g++", "nm": "g++", "objdump": "g++",
    "c++filt": "g++", "readelf": "g++", "strip": "g++", "objcopy": "g++", "ld": "g++",
    "clang": "clang", "clang++": "clang",
    "arm-linux-gnueabi-gcc": "gcc-arm-linux-gnueabi",
    "arm-linux-gnueabi-objdump": "binutils-arm-linux-gnueabi",
    "arm-linux-gnueabi-objcopy": "binutils-arm-linux-gnueabi",
    "arm-linux-gnueabi-nm": "binutils-arm-linux-gnueabi",
    "arm-linux-gnueabi-readelf": "binutils-arm-linux-gnueabi",
    "arm-linux-gnueabi-ld": "binutils-arm-linux-gnueabi",
    "arm-linux-gnueabi-as": "binutils-arm-linux-gnueabi",
    "arm-none-eabi-objdump": ALTERNATIVE,
    "qemu-arm": "qemu-user", "python3": "python3", "gdb": "gdb",
    "xmllint": "libxml2-utils", "openssl": "openssl",
    # file systems and disks
    "mke2fs": "e2fsprogs", "mkfs.ext2": "e2fsprogs", "e2fsck": "e2fsprogs",
    "debugfs": "e2fsprogs", "dumpe2fs": "e2fsprogs", "tune2fs": "e2fsprogs",
    "mkfs.fat": "dosfstools", "mkfs.vfat": "dosfstools", "mkdosfs": "dosfstools",
    "fsck.fat": "dosfstools", "fsck.vfat": "dosfstools",
    "mcopy": "mtools", "mattrib": "mtools", "mdir": "mtools", "mtype": "mtools", "mmd": "mtools",
    "sfdisk": "fdisk", "fdisk": "fdisk", "sgdisk": "gdisk",
    "fls": "sleuthkit", "icat": "sleuthkit", "istat": "sleuthkit", "fsstat": "sleuthkit",
    "ils": "sleuthkit", "ffind": "sleuthkit", "blkls": "sleuthkit", "mmls": "sleuthkit",
    "xorriso": "xorriso", "mkhfs": "hfsplus", "hpmount": "hfsplus", "hpls": "hfsplus",
    "hpcopy": "hfsplus", "hpumount": "hfsplus", "hformat": "hfsutils", "hmount": "hfsutils",
    "hcopy": "hfsutils", "hls": "hfsutils", "humount": "hfsutils",
    "mkudffs": "udftools", "udfinfo": "udftools",
    "ntfs-3g": "ntfs-3g", "mkntfs": "ntfs-3g", "ntfscp": "ntfs-3g", "ntfscat": "ntfs-3g", "ntfsls": "ntfs-3g",
    "ntfsinfo": "ntfs-3g", "ntfsfix": "ntfs-3g",
    "rngtest": "rng-tools5",
    # network peers
    "tcpdump": "tcpdump", "tshark": "tshark", "dumpcap": "tshark",
    "dnsmasq": "dnsmasq", "rpcbind": "rpcbind", "rpcinfo": "rpcbind",
    "ganesha.nfsd": "nfs-ganesha", "rarpd": "rarpd", "rpc.bootparamd": "bootparamd",
    "socat": "socat", "curl": "curl", "nc": "netcat-traditional",
    "mount.nfs": "nfs-common", "modprobe": "kmod",
    "nfs-cp": "libnfs-utils", "nfs-ls": "libnfs-utils", "nfs-cat": "libnfs-utils",
    "smbd": "samba", "smbpasswd": "samba", "smbclient": "smbclient",
    "ping": "iputils-ping", "ping6": "iputils-ping",
    "ndisc6": "ndisc6", "rdisc6": "ndisc6", "radvd": "radvd", "pppd": "ppp",
    # media and terminals
    "ffmpeg": "ffmpeg", "ffprobe": "ffmpeg", "edid-decode": "edid-decode",
    "vterm-dump": "libvterm-bin", "vttest": "vttest",
}

# Shell words before a command, and builtins whose words are no command.
KEYWORDS = {"if", "then", "else", "elif", "while", "until", "do", "time", "exec", "command",
            "{", "}", "!", "nohup", "fi", "done", "esac", ";;"}
DECLARATIONS = {"for", "case", "select", "in", "function", "set", "export", "local",
                "readonly", "return", "exit", "shift", "cd", "trap", "eval", "source",
                "wait", "read", "unset", "declare", "break", "continue", "type", "hash",
                "umask", "[", "[[", "pushd", "popd", "getopts", "let", "ulimit", "shopt",
                ".", ":", "mapfile", "printf", "echo", "test", "true", "false", "kill"}
NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_.+-]*$")
SCANNED = ("tests", "bench", "tools")
# The installer lists packages, not commands; this check names programs.
SELF = {"tools/deps.sh", "tools/check-host-programs.py"}


def program(word):
    """The program a command's first word names, or None for what is not
    a program's name (a path into the tree, a variable, an option)."""
    if not isinstance(word, str):
        return None
    if word.startswith("/usr/bin/") or word.startswith("/usr/sbin/") or \
            word.startswith("/bin/") or word.startswith("/sbin/"):
        word = os.path.basename(word)
    return word if NAME.match(word) else None


def literal_strings(node):
    if isinstance(node, (ast.List, ast.Tuple)):
        return [e.value for e in node.elts if isinstance(e, ast.Constant)
                and isinstance(e.value, str)]
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
        return literal_strings(node.left) + literal_strings(node.right)
    return []


def first_word(node):
    if isinstance(node, (ast.List, ast.Tuple)) and node.elts:
        e = node.elts[0]
        if isinstance(e, ast.Constant):
            return e.value
        return None
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
        return first_word(node.left)
    return None


def call_name(func):
    if isinstance(func, ast.Attribute):
        return func.attr
    if isinstance(func, ast.Name):
        return func.id
    return ""


RUNNERS = {"run", "Popen", "call", "check_call", "check_output", "getoutput",
           "getstatusoutput", "execvp", "execv", "execvpe", "spawnvp"}


def runner_call(node, wrappers, module=""):
    """node runs its first argument: subprocess's or os's own, or one of
    the tree's functions that hand it on (wrappers: (module, name) of
    functions, ("", name) of methods)."""
    f = node.func
    if isinstance(f, ast.Attribute):
        # A method run or start handed a literal command list: Far.run
        # carries it to another namespace as data, which no scan follows.
        if f.attr in ("run", "start") and node.args and \
                isinstance(node.args[0], (ast.List, ast.Tuple)):
            return True
        if isinstance(f.value, ast.Name):
            if f.value.id in ("subprocess", "os") and f.attr in RUNNERS:
                return True
            if (f.value.id, f.attr) in wrappers:
                return True
        return ("", f.attr) in wrappers
    if isinstance(f, ast.Name):
        return (module, f.id) in wrappers or ("*", f.id) in wrappers or ("", f.id) in wrappers
    return False


def runs_its_argument(fn, runners, module):
    """fn hands its first parameter (or its *args) on as a command: to
    subprocess or to another such function."""
    params = [a.arg for a in fn.args.args]
    if fn.args.vararg is not None:
        params.append(fn.args.vararg.arg)
    if params and params[0] == "self":
        params = params[1:]
    if not params:
        return False
    first = {params[0], fn.args.vararg.arg if fn.args.vararg else params[0]}
    for n in ast.walk(fn):
        if isinstance(n, ast.Call) and runner_call(n, runners, module) and n.args:
            if command_head(n.args[0]) in first:
                return True
    return False


def command_head(node):
    """The name a command's first word comes from: argv, argv + [...],
    [prog, ...], [*argv, ...]."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Call) and call_name(node.func) in ("list", "tuple") and node.args:
        return command_head(node.args[0])
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
        return command_head(node.left)
    if isinstance(node, (ast.List, ast.Tuple)) and node.elts:
        e = node.elts[0]
        if isinstance(e, ast.Starred):
            return command_head(e.value)
        if isinstance(e, ast.Name):
            return e.id
    return None


def python_wrappers(trees):
    """The tree's functions that run the command they are given
    (peers.start, link.sh, Far.run, ...), found to a fixed point: keyed
    (module, name) for a module's functions, ("", name) for methods, and
    ("*", name) for a function imported by name."""
    fns = []
    for module, t in trees:
        for top in t.body:
            if isinstance(top, (ast.FunctionDef, ast.AsyncFunctionDef)):
                fns.append(((module, top.name), top, module))
            elif isinstance(top, ast.ClassDef):
                for m in top.body:
                    if isinstance(m, (ast.FunctionDef, ast.AsyncFunctionDef)):
                        # A constructor that runs its argument is called
                        # by the class's name.
                        key = ("", top.name) if m.name == "__init__" else ("", m.name)
                        fns.append((key, m, module))
    runners = set()
    while True:
        more = {key for key, fn, module in fns
                if key not in runners and runs_its_argument(fn, runners, module)}
        if not more:
            break
        runners |= more
    imported = set()
    for _, t in trees:
        for n in ast.walk(t):
            if isinstance(n, ast.ImportFrom) and n.module:
                stem = n.module.split(".")[-1]
                imported |= {("*", a.asname or a.name) for a in n.names
                             if (stem, a.name) in runners}
    return runners | imported


def python_programs(tree, runners, module):
    """(line, program) of each command a Python script runs."""
    found = []
    # Literal lists and tuples bound to a name, to follow a command list
    # built first and run after, and a loop over names for which().
    bound = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and \
                isinstance(node.targets[0], ast.Name):
            bound.setdefault(node.targets[0].id, []).append(node.value)
    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            name = call_name(node.func)
            if name == "which" and node.args and isinstance(node.args[0], ast.Constant):
                found.append((node.lineno, node.args[0].value))
                continue
            if not runner_call(node, runners, module) or not node.args:
                continue
            arg = node.args[0]
            if isinstance(arg, ast.Constant):
                # sh("ip", "link", ...), or a shell line
                if isinstance(arg.value, str) and arg.value.split():
                    found.append((node.lineno, arg.value.split()[0]))
                continue
            values = bound.get(arg.id, []) if isinstance(arg, ast.Name) else [arg]
            for v in values:
                w = first_word(v)
                if w is not None:
                    found.append((node.lineno, w))
        elif isinstance(node, ast.For) and isinstance(node.target, ast.Name):
            uses_which = any(isinstance(n, ast.Call) and call_name(n.func) == "which" and
                             n.args and isinstance(n.args[0], ast.Name) and
                             n.args[0].id == node.target.id for n in ast.walk(node))
            if not uses_which:
                continue
            lits = []
            for n in ast.walk(node.iter):
                if isinstance(n, ast.Name):
                    for v in bound.get(n.id, []):
                        lits += literal_strings(v)
                lits += literal_strings(n)
            found += [(node.lineno, w) for w in lits]
    return [(l, w) for l, w in found if program(w)]


def shell_programs(text):
    """(line, program) of each command's first word in a shell script;
    the script's own functions are not programs."""
    funcs = set(re.findall(r"^\s*(?:function\s+)?([\w-]+)\s*\(\)", text, re.M))
    found = []
    heredoc = None
    for no, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if heredoc is not None:
            if line == heredoc:
                heredoc = None
            continue
        if line.startswith("#"):
            continue
        line = re.sub(r"\$\(\(.*?\)\)", "0", line)
        m = re.search(r"<<-?\s*['\"]?(\w+)", line)
        if m:
            heredoc = m.group(1)
        line = re.sub(r"'[^']*'|\"(?:[^\"\\]|\\.)*\"", "''", line)
        line = re.sub(r"\s#.*", "", line)
        line = re.sub(r"=\([^)]*\)", "=x", line)
        line = re.sub(r"\$\{[^}]*\}", "x", line)
        for part in re.split(r"\|\|?|&&|;|\$\(|`|\(|\)|&", line):
            words = part.split()
            while words and (words[0] in KEYWORDS or re.match(r"^\w+=", words[0])):
                words = words[1:]
            if not words or words[0] in DECLARATIONS or words[0] in funcs:
                continue
            w = program(words[0])
            if w:
                found.append((no, w))
    return found


def cmake_programs(text):
    """(line, program): a test's COMMAND's first word, find_program's names."""
    text = re.sub(r"(?m)^[ \t]*#.*$", "", text)
    found = []
    for m in re.finditer(r"\b(add_test|zorvex_peer_test|zorvex_expect_failure)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)",
                         text):
        body = m.group(2)
        words = body.split()
        no = text.count("\n", 0, m.start()) + 1
        if "COMMAND" in words:
            w = words[words.index("COMMAND") + 1] if words.index("COMMAND") + 1 < len(words) else ""
        elif m.group(1) == "zorvex_peer_test" and len(words) > 1:
            w = words[1]
        elif m.group(1) == "zorvex_expect_failure" and len(words) > 2:
            # name, then the expected message (quoted, maybe of several words)
            rest = re.sub(r'^\S+\s+"(?:[^"\\]|\\.)*"\s*|^\S+\s+\S+\s*', "", body.strip())
            w = rest.split()[0] if rest.split() else ""
        else:
            continue
        w = program(w)
        if w:
            found.append((no, w))
    for m in re.finditer(r"\bfind_program\s*\(\s*\S+\s+([^)]*)\)", text):
        no = text.count("\n", 0, m.start()) + 1
        words = m.group(1).split()
        if words and words[0] == "NAMES":
            words = words[1:]
        for w in words:
            if w.isupper():
                break
            if program(w):
                found.append((no, w))
    return found


def deps_packages(tree):
    text = open(os.path.join(tree, "tools", "deps.sh")).read()
    m = re.search(r"^pkgs=\((.*?)\)", text, re.S | re.M)
    return set(m.group(1).split()) if m else set()


def targets(tree):
    """The names the build gives its own executables: a command that runs
    one of them is the tree's own program."""
    names = set()
    for root, _, files in os.walk(tree):
        if "/build" in root[len(tree):] or "/.git" in root[len(tree):]:
            continue
        for f in files:
            if f.endswith(".cmake") or f == "CMakeLists.txt":
                text = open(os.path.join(root, f), errors="replace").read()
                names.update(re.findall(
                    r"\b(?:zorvex_ktest|zorvex_host_test|add_executable|zorvex_bench)\s*\(\s*([\w.+-]+)",
                    text))
    return names


def files(tree):
    """(relative path, kind, text) of every script and fragment scanned."""
    for top in SCANNED + ("cmake",):
        for root, dirs, names in os.walk(os.path.join(tree, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("fixture"))
            for f in sorted(names):
                path = os.path.join(root, f)
                rel = os.path.relpath(path, tree)
                if rel in SELF:
                    continue
                try:
                    text = open(path, errors="replace").read()
                except OSError:
                    continue
                first = text.split("\n", 1)[0]
                if f.endswith(".py") or (first.startswith("#!") and "python" in first):
                    yield rel, "py", text
                elif f.endswith(".sh") or (first.startswith("#!") and first.endswith("sh")):
                    yield rel, "sh", text
                elif f.endswith(".cmake"):
                    yield rel, "cmake", text
    yield "CMakeLists.txt", "cmake", open(os.path.join(tree, "CMakeLists.txt")).read()


def stem(rel):
    return os.path.splitext(os.path.basename(rel))[0]


def scan(tree):
    """{program: [(file, line), ...]} over the tree's scripts and fragments."""
    uses = {}
    own = targets(tree)
    got = []
    parsed = []
    for rel, kind, text in files(tree):
        if kind == "py":
            try:
                parsed.append((rel, ast.parse(text, rel)))
            except SyntaxError as e:
                got.append((rel, e.lineno or 0, "<%s does not parse: %s>" % (rel, e.msg)))
        elif kind == "sh":
            got += [(rel, l, w) for l, w in shell_programs(text)]
        else:
            got += [(rel, l, w) for l, w in cmake_programs(text)]
    runners = python_wrappers([(stem(rel), t) for rel, t in parsed])
    for rel, t in parsed:
        got += [(rel, l, w) for l, w in python_programs(t, runners, stem(rel))]
    for rel, line, w in got:
        w = program(w) or w
        if w not in own:
            uses.setdefault(w, []).append((rel, line))
    return uses


def check(tree, table=PROGRAMS):
    """The failures: programs not in the table, packages deps.sh lacks."""
    pkgs = deps_packages(tree)
    failures = []
    for w, where in sorted(scan(tree).items()):
        at = "%s:%d" % where[0]
        if w not in table:
            failures.append("%s: runs %s, which no row of the program table names "
                            "(tools/check-host-programs.py)" % (at, w))
        elif table[w] not in (BASE, ALTERNATIVE) and table[w] not in pkgs:
            failures.append("%s: runs %s, from package %s, which tools/deps.sh does not "
                            "install" % (at, w, table[w]))
    return failures


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tree = args[0]
    if "--list" in args:
        for w, where in sorted(scan(tree).items()):
            print("%-26s %-26s %s:%d (%d uses)" % (w, PROGRAMS.get(w, "?"), where[0][0],
                                                     where[0][1], len(where)))
        return
    failures = check(tree)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
