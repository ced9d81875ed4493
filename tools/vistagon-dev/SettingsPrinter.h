#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "Platform/JsonCoding.h"
#include "Vistagon/Core/AppCore.h"
#include "Vistagon/Core/Settings/SettingsWindow.h"

// What `vistagon-dev settings` prints of the settings while they are changed, shared with their windows that
// `vistagon-dev-views` shows: each write, usage signal and change of the closed-lid controller as one JSON line, and
// the explanation and approval it would show.
namespace vistagon::dev {

class SettingsPrinter {
public:
    using Print = std::function<void(const JsonCoding::Json&)>;

    explicit SettingsPrinter(Print print);
    ~SettingsPrinter();
    SettingsPrinter(const SettingsPrinter&) = delete;
    SettingsPrinter& operator=(const SettingsPrinter&) = delete;

    /// The closed-lid controller's front end of a core: its explanation, approval and signals printed.
    void configure(AppCore::Configuration& configuration);
    /// Prints each write of the core's settings and each change of its closed-lid controller from now on.
    void follow(AppCore& core);
    /// The pages' usage signals, printed.
    SettingsSignal signal() const;

    /// The AI Assistants page's buttons: registers the Vistagon beside this tool; each throws the registration's
    /// sentence.
    static void addToClaudeDesktop(const std::string& folder, const std::string& address);
    static void addToChatGPT(const std::string& folder, const std::string& address);

private:
    class PrintedExplanation;

    Print print_;
    std::unique_ptr<PrintedExplanation> explanation_;
    boost::signals2::scoped_connection writes_;
    boost::signals2::scoped_connection closedLid_;
};

}  // namespace vistagon::dev
