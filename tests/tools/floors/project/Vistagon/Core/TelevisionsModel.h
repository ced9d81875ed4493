#pragma once

#include "VistagonServer/Playback/PlaybackSession.h"
