/*
 * Keeps one call counter and returns its next value, starting at 1.
 */
#include "TestState.h"

namespace {
int counter = 0;
}

extern "C" int qvMexTestBump() { return ++counter; }
