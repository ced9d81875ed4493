/*
 * Gives each command origin its fixed word for the usage statistics.
 */
#include "Vistagon/Core/CommandContext.h"

namespace vistagon {

std::string_view rawValue(CommandOrigin origin) {
    switch (origin) {
    case CommandOrigin::window: return "window";
    case CommandOrigin::finder: return "finder";
    case CommandOrigin::phone: return "phone";
    case CommandOrigin::shortcuts: return "shortcuts";
    case CommandOrigin::nowPlaying: return "nowPlaying";
    case CommandOrigin::automatic: return "automatic";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // of a missed one.
    return "window";
}

}  // namespace vistagon
