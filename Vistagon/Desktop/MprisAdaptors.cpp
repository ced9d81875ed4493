/*
 * Answers a client's request to open a URI with a NotSupported error.
 */
#include "Vistagon/Desktop/MprisAdaptors.h"

namespace vistagon {

void MprisPlayerAdaptor::OpenUri(const QString&, const QDBusMessage& message) {
    auto* connection = player_->connection();
    if (!connection)
        return;
    // Keeps Qt from sending its automatic reply as well.
    message.setDelayedReply(true);
    connection->send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("Vistagon opens no URIs.")));
}

}  // namespace vistagon
