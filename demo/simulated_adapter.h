#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "discovery/port_arrival.h"
#include "platform/file_descriptor_posix.h"

// A CH340 USB-to-serial adapter that exists only for the demos: a folder laid
// out like the kernel's sysfs, in which the port listing finds the adapter
// (USB ID 1A86:7523, product "USB Serial") with its port, and a device node
// that leads to a pseudo-terminal. The demo plays the device on the
// pseudo-terminal's far end.
class SimulatedAdapter {
public:
  // Makes the tree in a fresh folder under the system's temporary folder,
  // which goes with the adapter; the adapter sits in USB socket 1-1 and its
  // port is ttyUSB0.
  static Expected<std::unique_ptr<SimulatedAdapter>> create();
  // Another adapter in the same tree, in socket 1-`socket` (from 2), with
  // the port ttyUSB<socket - 1>; the folder stays with the first.
  Expected<std::unique_ptr<SimulatedAdapter>> another(int socket) const;
  ~SimulatedAdapter();
  SimulatedAdapter(const SimulatedAdapter&) = delete;
  SimulatedAdapter& operator=(const SimulatedAdapter&) = delete;

  // Where the listing looks: the sysfs tree, and the folder of device nodes.
  std::string sysRoot() const { return (Folder / "sys").string(); }
  std::string devRoot() const { return (Folder / "dev").string(); }
  // The port's name, as the tool lists and opens it.
  std::string portName() const { return (Folder / "dev" / ("ttyUSB" + std::to_string(socket_ - 1))).string(); }
  // Where it is plugged in, as the listing tells it.
  std::string location() const { return "1-" + std::to_string(socket_); }

  // Word of the ports that appear in the tree, as the kernel's device events
  // tell of real ones.
  std::unique_ptr<ArrivalWatch> watchArrivals() const;

  // Plugs the adapter in: a new pseudo-terminal behind the port's name. The
  // first time, its port joins the listing too.
  Status plugIn();
  // Pulls it out: the tool's open port hangs up and the name leads nowhere.
  void pullOut();

  // The device's side of the line.
  Status send(std::string_view bytes);
  // What the tool wrote, waiting up to `seconds` for the first byte and then
  // taking what comes until the line is quiet.
  std::string receive(double seconds);
  // Waits until the tool has read everything sent.
  void waitUntilRead();

  const std::filesystem::path Folder;

private:
  SimulatedAdapter(std::filesystem::path folder, int socket, bool ownsFolder)
      : Folder(std::move(folder)), socket_(socket), ownsFolder_(ownsFolder) {}
  Status makeDevice() const;

  const int socket_;
  const bool ownsFolder_;

  FileDescriptor device_;  // the pseudo-terminal's far end
  FileDescriptor port_;    // its port end, held so that bytes wait for the tool
};
