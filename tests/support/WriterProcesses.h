#pragma once

#include <map>
#include <optional>
#include <string>

namespace vistagon::test {

/// Runs the current test again in `count` processes of its own executable, started afresh (exec'd, never forked:
/// a forked writer would share this process's descriptors, its inotify instance among them), as the application and
/// an MCP session are separate programs. Each gets `environment` and its index (`writerIndex`); they write at once,
/// after all of them are ready (`waitForTheOtherWriters`). Returns when every one has ended, reporting a writer that
/// failed, ran no test or did not end within two minutes as a failure of the current test.
void runWriterProcesses(int count, const std::map<std::string, std::string>& environment = {});

/// In a process started by `runWriterProcesses`: its index from 0; nothing in the test's own process.
std::optional<int> writerIndex();

/// In a writer: says that it is ready and waits until every writer is.
void waitForTheOtherWriters();

}  // namespace vistagon::test
