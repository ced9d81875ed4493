#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistagon {

class Defaults;

/// The settings window's pages, in the order of their tabs; stored by their raw text.
enum class SettingsPage { general, remote, assistants, privacy };

/// "general", "remote", "assistants", "privacy".
std::string_view rawValue(SettingsPage page);
/// The page of a raw text; none for any other text.
std::optional<SettingsPage> settingsPageFromRaw(std::string_view raw);

/// One tab: its page, label and symbol.
struct SettingsTab {
    SettingsPage page;
    std::string label;
    std::string symbol;
    bool operator==(const SettingsTab&) const = default;
};

/// The settings window: which tabs it has and which page it shows. Reads and writes the standard settings.
namespace SettingsWindow {

inline constexpr std::string_view pageKey = "settingsPage";

/// The tabs in order; Privacy only when crash reporting or usage statistics is available in this build.
std::vector<SettingsTab> tabs(bool privacyAvailable);

/// The page shown: the stored one; General when none is stored, when it is no page's text, or when it is Privacy and
/// that tab is absent (the stored choice is kept for a build that has it).
SettingsPage selectedPage(Defaults& defaults, bool privacyAvailable);

/// Stores the page chosen; the write's sentence when it cannot (nothing is stored then).
std::optional<std::string> selectPage(Defaults& defaults, SettingsPage page);

}  // namespace SettingsWindow

/// One row of a page's card: the setting's name and the explanation under it, which may be an error in red.
struct SettingsRow {
    std::string title;
    std::string detail;
    bool detailIsError = false;
    bool operator==(const SettingsRow&) const = default;
};

/// A switch on a page; `failure` is the sentence of a change that could not be stored (the switch shows the value
/// it had).
struct SettingsSwitch {
    bool on = false;
    bool enabled = true;
    std::optional<std::string> failure;
    bool operator==(const SettingsSwitch&) const = default;
};

/// Where the pages' usage signals go: `Analytics::send` in the application.
using SettingsSignal = std::function<void(std::string name, std::map<std::string, std::string> parameters)>;

/// Sends "Settings.changed" with "setting" and "value"; nothing without a receiver.
void sendSettingChanged(const SettingsSignal& signal, std::string_view setting, std::string_view value);
/// "on" or "off".
std::string_view onOff(bool value);

/// Runs one write of settings: the failure's sentence when it throws, none when it succeeded.
std::optional<std::string> settingsWrite(const std::function<void()>& write);

}  // namespace vistagon
