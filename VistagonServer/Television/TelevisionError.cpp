/*
 * Builds the errors of television control together with the sentence shown to the user. A factory
 * picks the kind and passes the texts that kind carries, and the private constructor hands the
 * sentence made from them to the UserError base and keeps the parts for the accessors.
 */
#include "VistagonServer/Television/TelevisionError.h"

#include <utility>

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

std::string sentence(TelevisionError::Kind kind, const std::string& action, const std::string& code,
                     const std::string& description) {
    // Looked up by the English sentence, the payload put in unchanged.
    switch (kind) {
    case TelevisionError::Kind::rejected: return localized("The television did not complete {}.", action);
    // In English, action "Play", code "701" and description "Busy" give "Play failed (UPnP 701):
    // Busy."
    case TelevisionError::Kind::fault: return localized("{} failed (UPnP {}): {}.", action, code, description);
    case TelevisionError::Kind::invalidAddress: return localized("Enter the television\u2019s IPv4 address.");
    case TelevisionError::Kind::notFound:
        return localized("No UPnP playback service found at that address. Check that the TV is on.");
    }
    // Reached only by a value outside the enumerators, since each of the four returns above.
    return {};
}

}  // namespace

// The base is initialised first, so the sentence is made while the strings are still intact; the
// moves into the members come after it.
TelevisionError::TelevisionError(Kind kind, std::string action, std::string code, std::string description)
    : UserError(sentence(kind, action, code, description)), kind_(kind), action_(std::move(action)),
      code_(std::move(code)), description_(std::move(description)) {}

TelevisionError TelevisionError::rejected(std::string step) { return {Kind::rejected, std::move(step), {}, {}}; }

TelevisionError TelevisionError::fault(std::string action, std::string code, std::string description) {
    return {Kind::fault, std::move(action), std::move(code), std::move(description)};
}

TelevisionError TelevisionError::invalidAddress() { return {Kind::invalidAddress, {}, {}, {}}; }

TelevisionError TelevisionError::notFound() { return {Kind::notFound, {}, {}, {}}; }

}  // namespace vistagon
