#pragma once

#include <string_view>

// Whether a USB device interface's symbolic link, as an arrival announces
// it (\\?\USB#VID_1A86&PID_7523#...), is the device's adapter: its vendor
// and product ID stand in it whole, in either case. Not every serial
// driver registers the COM port interface, so the adapter's own arrival is
// heard as well.
bool isAdapterDeviceInterface(std::wstring_view symbolicLink);
