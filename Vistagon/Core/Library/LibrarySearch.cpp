/*
 * Splits a query into terms, walking it grapheme by grapheme, and tests whether a text contains
 * them all.
 */
#include "Vistagon/Core/Library/LibrarySearch.h"

#include <algorithm>

#include "Platform/Text.h"

namespace vistagon::LibrarySearch {

std::vector<std::string> terms(std::string_view query) {
    std::vector<std::string> found;
    std::string term;
    for (auto& character : text::graphemes(query)) {
        if (!text::isWhiteSpace(character)) {
            term += character;
            continue;
        }
        // With two spaces in a row, the second finds the term already empty and adds nothing.
        if (!term.empty())
            found.push_back(std::move(term));
        // A moved-from string has an unspecified value; clearing makes the next term start empty.
        term.clear();
    }
    if (!term.empty())
        found.push_back(std::move(term));
    return found;
}

bool matches(std::string_view text, const std::vector<std::string>& terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& term) { return text::containsIgnoringCaseAndDiacritics(text, term); });
}

}  // namespace vistagon::LibrarySearch
