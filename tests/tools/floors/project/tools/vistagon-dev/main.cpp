#include "Vistagon/EntryPoint.h"
#include "tests/support/Commands.h"
#include "tools/vistagon-dev/Subcommands.h"
