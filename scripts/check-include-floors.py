#!/usr/bin/env python3
"""Fails when an #include runs back up the floors of the code.

The libraries stand on each other: Platform at the bottom, RemoteProtocol on it, the engine (VistagonServer) on
both. Inside the engine every subsystem folder stands on a floor; a file may include its own subsystem and the
floors below it, never a floor above or a neighbour on its own floor. A subsystem's detail/ folder is its own:
no other subsystem includes from it.

Usage: check-include-floors.py [SOURCE_DIR]   (the project's root; the current folder without one)
"""

import pathlib
import re
import sys

# The engine's floors, lowest first. Files directly in VistagonServer/ (the resource bundle, the log) are its root.
ENGINE_FLOORS = {
    "": 0,
    "Media": 1,
    "Conversion": 2,
    "Library": 2,
    "Server": 3,
    "Television": 3,
    # Playback follows what TVs play from the server; the simulated TVs stand beside it on what they imitate.
    "Playback": 4,
    "Simulator": 4,
    # The server side of TV sound, beside playback on the server and the TVs.
    "Listening": 4,
    # The phone remote drives playback and listening.
    "Remote": 5,
}

# Which libraries a library's files may include, besides its own.
LIBRARY_BELOW = {
    "Platform": set(),
    "RemoteProtocol": {"Platform"},
    "VistagonServer": {"Platform", "RemoteProtocol"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp"}


def library_and_subsystem(path):
    """('VistagonServer', 'Media') for VistagonServer/Media/X.h; ('Platform', '') for Platform/Http/X.h."""
    parts = pathlib.PurePosixPath(path).parts
    if not parts or parts[0] not in LIBRARY_BELOW:
        return None, None
    if parts[0] != "VistagonServer":
        return parts[0], ""
    return parts[0], parts[1] if len(parts) > 2 else ""


def detail_owner(path):
    """The folder whose detail/ holds this file, or None."""
    parts = pathlib.PurePosixPath(path).parts
    if "detail" not in parts:
        return None
    return "/".join(parts[: parts.index("detail")])


def problems_of(root, source):
    relative = source.relative_to(root).as_posix()
    library, subsystem = library_and_subsystem(relative)
    if subsystem is not None and library == "VistagonServer" and subsystem not in ENGINE_FLOORS:
        yield f"{relative}: the subsystem {subsystem}/ has no floor; give it one in {pathlib.Path(__file__).name}"
        return
    text = source.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        included = match.group(1)
        where = f"{relative}:{number}: includes {included}"
        owner = detail_owner(included)
        if owner is not None and not relative.startswith(owner + "/"):
            yield f"{where}, the inside of {owner}/"
        target_library, target_subsystem = library_and_subsystem(included)
        if target_library is None:
            continue
        if target_library != library:
            if target_library not in LIBRARY_BELOW[library]:
                yield f"{where}, a library above {library}"
            continue
        if library != "VistagonServer" or target_subsystem == subsystem:
            continue
        if target_subsystem not in ENGINE_FLOORS:
            yield f"{where}, a subsystem without a floor"
        elif ENGINE_FLOORS[target_subsystem] >= ENGINE_FLOORS[subsystem]:
            side = "beside" if ENGINE_FLOORS[target_subsystem] == ENGINE_FLOORS[subsystem] else "above"
            yield f"{where}, a floor {side} {subsystem or 'the root'}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    sources = sorted(
        path
        for library in LIBRARY_BELOW
        for path in (root / library).rglob("*")
        if path.suffix in SOURCE_SUFFIXES and path.is_file()
    )
    if not sources:
        print(f"No sources under {root}.", file=sys.stderr)
        return 2
    problems = [problem for source in sources for problem in problems_of(root, source)]
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) run back up the floors.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
