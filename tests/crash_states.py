"""What a power cut can leave of a working folder: a model of its files and
folders, replayed from a system-call trace of one run, and the states a cut
after each persistent operation may leave on the device.

The trace is strace's of every process of the run (`TRACE_OPTIONS`): file
descriptors shown with their paths (-y), every written byte in hex (-xx).
The model keeps inodes: a file's bytes, a folder's entries (name -> inode),
and for each what is on the device: its bytes or entries as of its last
completed fsync/fdatasync. Everything there before the run is on the
device.

Two models of a cut:
- prefix: everything done before the cut is kept;
- harsh: what no completed sync covers may vanish, each piece on its own: a
  file's bytes go back to what its last sync put on the device (a file never
  synced is empty), and each entry a folder gained, lost or changed since
  its last sync goes back to what it was then. A rename is atomic, as
  rename(2) promises and every journaling file system keeps it through a
  cut: its old and new entry go back together, until a sync of one of its
  two folders puts that folder's half on the device; the other half may
  then still go back on its own (the file under both names, or under
  none).
For the harsh model a cut gives the prefix state, each unsynced piece
reverted alone, all but one of them reverted (for each one), and all of
them together: a piece that matters is tried by itself and as the only one
kept, and so is the worst case, while the power set of a few dozen pieces
would be far too many runs.

A file outside the folder named `ledger` (the ERP's record of what it
booked) is not undone by a cut: at a cut point it holds what was written to
it before that point.
"""
import hashlib
import os
import posixpath
import re
import stat
from typing import NamedTuple

# The calls that change files and folders or put them on the device, and
# those that hand descriptors on (threads and children).
TRACED_CALLS = ("open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,"
                "rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,mkdir,"
                "mkdirat,rmdir,fsync,fdatasync,sync,syncfs,close,dup,dup2,dup3,fchmod,chmod,"
                "fchmodat,fallocate,copy_file_range,sendfile,clone,clone3,fork,vfork")
# Strings up to 4 MiB whole (strace keeps a buffer four times that size):
# the largest write of a run is the carried tool's.
TRACE_OPTIONS = ["-f", "-y", "-xx", "-s", str(4 << 20), "-qq", "-e", f"trace={TRACED_CALLS}"]

LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+|\?)(<[^>]*>)?")
UNFINISHED = " <unfinished ...>"
RESUMED = re.compile(r"^(\d+) +<\.\.\. (\w+) resumed>(.*)$")
HEX = re.compile(rb"\\x([0-9a-f]{2})")
ESCAPE = re.compile(rb'\\(?:x([0-9a-f]{2})|([ntrvf"\\]))')


def _unquote(text):
    """The bytes of a string as strace -xx shows it (without its quotes)."""
    plain = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"v": b"\v", b"f": b"\f", b'"': b'"',
             b"\\": b"\\"}
    return ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else plain[m.group(2)],
                      text.encode("latin-1"))


def _split_args(text):
    """The top-level arguments of a call as strace prints them."""
    args, depth, start, quoted, i = [], 0, 0, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    if text[start:].strip():
        args.append(text[start:].strip())
    return args


def _string(arg):
    """A string argument's bytes, decoded as a path or as data."""
    found = re.match(r'^"(.*)"$', arg, re.S)
    if not found:
        # Cut short by strace ("..."): the model would go wrong.
        raise ValueError(f"not a whole string: {arg[:80]}")
    return _unquote(found.group(1))


def _path_text(arg):
    return os.fsdecode(_string(arg))


def _annotation(arg):
    """The number and path of a descriptor shown as 3</a/b> (AT_FDCWD</a>)."""
    found = re.match(r"^(AT_FDCWD|-?\d+)(?:<(.*)>)?$", arg, re.S)
    if not found:
        return None, None
    path = os.fsdecode(_unquote(found.group(2))) if found.group(2) is not None else None
    if path is not None and path.endswith(" (deleted)"):
        path = None
    return found.group(1), path


class Node:
    """A file (bytes), a folder (entries) or a link (its target), and what
    of it is on the device."""
    __slots__ = ("kind", "data", "synced", "mode")

    def __init__(self, kind, data, mode):
        self.kind = kind  # "file", "folder" or "link"
        self.data = data  # bytes of a file, a link's target; {name: inode number} of a folder
        self.synced = dict(data) if kind == "folder" else data
        self.mode = mode

    def copy(self):
        node = Node(self.kind, dict(self.data) if self.kind == "folder" else self.data, self.mode)
        node.synced = dict(self.synced) if self.kind == "folder" else self.synced
        return node


