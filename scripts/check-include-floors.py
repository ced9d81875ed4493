#!/usr/bin/env python3
"""Fails when an #include runs back up the floors of the code, or reaches what its folder must not see.

Every top-level folder stands on a floor: Platform at the bottom; RemoteProtocol and the power helper beside each
other on it; the engine (VistagonServer) on those; the application (Vistagon) on the engine; the developers' tools
and the benchmarks on the product; the tests, with the in-memory doubles they hand the product (tests/fakes), above
everything. A file includes its own folder and the floors below it, never a floor above or a neighbour on its own
floor. Inside the engine and the application every subsystem
folder stands on a floor of its own table, by the same rule. A folder's detail/ is its own: no other folder includes
from it (except the tests, which reach inside what they test).

Besides the floors:
- Qt only in the windows (Vistagon/Desktop, where the confirmation alert and its program live too), the program that
  shows them for the developers' tool (tools/vistagon-dev-views) and their tests;
- Beast only in Platform/Http and its tests;
- a project header is included in quotes by its path from the project's root, never in angle brackets;
- the benchmarks and the tools use the tests' code only through the test-support library they share (the files
  that tests/support/CMakeLists.txt lists for it), and that library stands on the product alone;
- every top-level folder has a place here, and the folders without code hold none.

Usage: check-include-floors.py [SOURCE_DIR]   (the project's root; the current folder without one)
"""

import pathlib
import posixpath
import re
import sys

# The top-level folders, lowest first. Beside each other on one floor, two folders never include each other.
TOP_FLOORS = {
    "Platform": 0,
    "RemoteProtocol": 1,
    "PowerHelper": 1,
    "VistagonServer": 2,
    "Vistagon": 3,
    "tools": 4,
    "bench": 4,
    "tests": 5,
}
PRODUCT_FLOOR = TOP_FLOORS["Vistagon"]

# Top-level folders that hold no C++: the build's modules, scripts, the resource bundle, the CI's entry.
NO_CODE = {"cmake", "scripts", "resources", ".ci"}
# Made by the build and by npm (.gitignore), never sources.
GENERATED = {"build", "node_modules"}
# The project that this check's own test runs it on, whose includes name its own files.
FIXTURE = "tests/tools/floors/project/"

# The engine's floors, lowest first. Files directly in VistagonServer/ (the resource bundle, the log) are its root.
ENGINE_FLOORS = {
    "": 0,
    # The words of UPnP and DLNA (SSDP's search, SOAP envelopes, service types, stream features) that the server, the
    # TVs' control and the simulated TVs all speak.
    "UPnP": 1,
    "Media": 2,
    "Conversion": 3,
    "Library": 3,
    "Server": 4,
    "Television": 4,
    # The server side of TV sound on the server and the TVs: the running media server holds its trackers.
    "Listening": 5,
    # Playback follows what TVs play from the server; the simulated TVs stand beside it on what they imitate.
    "Playback": 6,
    "Simulator": 6,
    # The phone remote drives playback and listening.
    "Remote": 7,
}

# The application's floors. Files directly in Vistagon/ (the entry point, which picks the face) stand on top.
APP_FLOORS = {
    # The closed-lid controller: Core starts it and the settings show its state.
    "ClosedLid": 0,
    # The Qt-free library both faces stand on.
    "Core": 1,
    # The questions to the person at this computer that the session asks.
    "Confirmations": 1,
    # The faces: the headless MCP session, and the windows.
    "MCP": 2,
    "Desktop": 2,
    "": 3,
}

SUBSYSTEM_FLOORS = {"VistagonServer": ENGINE_FLOORS, "Vistagon": APP_FLOORS}

# Where a toolkit's headers may be included (path prefixes; a test counts where the file it tests lives).
# The developers' window program and the windows' benchmarks (which measure frames, views and the bus) drive Qt
# themselves.
QT_HOMES = ("Vistagon/Desktop/", "tools/vistagon-dev-views/", "bench/windows/")
BEAST_HOMES = ("Platform/Http/",)

# The test-support library that the benchmarks and the tools link: tests/support/CMakeLists.txt lists its files.
SHARED_SUPPORT_LIST = "tests/support/CMakeLists.txt"
SHARED_SUPPORT_LIBRARY = "vistagon_shared_test_support"
SHARED_SUPPORT_USERS = {"bench", "tools"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".ipp", ".inl", ".c", ".cc", ".cpp"}
SCRIPT = pathlib.Path(__file__).name


def top_of(path):
    parts = pathlib.PurePosixPath(path).parts
    return parts[0] if len(parts) > 1 else None


def subsystem_of(path):
    """'Media' for VistagonServer/Media/X.h and VistagonServer/Media/detail/X.h; '' for VistagonServer/X.h."""
    parts = pathlib.PurePosixPath(path).parts
    return parts[1] if len(parts) > 2 else ""


def detail_owner(path):
    """The folder whose detail/ holds this file, or None."""
    parts = pathlib.PurePosixPath(path).parts
    if "detail" not in parts:
        return None
    return "/".join(parts[: parts.index("detail")])


def home_of(path):
    """Where a file's code lives: a test counts as the folder it tests (tests/Platform/Http/X -> Platform/Http/X)."""
    return path[len("tests/") :] if path.startswith("tests/") else path


