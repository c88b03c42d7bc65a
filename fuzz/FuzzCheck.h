#pragma once

#include <cstdio>
#include <cstdlib>

// A property every input must keep: a broken one stops the fuzzer with the
// line, like a crash, so the input is kept.
#define Check(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);           \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
