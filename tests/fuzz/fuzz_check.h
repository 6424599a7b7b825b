// A property every input must keep; a violation is a fault the fuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>

#define PLIV_FUZZ_CHECK(cond)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
