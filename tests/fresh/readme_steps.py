#!/usr/bin/env python3
"""The README's commands as one script, in the order a reader meets them.

Every ```sh block, each in a shell of its own from the checkout, and every
`apt-get install ...` the prose gives in backticks, under the heading of
its section. A package file built by a preset is installed once the
preset's block has run; one for another machine's architecture is left
out, and so is the full benchmark of the page (40 GB of /tmp, an hour).
The two placeholders of "Converting your own driver files" stand for
a copy of sample/ and this checkout's build. For a plain user, each
apt-get and each install under /usr runs under sudo, as the README says
to. Each apt-get of the prose is held to removing no package installed
before it.

    tests/fresh/readme_steps.py README.md root|user > steps.sh
"""
import re
import shlex
import sys


def items(text):
    """("block", heading, lines) and ("apt", heading, command), in order."""
    found = []
    heading = ""
    block = None
    paragraph = []

    def end_paragraph():
        joined = " ".join(paragraph)
        for command in re.findall(r"`(apt-get install[^`]*)`", joined):
            found.append(("apt", heading, " ".join(command.split())))
        paragraph.clear()

    other = False  # inside a block of another language
    for line in text.split("\n"):
        if block is not None:
            if line.startswith("```"):
                found.append(("block", heading, block))
                block = None
            elif line.strip() and not line.lstrip().startswith("#"):
                block.append(line.split(" #")[0].rstrip())
            continue
        if other:
            other = not line.startswith("```")
            continue
        if line.startswith("```"):
            end_paragraph()
            if line.strip() == "```sh":
                block = []
            else:
                other = True
            continue
        if line.startswith("#") or not line.strip() or line.startswith("- ") or line.startswith("|"):
            end_paragraph()
        if line.startswith("#"):
            heading = line.lstrip("#").strip()
        elif line.strip():
            paragraph.append(line.strip())
    end_paragraph()
    return found


def ordered(found):
    """Package files after the block whose preset builds their folder."""
    out = []
    waiting = []
    for item in found:
        kind, _, body = item
        if kind == "apt" and " ./" in body:
            waiting.append(item)
            continue
        out.append(item)
        if kind == "block":
            for held in list(waiting):
                folder = re.search(r"\./build/(\w+)/", held[2])
                if folder and f"--preset {folder.group(1)}" in " ".join(body):
                    out.append(held)
                    waiting.remove(held)
    return out


def script(found, as_user):
    lines = [
        "set -euo pipefail",
        "step() { printf '\\n=== %s\\n' \"$*\"; }",
        "installed() { dpkg-query -W -f='${Package} ${db:Status-Status}\\n' | awk '$2 == \"installed\" {print $1}' | sort; }",
        "rm -rf \"$HOME/driver-set\" && cp -r \"$HOME/main/sample\" \"$HOME/driver-set\"",
    ]
    last = None
    for kind, heading, body in found:
        if heading != last:
            lines.append(f"step {shlex.quote(heading)}")
            last = heading
        if kind == "apt":
            if "arm64" in body:
                lines.append(f"echo {shlex.quote('left out on this machine: ' + body)}")
                continue
            command = ("sudo " if as_user else "") + body
            lines.append(f"echo {shlex.quote('$ ' + command)}")
            lines.append("installed > \"$HOME/packages\"")
            lines.append(f"(cd \"$HOME/main\" && {command})")
            lines.append("installed > \"$HOME/packages.now\"")
            lines.append("gone=$(comm -23 \"$HOME/packages\" \"$HOME/packages.now\" | tr '\\n' ' ')")
            lines.append("[ -z \"$gone\" ] || { echo \"that line removed: $gone\" >&2; exit 1; }")
            continue
        commands = []
        for command in body:
            # The full benchmark wants 40 GB of /tmp and an hour: said, not run.
            if command.startswith("FULL=1 "):
                commands.append(f"echo {shlex.quote('left out here, as it wants 40 GB and an hour: ' + command)}")
                continue
            command = command.replace("/path/to/driver-set", "\"$HOME/driver-set\"")
            command = command.replace("/path/to/build/", "\"$HOME/main/build/\"")
            if as_user:
                command = re.sub(r"(^|&& )(apt-get|cmake --install \S+ --prefix /usr)", r"\1sudo \2", command)
            commands.append(f"echo {shlex.quote('$ ' + command)}")
            commands.append(command)
        lines.append("(")
        lines.append("  cd \"$HOME/main\"")
        lines += ["  " + c for c in commands]
        lines.append(")")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    readme, who = sys.argv[1], sys.argv[2]
    sys.stdout.write(script(ordered(items(open(readme, encoding="utf-8").read())), who == "user"))