class Cut(NamedTuple):
    """The model right after one persistent operation (the trace line), and
    the renames made so far, as pairs of entries."""
    after: str
    nodes: dict
    ledger: bytes
    renames: tuple


class State(NamedTuple):
    """A tree a cut may leave: (path, kind, mode, bytes, link) rows in the
    order they are laid down, where a file that is a second name of one
    laid down before gives that one's path as `link`."""
    tree: tuple
    ledger: bytes
    cut: str  # the trace line it follows
    reverted: tuple  # what went back, as text
    at: int  # the cut's number


class SiteModel:
    """The folder `root` (a run's working folder) as a trace changes it."""

    def __init__(self, root, ledger, cwd=None):
        self.root = os.path.normpath(str(root))
        self.ledger_path = os.path.normpath(str(ledger))
        self.cwd = os.path.normpath(str(cwd or root))
        self.umask = os.umask(0)
        os.umask(self.umask)
        self.nodes = {}
        self.next_number = 1
        self.ledger = b""
        self.root_number = self._scan(self.root)
        self.descriptors = {}  # (process group, fd) -> [node number or None, offset, append]
        self.group = {}  # thread -> the process whose descriptors it shares
        self.renames = []  # (("entry", old folder, name), ("entry", new folder, name))
        self.pending = {}  # process -> the first half of its interrupted call
        self.cuts = [Cut("before the run", self._snapshot(), self.ledger, ())]

    # --- the tree --------------------------------------------------------------------------

    def _new(self, kind, data, mode):
        number = self.next_number
        self.next_number += 1
        self.nodes[number] = Node(kind, data, mode)
        return number

    def _scan(self, path):
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            entries = {name: self._scan(os.path.join(path, name))
                       for name in sorted(os.listdir(path))}
            return self._new("folder", entries, stat.S_IMODE(st.st_mode))
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                return self._new("file", f.read(), stat.S_IMODE(st.st_mode))
        if stat.S_ISLNK(st.st_mode):
            return self._new("link", os.fsencode(os.readlink(path)), 0o777)
        raise ValueError(f"{path}: only files, folders and links are modelled")

    def _inside(self, path):
        return path == self.root or path.startswith(self.root + "/")

    def _parts(self, path):
        rest = path[len(self.root):].strip("/")
        return rest.split("/") if rest else []

    def lookup(self, path):
        """The node number at `path` now; None when there is none."""
        if path is None or not self._inside(path):
            return None
        number = self.root_number
        for part in self._parts(path):
            node = self.nodes[number]
            if node.kind != "folder" or part not in node.data:
                return None
            number = node.data[part]
        return number

    def _parent(self, path):
        """(folder node number, name) of `path` inside the root, or None."""
        if not self._inside(path) or path == self.root:
            return None
        folder = self.lookup(posixpath.dirname(path))
        return (folder, posixpath.basename(path)) if folder is not None else None

    def _full(self, dirfd, name):
        if name.startswith("/"):
            return posixpath.normpath(name)
        _, base = _annotation(dirfd) if dirfd is not None else (None, None)
        return posixpath.normpath(posixpath.join(base or self.cwd, name))

    # --- the trace -------------------------------------------------------------------------

    def replay(self, lines):
        for line in lines:
            line = self._joined(line)
            if line is None:
                continue
            found = LINE.match(line)
            if not found:
                continue
            pid, call, args, result, _ = found.groups()
            if result == "?" or result.startswith("-"):
                continue
            if self._apply(int(pid), call, _split_args(args), int(result)):
                self.cuts.append(Cut(readable(line), self._snapshot(), self.ledger,
                                     tuple(self.renames)))
        return self

    def _joined(self, line):
        """A whole call from strace's two halves of one that another
        process interrupted: it counts where it ended."""
        if line.endswith(UNFINISHED):
            pid = line.split(" ", 1)[0]
            self.pending[pid] = line[:-len(UNFINISHED)]
            return None
        resumed = RESUMED.match(line)
        if resumed:
            start = self.pending.pop(resumed.group(1), None)
            return start + resumed.group(3) if start is not None else None
        return line

    def _group(self, pid):
        return self.group.get(pid, pid)

    def _descriptor(self, pid, arg):
        """The record of the descriptor `arg` and its node number."""
        fd, path = _annotation(arg)
        record = self.descriptors.get((self._group(pid), fd))
        if record is not None and record[0] is not None:
            return record, record[0]
        number = self.lookup(path)
        return (record or [number, None, True]), number

    def _apply(self, pid, call, args, result):
        """Applies one successful call; whether it changed the model."""
        if call in ("clone", "clone3", "fork", "vfork"):
            flags = " ".join(args)
            child = result
            if "CLONE_THREAD" in flags or "CLONE_FILES" in flags:
                self.group[child] = self._group(pid)
            else:
                parent = self._group(pid)
                for (group, fd), record in list(self.descriptors.items()):
                    if group == parent:
                        self.descriptors[(child, fd)] = record
            return False
        if call == "close":
            fd, _ = _annotation(args[0])
            self.descriptors.pop((self._group(pid), fd), None)
            return False
        if call in ("dup", "dup2", "dup3"):
            record, _ = self._descriptor(pid, args[0])
            self.descriptors[(self._group(pid), str(result))] = record
            return False
        if call in ("open", "openat", "creat"):
            return self._open(pid, call, args, result)
        if call in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
            return self._write(pid, call, args, result)
        if call == "ftruncate" or call == "truncate":
            if call == "truncate":
                number = self.lookup(self._full(None, _path_text(args[0])))
            else:
                _, number = self._descriptor(pid, args[0])
            if number is None:
                return False
            node = self.nodes[number]
            size = int(args[1])
            node.data = node.data[:size] + b"\0" * max(0, size - len(node.data))
            return True
        if call in ("fsync", "fdatasync"):
            _, number = self._descriptor(pid, args[0])
            if number is None:
                return False
            node = self.nodes[number]
            node.synced = dict(node.data) if node.kind == "folder" else node.data
            return True
        if call in ("sync", "syncfs"):
            for node in self.nodes.values():
                node.synced = dict(node.data) if node.kind == "folder" else node.data
            return True
        if call in ("mkdir", "mkdirat"):
            dirfd, name, mode = (None, *args) if call == "mkdir" else args
            where = self._parent(self._full(dirfd, _path_text(name)))
            if where is None:
                return False
            folder, entry = where
            self.nodes[folder].data[entry] = self._new("folder", {},
                                                       int(mode, 8) & ~self.umask)
            return True
        if call in ("rename", "renameat", "renameat2"):
            old, new = self._two_paths(call, args)
            source, target = self._parent(old), self._parent(new)
            if source is None and target is None:
                return False
            if source is None or target is None:
                raise ValueError(f"a move across the modelled folder: {old} -> {new}")
            number = self.nodes[source[0]].data.pop(source[1])
            self.nodes[target[0]].data[target[1]] = number
            self.renames.append((("entry", *source), ("entry", *target)))
            return True
        if call in ("unlink", "unlinkat", "rmdir"):
            dirfd, name = (None, args[0]) if call in ("unlink", "rmdir") else args[:2]
            where = self._parent(self._full(dirfd, _path_text(name)))
            if where is None:
                return False
            self.nodes[where[0]].data.pop(where[1], None)
            return True
        if call in ("link", "linkat"):
            old, new = self._two_paths(call, args)
            target = self._parent(new)
            if target is None:
                return False
            self.nodes[target[0]].data[target[1]] = self.lookup(old)
            return True
        if call in ("fchmod", "chmod", "fchmodat"):
            if call == "fchmod":
                _, number = self._descriptor(pid, args[0])
            elif call == "chmod":
                number = self.lookup(self._full(None, _path_text(args[0])))
            else:
                number = self.lookup(self._full(args[0], _path_text(args[1])))
            if number is not None:
                self.nodes[number].mode = int(args[-1] if call != "fchmodat" else args[2], 8)
            return False
        if call in ("symlink", "symlinkat"):
            dirfd, name = (None, args[1]) if call == "symlink" else (args[1], args[2])
            where = self._parent(self._full(dirfd, _path_text(name)))
            if where is None:
                return False
            self.nodes[where[0]].data[where[1]] = self._new("link", _string(args[0]), 0o777)
            return True
        # fallocate, copy_file_range, sendfile: the program makes
        # none of them in its folder; a model that ignored one would be wrong.
        for arg in args:
            _, path = _annotation(arg)
            if self.lookup(path) is not None or (arg.startswith('"') and self._inside(
                    self._full(None, _path_text(arg)))):
                raise ValueError(f"{call} in the modelled folder is not modelled: {args}")
        return False

    def _two_paths(self, call, args):
        """The old and new path of a rename or link."""
        if call in ("rename", "link"):
            return self._full(None, _path_text(args[0])), self._full(None, _path_text(args[1]))
        return (self._full(args[0], _path_text(args[1])),
                self._full(args[2], _path_text(args[3])))

    def _open(self, pid, call, args, result):
        if call == "creat":
            dirfd, name, flags, mode = None, args[0], "O_CREAT|O_WRONLY|O_TRUNC", args[1]
        elif call == "open":
            dirfd, name, flags, mode = None, args[0], args[1], (args[2] if len(args) > 2 else "0")
        else:
            dirfd, name, flags = args[:3]
            mode = args[3] if len(args) > 3 else "0"
        path = self._full(dirfd, _path_text(name))
        changed = False
        number = self.lookup(path)
        if self._inside(path):
            if number is None and "O_CREAT" in flags:
                folder, entry = self._parent(path)
                number = self._new("file", b"", int(mode, 8) & ~self.umask)
                self.nodes[folder].data[entry] = number
                changed = True
            if number is not None and "O_TRUNC" in flags and self.nodes[number].data:
                self.nodes[number].data = b""
                changed = True
        elif path == self.ledger_path:
            number = "ledger"
        self.descriptors[(self._group(pid), str(result))] = [number, 0, "O_APPEND" in flags]
        return changed

    def _write(self, pid, call, args, result):
        if call in ("writev", "pwritev", "pwritev2"):
            data = b"".join(_string(m.group(1)) for m in
                            re.finditer(r'iov_base=("(?:[^"\\]|\\.)*"(?:\.\.\.)?)', args[1]))
        else:
            data = _string(args[1])
        data = data[:result]
        record, number = self._descriptor(pid, args[0])
        if number == "ledger" or (number is None and _annotation(args[0])[1] == self.ledger_path):
            self.ledger += data
            return True
        if number is None:
            return False
        node = self.nodes[number]
        if call in ("pwrite64", "pwritev", "pwritev2"):
            offset = int(args[3] if call == "pwrite64" else args[3])
        elif record[2] or record[1] is None:
            offset = len(node.data)
        else:
            offset = record[1]
        if call not in ("pwrite64", "pwritev", "pwritev2"):
            record[1] = offset + len(data)
        before = node.data.ljust(offset, b"\0")
        node.data = before[:offset] + data + before[offset + len(data):]
        return True

    def _snapshot(self):
        return {number: node.copy() for number, node in self.nodes.items()}

    # --- what a cut leaves -----------------------------------------------------------------

    def tree_now(self):
        """The tree as the run left it (nothing reverted), for checking the
        model against the real folder."""
        return _tree(self.nodes, self.root_number, set())

    def states(self, harsh):
        """The states a cut after each operation may leave under the prefix
        model, or the harsh one (equal states repeated: see distinct)."""
        for at, cut in enumerate(self.cuts):
            pieces = _unsynced(cut.nodes, cut.renames) if harsh else []
            choices = [()] + [(piece,) for piece in pieces]
            if len(pieces) > 1:
                choices += [tuple(p for p in pieces if p != kept) for kept in pieces]
                choices.append(tuple(pieces))
            paths = _paths(cut.nodes, self.root_number)
            for chosen in choices:
                reverted = {part for piece in chosen for part in piece}
                yield State(_tree(cut.nodes, self.root_number, reverted), cut.ledger, cut.after,
                            tuple(_piece_text(paths, p) for p in sorted(reverted, key=str)), at)


