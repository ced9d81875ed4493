#include <boost/beast/core.hpp>

#include "Platform/Http/HttpServer.h"
#include "Platform/Http/detail/Connection.h"
#include "tests/support/TestSupport.h"
