#!/usr/bin/env python3
"""The floor check on a small project: clean as it stands, and each rule caught by one file that breaks it.

project/ holds every kind of include the floors allow. Each case copies it, writes the files of the case (new ones,
or over the project's own) and expects exactly the problems listed, each a line that starts with the file and line
and names the reason. The cases call the check in this process; the command itself runs on the project as it stands
and on one broken copy.

Usage: IncludeFloorsTests.py [CHECK_SCRIPT]   (scripts/check-include-floors.py of this checkout without one)
"""

import importlib.util
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE / "project"
CHECK = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parents[2] / "scripts/check-include-floors.py"

# (what breaks, {file: text}, [(start of the problem line, part of its reason)])
CASES = [
    (
        "Platform includes a folder above it",
        {"Platform/Text.h": '#include "RemoteProtocol/RemoteClient.h"\n'},
        [("Platform/Text.h:1:", "a folder above Platform/")],
    ),
    (
        "the power helper includes RemoteProtocol beside it",
        {"PowerHelper/SleepSetting.h": '#include "RemoteProtocol/RemoteClient.h"\n'},
        [("PowerHelper/SleepSetting.h:1:", "a folder beside PowerHelper/")],
    ),
    (
        "the power helper includes the application",
        {"PowerHelper/PowerHelperDaemon.cpp": '#include "Vistagon/EntryPoint.h"\n'},
        [("PowerHelper/PowerHelperDaemon.cpp:1:", "a folder above PowerHelper/")],
    ),
    (
        "the engine includes the MCP session",
        {"VistagonServer/Media/Track.h": '#include "Platform/Clock.h"\n#include "Vistagon/MCP/MCPSession.h"\n'},
        [("VistagonServer/Media/Track.h:2:", "a folder above VistagonServer/")],
    ),
    (
        "an engine floor includes one above it",
        {"VistagonServer/Media/Track.h": '#include "VistagonServer/Playback/PlaybackSession.h"\n'},
        [("VistagonServer/Media/Track.h:1:", "a floor above Media/")],
    ),
    (
        "an engine floor includes its neighbour",
        {"VistagonServer/Simulator/SimulatedRenderer.h": '#include "VistagonServer/Playback/PlaybackSession.h"\n'},
        [("VistagonServer/Simulator/SimulatedRenderer.h:1:", "a floor beside Simulator/")],
    ),
    (
        "the server side of TV sound includes the playback that holds it",
        {"VistagonServer/Listening/ListeningTrackers.h": '#include "VistagonServer/Playback/PlaybackSession.h"\n'},
        [("VistagonServer/Listening/ListeningTrackers.h:1:", "a floor above Listening/")],
    ),
    (
        "the server side of TV sound includes the simulated TVs",
        {"VistagonServer/Listening/ListeningTrackers.h": '#include "VistagonServer/Simulator/SimulatedTelevision.h"\n'},
        [("VistagonServer/Listening/ListeningTrackers.h:1:", "a floor above Listening/")],
    ),
    (
        "the UPnP vocabulary includes the media floor that speaks it",
        {"VistagonServer/UPnP/SoapEnvelope.h": '#include "VistagonServer/Media/Movie.h"\n'},
        [("VistagonServer/UPnP/SoapEnvelope.h:1:", "a floor above UPnP/")],
    ),
    (
        "the UPnP vocabulary includes the simulated TV that speaks it",
        {"VistagonServer/UPnP/SoapEnvelope.h": '#include "VistagonServer/Simulator/SimulatedTelevision.h"\n'},
        [("VistagonServer/UPnP/SoapEnvelope.h:1:", "a floor above UPnP/")],
    ),
    (
        "the engine's root includes a subsystem",
        {"VistagonServer/ResourceBundle.h": '#include "VistagonServer/Media/Movie.h"\n'},
        [("VistagonServer/ResourceBundle.h:1:", "a floor above the root of VistagonServer/")],
    ),
    (
        "an engine subsystem without a floor",
        {"VistagonServer/Gadgets/Gadget.h": '#include "Platform/Clock.h"\n'},
        [("VistagonServer/Gadgets/Gadget.h:", "the subsystem Gadgets/ has no floor")],
    ),
    (
        "Core includes the MCP session",
        {"Vistagon/Core/Intents.cpp": '#include "Vistagon/MCP/MCPSession.h"\n'},
        [("Vistagon/Core/Intents.cpp:1:", "a floor above Core/")],
    ),
    (
        "the confirmations include the session that asks them",
        {"Vistagon/Confirmations/Confirmations.cpp": '#include "Vistagon/MCP/MCPSession.h"\n'},
        [("Vistagon/Confirmations/Confirmations.cpp:1:", "a floor above Confirmations/")],
    ),
    (
        "the MCP session includes the windows",
        {"Vistagon/MCP/MCPTools.cpp": '#include "Vistagon/Desktop/TelevisionsView.h"\n'},
        [("Vistagon/MCP/MCPTools.cpp:1:", "a floor beside MCP/")],
    ),
    (
        "an application subsystem without a floor",
        {"Vistagon/Widgets/Tray.cpp": "\n"},
        [("Vistagon/Widgets/Tray.cpp:", "the subsystem Widgets/ has no floor")],
    ),
    (
        "the application includes the developers' tool",
        {"Vistagon/Core/Intents.cpp": '#include "tools/vistagon-dev/Subcommands.h"\n'},
        [("Vistagon/Core/Intents.cpp:1:", "a folder above Vistagon/")],
    ),
    (
        "the engine includes the tests' support",
        {"VistagonServer/Media/Track.cpp": '#include "tests/support/Commands.h"\n'},
        [("VistagonServer/Media/Track.cpp:1:", "a folder above VistagonServer/")],
    ),
    (
        "Platform includes the in-memory double that tests hand it",
        {"Platform/Clock.h": '#include "tests/fakes/ManualClock.h"\n'},
        [("Platform/Clock.h:1:", "a folder above Platform/")],
    ),
    (
        "a benchmark includes a test double outside the shared library",
        {"bench/scan.cpp": '#include "tests/fakes/ManualClock.h"\n'},
        [("bench/scan.cpp:1:", "tests' code outside the test-support library")],
    ),
    (
        "a benchmark includes the developers' tool beside it",
        {"bench/scan.cpp": '#include "tools/vistagon-dev/Subcommands.h"\n'},
        [("bench/scan.cpp:1:", "a folder beside bench/")],
    ),
    (
        "a benchmark includes tests' support outside the shared library",
        {"bench/scan.cpp": '#include "tests/support/Commands.h"\n#include "tests/support/TestSupport.h"\n'},
        [("bench/scan.cpp:2:", "tests' code outside the test-support library")],
    ),
    (
        "the tool includes a test",
        {"tools/vistagon-dev/Probe.cpp": '#include "tests/VistagonServer/Media/MovieTests.cpp"\n'},
        [("tools/vistagon-dev/Probe.cpp:1:", "tests' code outside the test-support library")],
    ),
    (
        "the shared test-support library includes the rest of the tests' support",
        {"tests/support/Commands.cpp": '#include "tests/support/Commands.h"\n#include "tests/support/TestSupport.h"\n'},
        [("tests/support/Commands.cpp:2:", "which the test-support library of the benchmarks and tools does not hold")],
    ),
    (
        "the shared test-support library's list cannot be read",
        {"tests/support/CMakeLists.txt": "add_library(vistagon_test_support STATIC Commands.cpp Commands.h)\n"},
        [
            ("tests/support/CMakeLists.txt:", "names no files of vistagon_shared_test_support"),
            ("bench/probe.cpp:4:", "tests' code outside the test-support library"),
            ("tools/vistagon-dev/main.cpp:2:", "tests' code outside the test-support library"),
        ],
    ),
    (
        "Qt in the engine",
        {"VistagonServer/Media/Track.h": "#include <QObject>\n"},
        [("VistagonServer/Media/Track.h:1:", "Qt outside the windows")],
    ),
    (
        "Qt in Core",
        {"Vistagon/Core/Intents.cpp": "#include <QtCore/QString>\n"},
        [("Vistagon/Core/Intents.cpp:1:", "Qt outside the windows")],
    ),
    (
        "Qt in the confirmations, whose Qt prompt lives with the windows",
        {"Vistagon/Confirmations/Confirmations.cpp": "#include <QMessageBox>\n"},
        [("Vistagon/Confirmations/Confirmations.cpp:1:", "Qt outside the windows")],
    ),
    (
        "Qt in a file named like the Qt prompt outside the windows",
        {"Vistagon/Confirmations/QtConfirmationPrompt.cpp": "#include <QMessageBox>\n"},
        [("Vistagon/Confirmations/QtConfirmationPrompt.cpp:1:", "Qt outside the windows")],
    ),
    (
        "Qt in a test of the engine",
        {"tests/VistagonServer/Media/TrackTests.cpp": "#include <QSignalSpy>\n"},
        [("tests/VistagonServer/Media/TrackTests.cpp:1:", "Qt outside the windows")],
    ),
    (
        "Qt in a benchmark outside the windows' benchmarks",
        {"bench/probe.cpp": "#include <QObject>\n"},
        [("bench/probe.cpp:1:", "Qt outside the windows")],
    ),
    (
        "Beast in Platform outside Http",
        {"Platform/Clock.cpp": '#include "Platform/Clock.h"\n#include <boost/beast/core.hpp>\n'},
        [("Platform/Clock.cpp:2:", "Beast outside Platform/Http")],
    ),
    (
        "Beast in the engine",
        {"VistagonServer/Media/Track.cpp": "#include <boost/beast.hpp>\n"},
        [("VistagonServer/Media/Track.cpp:1:", "Beast outside Platform/Http")],
    ),
    (
        "Beast in Core",
        {"Vistagon/Core/Intents.cpp": '#include "Vistagon/Core/TelevisionsModel.h"\n#include <boost/beast/http.hpp>\n'},
        [("Vistagon/Core/Intents.cpp:2:", "Beast outside Platform/Http")],
    ),
    (
        "a project header in angle brackets",
        {"VistagonServer/Media/Track.h": "#include <Platform/Clock.h>\n"},
        [("VistagonServer/Media/Track.h:1:", "a project header in angle brackets")],
    ),
    (
        "a project header named from its own folder",
        {"VistagonServer/Media/Track.h": '#include "Movie.h"\n'},
        [("VistagonServer/Media/Track.h:1:", "no file of the project by that path from its root")],
    ),
    (
        "a relative path climbing out of the folder",
        {"VistagonServer/Media/Track.h": '#include "../Playback/PlaybackSession.h"\n'},
        [("VistagonServer/Media/Track.h:1:", "no file of the project by that path from its root")],
    ),
    (
        "the inside of another subsystem",
        {"VistagonServer/Playback/Seek.cpp": '#include "VistagonServer/Media/detail/MovieBoxes.h"\n'},
        [("VistagonServer/Playback/Seek.cpp:1:", "the inside of VistagonServer/Media/")],
    ),
    (
        "the inside of a library, from a benchmark",
        {"bench/http.cpp": '#include "Platform/Http/detail/Connection.h"\n'},
        [("bench/http.cpp:1:", "the inside of Platform/Http/")],
    ),
    (
        "a top-level folder without a floor",
        {"docs/notes.md": "Notes.\n"},
        [("docs/:", "a top-level folder without a floor")],
    ),
    (
        "code in a folder without code",
        {"cmake/probe.cpp": '#include "Platform/Clock.h"\n'},
        [("cmake/probe.cpp:", "a folder without code")],
    ),
    (
        "code at the project's root",
        {"main.cpp": '#include "Vistagon/EntryPoint.h"\n'},
        [("main.cpp:", "code at the project's root")],
    ),
]


