#pragma once

#include <boost/beast/http.hpp>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Http/detail/Connection.h"
