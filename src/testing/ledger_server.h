#pragma once

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

// The throwaway PostgreSQL server that tests/ledger_test.py starts for the
// ledger's tests, with a relay in front of it. Its connection strings come
// in the environment; the runner acts on the server when a test asks on
// standard output ("@ledger restart") and answers on standard input, so
// that the same test runs natively, under Wine and under QEMU.
namespace ledger_server {

// Straight to the server, and through the relay; empty outside the runner.
inline std::string direct() {
  const char* s = std::getenv("PROVISION_LEDGER_DIRECT");
  return s ? s : "";
}
inline std::string relayed() {
  const char* s = std::getenv("PROVISION_LEDGER_RELAYED");
  return s ? s : "";
}

// "yes" when the runner can silence the link (see request), or why not.
inline std::string silence() {
  const char* s = std::getenv("PROVISION_LEDGER_SILENCE");
  return s ? s : "no runner";
}

// Asks the runner to act and waits for it to say it has: "restart" (at
// once, as a crash), "stop", "start", "cut" (the relay drops its links and
// refuses new ones), "restore", "silence" (every packet of the link lost,
// with no word to either end), "heal" (the server running, the relay open
// and the link heard, whatever came before). "ACTION-after MS" answers at once and acts
// that many milliseconds later; "wait" waits until such actions are done.
// Returns the runner's answer: "done", or
// what went wrong.
inline std::string request(std::string_view action) {
  std::cout << "@ledger " << action << std::endl;
  std::string answer;
  if (!std::getline(std::cin, answer)) return "no runner answers on standard input";
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
  return answer;
}

}  // namespace ledger_server
