#pragma once

#include "RemoteProtocol/RemoteClient.h"
#include "VistagonServer/VistagonLog.h"
