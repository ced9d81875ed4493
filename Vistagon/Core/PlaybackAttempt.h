#pragma once

#include <optional>
#include <string>

#include "Vistagon/Core/ModelReports.h"
#include "VistagonServer/Playback/VideoURL.h"
#include "VistagonServer/Television/Television.h"

namespace vistagon {

/// The playback start in progress, as the crash reports and the usage statistics keep it.
struct PlaybackAttempt {
    Television television;
    std::optional<VideoURL> file;
    PlaybackKind kind = PlaybackKind::video;
    /// The file's kind as reports carry it (`reportedFileType`).
    std::string type;

    /// The TV's model, or "unknown".
    std::string model() const;
};

/// The kind of a played file or link for reports: "none" without one, "dvd" for a copied DVD, else the lowercased
/// extension ("" without one). An extension that is not 1 to 8 ASCII letters or digits goes as "other": the user was
/// promised no file names, and "Letter to Dr.Smith" has the extension "smith".
std::string reportedFileType(const std::optional<VideoURL>& file);

/// The same rule for an extension already taken: "" stays, 1–8 ASCII letters or digits stay, all else is "other".
std::string reportedExtension(std::string extension);

}  // namespace vistagon
