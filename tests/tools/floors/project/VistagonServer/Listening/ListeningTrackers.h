#pragma once

#include "VistagonServer/Media/Movie.h"
