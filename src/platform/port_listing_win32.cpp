#include "link/port_listing.h"

// Placeholder until the platform's listing lands.
Expected<std::vector<SerialPortInfo>> listSerialPorts() { return std::vector<SerialPortInfo>{}; }
