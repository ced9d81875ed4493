/*
 * Sets the SIGPIPE disposition to ignore through sigaction; child processes inherit it across
 * exec.
 */
#include "Platform/BrokenPipe.h"

#include <signal.h>

namespace vistagon {

void ignoreBrokenPipeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vistagon