def shared_support_files(root):
    """The files of the shared test-support library, from the project's root; None when it cannot be read."""
    listing = root / SHARED_SUPPORT_LIST
    if not listing.is_file():
        return None
    text = re.sub(r"#[^\n]*", "", listing.read_text(encoding="utf-8", errors="replace"))
    match = re.search(r"add_library\(\s*" + SHARED_SUPPORT_LIBRARY + r"\s+(?:STATIC\s+)?([^)]*)\)", text)
    if match is None:
        return None
    folder = posixpath.dirname(SHARED_SUPPORT_LIST)
    return {posixpath.normpath(posixpath.join(folder, name)) for name in match.group(1).split()}


def floor_problem(relative, included, shared):
    """Why `relative` may not include the project file `included`, or None."""
    source_top, target_top = top_of(relative), top_of(included)
    if target_top not in TOP_FLOORS:
        return "a file outside the code's folders"
    if relative in shared:
        if included in shared or TOP_FLOORS[target_top] <= PRODUCT_FLOOR:
            return None
        return "which the test-support library of the benchmarks and tools does not hold"
    if source_top in SHARED_SUPPORT_USERS and target_top == "tests":
        if included in shared:
            return None
        return f"tests' code outside the test-support library ({SHARED_SUPPORT_LIBRARY} in {SHARED_SUPPORT_LIST})"
    if source_top != target_top:
        source_floor, target_floor = TOP_FLOORS[source_top], TOP_FLOORS[target_top]
        if target_floor < source_floor:
            return None
        return f"a folder {'beside' if target_floor == source_floor else 'above'} {source_top}/"
    floors = SUBSYSTEM_FLOORS.get(source_top)
    subsystem, target_subsystem = subsystem_of(relative), subsystem_of(included)
    if floors is None or target_subsystem == subsystem:
        return None
    if target_subsystem not in floors:
        return "a subsystem without a floor"
    if floors[target_subsystem] < floors[subsystem]:
        return None
    side = "beside" if floors[target_subsystem] == floors[subsystem] else "above"
    return f"a floor {side} {subsystem + '/' if subsystem else 'the root of ' + source_top + '/'}"


def project_file(root, included):
    """The project's file that `included` names from the root, normalized; None when it names none."""
    path = posixpath.normpath(included)
    if path.startswith(("/", "../")) or not (root / path).is_file():
        return None
    return path


def is_project_path(root, included):
    first = pathlib.PurePosixPath(included).parts[0] if included else ""
    return first in TOP_FLOORS or first in NO_CODE or project_file(root, included) is not None


def include_problems(root, relative, line, shared):
    match = INCLUDE.match(line)
    if not match:
        return
    bracket, included = match.groups()
    home = home_of(relative)
    if included.startswith("Q") and not home.startswith(QT_HOMES):
        yield "Qt outside the windows (Vistagon/Desktop, tools/vistagon-dev-views)"
    if included.startswith("boost/beast") and not home.startswith(BEAST_HOMES):
        yield "Beast outside Platform/Http"
    if bracket == "<":
        if not is_project_path(root, included):
            return
        yield "a project header in angle brackets; include it in quotes"
    elif project_file(root, included) is None:
        yield "no file of the project by that path from its root"
        return
    included = posixpath.normpath(included)
    problem = floor_problem(relative, included, shared)
    if problem is not None:
        yield problem
    owner = detail_owner(included)
    reaches_inside = relative.startswith("tests/") and relative not in shared
    if owner is not None and not relative.startswith(owner + "/") and not reaches_inside:
        yield f"the inside of {owner}/"


def problems_of(root, relative, shared):
    top = top_of(relative)
    if top is None:
        yield f"{relative}: code at the project's root, outside every folder"
        return
    if top in NO_CODE:
        yield f"{relative}: code in {top}/, a folder without code"
        return
    floors = SUBSYSTEM_FLOORS.get(top)
    if floors is not None and subsystem_of(relative) not in floors:
        yield f"{relative}: the subsystem {subsystem_of(relative)}/ has no floor; give it one in {SCRIPT}"
        return
    text = (root / relative).read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        for problem in include_problems(root, relative, line, shared):
            yield f"{relative}:{number}: includes {INCLUDE.match(line).group(2)}, {problem}"


def sources_of(root):
    """Every C++ file under the root, outside the generated folders, relative to it; and unknown folders."""
    sources, unknown = [], []
    for entry in sorted(root.iterdir()):
        # Hidden folders are editors' and tools' own, except those named above.
        if entry.name in GENERATED or (entry.name.startswith(".") and entry.name not in NO_CODE):
            continue
        if entry.is_dir():
            if entry.name not in TOP_FLOORS and entry.name not in NO_CODE:
                unknown.append(entry.name)
            files = (
                path
                for path in entry.rglob("*")
                if not GENERATED.intersection(path.relative_to(root).parts)
                and not path.relative_to(root).as_posix().startswith(FIXTURE)
            )
        else:
            files = [entry]
        sources.extend(
            path.relative_to(root).as_posix() for path in files if path.suffix in SOURCE_SUFFIXES and path.is_file()
        )
    return sorted(sources), unknown


def problems_under(root):
    """Every problem of the project at `root`, one line each; None when it holds no sources."""
    sources, unknown = sources_of(root)
    if not sources:
        return None
    problems = [f"{name}/: a top-level folder without a floor; give it one in {SCRIPT}" for name in unknown]
    shared = shared_support_files(root)
    if shared is None:
        problems.append(f"{SHARED_SUPPORT_LIST}: names no files of {SHARED_SUPPORT_LIBRARY}")
        shared = set()
    return problems + [problem for source in sources for problem in problems_of(root, source, shared)]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = problems_under(root)
    if problems is None:
        print(f"No sources under {root}.", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or folder(s) break the floors.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
