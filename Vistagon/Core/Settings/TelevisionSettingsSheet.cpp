/*
 * Edits one TV's name and playback capabilities on working copies, which the constructor fills and
 * done() stores. Until then the settings are untouched, so dropping the sheet drops the edits.
 * done() writes the capabilities first and the name second, and puts the capabilities back if the
 * name fails, so that the two are kept or refused together. state() combines the working copies
 * with warnings guessed from the model.
 */
#include "Vistagon/Core/Settings/TelevisionSettingsSheet.h"

#include <boost/url/parse.hpp>

#include "Platform/Defaults.h"
#include "Platform/Text.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/TelevisionNames.h"

namespace vistagon {

namespace {

constexpr std::string_view capabilitiesKey = "televisionCapabilities";

// Gives the bare host, without port or path. A URL that does not parse or names no host gives
// none, and the caption then does without it.
std::optional<std::string> hostOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority())
        return std::nullopt;
    std::string host = parsed->host_address();
    if (host.empty())
        return std::nullopt;
    return host;
}

}  // namespace

// The dot stands only between two parts: model "X90" with host "tv" gives "X90 · tv", a missing
// model gives "tv", and with neither the caption is empty.
std::string televisionCaption(const Television& television) {
    std::string caption;
    if (television.model && !television.model->empty())
        caption = *television.model;
    if (const auto host = hostOf(television.controlURL))
        caption += (caption.empty() ? "" : " · ") + *host;
    return caption;
}

TelevisionSettingsSheet::TelevisionSettingsSheet(Television television, bool canForget, Services services)
    : television_(std::move(television)), canForget_(canForget), services_(std::move(services)) {
    // An empty name stands for no custom name; done() compares under the same convention.
    name_ = television_.customName.value_or("");
    capabilities_ = TelevisionCapabilities::resolve(television_.key(), television_.model, services_.defaults);
}

TelevisionSettingsState TelevisionSettingsSheet::state() const {
    TelevisionSettingsState state;
    state.caption = televisionCaption(television_);
    state.name = name_;
    state.namePlaceholder = television_.deviceName;
    state.nameCaption = localized("Vistagon and your AI assistants will use this name. The TV calls itself “{}” and "
                                  "keeps that name in its own menus.",
                                  television_.deviceName);
    state.capabilities = capabilities_;
    // Only a model that answers no warns: a TV without a model never does.
    const auto guess = TelevisionCapabilities::guess(television_.model);
    // Depends on the working copy, so the warning disappears as soon as the switch is turned off.
    if (capabilities_.playsUHD && guess.playsUHD == false)
        state.uhdWarning =
            localized("This model may not play 4K or HDR video. If such videos don’t play, turn this off.");
    if (capabilities_.playsDTS && guess.playsDTS == false)
        state.dtsWarning = localized("This model may not play DTS audio. If videos play without sound, turn this off.");
    state.canForget = canForget_;
    state.failure = failure_;
    return state;
}

bool TelevisionSettingsSheet::done() {
    failure_.reset();
    auto& defaults = services_.defaults;
    // Must be read before the save below overwrites it. It is the whole stored value under this
    // key, so restoring it undoes exactly that save.
    const auto before = defaults.value(capabilitiesKey);
    try {
        TelevisionCapabilities::save(capabilities_, television_.key(), defaults);
    } catch (const std::exception& error) {
        failure_ = error.what();
        return false;
    }
    const std::string trimmed(text::trimmedWhitespaceAndNewlines(name_));
    // With "Den" stored, " Den " trims to the same name and nothing more is written. Blanks differ
    // from "Den" and clear the custom name below; if there was none, they match and end here.
    if (trimmed == television_.customName.value_or(""))
        return true;
    try {
        const auto renamed = TelevisionNames::setName(
            trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed), television_, defaults);
        if (services_.renamed)
            services_.renamed(renamed);
    } catch (const std::exception& error) {
        // Nothing half-stored: the switches go back to what they were.
        try {
            // A value that was absent before is put back as null. Should this write fail too, its
            // error is swallowed, so the sheet reports the one that started the rollback.
            defaults.setValue(capabilitiesKey, before.value_or(nullptr));
        } catch (const std::exception&) {
        }
        failure_ = error.what();
        return false;
    }
    return true;
}

void TelevisionSettingsSheet::forgetTelevision() {
    if (services_.forget)
        services_.forget();
}

}  // namespace vistagon
