#include "VistagonServer/Media/detail/MovieBoxes.h"
#include "tests/fakes/ManualClock.h"
#include "tools/vistagon-dev/Subcommands.h"
