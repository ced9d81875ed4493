#pragma once

#include "Platform/Http/HttpServer.h"
