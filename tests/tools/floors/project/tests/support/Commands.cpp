#include "tests/support/Commands.h"

#include "Platform/Clock.h"