def _unsynced(nodes, renames):
    """The pieces no sync covers, each a tuple of what goes back together:
    ("data", file) and ("entry", folder, name); both entries of a rename
    while neither is on the device."""
    parts = []
    for number, node in nodes.items():
        if node.kind != "folder":
            if node.data != node.synced:
                parts.append(("data", number))
        else:
            for name in sorted(set(node.data) | set(node.synced)):
                if node.data.get(name) != node.synced.get(name):
                    parts.append(("entry", number, name))
    group = {part: part for part in parts}

    def root(part):
        while group[part] != part:
            part = group[part]
        return part

    for old, new in renames:
        if old in group and new in group:
            group[root(old)] = root(new)
    pieces = {}
    for part in parts:
        pieces.setdefault(root(part), []).append(part)
    return [tuple(piece) for piece in pieces.values()]


def readable(line, most=240):
    """A trace line as text (its strings decoded), cut short after `most`
    characters unless that is None."""
    text = HEX.sub(lambda m: bytes([int(m.group(1), 16)]), line.encode("latin-1"))
    text = text.decode("utf-8", errors="replace")
    return text if most is None or len(text) <= most else text[:most] + "..."


def _paths(nodes, root):
    """A path for each node reachable now or from what is on the device."""
    paths, todo = {root: "."}, [root]
    while todo:
        number = todo.pop()
        node = nodes[number]
        if node.kind == "folder":
            for name, child in [*node.data.items(), *node.synced.items()]:
                if child not in paths:
                    paths[child] = name if number == root else f"{paths[number]}/{name}"
                    todo.append(child)
    return paths


