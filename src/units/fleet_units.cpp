/*
 * Decides what each plugged-in device is sent. assign takes the scanned label if there is a
 * scanner, claims a row of the lot through Issuance, and builds that unit's message and secret
 * mask. The caller later hands the same assignment to recorded, whose row index and attempt tie
 * the result to the claim. Without a lot, devices share config.toml's message and nothing is
 * claimed. check answers the scanner about a label without claiming anything.
 */
#include "units/fleet_units.h"

#include "config/device_message.h"
#include "output/log.h"
#include "records/results_file.h"

// The later members read parts_, not the moved-from parameter, which works because parts_ is
// declared first. Config is held as a reference and the lot, issuance and scanner as plain
// pointers, so they must outlive this object.
FleetUnits::FleetUnits(Parts parts)
    : parts_(std::move(parts)),
      message_(std::make_shared<const std::string>(parts_.Message)),
      mask_(std::make_shared<const SecretMask>(parts_.Config)),
      // The journal's lock as the results file's: another station holds it
      // for a few milliseconds a claim.
      wait_(lockWaitUntilStop(parts_.StopRequested)) {}

// Without a lot, a label is accepted when it is short enough and holds no secret. With one, it
// must name a unit, and any hold on that unit comes back with its reason. A unit without a hold
// gets the default verdict.
LabelScanner::Verdict FleetUnits::check(std::string_view label) const {
  const bool quotable = label.size() <= maxLabelLength && !holdsSecret(label);
  if (!parts_.Units) return {quotable, {}, false, 0, quotable};
  const auto row = parts_.Units->findUnit(label);
  if (!row) return {false, {}, false, 0, quotable};
  const auto hold = parts_.Issued->holdOf({*row, {}});
  if (!hold) return {};
  return {true, hold->Why, hold->Final, hold->Attempts};
}

// Whether a scanned line holds a secret of config.toml or of any unit.
bool FleetUnits::holdsSecret(std::string_view text) const {
  if (mask_->holdsSecret(text)) return true;
  if (!parts_.Units) return false;
  const Lot& lot = *parts_.Units;
  for (size_t c = 0; c < lot.columns().size(); ++c) {
    if (!lot.columns()[c].Secret) continue;
    // Empty cells are skipped because find matches an empty string in any text, so one blank
    // secret cell would make every label count as a secret.
    for (size_t row = 0; row < lot.rowCount(); ++row)
      if (const std::string_view cell = lot.cell(row, c); !cell.empty() && text.find(cell) != std::string_view::npos)
        return true;
  }
  return false;
}

// Each refusal before the claim leaves the lot untouched; from the claim on, the unit counts as
// issued even if its message cannot be built.
std::expected<UnitAssignment, Refusal> FleetUnits::assign(const SerialPortInfo& port) {
  const auto step = [this](std::string_view name) {
    if (parts_.Checkpoint) parts_.Checkpoint(name);
  };
  std::optional<LabelScanner::Label> label;
  if (parts_.Scanner) {
    label = parts_.Scanner->take();
    if (!label) {
      logWarning().msgf("No unit's label was scanned for the device on %s: scan the unit's label, then plug it in",
                        {port.PortName});
      return std::unexpected(Refusal{DeviceResult::NotScanned, "scan the unit's label, then plug it in"});
    }
  }
  // Reads the label unchecked, so a FleetUnits without a lot must have a scanner. The empty row
  // index makes recorded return at once.
  if (!parts_.Units) return UnitAssignment{message_, mask_, label->Text, {}, {}, {}};

  const Lot& lot = *parts_.Units;
  std::optional<Issuance::Scanned> scanned;
  if (label) {
    const auto row = lot.findUnit(label->Text);
    if (!row)
      return std::unexpected(Refusal{DeviceResult::NotScanned, label->Text + " is not a unit of " + lot.name()});
    scanned = Issuance::Scanned{*row, label->Confirmed};
    // Asked before claiming, so a held unit is refused with its reason and no claim is made.
    if (auto hold = parts_.Issued->holdOf(*scanned)) {
      logWarning().msgf("Nothing was issued for the device on %s: %s", {port.PortName, hold->Why});
      return std::unexpected(Refusal{DeviceResult::NotIssued, hold->Why});
    }
  }
  step("claiming");
  auto claim = parts_.Issued->claim(scanned, port.PortName, wait_);
  // Told before the claim is examined, so the display is also updated when the claim failed or
  // found nothing. With 50 units and 12 issued it is given 38.
  if (parts_.UnitsLeft) parts_.UnitsLeft(parts_.Issued->units() - parts_.Issued->issued());
  if (!claim) {
    logError()
        .err(claim.error())
        .msgf("Failed to issue a unit of %s for the device on %s", {lot.name(), port.PortName});
    return std::unexpected(Refusal{DeviceResult::NotIssued, claim.error().message()});
  }
  // The claim has two layers: an error means that issuing failed, an empty value that the lot is
  // used up.
  if (!*claim) {
    const std::string units = std::to_string(parts_.Issued->units());
    logWarning().msgf("%s has no unit left: %s of %s issued", {lot.name(), units, units});
    return std::unexpected(Refusal{DeviceResult::NoValues, lot.name() + " has no unit left"});
  }
  step("claimed");
  const Issuance::Claim issued = **claim;
  const Controller unit = unitConfig(parts_.Config, lot, issued.Row);
  const std::string name(lot.unitLabel(issued.Row));
  auto message = marshalConfigToJSON(unit);
  if (!message) {
    // Issued, and so kept from any other device; it has no result.
    parts_.Issued->unrecorded(issued);
    logError().err(message.error()).msgf("Failed to marshal unit %s of %s to JSON", {name, lot.name()});
    return std::unexpected(Refusal{DeviceResult::NotIssued, message.error().message()});
  }
  const std::string row = std::to_string(lot.rowNumber(issued.Row));
  logInfo().msgf("Unit %s of %s, row %s, attempt %s, for the device on %s",
                 {name, lot.name(), row, std::to_string(issued.Attempt), port.PortName});
  // The mask covers the shared configuration and this unit's own, so secrets of either are hidden.
  // Both the row number, for people, and the row index, for recorded, are kept.
  return UnitAssignment{std::make_shared<const std::string>(std::move(*message)),
                        std::make_shared<const SecretMask>(parts_.Config, unit),
                        name,
                        lot.rowNumber(issued.Row),
                        issued.Attempt,
                        issued.Row};
}

void FleetUnits::recorded(const UnitAssignment& unit, DeviceResult result, bool written) {
  if (!parts_.Issued || !unit.RowIndex || !unit.Attempt) return;
  const Issuance::Claim claim{*unit.RowIndex, *unit.Attempt};
  // A unit whose record is missing stays issued without a result, so that
  // the next start names it.
  if (!written) return parts_.Issued->unrecorded(claim);
  // A failure here is only logged, as the device has already had its result.
  auto s = parts_.Issued->finished(claim, result, wait_);
  if (!s)
    logError().err(s.error()).msgf("Failed to note the result of unit %s of %s in its journal",
                                   {unit.Unit, parts_.Units->name()});
}
