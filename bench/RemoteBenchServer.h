#pragma once

// What the phone remote server's benchmarks share: a private folder for its files and the configuration of a
// server on loopback that does not advertise itself.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "VistagonServer/Remote/RemoteServer.h"

namespace vistagon::bench {

/// A new folder only this user can enter, under the temporary folder; the caller removes it.
inline std::filesystem::path privateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistagon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no private folder");
    return pattern;
}

/// A server on 127.0.0.1 with an ephemeral port, its files in `folder`.
inline remote::RemoteServer::Configuration remoteConfiguration(const std::filesystem::path& folder) {
    remote::RemoteServer::Configuration configuration;
    configuration.name = "Bench";
    configuration.port = 0;
    configuration.address = "127.0.0.1";
    configuration.directory = folder / "Remote";
    configuration.uploadDirectory = folder / "Uploads";
    configuration.advertises = false;
    return configuration;
}

}  // namespace vistagon::bench
