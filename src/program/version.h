#pragma once

#include <string_view>

// The package's version, as the release names it; both programs tell it.
std::string_view programVersion();
