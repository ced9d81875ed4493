#include <benchmark/benchmark.h>

#include "VistagonServer/Media/Movie.h"
#include "tests/support/Commands.h"
