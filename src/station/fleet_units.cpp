/*
 * Decides what each device is sent and notes how it went. With a lot, assign turns a scanned
 * label, or else the next free row, into a claim in the journal, then builds the message and the
 * mask from the configuration and that row. Without a lot, devices share the message and mask made
 * in the constructor. The assignment carries its row index and attempt, which recorded needs later
 * to name the same claim.
 */
#include "station/fleet_units.h"

#include "config/device_message.h"
#include "output/log.h"
#include "station/results_file.h"

// message_ and mask_ are built from parts_, so parts_ has to stay declared before them.
FleetUnits::FleetUnits(Parts parts)
    : parts_(std::move(parts)),
      message_(std::make_shared<const std::string>(parts_.Message)),
      mask_(std::make_shared<const SecretMask>(parts_.Config)) {}

// The journal's lock as the results file's: another station holds it for
// a few milliseconds a claim; a stop waits no longer than that.
bool FleetUnits::waitForLock(std::chrono::milliseconds waited) const {
  // True means wait on. The stop is asked for at every call, so one that comes during a wait
  // shortens that same wait.
  return waited < (parts_.StopRequested && parts_.StopRequested() ? resultsLockPatienceAtStop : resultsLockPatience);
}

std::expected<UnitAssignment, Refusal> FleetUnits::assign(const SerialPortInfo& port) {
  const auto step = [this](std::string_view name) {
    if (parts_.Checkpoint) parts_.Checkpoint(name);
  };
  std::optional<std::string> label;
  if (parts_.Scanner) {
    label = parts_.Scanner->take();
    if (!label) {
      logWarning().msgf("No unit's label was scanned for the device on %s: scan the unit's label, then plug it in",
                        {port.PortName});
      return std::unexpected(Refusal{DeviceResult::NotScanned, "scan the unit's label, then plug it in"});
    }
  }
  // Row, attempt and row index stay empty here, and by that recorded knows that there is no
  // journal entry to finish.
  if (!parts_.Units) return UnitAssignment{message_, mask_, *label, {}, {}, {}};

  const Lot& lot = *parts_.Units;
  std::optional<size_t> scanned;
  // An unknown label is refused before the claim, so it uses up no row.
  if (label) {
    scanned = lot.findUnit(*label);
    if (!scanned) return std::unexpected(Refusal{DeviceResult::NotScanned, *label + " is not a unit of " + lot.name()});
  }
  step("claiming");
  auto claim = parts_.Issued->claim(scanned, [this](std::chrono::milliseconds waited) { return waitForLock(waited); });
  if (!claim) {
    logError()
        .err(claim.error())
        .msgf("Failed to issue a unit of %s for the device on %s", {lot.name(), port.PortName});
    return std::unexpected(Refusal{DeviceResult::NotIssued, claim.error().message()});
  }
  // The claim came back without an error but empty: the lot is used up, which is a result of its
  // own, apart from a journal that failed.
  if (!*claim) {
    const std::string units = std::to_string(parts_.Issued->units());
    logWarning().msgf("%s has no unit left: %s of %s issued", {lot.name(), units, units});
    return std::unexpected(Refusal{DeviceResult::NoValues, lot.name() + " has no unit left"});
  }
  step("claimed");
  const Issuance::Claim issued = **claim;
  const Controller unit = unitConfig(parts_.Config, lot, issued.Row);
  auto message = marshalConfigToJSON(unit);
  // The row is already issued by now. A failure here does not give it back, and the next device
  // gets another row.
  if (!message) {
    logError()
        .err(message.error())
        .msgf("Failed to marshal the unit of %s, row %s, to JSON",
              {lot.name(), std::to_string(lot.rowNumber(issued.Row))});
    return std::unexpected(Refusal{DeviceResult::NotIssued, message.error().message()});
  }
  const std::string row = std::to_string(lot.rowNumber(issued.Row));
  // Without a scanner the label comes from the lot's row. An empty one is logged as "(no label)"
  // but returned empty.
  const std::string_view name = label ? std::string_view(*label) : lot.unitLabel(issued.Row);
  logInfo().msgf("Unit %s of %s, row %s, attempt %s, for the device on %s",
                 {name.empty() ? "(no label)" : name, lot.name(), row, std::to_string(issued.Attempt), port.PortName});
  return UnitAssignment{std::make_shared<const std::string>(std::move(*message)),
                        std::make_shared<const SecretMask>(parts_.Config, unit),
                        std::string(name),
                        lot.rowNumber(issued.Row),
                        issued.Attempt,
                        issued.Row};
}

void FleetUnits::recorded(const UnitAssignment& unit, DeviceResult result) {
  if (!parts_.Issued || !unit.RowIndex || !unit.Attempt) return;
  auto s = parts_.Issued->finished(Issuance::Claim{*unit.RowIndex, *unit.Attempt}, result,
                                   [this](std::chrono::milliseconds waited) { return waitForLock(waited); });
  if (!s)
    logError().err(s.error()).msgf("Failed to note the result of %s, row %s, in its journal",
                                   {parts_.Units->name(), std::to_string(*unit.LotRow)});
}
