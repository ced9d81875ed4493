/*
 * Tracks what the chooser shows as its events arrive in any order. Typing hands out a numbered
 * search, and only the answer bearing the pending number replaces the rows. A choice made
 * meanwhile is remembered and carried out once the rows are settled. Setting answer_ ends
 * everything: each event handler checks it first and then leaves the state alone.
 */
#include "Vistagon/Core/Intents/VideoChooserState.h"

#include <algorithm>
#include <utility>

#include "Platform/Text.h"

namespace vistagon {

namespace {

// The same words the search splits the text into: text without any matches every video, so the suggestions show.
bool hasWords(const std::string& text) { return !text::blankSeparatedWords(text).empty(); }

}  // namespace

void VideoChooserState::suggestionsArrived(std::vector<VideoEntity> suggestions) {
    if (answer_)
        return;
    suggestions_ = std::move(suggestions);
    if (!showingFound_ && !pending_)
        showRows();
}

std::optional<VideoChooserState::Search> VideoChooserState::typed(std::string text) {
    if (answer_)
        return std::nullopt;
    if (!hasWords(text)) {
        pending_.reset();
        showingFound_ = false;
        showRows();
        // A choice was waiting for the search just dropped; it now takes the first suggestion,
        // which showRows has selected.
        if (chooseWhenAnswered_) {
            chooseWhenAnswered_ = false;
            chooseSelected();
        }
        return std::nullopt;
    }
    // A new number retires the earlier search: once search 1 is pending, the answer of search 0 no
    // longer matches and is dropped.
    pending_ = nextSearch_++;
    return Search{*pending_, std::move(text)};
}

bool VideoChooserState::searchAnswered(unsigned long long number, std::vector<VideoEntity> found) {
    // An empty pending_ equals no number, so a second answer to the same search is refused too.
    if (answer_ || pending_ != number)
        return false;
    pending_.reset();
    found_ = std::move(found);
    showingFound_ = true;
    showRows();
    if (chooseWhenAnswered_) {
        chooseWhenAnswered_ = false;
        chooseSelected();
    }
    return true;
}

const std::vector<VideoEntity>& VideoChooserState::rows() const { return showingFound_ ? found_ : suggestions_; }

// Reads rows(), so callers update the lists and showingFound_ before calling it.
void VideoChooserState::showRows() { selected_ = rows().empty() ? std::nullopt : std::optional<std::size_t>(0); }

void VideoChooserState::moveSelection(int rows) {
    if (answer_ || !selected_)
        return;
    const auto last = static_cast<long long>(this->rows().size()) - 1;
    // Signed arithmetic lets a step pass below zero before it is clamped: from row 1, a move of -3
    // gives -2, held at 0.
    const auto moved = std::clamp(static_cast<long long>(*selected_) + rows, 0LL, last);
    selected_ = static_cast<std::size_t>(moved);
}

void VideoChooserState::select(std::size_t row) {
    if (!answer_ && row < rows().size())
        selected_ = row;
}

void VideoChooserState::choose() {
    if (answer_)
        return;
    if (pending_) {
        chooseWhenAnswered_ = true;
        return;
    }
    chooseSelected();
}

void VideoChooserState::chooseSelected() {
    if (selected_ && *selected_ < rows().size())
        answer_ = rows()[*selected_].id;
}

void VideoChooserState::chooseRow(std::size_t row) {
    if (answer_ || row >= rows().size())
        return;
    selected_ = row;
    // Takes effect at once, even with a search pending, since the user pointed at a row that is
    // showing.
    answer_ = rows()[row].id;
}

void VideoChooserState::cancel() {
    if (!answer_)
        answer_ = std::string();
}

}  // namespace vistagon
