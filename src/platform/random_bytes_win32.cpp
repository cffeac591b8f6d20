/*
 * Fills a string with a single RtlGenRandom call; a failure gives a fixed text without a system
 * code.
 */
#include "platform/random_bytes.h"

#include <windows.h>
// After windows.h: RtlGenRandom, advapi32's SystemFunction036.
#include <ntsecapi.h>

Expected<std::string> randomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (!RtlGenRandom(bytes.data(), static_cast<ULONG>(count))) return fail("RtlGenRandom failed");
  return bytes;
}
