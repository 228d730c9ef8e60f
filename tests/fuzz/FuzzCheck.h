#pragma once
// A failed property stops the fuzzer with a message; libFuzzer then saves the input as a crash.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(Condition)                                                                                 \
    do {                                                                                                      \
        if (!(Condition)) {                                                                                   \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #Condition);            \
            std::abort();                                                                                     \
        }                                                                                                     \
    } while (false)
