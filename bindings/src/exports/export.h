// Marks a definition as one of the library's exported entry points.
#pragma once

#define STACKVET_EXPORT extern "C" __attribute__((visibility("default")))
