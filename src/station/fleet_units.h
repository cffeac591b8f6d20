#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/controller.h"
#include "config/secret_mask.h"
#include "lot/lot.h"
#include "station/issuance.h"
#include "station/label_scanner.h"
#include "station/unit_source.h"

// The units of a fleet: each device the next row of a lot, issued once, or
// the row of the label scanned for it; with a scanner and no lot, config.toml's
// message and the label for the record.
class FleetUnits final : public UnitSource {
public:
  struct Parts {
    const Controller& Config;
    std::string Message;         // config.toml's, for a scanner without a lot
    const Lot* Units = nullptr;  // with a lot: its rows, and their issuance
    Issuance* Issued = nullptr;
    LabelScanner* Scanner = nullptr;
    std::function<bool()> StopRequested;
    // Called at each step of a device's claim: "claiming", "claimed".
    std::function<void(std::string_view)> Checkpoint;
  };
  explicit FleetUnits(Parts parts);

  std::expected<UnitAssignment, Refusal> assign(const SerialPortInfo& port) override;
  void recorded(const UnitAssignment& unit, DeviceResult result) override;

private:
  bool waitForLock(std::chrono::milliseconds waited) const;

  Parts parts_;
  std::shared_ptr<const std::string> message_;
  std::shared_ptr<const SecretMask> mask_;
};
