#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_descriptor_posix.h"

// A CH340 USB-to-serial adapter that exists only for the demo: a folder laid
// out like the kernel's sysfs, in which the port listing finds the adapter
// (USB ID 1A86:7523, product "USB Serial") with its port, and a device node
// that leads to a pseudo-terminal. The demo plays the device on the
// pseudo-terminal's far end.
class SimulatedAdapter {
public:
  // Makes the tree in a fresh folder under the system's temporary folder,
  // which goes with the adapter.
  static Expected<std::unique_ptr<SimulatedAdapter>> create();
  ~SimulatedAdapter();
  SimulatedAdapter(const SimulatedAdapter&) = delete;
  SimulatedAdapter& operator=(const SimulatedAdapter&) = delete;

  // Where the listing looks: the sysfs tree, and the folder of device nodes.
  std::string sysRoot() const { return (Folder / "sys").string(); }
  std::string devRoot() const { return (Folder / "dev").string(); }
  // The port's name, as the tool lists and opens it.
  std::string portName() const { return (Folder / "dev" / "ttyUSB0").string(); }

  // Plugs the adapter in: a new pseudo-terminal behind the port's name.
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
  explicit SimulatedAdapter(std::filesystem::path folder) : Folder(std::move(folder)) {}

  FileDescriptor device_;  // the pseudo-terminal's far end
  FileDescriptor port_;    // its port end, held so that bytes wait for the tool
};
