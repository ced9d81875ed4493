#include "tests/support/Gmediarender.h"

#include <exception>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Commands.h"

namespace vistagon::test {

namespace {

// The line gmediarender's UPnP library logs once it serves, e.g. "Registered IP=10.77.0.2 port=49494".
const std::regex registeredLine(R"(Registered IP=([0-9.]+) port=([0-9]+))");

}  // namespace

Gmediarender::Gmediarender(const std::filesystem::path& folder, Options options, std::chrono::seconds limit)
    : options_(std::move(options)) {
    // Without sinks that keep to the clock, GStreamer plays as fast as it decodes or not at all.
    auto command = options_.launcher;
    for (const auto& argument :
         {std::string("gmediarender"), std::string("--interface-name"), options_.interface, std::string("--port"),
          std::to_string(options_.port), std::string("--uuid"), options_.uuid, std::string("--friendly-name"),
          options_.friendlyName, std::string("--gstout-audiopipe=fakesink sync=true"),
          std::string("--gstout-videopipe=fakesink sync=true"), std::string("--logfile"), std::string("stderr")})
        command.push_back(argument);
    program_ = std::make_unique<BackgroundProgram>(command, folder);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::smatch match;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline && program_->running()) {
        text = log();
        if (std::regex_search(text, match, registeredLine)) {
            address_ = match[1];
            port_ = static_cast<unsigned>(std::stoul(match[2]));
            // Registered is not yet serving: the description is the sign it answers.
            if (runCommand({"curl", "-sf", "-m", "2", "-o", "/dev/null", descriptionURL()}).exitStatus == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    program_->end();
    throw std::runtime_error("gmediarender did not start serving on " + options_.interface + ":\n" + log());
}

Gmediarender::~Gmediarender() {
    // A test ended by an exception prints nothing of the renderer's own: its log tells whether it answered or died.
    if (std::uncaught_exceptions() > 0)
        std::cerr << "gmediarender " << (program_->running() ? "still ran" : "had exited") << "; its log:\n"
                  << log() << '\n';
    program_->end();
}

std::string Gmediarender::descriptionURL() const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/description.xml";
}

std::string Gmediarender::log() const { return program_->standardError(); }

}  // namespace vistagon::test
