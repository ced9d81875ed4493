#include "Platform/UserError.h"
