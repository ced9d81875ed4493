/*
 * Chooses a display locale from the environment and formats a clock time with ICU for a given
 * locale. The two functions share no state, so either can be used alone.
 */
#include "Platform/TimeText.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include "Platform/detail/ICUSupport.h"

namespace vistagon::text {

std::string timeLocale() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset, and the next one is tried.
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view locale(value);
        // With neither mark present, substr gets npos and keeps the whole value. "C.UTF-8" becomes
        // "C" and so ends as "en".
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale.empty() || locale == "C" || locale == "POSIX")
            return "en";
        return std::string(locale);
    }
    return "en";
}

std::string shortTime(WallTime time, std::string_view locale) {
    const icu::Locale icuLocale(std::string(locale).c_str());
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale));
    if (!format)
        return {};
    // UDate is a count of milliseconds since the epoch; anything finer is dropped.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    return detail::utf8FromUnicode(text);
}

}  // namespace vistagon::text
