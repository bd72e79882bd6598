#pragma once

// Counts heap allocations made through operator new in the program that links this, so that a
// benchmark can show that an operation allocates nothing in steady state.
long long allocationsSoFar();
