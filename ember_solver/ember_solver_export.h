// Symbols of the sparse solver library visible to its users (the project builds with
// hidden visibility).
#pragma once

#define EMBER_SOLVER_API __attribute__((visibility("default")))
