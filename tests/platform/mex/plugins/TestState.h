#ifndef QV_TESTS_MEX_TESTSTATE_H
#define QV_TESTS_MEX_TESTSTATE_H

// A static library with one counter: every plug-in that links it has its own.
extern "C" int qvMexTestBump();

#endif
