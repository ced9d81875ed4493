/*
 * Decides how a stream link and its name behave while they are typed, and when they may be handed
 * over. After construction `appear` fills the texts, then edits go through `setLink` and
 * `setTitle`, which share one flag telling whether the name still follows the link. The link is
 * stored as typed and trimmed where it is judged, used for a suggestion or submitted.
 */
#include "Vistagon/Core/StreamURLSheet.h"

#include <boost/url/parse.hpp>

#include "Platform/Text.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

std::string trimmed(std::string_view text) { return std::string(text::trimmedWhitespaceAndNewlines(text)); }

}  // namespace

StreamURLSheet::StreamURLSheet(Mode mode) : mode_(std::move(mode)) {}

bool StreamURLSheet::hasHost(std::string_view link) {
    // A bare word such as "movie.m3u8" also parses, as a relative path, so an authority with a
    // non-empty host is required as well.
    const auto url = boost::urls::parse_uri_reference(link);
    return url.has_value() && url->has_authority() && !url->host().empty();
}

void StreamURLSheet::appear() {
    if (const auto* edit = std::get_if<Edit>(&mode_)) {
        title_ = edit->stream.title;
        // Must be set before `setLink`, which would otherwise replace a custom name with the
        // suggested one.
        titleEdited_ = edit->stream.title != RecentStream::defaultTitle(edit->stream.link);
        setLink(edit->stream.link);
        focusedField_ = Field::title;
    } else {
        focusedField_ = Field::link;
    }
}

std::string StreamURLSheet::suggestedTitle() const {
    const auto link = trimmed(link_);
    return hasHost(link) ? RecentStream::defaultTitle(link) : std::string();
}

void StreamURLSheet::setLink(std::string link) {
    link_ = std::move(link);
    // While the link has no host yet the suggestion is empty, so a name that follows the link is
    // blanked too.
    if (!titleEdited_)
        title_ = suggestedTitle();
}

void StreamURLSheet::setTitle(std::string title) {
    title_ = std::move(title);
    // A cleared field stays empty for now; the suggestion comes back with the next `setLink`.
    titleEdited_ = !title_.empty() && title_ != suggestedTitle();
}

bool StreamURLSheet::primaryEnabled() const {
    const auto link = trimmed(link_);
    if (link.empty())
        return false;
    // The model checks an opened link itself and says what is wrong with it.
    return std::holds_alternative<Open>(mode_) || hasHost(link);
}

std::optional<StreamURLSheet::Submission> StreamURLSheet::submit() {
    // Return pressed twice before the sheet went away still hands the link over once.
    if (dismissed_)
        return std::nullopt;
    auto link = trimmed(link_);
    if (link.empty())
        return std::nullopt;
    // Set only after the empty check, so Return on a blank link leaves the sheet open.
    dismissed_ = true;
    return Submission{std::move(link), trimmed(title_), showsAddToLibrary() ? addingToLibrary_ : true};
}

std::string StreamURLSheet::heading() const {
    if (std::holds_alternative<Open>(mode_))
        return localized("Open Stream URL");
    if (std::holds_alternative<Add>(mode_))
        return localized("Add Stream");
    return localized("Edit Stream");
}

std::string StreamURLSheet::primaryTitle() const {
    if (std::holds_alternative<Open>(mode_))
        return localized("Play");
    if (std::holds_alternative<Add>(mode_))
        return localized("Add");
    return localized("Save");
}

}  // namespace vistagon
