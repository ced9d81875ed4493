#include "Vistagon/Core/PairingPrompt.h"

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

// The name is a value of the sentence, never part of its format: "%s" or "{}" in a phone's name stay as they are.
std::string PairingPrompt::question(const std::string& deviceName) {
    return localized("Pair “{}” with Vistagon?", deviceName);
}

std::string PairingPrompt::explanation() {
    return localized("It will be able to browse your library, play videos on your TVs, and control playback while it "
                     "is on this network. You can remove it in Settings.");
}

std::string PairingPrompt::pairButton() { return localized("Pair"); }

std::string PairingPrompt::dontPairButton() { return localized("Don't Pair"); }

}  // namespace vistagon
