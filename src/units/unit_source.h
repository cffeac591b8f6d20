#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "config/secret_mask.h"
#include "discovery/port_listing.h"
#include "records/device_result.h"

// What a device is given: the one message of config.toml, or a unit's own.
struct UnitAssignment {
  std::shared_ptr<const std::string> Message;  // the device message
  std::shared_ptr<const SecretMask> Mask;      // config.toml's secrets, and the unit's
  std::string Unit;                            // its label; empty when none
  std::optional<size_t> LotRow;                // its row of the lot, as a spreadsheet numbers it
  std::optional<unsigned> Attempt;             // which attempt at that row
  std::optional<size_t> RowIndex;              // the row in the lot, for the source itself
};

// Why a device is given nothing: its result, and the reason the result line
// gives (empty where the result says it all).
struct Refusal {
  DeviceResult Result;
  std::string Why;
};

// Where each device's message comes from. assign() is called, from the
// device's session, once its port is open and before anything is written;
// where a unit is issued, it is issued (on the disk) before assign()
// returns. recorded() follows once the device has its result, and says
// whether its record was written.
class UnitSource {
public:
  virtual ~UnitSource() = default;
  virtual std::expected<UnitAssignment, Refusal> assign(const SerialPortInfo& port) = 0;
  virtual void recorded(const UnitAssignment& unit, DeviceResult result, bool written) = 0;
};

// Every device the same message: config.toml's.
class OneMessage final : public UnitSource {
public:
  OneMessage(std::string message, SecretMask mask)
      : message_(std::make_shared<const std::string>(std::move(message))),
        mask_(std::make_shared<const SecretMask>(std::move(mask))) {}
  std::expected<UnitAssignment, Refusal> assign(const SerialPortInfo&) override {
    return UnitAssignment{message_, mask_, {}, {}, {}, {}};
  }
  void recorded(const UnitAssignment&, DeviceResult, bool) override {}

private:
  std::shared_ptr<const std::string> message_;
  std::shared_ptr<const SecretMask> mask_;
};
