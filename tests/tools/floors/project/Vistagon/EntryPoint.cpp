#include "Vistagon/EntryPoint.h"

#include "Vistagon/Desktop/TelevisionsView.h"
#include "Vistagon/MCP/MCPSession.h"
