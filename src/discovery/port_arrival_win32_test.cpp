#include "discovery/port_arrival_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Arrivals of USB devices as the configuration manager announces them: only
// the adapter's end a wait for it.

struct InterfaceCase {
  const wchar_t* Link;
  bool Adapter;
};

const InterfaceCase interfaceCases[] = {
    {LR"(\\?\USB#VID_1A86&PID_7523#5&2D3B1A0&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true},
    {LR"(\\?\usb#vid_1a86&pid_7523#5&2d3b1a0&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true},
    {LR"(\\?\USB#Vid_1a86&Pid_7523#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true},
    // An instance ID, and an interface of a device with several.
    {LR"(USB\VID_1A86&PID_7523\5&2D3B1A0&0&3)", true},
    {LR"(\\?\USB#VID_1A86&PID_7523&MI_00#6&1B2C3D4&0&0000#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true},
    // Other devices.
    {LR"(\\?\USB#VID_0403&PID_6001#A50285BI#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
    {LR"(\\?\USB#VID_1A86&PID_5523#5&2D3B1A0&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
    {LR"(\\?\USB#VID_7523&PID_1A86#5&2D3B1A0&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
    {LR"(\\?\USB#VID_1A86&PID_75231#5&2D3B1A0&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
    {LR"(\\?\USB#VID_1A86&PID_7523A#5&2D3B1A0&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
    {L"", false},
};

TEST(PortArrivalWin32, OnlyTheAdaptersUSBDeviceCounts) {
  for (const InterfaceCase& c : interfaceCases) {
    SCOPED_TRACE(std::wstring(c.Link));
    EXPECT_EQ(isAdapterDeviceInterface(c.Link), c.Adapter);
  }
}

}  // namespace
