#include "VistagonServer/Media/Movie.h"

#include "VistagonServer/Media/detail/MovieBoxes.h"
