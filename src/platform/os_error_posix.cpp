/*
 * Answers from the C library: strerror for the text, errno for the last code.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

std::string systemErrorText(uint32_t code) { return std::strerror(static_cast<int>(code)); }

uint32_t lastSystemErrorCode() { return static_cast<uint32_t>(errno); }
