// The phone protocol's tests arrive with the protocol; the target exists so the module is tested from the start.
#include <gtest/gtest.h>
