#pragma once

#include "RemoteProtocol/RemoteClient.h"
#include "VistagonServer/UPnP/SoapEnvelope.h"
#include "VistagonServer/VistagonLog.h"
