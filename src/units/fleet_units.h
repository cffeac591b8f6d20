#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/controller.h"
#include "config/secret_mask.h"
#include "lot/lot.h"
#include "units/issuance.h"
#include "units/label_scanner.h"
#include "units/unit_source.h"

// The units of a fleet: each device the next unit of a lot, issued once, or
// the unit whose label was scanned for it; with a scanner and no lot,
// config.toml's message and the label for the record.
class FleetUnits final : public UnitSource {
public:
  struct Parts {
    const Controller& Config;
    std::string Message;         // config.toml's, for a scanner without a lot
    const Lot* Units = nullptr;  // with a lot: its units, and their issuance
    Issuance* Issued = nullptr;
    LabelScanner* Scanner = nullptr;
    std::function<bool()> StopRequested;
    // Called at each step of a device's claim: "claiming", "claimed".
    std::function<void(std::string_view)> Checkpoint;
    // Told the units left after each claim, for a display that shows them.
    std::function<void(size_t)> UnitsLeft;
  };
  explicit FleetUnits(Parts parts);

  std::expected<UnitAssignment, Refusal> assign(const SerialPortInfo& port) override;
  void recorded(const UnitAssignment& unit, DeviceResult result, bool written) override;

  // What a scanned label is to the lot, for the scanner.
  LabelScanner::Verdict check(std::string_view label) const;

private:
  bool holdsSecret(std::string_view text) const;

  Parts parts_;
  std::shared_ptr<const std::string> message_;
  std::shared_ptr<const SecretMask> mask_;
  AppendFile::LockWait wait_;
};
