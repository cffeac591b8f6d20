/*
 * Returns PROVISION_VERSION, which the build must define, as no include does.
 */
#include "program/version.h"

std::string_view programVersion() { return PROVISION_VERSION; }
