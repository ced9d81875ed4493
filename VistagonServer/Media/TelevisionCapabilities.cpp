#include "VistagonServer/Media/TelevisionCapabilities.h"

#include <vector>

#include "Platform/Defaults.h"
#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "VistagonServer/Media/AudioCompatibility.h"

namespace vistagon {

namespace {

constexpr std::string_view overridesKey = "televisionCapabilities";

// One row of the model table: a pattern searched in the upper-cased model text, and what a match says. A DTS
// pattern, when given, decides DTS by whether it matches too.
struct ModelRule {
    Regex pattern;
    bool playsUHD;
    std::optional<bool> playsDTS;
    std::optional<Regex> dtsPattern;
};

// The first row that matches decides.
const std::vector<ModelRule>& modelRules() {
    static const auto* const rules = new std::vector<ModelRule>([] {
        std::vector<ModelRule> table;
        // Samsung UHD series; the 2014 HU sets still decode DTS, later ones do not.
        table.push_back({Regex(R"(\b(UE|UN|UA|GU|HG)\d{2}(HU|JU|JS|KU|KS|MU|NU|RU|TU|AU|BU|CU|DU|EU|LS))"), true, false,
                         Regex(R"(\b(UE|UN|UA|GU|HG)\d{2}HU)")});
        // Samsung QLED.
        table.push_back({Regex(R"(\b(QE|QN|QA|GQ)\d{2})"), true, false, std::nullopt});
        // Samsung Full HD series by year letter; C to H (2010-2014) decode DTS.
        table.push_back(
            {Regex(R"(\b(UE|UN|UA|HG)\d{2}[A-Z]\d)"), false, false, Regex(R"(\b(UE|UN|UA|HG)\d{2}[CDEFH]\d)")});
        // LG UHD and NanoCell.
        table.push_back({Regex(R"(\b\d{2}(UH|UJ|UK|UM|UN|UP|UQ|UR|UT|NANO)\d)"), true, std::nullopt, std::nullopt});
        // LG OLED.
        table.push_back({Regex(R"(\bOLED\d{2})"), true, std::nullopt, std::nullopt});
        // LG Full HD.
        table.push_back({Regex(R"(\b\d{2}(LH|LJ|LK|LM|LN|LQ)\d)"), false, std::nullopt, std::nullopt});
        // Sony UHD (KD, XR).
        table.push_back({Regex(R"(\b(KD|XR)-?\d{2})"), true, std::nullopt, std::nullopt});
        // Sony Full HD (KDL).
        table.push_back({Regex(R"(\bKDL-?\d{2})"), false, std::nullopt, std::nullopt});
        // Any maker that says so in the name.
        table.push_back({Regex(R"(\b(UHD|4K)\b)"), true, std::nullopt, std::nullopt});
        return table;
    }());
    return *rules;
}

}  // namespace

TelevisionCapabilities::Guess TelevisionCapabilities::guess(const std::optional<std::string>& model) {
    if (!model)
        return {};
    const auto upper = text::uppercased(*model);
    for (const auto& rule : modelRules()) {
        if (!rule.pattern.search(upper))
            continue;
        Guess result{rule.playsUHD, rule.playsDTS};
        if (rule.dtsPattern)
            result.playsDTS = rule.dtsPattern->search(upper).has_value();
        return result;
    }
    return {};
}

TelevisionCapabilities TelevisionCapabilities::resolve(std::string_view key, const std::optional<std::string>& model,
                                                       Defaults& defaults) {
    const auto guessed = guess(model);
    TelevisionCapabilities capabilities{guessed.playsDTS ? *guessed.playsDTS : standard(defaults).playsDTS,
                                        guessed.playsUHD.value_or(false)};
    try {
        const auto overrides = defaults.value(overridesKey);
        if (!overrides || !overrides->is_object())
            return capabilities;
        const auto found = overrides->find(std::string(key));
        if (found == overrides->end() || !found->is_object())
            return capabilities;
        for (const auto& [name, value] : found->items())
            if (!value.is_boolean())
                return capabilities;  // not a dictionary of text to Boolean: no override
        if (const auto dts = found->find("playsDTS"); dts != found->end())
            capabilities.playsDTS = dts->get<bool>();
        if (const auto uhd = found->find("playsUHD"); uhd != found->end())
            capabilities.playsUHD = uhd->get<bool>();
    } catch (...) {
    }
    return capabilities;
}

void TelevisionCapabilities::save(const TelevisionCapabilities& capabilities, std::string_view key,
                                  Defaults& defaults) {
    auto overrides = defaults.value(overridesKey).value_or(nlohmann::json::object());
    if (!overrides.is_object())
        overrides = nlohmann::json::object();
    overrides[std::string(key)] = {{"playsDTS", capabilities.playsDTS}, {"playsUHD", capabilities.playsUHD}};
    defaults.setValue(overridesKey, std::move(overrides));
}

TelevisionCapabilities TelevisionCapabilities::standard(Defaults& defaults) {
    return {AudioCompatibility::televisionsPlayDTS(defaults), false};
}

TelevisionCapabilities TelevisionCapabilities::of(const Resolver& resolver, const std::optional<std::string>& host) {
    if (resolver)
        return resolver(host);
    return {};
}

}  // namespace vistagon
