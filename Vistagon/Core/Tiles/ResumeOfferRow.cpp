/*
 * Builds the row that offers to resume or play a file or stream, and starts the offer when it is
 * pressed. A file's title comes from its path and a stream's from the model. One resumeOfferRow
 * overload gathers the model's state and hands it to the other, which needs no model.
 */
#include "Vistagon/Core/Tiles/ResumeOfferRow.h"

#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Vistagon/Core/TelevisionsModel.h"
#include "Vistagon/Core/Tiles/TileState.h"
#include "VistagonServer/Library/LibraryGroup.h"
#include "VistagonServer/ResourceBundle.h"
#include "VistagonServer/Television/PlaybackTime.h"

namespace vistagon {

std::string offerTitle(const ResumeOffer& offer, const std::string& streamTitle) {
    const auto* file = offer.file.filePath();
    if (!file)
        return streamTitle;
    const auto episode = LibraryGroup::episode(*file);
    // A title "Show" with the code "S01E02" becomes "Show S01E02".
    const auto title = episode.code ? episode.title + " " + *episode.code : episode.title;
    // File names can hold bytes that are not valid UTF-8, so the title is repaired before it is
    // shown as text.
    return text::repairedUTF8(title);
}

ResumeOfferRowState resumeOfferRow(const ResumeOffer& offer, const std::string& title, bool busy,
                                   const std::optional<TelevisionPlayback>& sample) {
    ResumeOfferRowState row;
    // The presence of a position decides the wording, not its value.
    row.text = offer.seconds ? localized("Resume {} at {}", title, PlaybackTime::format(*offer.seconds))
                             : localized("Play {}", title);
    row.help = offer.file.description();
    // A TV without a sample can still be played on; only one last seen as unavailable blocks the
    // button. Forgetting an offer does not depend on the TV's state.
    row.playEnabled = !busy && !(sample && sample->state == TelevisionPlaybackState::unavailable);
    row.forgetEnabled = !busy;
    return row;
}

ResumeOfferRowState resumeOfferRow(const ResumeOffer& offer, const TelevisionsModel& model,
                                   const Television& television) {
    // Stays empty for a file offer, where offerTitle does not use it.
    std::string streamTitle;
    if (const auto* link = offer.file.linkText())
        streamTitle = model.streamTitle(*link, television);
    return resumeOfferRow(offer, offerTitle(offer, streamTitle), model.busy.get(),
                          lastSample(model, television.controlURL));
}

asio::awaitable<RunResult> playOffer(TelevisionsModel& model, ResumeOffer offer, Television television,
                                     CommandContext context) {
    // A file goes as a "file:" URL, which keeps any bytes of its name.
    const auto* file = offer.file.filePath();
    // An offer without a path is taken to have link text, which is dereferenced here without a
    // check.
    auto link = file ? Paths::fileURL(*file) : *offer.file.linkText();
    co_return co_await model.playStream(std::move(link), std::move(television), std::move(context));
}

}  // namespace vistagon
