/*
 * Looks characters up by binary search, so the included tables must stay sorted: the ranges by
 * First and without overlap, the pairs by From.
 */
#include "base/unicode.h"

#include <algorithm>
#include <iterator>

namespace unicode {
namespace {

struct CodePointRange {
  char32_t First, Last;
};
struct CodePointPair {
  char32_t From, To;
};

#include "base/unicode_tables.inc"

}  // namespace

bool isPrintable(char32_t cp) {
  // This finds the first range that begins after cp; only the one before it can hold cp, and at
  // the table's beginning there is none.
  auto it = std::upper_bound(std::begin(printableRanges), std::end(printableRanges), cp,
                             [](char32_t c, const CodePointRange& r) { return c < r.First; });
  return it != std::begin(printableRanges) && cp <= std::prev(it)->Last;
}

char32_t toLowerSimple(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  auto it = std::lower_bound(std::begin(simpleLowercase), std::end(simpleLowercase), cp,
                             [](const CodePointPair& p, char32_t c) { return p.From < c; });
  return it != std::end(simpleLowercase) && it->From == cp ? it->To : cp;
}

}  // namespace unicode
