#pragma once

#include <gtest/gtest.h>

#include "tests/support/Commands.h"
