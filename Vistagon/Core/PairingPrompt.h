#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

/// Asks the user whether a phone may pair while the pairing sheet is not on screen: a dialog with `question`,
/// `explanation` and the buttons "Pair" and "Don't Pair". The desktop implements it with a dialog that answers
/// through a callback; nothing runs a nested event loop, so no work of the main executor re-enters meanwhile.
class PairingPrompt {
public:
    virtual ~PairingPrompt() = default;

    /// True for "Pair"; any other way the dialog ends is false. Called and resumed on the main executor; waits as
    /// long as the user does. The phone's name is shown as plain text.
    virtual boost::asio::awaitable<bool> ask(std::string deviceName) = 0;

    /// "Pair “<name>” with Vistagon?"; the sheet's confirmation says the same.
    static std::string question(const std::string& deviceName);
    /// "It will be able to browse your library, play videos on your TVs, and control playback while it is on this
    /// network. You can remove it in Settings."
    static std::string explanation();
    static std::string pairButton();
    static std::string dontPairButton();
};

}  // namespace vistagon
