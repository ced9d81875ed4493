#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Vistagon/Core/CommandContext.h"
#include "Vistagon/Core/ResumeOffer.h"
#include "VistagonServer/Television/TelevisionPlayback.h"

namespace vistagon {

class TelevisionsModel;
enum class RunResult;
struct Television;

/// The row that offers an idle TV its last video again.
struct ResumeOfferRowState {
    /// "Play <title>", or "Resume <title> at HH:MM:SS" with a saved position.
    std::string text;
    /// The file's path or the link, as it is.
    std::string help;
    /// Not while busy, nor while the TV's last sample says unavailable.
    bool playEnabled = false;
    /// Not while busy.
    bool forgetEnabled = false;

    bool operator==(const ResumeOfferRowState&) const = default;
};

/// The offer's title: a file's series title and episode code ("Show S01E02") or its name; for a link, what
/// `streamTitle` gives.
std::string offerTitle(const ResumeOffer& offer, const std::string& streamTitle);

/// The row of `offer` under `title`. Pure.
ResumeOfferRowState resumeOfferRow(const ResumeOffer& offer, const std::string& title, bool busy,
                                   const std::optional<TelevisionPlayback>& sample);

/// The row of `offer` for `television` as the model stands.
ResumeOfferRowState resumeOfferRow(const ResumeOffer& offer, const TelevisionsModel& model,
                                   const Television& television);

/// The play button: plays the offered file or link on the TV; the model resumes it where it keeps a position.
boost::asio::awaitable<RunResult> playOffer(TelevisionsModel& model, ResumeOffer offer, Television television,
                                            CommandContext context = {});

}  // namespace vistagon