def load_check():
    spec = importlib.util.spec_from_file_location("check_include_floors", CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_check(root):
    result = subprocess.run(
        [sys.executable, str(CHECK), str(root)], capture_output=True, text=True, check=False, timeout=300
    )
    return result.returncode, result.stdout.splitlines()


class IncludeFloorsTests(unittest.TestCase):
    def test_the_project_as_it_stands_keeps_to_its_floors(self):
        self.assertEqual(run_check(PROJECT), (0, []))

    def test_each_rule_fails_on_the_one_file_that_breaks_it(self):
        check = load_check()
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder) / "project"
                shutil.copytree(PROJECT, root)
                for path, text in files.items():
                    (root / path).parent.mkdir(parents=True, exist_ok=True)
                    (root / path).write_text(text, encoding="utf-8")
                lines = check.problems_under(root)
                self.assertEqual(len(lines), len(expected), lines)
                for line, (start, reason) in zip(lines, expected):
                    self.assertTrue(line.startswith(start), line)
                    self.assertIn(reason, line)
                if name == CASES[0][0]:
                    self.assertEqual(run_check(root), (1, lines))

    def test_the_real_tree_skips_this_project(self):
        # The project's includes name its own files: read from the real root they would all be wrong.
        lines = load_check().problems_under(HERE.parents[2])
        self.assertFalse([line for line in lines if "tests/tools/floors/" in line])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
