/*
 * Turns changes to the settings and to the closed-lid controller into JSON values handed to one
 * print callback. The constructor stores that callback and builds the explanation prompt around
 * it, configure() plugs the printing hooks into a core's configuration, and follow() subscribes to
 * a core. The hooks capture this object or point into it, so it must outlive their use.
 */
#include "tools/vistagon-dev/SettingsPrinter.h"

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Defaults.h"
#include "Platform/Paths.h"
#include "Vistagon/AIAssistants.h"
#include "Vistagon/ClosedLid/ClosedLid.h"
#include "Vistagon/ClosedLid/SystemdPowerHelperService.h"

namespace vistagon::dev {

using Json = JsonCoding::Json;

// The explanation after a lid-closed sleep, printed instead of shown.
class SettingsPrinter::PrintedExplanation final : public ExplanationPrompt {
public:
    explicit PrintedExplanation(const Print& print) : print_(print) {}
    void show(const Explanation& explanation, std::function<void(ExplanationAnswer)>) override {
        print_(Json{{"explanation", explanation.informativeText}});
    }

private:
    // Refers to the owner's callback, which is declared before the prompt and so is built first
    // and destroyed last.
    const Print& print_;
};

SettingsPrinter::SettingsPrinter(Print print)
    : print_(std::move(print)), explanation_(std::make_unique<PrintedExplanation>(print_)) {}

// Defined here because deleting through the unique_ptr needs the complete PrintedExplanation,
// which the header only declares.
SettingsPrinter::~SettingsPrinter() = default;

void SettingsPrinter::configure(AppCore::Configuration& configuration) {
    configuration.closedLid.prompt = explanation_.get();
    configuration.closedLid.sendSignal = signal();
    configuration.closedLid.showLoginItems = [this] {
        print_(Json{{"approval", SystemdPowerHelperService().approvalSentence()}});
    };
}

void SettingsPrinter::follow(AppCore& core) {
    // Assigning to a scoped connection drops the earlier subscription, so a second follow() leaves
    // only the latest core printed.
    writes_ = core.defaults()->observe([this](const std::string& key, const std::optional<Json>& value) {
        // A write without a value is printed with "value" as JSON null, so the key is present in
        // each line.
        print_({{"write", key}, {"value", value.value_or(nullptr)}});
    });
    auto& closedLid = core.closedLid();
    closedLid_ = closedLid.observe([this, &closedLid](std::string_view field) {
        print_({{"closedLid", std::string(field)},
                {"status", ClosedLid::statusName(closedLid.status())},
                {"holding", closedLid.isHolding()}});
    });
}

SettingsSignal SettingsPrinter::signal() const {
    return [this](std::string name, std::map<std::string, std::string> parameters) {
        print_({{"signal", name}, {"parameters", parameters}});
    };
}

void SettingsPrinter::addToClaudeDesktop(const std::string& folder, const std::string& address) {
    AIAssistants::addToClaudeDesktop(folder, address, AIAssistants::runningExecutable().parent_path() / "Vistagon");
}

void SettingsPrinter::addToChatGPT(const std::string& folder, const std::string& address) {
    AIAssistants::addToCodex(folder, address, AIAssistants::runningExecutable().parent_path() / "Vistagon",
                             Paths::homeFolder());
}

}  // namespace vistagon::dev
