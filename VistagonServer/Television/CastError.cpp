/*
 * Builds the errors of the Cast client, each with a localized sentence for the user. The sentence
 * is made while the base class is constructed, and the details that code needs to tell errors
 * apart are stored beside it.
 */
#include "VistagonServer/Television/CastError.h"

#include <utility>

#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

// Only a failed load puts the reason into its sentence. The switch has no default, so a new kind
// needs its own case here; without one it would get the empty text at the end.
std::string sentence(CastError::Kind kind, const std::string& reason) {
    switch (kind) {
    case CastError::Kind::loadFailed: return localized("The Cast device couldn't play this video ({}).", reason);
    case CastError::Kind::malformedMessage: return localized("The Cast device sent a message Vistagon couldn't read.");
    case CastError::Kind::connectionClosed: return localized("The connection to the Cast device was closed.");
    case CastError::Kind::timedOut: return localized("The Cast device didn't answer in time.");
    case CastError::Kind::launchFailed: return localized("The Cast device couldn't start its media player.");
    case CastError::Kind::noMediaSession: return localized("Nothing is playing on the Cast device.");
    }
    return {};
}

}  // namespace

// The base is initialized before the members, so the sentence reads the reason while it is still
// whole, and only then is it moved into its field.
CastError::CastError(Kind kind, std::string reason)
    : UserError(sentence(kind, reason)), kind_(kind), reason_(std::move(reason)) {}

CastError CastError::loadFailed(std::string reason) { return {Kind::loadFailed, std::move(reason)}; }
CastError CastError::malformedMessage() { return {Kind::malformedMessage, {}}; }
CastError CastError::connectionClosed() { return {Kind::connectionClosed, {}}; }
CastError CastError::timedOut() { return {Kind::timedOut, {}}; }
CastError CastError::launchFailed() { return {Kind::launchFailed, {}}; }
CastError CastError::noMediaSession() { return {Kind::noMediaSession, {}}; }

// The sentence is the same for every cause; the code is kept only in its field.
CastConnectionError::CastConnectionError(std::error_code cause)
    : UserError(localized("Vistagon couldn't connect to the Cast device. Check that it is on and on this network.")),
      cause_(cause) {}

// As the base comes first, the key is formatted into the command that the user is told to run
// before it is moved away.
CastKeyChanged::CastKeyChanged(std::string key)
    : UserError(localized("This Cast device presented a different security key than when Vistagon first connected "
                          "to it, so Vistagon didn't connect. If the device was reset or replaced, forget it with "
                          "\u201cvistagon-dev cast forget {}\u201d and connect again.",
                          key)),
      key_(std::move(key)) {}

}  // namespace vistagon
