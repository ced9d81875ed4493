#include "RemoteProtocol/ListeningLog.h"

namespace vistagon::remote {

const Logger& ListeningLog::logger() {
    // Never destroyed: threads of downloads and outputs may still log while the process ends.
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Listening");
    return logger;
}

}  // namespace vistagon::remote
