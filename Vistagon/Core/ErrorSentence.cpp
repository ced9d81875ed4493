/*
 * Picks the text shown for a failure: a std::exception's own words, or the localized fallback when
 * those are empty or something else was thrown.
 */
#include "Vistagon/Core/ErrorSentence.h"

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

std::string errorSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        if (*failure.what() != '\0')
            return failure.what();
    } catch (...) {
    }
    return localized("Vistagon could not complete the command.");
}

}  // namespace vistagon
