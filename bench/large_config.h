#pragma once

#include <string>

// A configuration document of about 20 MB that loads into a Controller: tens
// of thousands of tables and hundreds of thousands of keys, told apart by
// the case of their letters (the definition rules compare bytes, the decoder
// ignores case), with every kind of value. Made once, the same bytes for
// every benchmark.
const std::string& largeConfigDocument();
