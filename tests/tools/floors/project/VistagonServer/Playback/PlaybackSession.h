#pragma once

#include "PowerHelper/PowerHelperProtocol.h"
#include "VistagonServer/Media/Movie.h"
