#include "output/dump.h"

// Placeholder until the dump lands.
void dumpConfig(const Controller&, OutputStream&) {}
