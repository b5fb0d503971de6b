#!/usr/bin/python3
"""Runs the shell blocks of the README and docs/ that are marked runnable, in their order, in a
scratch copy of the tree against a build, as a newcomer would type them.

    runnable_docs_test.py BUILD_DIR SOURCE_DIR

A ```sh block runs when an HTML comment right before it (invisible once rendered) says so:

    <!-- runnable -->             runs; the block must succeed
    <!-- runnable: background --> starts a host that runs until Ctrl-C: it must print
                                   "Ctrl-C stops" before the next block runs; at the end of its
                                   document it gets Ctrl-C (SIGINT to its process group) and must
                                   end with status 0
    <!-- not run: REASON -->      is left out, and the reason printed

Any other shell block is left out with its place printed. The blocks of one document run in one
shell (an export holds for the blocks after it); the documents run one after the other, the
README first. The build is not rebuilt: build/release and build/default of the copy hold its
programs and a copy of its libraries (the device keeps its parameters beside them), and
KVR_BUILD_DIR names that. The documented ports 8080, 8081 and 8082 become free ones:
in the blocks' text, and through KVR_LISTEN, KVR_URL, KVR_PORT_A and KVR_PORT_B.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

FENCE = re.compile(r"^```(\w*)\s*$")
MARKER = re.compile(r"^<!--\s*(runnable(?::\s*background)?|not run:\s*(.+?))\s*-->\s*$")
SHELLS = {"sh", "bash", "shell", "console"}
DOCUMENTED_PORTS = (8080, 8081, 8082)


class Block:
    def __init__(self, document, line, text, kind, reason=""):
        self.document = document
        self.line = line
        self.text = text
        self.kind = kind  # "run", "background", "not run", "unmarked"
        self.reason = reason

    def place(self):
        return f"{self.document}:{self.line}"


def blocks_of(path, name):
    lines = path.read_text(encoding="utf-8").splitlines()
    found = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        start = i
        end = i + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        if fence.group(1) in SHELLS:
            marker = MARKER.match(lines[start - 1]) if start > 0 else None
            text = "\n".join(lines[start + 1 : end]) + "\n"
            if marker is None:
                found.append(Block(name, start + 1, text, "unmarked"))
            elif marker.group(2):
                found.append(Block(name, start + 1, text, "not run", marker.group(2)))
            elif marker.group(1).endswith("background"):
                found.append(Block(name, start + 1, text, "background"))
            else:
                found.append(Block(name, start + 1, text, "run"))
        i = end + 1
    return found


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def with_ports(text, ports):
    for documented, free in zip(DOCUMENTED_PORTS, ports):
        text = re.sub(rf"(127\.0\.0\.1|localhost):{documented}\b", rf"\g<1>:{free}", text)
    return text


def quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


def script_of(blocks, ports, logs):
    """One shell script for a document's runnable blocks."""
    parts = [
        "set -eo pipefail",
        "background=()",
        # Ctrl-C to each host still running, as a terminal sends it; each must end cleanly.
        "stop_background() {",
        '  local pid status=0',
        '  for pid in "${background[@]}"; do',
        '    kill -INT -- "-$pid" 2>/dev/null || true',
        '    wait "$pid" || { echo "::a background block ended with status $? after Ctrl-C"; status=1; }',
        "  done",
        "  background=()",
        "  return $status",
        "}",
        "trap 'stop_background >/dev/null 2>&1 || true' EXIT",
    ]
    for number, block in enumerate(blocks):
        text = with_ports(block.text, ports)
        parts.append(f"echo {quoted('::block ' + block.place())}")
        if block.kind == "background":
            log = logs / f"background-{number}.log"
            parts += [
                "set -m",
                f"bash -c {quoted(text)} >{quoted(str(log))} 2>&1 &",
                "background+=($!)",
                "set +m",
                "for _ in $(seq 600); do",
                f"  grep -q 'Ctrl-C stops' {quoted(str(log))} && break",
                '  kill -0 "${background[-1]}" 2>/dev/null || break',
                "  sleep 0.1",
                "done",
                f"if ! grep -q 'Ctrl-C stops' {quoted(str(log))}; then",
                f"  echo '::the background block did not start:'; cat {quoted(str(log))}; exit 1",
                "fi",
            ]
        else:
            parts.append(text)
    parts.append("stop_background")
    return "\n".join(parts) + "\n"


def scratch_copy(source, build, into):
    def ignored(folder, names):
        top = Path(folder) == source
        return [n for n in names if n in (".git", "node_modules") or (top and n == "build")]

    tree = into / "tree"
    shutil.copytree(source, tree, ignore=ignored, symlinks=True)
    # The programs as they are; the libraries copied, since the device keeps its parameters
    # beside them.
    built = tree / "build" / "release"
    built.mkdir(parents=True)
    (built / "bin").symlink_to(build / "bin")
    shutil.copytree(build / "lib", built / "lib")
    (tree / "build" / "default").symlink_to(built)
    return tree, built


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) == 2 else 2
    build = Path(sys.argv[1]).resolve()
    source = Path(sys.argv[2]).resolve()
    documents = [("README.md", source / "README.md")]
    documents += [(f"docs/{p.name}", p) for p in sorted((source / "docs").glob("*.md"))]

    failures = 0
    ran = 0
    with tempfile.TemporaryDirectory(prefix="kvr-docs-") as work:
        work = Path(work)
        tree, built = scratch_copy(source, build, work)
        ports = free_ports(len(DOCUMENTED_PORTS))
        environment = dict(os.environ)
        environment.update(
            KVR_BUILD_DIR=str(built),
            KVR_LISTEN=f"127.0.0.1:{ports[0]}",
            KVR_URL=f"http://127.0.0.1:{ports[0]}/KVRWebService.dll",
            KVR_PORT_A=str(ports[1]),
            KVR_PORT_B=str(ports[2]),
            HOME=str(work),
        )
        for name, path in documents:
            blocks = blocks_of(path, name)
            for block in blocks:
                if block.kind == "not run":
                    print(f"not run: {block.place()}: {block.reason}")
                elif block.kind == "unmarked":
                    print(f"not run: {block.place()}: not marked runnable")
            runnable = [b for b in blocks if b.kind in ("run", "background")]
            if not runnable:
                continue
            logs = work / "logs" / name.replace("/", "-")
            logs.mkdir(parents=True)
            script = work / f"{name.replace('/', '-')}.sh"
            script.write_text(script_of(runnable, ports, logs), encoding="utf-8")
            run = subprocess.run(["bash", str(script)], cwd=tree, env=environment,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, timeout=240)
            ran += len(runnable)
            output = run.stdout
            if run.returncode != 0:
                failures += 1
                last = [line for line in output.splitlines() if line.startswith("::block ")]
                where = last[-1][len("::block "):] if last else name
                print(f"FAILED: {where} (status {run.returncode})\n{output}")
                for log in sorted(logs.glob("*.log")):
                    print(f"--- {log.name}\n{log.read_text(errors='replace')}")
            else:
                print(f"ok: {name}, {len(runnable)} blocks")
    print(f"{ran} blocks run, {failures} documents failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
