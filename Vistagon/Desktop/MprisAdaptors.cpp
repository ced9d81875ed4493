#include "Vistagon/Desktop/MprisAdaptors.h"

namespace vistagon {

void MprisPlayerAdaptor::OpenUri(const QString&, const QDBusMessage& message) {
    message.setDelayedReply(true);
    connection_.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("Vistagon opens no URIs.")));
}

}  // namespace vistagon
