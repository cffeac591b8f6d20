#include "link/adapter_diagnosis.h"

std::string diagnoseAdapter() { return {}; }

std::string explainOpenFailure(std::string_view, const Error&) { return {}; }

// A COM port has no node whose changes the system dates.
std::optional<std::chrono::milliseconds> portNodeAge(std::string_view) { return std::nullopt; }
