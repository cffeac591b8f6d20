/*
 * Turns a session's result into the fixed word that stationRecordLine() writes in the result
 * column.
 */
#include "records/device_result.h"

std::string_view resultText(DeviceResult result) {
  switch (result) {
    case DeviceResult::Ok: return "ok";
    case DeviceResult::UnexpectedAnswer: return "unexpected-answer";
    case DeviceResult::NoAnswer: return "no-answer";
    case DeviceResult::OpenFailed: return "open-failed";
    case DeviceResult::WriteFailed: return "write-failed";
    case DeviceResult::Stopped: return "stopped";
    case DeviceResult::NoValues: return "no-values";
    case DeviceResult::NotScanned: return "not-scanned";
    case DeviceResult::NotIssued: return "not-issued";
  }
  // Reached only by a value outside the enumeration; with no default above, compilers can warn of
  // a missing case.
  return "";
}
