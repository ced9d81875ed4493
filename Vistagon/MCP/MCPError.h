#pragma once

// The session's own failure is declared beside the confirmations below the session, which throw it too.
#include "Vistagon/Confirmations/MCPError.h"
