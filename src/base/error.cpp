/*
 * Flattens an error and its causes into one line, outermost text first.
 */
#include "base/error.h"

std::string Error::message() const {
  if (!Cause) return Text;
  std::string out = Text;
  for (const Error* c = Cause.get(); c; c = c->Cause.get()) {
    out += ": ";
    out += c->Text;
  }
  return out;
}
