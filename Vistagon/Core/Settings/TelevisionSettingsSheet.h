#pragma once

#include <functional>
#include <optional>
#include <string>

#include "VistagonServer/Media/TelevisionCapabilities.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

class Defaults;

/// Everything the settings sheet of one TV shows.
struct TelevisionSettingsState {
    /// The TV's model and the host of its control URL, each when known, joined by " · ".
    std::string caption;
    /// The name being edited, and the TV's own name as the field's placeholder (plain text).
    std::string name;
    std::string namePlaceholder;
    /// Under the field, with the TV's own name as written.
    std::string nameCaption;
    TelevisionCapabilities capabilities;
    /// The model's guess says no to a switch that is on.
    std::optional<std::string> uhdWarning;
    std::optional<std::string> dtsWarning;
    /// "Forget This TV", for a remembered TV that the latest search did not find.
    bool canForget = false;
    /// Why Done could not store the changes (the sheet stays open).
    std::optional<std::string> failure;
    bool operator==(const TelevisionSettingsState&) const = default;
};

/// "UE55TU7000 · 10.77.0.2": the model and the control URL's host, each when present.
std::string televisionCaption(const Television& television);

/// The settings sheet of one TV: its name of our own and what it plays, loaded when the sheet is shown and stored by
/// Done alone. Used on the main executor.
class TelevisionSettingsSheet {
public:
    struct Services {
        Defaults& defaults;
        /// Puts the TV, carrying its new name, into the model's list.
        std::function<void(const Television&)> renamed = {};
        /// Forgets the TV (the model's `forget`).
        std::function<void()> forget = {};
    };

    /// Loads the custom name and the capabilities (the stored override, else the model's guess, else the defaults).
    TelevisionSettingsSheet(Television television, bool canForget, Services services);

    TelevisionSettingsState state() const;

    void setName(std::string name) { name_ = std::move(name); }
    void setPlaysUHD(bool on) { capabilities_.playsUHD = on; }
    void setPlaysDTS(bool on) { capabilities_.playsDTS = on; }

    /// Stores both switches for this TV and, when the trimmed name differs from the custom one, the name (none when
    /// empty). True when the sheet closes; false when a write failed: then nothing is stored and the sentence shows.
    bool done();
    /// "Forget This TV": nothing edited is stored; the sheet closes first.
    void forgetTelevision();

private:
    Television television_;
    bool canForget_;
    Services services_;
    std::string name_;
    TelevisionCapabilities capabilities_;
    std::optional<std::string> failure_;
};

}  // namespace vistagon