def _piece_text(paths, piece):
    if piece[0] == "data":
        return f"the bytes of {paths.get(piece[1], 'a file')}"
    return f"the entry {piece[2]} of {paths.get(piece[1], 'a folder')}"


def _tree(nodes, root, reverted):
    """The rows of the tree under `root` with the pieces `reverted` back at
    their synced state. A folder reached a second time (a moved folder whose
    old entry came back) is laid down once."""
    rows, seen_files, seen_folders = [], {}, set()

    def walk(number, path):
        node = nodes[number]
        if node.kind == "folder":
            if number in seen_folders:
                return
            seen_folders.add(number)
            rows.append((path, "folder", node.mode, b"", None))
            names = set(node.data) | set(node.synced)
            for name in sorted(names):
                child = node.synced.get(name) if ("entry", number, name) in reverted \
                    else node.data.get(name)
                if child is not None:
                    walk(child, f"{path}/{name}" if path else name)
        else:
            data = node.synced if ("data", number) in reverted else node.data
            rows.append((path, node.kind, node.mode, data, seen_files.get(number)))
            seen_files.setdefault(number, path)

    walk(root, "")
    return tuple(rows)


def state_key(state):
    """A digest of a state: its tree and ledger."""
    digest = hashlib.sha256(state.ledger)
    for path, kind, mode, data, link in state.tree:
        digest.update(repr((path, kind, mode, link)).encode())
        digest.update(hashlib.sha256(data).digest())
    return digest.hexdigest()


