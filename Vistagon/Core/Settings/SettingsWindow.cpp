/*
 * Holds the table of settings pages and the helpers the pages share for storing a value and
 * reporting a change. The conversions to and from stored text and the list of tabs all read the
 * same table, so they cannot disagree. settingsWrite turns a throwing write into a sentence the
 * page can show; callers test its result before they apply or signal anything.
 */
#include "Vistagon/Core/Settings/SettingsWindow.h"

#include "Platform/Defaults.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

struct PageEntry {
    SettingsPage page;
    std::string_view raw;
    std::string_view label;
    std::string_view symbol;
};

// The order here is the order of the tabs. The raw text is what gets stored, so changing one makes
// an earlier choice unreadable and the window falls back to General. A new page needs an entry, or
// it has no tab and is stored as "general".
constexpr PageEntry pages[] = {
    {SettingsPage::general, "general", "General", "gearshape"},
    {SettingsPage::remote, "remote", "Remote", "iphone"},
    {SettingsPage::assistants, "assistants", "AI Assistants", "sparkles"},
    {SettingsPage::privacy, "privacy", "Privacy", "hand.raised"},
};

}  // namespace

std::string_view rawValue(SettingsPage page) {
    for (const auto& entry : pages)
        if (entry.page == page)
            return entry.raw;
    return "general";
}

std::optional<SettingsPage> settingsPageFromRaw(std::string_view raw) {
    for (const auto& entry : pages)
        if (entry.raw == raw)
            return entry.page;
    return std::nullopt;
}

std::vector<SettingsTab> SettingsWindow::tabs(bool privacyAvailable) {
    std::vector<SettingsTab> tabs;
    for (const auto& entry : pages)
        if (entry.page != SettingsPage::privacy || privacyAvailable)
            tabs.push_back({entry.page, localized(entry.label), std::string(entry.symbol)});
    return tabs;
}

SettingsPage SettingsWindow::selectedPage(Defaults& defaults, bool privacyAvailable) {
    const auto stored = defaults.stringValue(pageKey);
    const auto page = stored ? settingsPageFromRaw(*stored) : std::nullopt;
    if (!page || (*page == SettingsPage::privacy && !privacyAvailable))
        return SettingsPage::general;
    return *page;
}

std::optional<std::string> SettingsWindow::selectPage(Defaults& defaults, SettingsPage page) {
    return settingsWrite([&] { defaults.setString(pageKey, rawValue(page)); });
}

void sendSettingChanged(const SettingsSignal& signal, std::string_view setting, std::string_view value) {
    if (signal)
        signal("Settings.changed", {{"setting", std::string(setting)}, {"value", std::string(value)}});
}

std::string_view onOff(bool value) { return value ? "on" : "off"; }

std::optional<std::string> settingsWrite(const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& error) {
        // Even an empty message counts as a failure, because callers test whether there is a
        // sentence, not its text. Exceptions not derived from std::exception pass through to the
        // caller.
        return std::string(error.what());
    }
    return std::nullopt;
}

}  // namespace vistagon
