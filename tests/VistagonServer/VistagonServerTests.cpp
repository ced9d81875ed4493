// The engine tests grow with the engine.
#include <gtest/gtest.h>
