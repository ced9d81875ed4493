// The video chooser's decisions: which rows show while text is typed, which answer of a search counts, the selected
// row and what Return, a double-click, Escape and closing answer.
#include "Vistagon/Core/Intents/VideoChooserState.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vistagon {
namespace {

VideoEntity video(const std::string& name) { return {"/lib/" + name + ".mkv", name, ""}; }

const std::vector<VideoEntity> suggestions{video("Suggested A"), video("Suggested B"), video("Suggested C")};
const std::vector<VideoEntity> episode{video("Show S01E02")};
const std::vector<VideoEntity> twoEpisodes{video("Show S01E02"), video("Show S01E03")};

/// Plays a script of steps on a chooser that has its suggestions, one step a word: "type TEXT" (the search it asks
/// for is recorded), "answer N WITH" (search N answers one of the lists above), "down", "up", "click N", "return",
/// "double N", "escape".
struct Script {
    VideoChooserState state;
    std::vector<VideoChooserState::Search> searches;

    Script() { state.suggestionsArrived(suggestions); }

    void play(const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            const auto space = step.find(' ');
            const auto verb = step.substr(0, space);
            const auto rest = space == std::string::npos ? std::string() : step.substr(space + 1);
            if (verb == "type") {
                if (auto search = state.typed(rest))
                    searches.push_back(*search);
            } else if (verb == "answer") {
                const auto number = std::stoull(rest);
                const auto with = rest.substr(rest.find(' ') + 1);
                state.searchAnswered(number, with == "one"   ? episode
                                             : with == "two" ? twoEpisodes
                                                             : std::vector<VideoEntity>{});
            } else if (verb == "down") {
                state.moveSelection(1);
            } else if (verb == "up") {
                state.moveSelection(-1);
            } else if (verb == "click") {
                state.select(std::stoul(rest));
            } else if (verb == "return") {
                state.choose();
            } else if (verb == "double") {
                state.chooseRow(std::stoul(rest));
            } else if (verb == "escape") {
                state.cancel();
            } else {
                ADD_FAILURE() << "no step " << step;
            }
        }
    }

    std::string rows() const {
        std::string titles;
        for (const auto& row : state.rows())
            titles += (titles.empty() ? "" : ", ") + row.title;
        return titles;
    }
};

TEST(VideoChooserState, RowsSelectionAndAnswerFollowWhatThePersonDoes) {
    struct Case {
        std::vector<std::string> steps;
        std::string rows;
        std::optional<std::size_t> selected;
        std::optional<std::string> answer;
    };
    const std::string suggested = "Suggested A, Suggested B, Suggested C";
    const std::vector<Case> cases{
        // Before anything is typed: the suggestions, the first selected, no answer.
        {{}, suggested, 0, std::nullopt},
        {{"return"}, suggested, 0, "/lib/Suggested A.mkv"},
        {{"down", "down", "down", "down", "return"}, suggested, 2, "/lib/Suggested C.mkv"},
        {{"down", "up", "up", "up"}, suggested, 0, std::nullopt},
        {{"click 1", "return"}, suggested, 1, "/lib/Suggested B.mkv"},
        {{"click 7"}, suggested, 0, std::nullopt},
        {{"double 2"}, suggested, 2, "/lib/Suggested C.mkv"},
        {{"double 3"}, suggested, 0, std::nullopt},
        // Typing: the rows stay until the search answers, then its results with the first selected.
        {{"type s01e0"}, suggested, 0, std::nullopt},
        {{"down", "type s01e0", "answer 0 two"}, "Show S01E02, Show S01E03", 0, std::nullopt},
        {{"type s01e02", "answer 0 one", "return"}, "Show S01E02", 0, "/lib/Show S01E02.mkv"},
        // An answer that comes after a later search was asked for is dropped, whichever order they come in.
        {{"type s01e0", "type s01e02", "answer 1 one", "answer 0 two"}, "Show S01E02", 0, std::nullopt},
        {{"type s01e0", "type s01e02", "answer 0 two"}, suggested, 0, std::nullopt},
        // Return while the search is out waits for its answer rather than choosing an earlier row.
        {{"type s01e02", "return"}, suggested, 0, std::nullopt},
        {{"type s01e0", "answer 0 two", "down", "type s01e02", "return", "answer 1 one"},
         "Show S01E02",
         0,
         "/lib/Show S01E02.mkv"},
        // Nothing found: Return chooses nothing, and a later search does not choose by itself.
        {{"type nothing", "answer 0 none", "return"}, "", std::nullopt, std::nullopt},
        {{"type nothing", "answer 0 none", "return", "type s01e02", "answer 1 one"}, "Show S01E02", 0, std::nullopt},
        {{"type nothing", "answer 0 none", "down", "double 0"}, "", std::nullopt, std::nullopt},
        // Text without words brings the suggestions back and drops the search that was out.
        {{"type show", "answer 0 two", "type  \t ", "answer 0 one"}, suggested, 0, std::nullopt},
        {{"type show", "type ", "return"}, suggested, 0, "/lib/Suggested A.mkv"},
        // Escape answers "" and ends the chooser: nothing later changes the answer.
        {{"escape"}, suggested, 0, ""},
        {{"type s01e02", "escape", "answer 0 one", "return", "double 1"}, suggested, 0, ""},
        {{"return", "escape", "down"}, suggested, 0, "/lib/Suggested A.mkv"},
    };
    for (const auto& [steps, rows, selected, answer] : cases) {
        Script script;
        script.play(steps);
        const auto named = fmt::format("{}", fmt::join(steps, " | "));
        EXPECT_EQ(script.rows(), rows) << named;
        EXPECT_EQ(script.state.selected(), selected) << named;
        EXPECT_EQ(script.state.answer(), answer) << named;
    }
}

TEST(VideoChooserState, EachTypedTextAsksForItsOwnSearch) {
    Script script;
    script.play({"type s", "type s0", "type  ", "type s01e02 "});
    const std::vector<VideoChooserState::Search> expected{{0, "s"}, {1, "s0"}, {2, "s01e02 "}};
    EXPECT_EQ(script.searches, expected);
    EXPECT_TRUE(script.state.searching());
}

TEST(VideoChooserState, SuggestionsThatArriveLateShowOnlyWhileNothingIsTyped) {
    VideoChooserState waiting;
    EXPECT_EQ(waiting.selected(), std::nullopt);
    waiting.choose();
    EXPECT_EQ(waiting.answer(), std::nullopt);
    waiting.suggestionsArrived(suggestions);
    EXPECT_EQ(waiting.rows().size(), 3U);

    VideoChooserState typing;
    const auto search = typing.typed("s01e02");
    ASSERT_TRUE(search);
    typing.searchAnswered(search->number, episode);
    typing.suggestionsArrived(suggestions);
    EXPECT_EQ(typing.rows(), episode);
    typing.typed("");
    EXPECT_EQ(typing.rows(), suggestions);
}

}  // namespace
}  // namespace vistagon
