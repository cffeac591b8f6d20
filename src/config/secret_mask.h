#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/controller.h"

// Hides the configuration's secrets in text from outside the program: a
// device that echoes what it is sent (local echo, a console in the wrong
// mode, a loop-back while wiring) gives the message back, secrets and all.
//
// Each non-empty secret is looked for as it stands in the record and as the
// device message writes it (escaped as a JSON string). A value of at least
// `minFreeSecret` bytes is masked wherever it occurs; a shorter one only
// where it stands whole as a JSON string value ("ab" becomes "***"), so that
// a one-letter password does not blank every such letter of what the device
// says. A secret that holds line ends is looked for line by line as well, by
// the same rule. Occurrences that overlap are masked as one.
class SecretMask {
public:
  static constexpr size_t minFreeSecret = 4;

  // A mask that hides nothing.
  SecretMask() = default;
  explicit SecretMask(const Controller& config);
  // The secrets of both: config.toml's, and a unit's that took some values
  // of its own.
  SecretMask(const Controller& config, const Controller& unit);

  bool empty() const { return patterns_.empty(); }

  // Whether `text` holds a secret: one that would be masked in it, or a
  // short one that is the whole text.
  bool holdsSecret(std::string_view text) const;

  // `text` with every occurrence masked.
  std::string apply(std::string_view text) const;

  // `text` masked as a text cut short: what may be the beginning of a
  // secret at its end is left out, as the rest of it never came.
  std::string applyCut(std::string_view text) const;

  // Where `text` may be cut so that no piece of a secret shows before the
  // cut: before the end of it that may begin a secret, and after any whole
  // secret that such a cut would part.
  size_t cutPoint(std::string_view text) const;

  // Appends the masked form of `text` to `out` up to the point that no
  // occurrence can straddle when more text follows; returns how many bytes
  // of `text` that took. With `final`, all of it.
  size_t applySettled(std::string_view text, std::string& out, bool final) const;

private:
  struct Pattern {
    std::string Text;
    std::string_view Replacement;
  };
  std::vector<Pattern> patterns_;
  size_t longest_ = 0;
};

// The mask over a stream of text that arrives in pieces, such as a line read
// from a device: holds back what may begin a secret until the rest comes.
class MaskedText {
public:
  explicit MaskedText(const SecretMask& mask) : mask_(mask) {}

  // Appends to `out` what of `bytes` (after anything held back) is settled.
  void feed(std::string_view bytes, std::string& out);
  // Appends to `out` what of `bytes` (after anything held back) may show
  // where the text is cut in two, such as a line cut at its bound; what may
  // begin a secret waits for the text that goes on after the cut.
  void cut(std::string_view bytes, std::string& out);
  // Appends the rest, masked, to `out`: the end of the text.
  void finish(std::string_view bytes, std::string& out);

private:
  const SecretMask& mask_;
  std::string held_;
};
