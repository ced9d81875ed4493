#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Vistagon/Core/Intents/VideoEntity.h"

namespace vistagon {

/// What the video chooser shows and answers: the suggestions until words are typed, then the results of the latest
/// search; one selected row (the first whenever the rows change); Return or a double-click chooses, Escape or
/// closing cancels. The searches themselves run elsewhere (`VideoQuery`); this decides which answer counts. Plain
/// value, one thread.
class VideoChooserState {
public:
    /// A search to run for the typed text; its answer goes back with its number.
    struct Search {
        unsigned long long number = 0;
        std::string text;
        bool operator==(const Search&) const = default;
    };

    /// The suggestions arrived; they show while no words are typed.
    void suggestionsArrived(std::vector<VideoEntity> suggestions);
    /// The search field now holds `text`. Text with words gives the search to run (any earlier one no longer
    /// counts); text without words shows the suggestions again and gives none.
    std::optional<Search> typed(std::string text);
    /// The answer of a search; an answer of an earlier search than the latest is dropped (false).
    bool searchAnswered(unsigned long long number, std::vector<VideoEntity> found);

    /// Up and Down: moves the selection by `rows`, held at the first and the last row.
    void moveSelection(int rows);
    /// A click on a row; a row that is not there changes nothing.
    void select(std::size_t row);
    /// Return: chooses the selected row. While a search is still out the choice waits for its answer, so the row
    /// chosen is one the typed text found, never one an earlier text left. Nothing is chosen from no rows.
    void choose();
    /// A double-click on a row.
    void chooseRow(std::size_t row);
    /// Escape or closing the window: the answer is "".
    void cancel();

    const std::vector<VideoEntity>& rows() const;
    std::optional<std::size_t> selected() const { return selected_; }
    bool searching() const { return pending_.has_value(); }
    /// The chosen video's id ("" when cancelled) once the chooser is done; nothing changes after that.
    const std::optional<std::string>& answer() const { return answer_; }

private:
    void showRows();
    void chooseSelected();

    std::vector<VideoEntity> suggestions_;
    std::vector<VideoEntity> found_;
    bool showingFound_ = false;
    std::optional<std::size_t> selected_;
    unsigned long long nextSearch_ = 0;
    /// The search whose answer the rows wait for.
    std::optional<unsigned long long> pending_;
    bool chooseWhenAnswered_ = false;
    std::optional<std::string> answer_;
};

}  // namespace vistagon