def distinct(states):
    """The states, each tree and ledger once (the first of equal ones)."""
    found = {}
    for state in states:
        found.setdefault(state_key(state), state)
    return list(found.values())


def lay_down(state, folder):
    """Makes the tree of `state` in the (new, empty) folder `folder`."""
    folder = str(folder)
    for path, kind, mode, data, link in state.tree:
        full = os.path.join(folder, path) if path else folder
        if kind == "folder":
            if path or not os.path.isdir(full):
                os.mkdir(full)
            os.chmod(full, mode)
        elif link is not None:
            os.link(os.path.join(folder, link), full, follow_symlinks=False)
        elif kind == "link":
            os.symlink(os.fsdecode(data), full)
        else:
            with open(full, "wb") as f:
                f.write(data)
            os.chmod(full, mode)


def read_tree(folder):
    """The rows of a real folder, as _tree gives them (links by inode)."""
    rows, seen = [], {}

    def walk(path, rel):
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            rows.append((rel, "folder", stat.S_IMODE(st.st_mode), b"", None))
            for name in sorted(os.listdir(path)):
                walk(os.path.join(path, name), f"{rel}/{name}" if rel else name)
        elif stat.S_ISLNK(st.st_mode):
            rows.append((rel, "link", 0o777, os.fsencode(os.readlink(path)), seen.get(st.st_ino)))
            seen.setdefault(st.st_ino, rel)
        else:
            with open(path, "rb") as f:
                data = f.read()
            rows.append((rel, "file", stat.S_IMODE(st.st_mode), data, seen.get(st.st_ino)))
            seen.setdefault(st.st_ino, rel)

    walk(str(folder), "")
    return tuple(rows)
