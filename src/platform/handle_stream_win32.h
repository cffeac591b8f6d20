#pragma once

#include <windows.h>

#include "platform/console_text.h"
#include "platform/streams.h"

// Whether the handle is a console: its console mode can be read.
bool isConsoleHandle(HANDLE handle);

// A standard stream by its handle. A console (its mode can be read) gets the
// bytes as UTF-16 text through the wide-character output, so that UTF-8
// shows right whatever the console's code page; a file or pipe gets the
// bytes unchanged. Nothing is held back but the start of a character that a
// write cut off.
class HandleStream final : public OutputStream {
public:
  explicit HandleStream(HANDLE handle);
  void write(std::string_view bytes) override;
  bool isConsole() const { return console_; }

private:
  void writeConsole(std::string_view bytes);
  void writeFile(std::string_view bytes);

  HANDLE handle_;
  bool console_;
  ConsoleDecoder decoder_;
};
