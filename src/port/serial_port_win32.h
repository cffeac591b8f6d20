#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "port/serial_port.h"

// How the system's error codes become the serial layer's errors on Windows.

// A failed CreateFileW of the port: access denied means another program
// holds it, file not found that there is no such port.
Error serialOpenError(uint32_t systemCode);

// A failed read, or a failed query of the input queue before it. The codes
// by which the system reports a port that is gone (its read aborted as the
// port closed under it, or the adapter pulled out) become the closed-port
// error, which the reader answers by reopening the port; any other code is
// passed on.
Error serialReadError(uint32_t systemCode);

// The system's error code with which the port of that name last refused to
// have its line settings read or set, or its time-outs set; 0 when none is
// known. The open fails then with "Invalid serial port" alone, whose text
// stays as it is; this keeps the system's reason for the warning that
// explains the failure.
uint32_t lineRefusalCode(std::string_view name);

// ---- One read of the port --------------------------------------------------
// The time-outs set at open ask the driver to end a read as soon as one byte
// is there. Not every driver does: Wine's completes a read only once the
// whole request is filled, so a read of the caller's 10240 bytes would hold
// back a short line indefinitely. A read therefore never asks for more than
// the driver already holds: what is queued, or else one byte to wait for and
// then whatever has queued behind it. On a driver that honours the time-outs
// this returns the same bytes; on any driver, bytes that arrive together (a
// CR and its LF) come back from one read.

// What the system answered: a count (bytes queued, or bytes a request
// brought) and its error code, 0 when there is none.
struct PortAnswer {
  uint32_t Count = 0;
  uint32_t ErrorCode = 0;
};

// One read into `buffer`, built from the port's queue query (ClearCommError)
// and its read requests, each given the part of `buffer` to fill.
template <class QueryQueue, class Request>
Expected<size_t> readQueuedInput(std::span<char> buffer, QueryQueue queryQueue, Request request) {
  if (buffer.empty()) return 0;
  // A port that is gone fails the query first when it vanished between
  // reads. Any other failure of the query counts as nothing queued, which
  // only makes the read wait for one byte; that read shows a fault that
  // lasts.
  PortAnswer queued = queryQueue();
  if (queued.ErrorCode != 0) {
    Error e = serialReadError(queued.ErrorCode);
    if ((e.Code == SerialPortErrorCode::PortClosed)) return fail(std::move(e));
    queued.Count = 0;
  }
  const auto finish = [](const PortAnswer& done) -> Expected<size_t> {
    if (done.ErrorCode != 0) return fail(serialReadError(done.ErrorCode));
    return done.Count;
  };
  if (queued.Count > 0) return finish(request(buffer.first(std::min<size_t>(queued.Count, buffer.size()))));

  PortAnswer first = request(buffer.first(1));
  if (first.ErrorCode != 0 || first.Count == 0) return finish(first);
  // The byte in hand must not be lost to a failure of the query or of the
  // second request; a fault that lasts shows again at the next read.
  queued = queryQueue();
  if (queued.ErrorCode != 0 || queued.Count == 0 || buffer.size() == 1) return 1;
  PortAnswer rest = request(buffer.subspan(1, std::min<size_t>(queued.Count, buffer.size() - 1)));
  return 1 + (rest.ErrorCode == 0 ? rest.Count : 0);
}
