#include "VistagonServer/Media/detail/MovieBoxes.h"
#include "tools/vistagon-dev/Subcommands.h"
