#pragma once

#include "PowerHelper/PowerHelperProtocol.h"
#include "VistagonServer/Listening/ListeningTrackers.h"
#include "VistagonServer/Media/Movie.h"
