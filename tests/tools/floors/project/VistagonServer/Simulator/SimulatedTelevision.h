#pragma once

#include "VistagonServer/Media/Movie.h"
#include "VistagonServer/UPnP/SoapEnvelope.h"
