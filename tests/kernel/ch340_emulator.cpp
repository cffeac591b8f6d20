// A CH340 USB-to-serial adapter, emulated at the USB level for a virtual
// machine: QEMU's usb-redir device listens on a Unix socket and this program
// connects to it as the USB device's side of the usbredir protocol. The
// guest's own ch341 driver then drives the emulated chip as it drives a real
// one.
//
//   ch340_emulator --socket PATH [--product TEXT | --no-product] [--serial TEXT]
//
// Commands, one a line on standard input:
//   plug          connect to the socket: the adapter is plugged in
//   unplug        close the socket: the adapter is pulled out
//   send HEX      bytes the device sends (bulk in), in the order given
//   slow MS       acknowledge each bulk out packet MS milliseconds after the
//                 one before it, so that a write takes a while
//   quit
//
// Events, one a line on standard output, T being CLOCK_MONOTONIC in seconds:
//   ready                          commands are taken
//   plugged T / unplugged T        the device was presented / withdrawn
//   vendor T DIR REQ VALUE INDEX   a vendor request (DIR in or out; hex)
//   register T REG VALUE           a register write, one per register
//   modem T VALUE                  a modem-control request's value
//   out T HEX                      bytes the device received (bulk out)
//   in T COUNT                     bytes of the device's answer delivered
//   log TEXT                       what the protocol library reports
//
// Register writes carry two registers each, as the chip takes them: the low
// bytes of the request's value and index are the first register and its
// value, the high bytes the second. Reads give back what was written.

#include <usbredirparser.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

// The IDs and the release go out twice, split into bytes in the device descriptor and whole in
// presentDevice(), so both places use these constants. The release is binary-coded decimal: 0x0254
// reads as 2.54.
constexpr uint16_t vendorID = 0x1a86;
constexpr uint16_t productID = 0x7523;
constexpr uint16_t deviceRelease = 0x0254;
// The chip version that the driver reads; from 0x30 on, the line control
// register is written together with its second half.
constexpr uint8_t chipVersion = 0x31;

// Bit 7 of an endpoint address is the direction and the low four bits its number, so 0x82 and 0x02
// are the in and out sides of endpoint 2.
constexpr uint8_t bulkIn = 0x82;
constexpr uint8_t bulkOut = 0x02;
constexpr uint8_t interruptIn = 0x81;
// The configuration descriptor stores this as a low byte followed by a fixed zero, so a size above
// 255 would need that high byte too.
constexpr uint16_t bulkPacketSize = 32;

// Vendor requests of the chip.
constexpr uint8_t requestReadVersion = 0x5f;
constexpr uint8_t requestReadRegister = 0x95;
constexpr uint8_t requestWriteRegister = 0x9a;
constexpr uint8_t requestSerialInit = 0xa1;
constexpr uint8_t requestModemControl = 0xa4;

// Event times and the due times of delayed acknowledgements share this clock, which does not jump
// when the time of day is set.
double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Writes one line and flushes it at once: standard output to a pipe is buffered in blocks, and a
// test waiting for an event would otherwise not see it in time. Text from outside goes in as an
// argument, not as the format.
void event(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(const uint8_t* data, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Text of odd length is refused, and empty text gives an empty list. "0a1f" becomes the bytes 0x0a
// and 0x1f.
std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value;
    if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

struct Options {
  std::string Socket;
  std::optional<std::string> Product = "USB Serial";
  std::optional<std::string> Serial;
};

// The descriptors of the chip as it ships: full speed, one vendor-specific
// interface with bulk in, bulk out and interrupt in, a product string and no
// serial number.
struct Descriptors {
  std::vector<uint8_t> Device;
  std::vector<uint8_t> Configuration;
  std::vector<std::vector<uint8_t>> Strings;  // by index; empty when absent

  explicit Descriptors(const Options& options) {
    // Index 0 in a device descriptor means that there is no such string. The indices 2 and 3 are
    // also the places in `Strings` filled below, so they must change together; place 1 stays
    // empty, and a request for it is stalled.
    const uint8_t productIndex = options.Product ? 2 : 0;
    const uint8_t serialIndex = options.Serial ? 3 : 0;
    Device = {18,
              1,
              0x10,
              0x01,
              0xff,
              0x00,
              0x00,
              8,
              vendorID & 0xff,
              vendorID >> 8,
              productID & 0xff,
              productID >> 8,
              deviceRelease & 0xff,
              deviceRelease >> 8,
              0,
              productIndex,
              serialIndex,
              1};
    // The third byte, 39, is the length of the whole block: 9 for the configuration, 9 for the
    // interface and 7 for each of three endpoints. An endpoint added or removed changes it and the
    // interface's endpoint count, and presentDevice() must then tell the same.
    Configuration = {9,
                     2,
                     39,
                     0,
                     1,
                     1,
                     0,
                     0x80,
                     49,
                     9,
                     4,
                     0,
                     0,
                     3,
                     0xff,
                     0x01,
                     0x02,
                     0,
                     7,
                     5,
                     bulkIn,
                     2,
                     bulkPacketSize,
                     0,
                     0,
                     7,
                     5,
                     bulkOut,
                     2,
                     bulkPacketSize,
                     0,
                     0,
                     7,
                     5,
                     interruptIn,
                     3,
                     8,
                     0,
                     1};
    Strings.resize(4);
    // String 0 is the list of languages, with US English (0x0409) as its one entry.
    Strings[0] = {4, 3, 0x09, 0x04};
    if (options.Product) Strings[2] = stringDescriptor(*options.Product);
    if (options.Serial) Strings[3] = stringDescriptor(*options.Serial);
  }

  // USB strings are UTF-16, low byte first, so each character gets a zero high byte, which is
  // right for ASCII. The total length must fit in one byte: "USB Serial" gives 2 + 2 * 10 = 22,
  // and 126 characters are the limit.
  static std::vector<uint8_t> stringDescriptor(const std::string& text) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
      d.push_back(static_cast<uint8_t>(c));
      d.push_back(0);
    }
    return d;
  }
};

// A bulk in request that has no answer yet. The reply must carry the request's ID and echo its
// header, so both are kept.
struct PendingIn {
  uint64_t ID;
  usb_redir_bulk_packet_header Header;
};

// A bulk out packet taken but not yet acknowledged. `Due` is in seconds of now(), and the queue
// holds these in order of `Due`.
struct PendingOut {
  double Due;
  uint64_t ID;
  usb_redir_bulk_packet_header Header;
};

// One emulated chip and, between plug() and unplug(), its connection. Everything runs on the
// caller's thread: pump() lets the parser read and call the handlers, these queue their replies in
// the parser, and flush() writes them to the socket. A handler's reply is therefore not sent until
// a flush follows.
class Adapter {
public:
  // The options are kept by reference and must outlive the adapter, as plug() reads the socket's
  // path from them each time.
  explicit Adapter(const Options& options) : options_(options), descriptors_(options) {}
  ~Adapter() { unplug(false); }

  // A parser exists exactly while the socket is connected, so this one pointer stands for both.
  bool plugged() const { return parser_ != nullptr; }
  int socket() const { return socket_; }

  bool plug() {
    if (plugged()) return true;
    // The leading :: reaches the system call; within the class, socket() is the accessor above.
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", options_.Socket.c_str());
    // QEMU may still be starting: try for a while.
    for (int attempt = 0;; ++attempt) {
      if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      // With 200 pauses of 50 ms, plug() gives up after about ten seconds. The main loop waits
      // here meanwhile and takes no other command.
      if (attempt == 200) {
        event("log cannot connect to %s: %s", options_.Socket.c_str(), std::strerror(errno));
        ::close(socket_);
        socket_ = -1;
        return false;
      }
      usleep(50000);
    }
    // Set only after connecting, so that connect() itself may block. From here on a read or write
    // that cannot go ahead returns at once instead of holding up the loop.
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    // A new connection begins with cleared registers. Requests left from the last one are dropped,
    // since their IDs mean nothing to the new peer.
    registers_.assign(256, 0);
    inQueue_.clear();
    outQueue_.clear();

    parser_ = usbredirparser_create();
    // The parser hands `priv` to each handler as its first argument. The handlers are plain
    // function pointers and capture nothing, so as() turns that pointer back into the adapter,
    // which must stay at its address while plugged.
    parser_->priv = this;
    parser_->log_func = [](void*, int level, const char* message) {
      if (level <= usbredirparser_warning) event("log %s", message);
    };
    parser_->read_func = [](void* self, uint8_t* data, int count) { return as(self).readSocket(data, count); };
    parser_->write_func = [](void* self, uint8_t* data, int count) { return as(self).writeSocket(data, count); };
    // The device is presented only on the peer's hello, which brings its capabilities: the layout
    // of the messages that presentDevice() sends depends on what both sides support.
    parser_->hello_func = [](void* self, usb_redir_hello_header*) { as(self).presentDevice(); };
    // A bus reset by the guest leaves the registers and the queues as they are.
    parser_->reset_func = [](void*) {};
    parser_->set_configuration_func = [](void* self, uint64_t id, usb_redir_set_configuration_header* h) {
      usb_redir_configuration_status_header status{usb_redir_success, h->configuration};
      as(self).configuration_ = h->configuration;
      usbredirparser_send_configuration_status(as(self).parser_, id, &status);
    };
    parser_->get_configuration_func = [](void* self, uint64_t id) {
      usb_redir_configuration_status_header status{usb_redir_success, as(self).configuration_};
      usbredirparser_send_configuration_status(as(self).parser_, id, &status);
    };
    // The interface has the alternate setting 0 alone, so a request for another is answered with a
    // stall.
    parser_->set_alt_setting_func = [](void* self, uint64_t id, usb_redir_set_alt_setting_header* h) {
      usb_redir_alt_setting_status_header status{h->alt == 0 ? uint8_t(usb_redir_success) : uint8_t(usb_redir_stall),
                                                 h->interface, 0};
      usbredirparser_send_alt_setting_status(as(self).parser_, id, &status);
    };
    parser_->get_alt_setting_func = [](void* self, uint64_t id, usb_redir_get_alt_setting_header* h) {
      usb_redir_alt_setting_status_header status{usb_redir_success, h->interface, 0};
      usbredirparser_send_alt_setting_status(as(self).parser_, id, &status);
    };
    // The request is acknowledged, but no interrupt packet follows: the emulated modem lines do
    // not change.
    parser_->start_interrupt_receiving_func = [](void* self, uint64_t id,
                                                 usb_redir_start_interrupt_receiving_header* h) {
      usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
      usbredirparser_send_interrupt_receiving_status(as(self).parser_, id, &status);
    };
    parser_->stop_interrupt_receiving_func = [](void* self, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
      usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
      usbredirparser_send_interrupt_receiving_status(as(self).parser_, id, &status);
    };
    parser_->cancel_data_packet_func = [](void* self, uint64_t id) { as(self).cancel(id); };
    parser_->control_packet_func = [](void* self, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                                      int size) { as(self).control(id, *h, data, size); };
    parser_->bulk_packet_func = [](void* self, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int size) {
      as(self).bulk(id, *h, data, size);
    };

    // Each capability matches a field used below: the release in the connect header, the packet
    // sizes in the endpoint table, 64-bit request IDs, and `length_high` in bulk headers. Without
    // the last, a bulk length would be limited to 16 bits.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    // The flag makes this the side that holds the device. The call also queues this side's hello,
    // so the handlers must be set before it and a flush must follow.
    usbredirparser_init(parser_, "ch340-emulator", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    return true;
  }

  // Clearing `parser_` is what stops the loops that test plugged(). The destructor passes false,
  // so the end of the program prints no event.
  void unplug(bool report = true) {
    if (!plugged()) return;
    usbredirparser_destroy(parser_);
    parser_ = nullptr;
    ::close(socket_);
    socket_ = -1;
    if (report) event("unplugged %.6f", now());
  }

  void send(const std::vector<uint8_t>& bytes) {
    // Bytes sent while unplugged, or while no request waits, stay in `answer_`; plug() does not
    // clear them, so the next connection can deliver them.
    answer_.insert(answer_.end(), bytes.begin(), bytes.end());
    serveIn();
  }

  // Applies to packets that arrive from now on; those already queued keep their due time.
  void setSlow(int milliseconds) { slowMilliseconds_ = milliseconds; }

  // Reads what the socket holds; false when QEMU went away.
  bool pump() {
    if (!plugged()) return true;
    if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error) return false;
    return flush();
  }

  bool flush() {
    if (!plugged()) return true;
    // Acknowledgements that fell due are queued first, so that they leave with the writes below.
    serveOut();
    while (plugged() && usbredirparser_has_data_to_write(parser_)) {
      if (usbredirparser_do_write(parser_) != 0) return false;
      if (usbredirparser_has_data_to_write(parser_)) break;  // the socket is full; poll says when
    }
    return true;
  }

  bool wantsWrite() const { return plugged() && usbredirparser_has_data_to_write(parser_); }

  // Milliseconds until the next delayed bulk out acknowledgement; -1 for none.
  int timeout() const {
    if (outQueue_.empty()) return -1;
    // The cast cuts off the fraction and the added 1 rounds up: 2.4 ms left gives 3. Without it
    // poll() would wake before the packet is due and the loop would spin through the last
    // millisecond.
    return std::max(0, static_cast<int>((outQueue_.front().Due - now()) * 1000) + 1);
  }

private:
  static Adapter& as(void* self) { return *static_cast<Adapter*>(self); }

  int readSocket(uint8_t* data, int count) {
    // The parser takes 0 for "nothing now" and a negative number for failure. A read of 0 bytes
    // means that the peer closed the socket, so it must become -1, or the closing would go
    // unnoticed.
    const ssize_t n = ::read(socket_, data, static_cast<size_t>(count));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
  }

  int writeSocket(uint8_t* data, int count) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of ending the
    // program with SIGPIPE.
    const ssize_t n = ::send(socket_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
  }

  // The device as the host sees it on plug-in: its interface, its endpoints,
  // then the connection itself.
  void presentDevice() {
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface[0] = 0;
    interfaces.interface_class[0] = 0xff;
    interfaces.interface_subclass[0] = 0x01;
    interfaces.interface_protocol[0] = 0x02;
    usbredirparser_send_interface_info(parser_, &interfaces);

    usb_redir_ep_info_header endpoints{};
    // The zero that the initialization leaves is the type "control", so unused slots must be
    // marked invalid explicitly.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), uint8_t(usb_redir_type_invalid));
    auto endpoint = [&](uint8_t address, uint8_t type, uint8_t interval, uint16_t size) {
      // The table has 16 out slots followed by 16 in slots, and the direction bit 0x80 shifted
      // right by 3 is 16: address 0x82 goes to slot 18, 0x02 to slot 2.
      const int i = ((address & 0x80) >> 3) | (address & 0x0f);
      endpoints.type[i] = type;
      endpoints.interval[i] = interval;
      endpoints.interface[i] = 0;
      endpoints.max_packet_size[i] = size;
    };
    endpoint(0x00, usb_redir_type_control, 0, 8);
    endpoint(0x80, usb_redir_type_control, 0, 8);
    endpoint(bulkIn, usb_redir_type_bulk, 0, bulkPacketSize);
    endpoint(bulkOut, usb_redir_type_bulk, 0, bulkPacketSize);
    endpoint(interruptIn, usb_redir_type_interrupt, 1, 8);
    usbredirparser_send_ep_info(parser_, &endpoints);

    usb_redir_device_connect_header connect{};
    connect.speed = usb_redir_speed_full;
    connect.device_class = 0xff;
    connect.vendor_id = vendorID;
    connect.product_id = productID;
    connect.device_version_bcd = deviceRelease;
    usbredirparser_send_device_connect(parser_, &connect);
    // Printed once the announcement is queued, thus after the peer's hello and not as soon as
    // plug() connects.
    event("plugged %.6f", now());
  }

  // `h` is a copy of the request's header, so the reply echoes its other fields. An answer is cut
  // to what the host asked for: 8 bytes asked of the 18-byte device descriptor give its first 8.
  // An out request gets its status and no data.
  void reply(uint64_t id, usb_redir_control_packet_header h, uint8_t status, const uint8_t* data, size_t size) {
    h.status = status;
    h.length = static_cast<uint16_t>(std::min<size_t>(size, h.length));
    usbredirparser_send_control_packet(parser_, id, &h, const_cast<uint8_t*>(data), (h.endpoint & 0x80) ? h.length : 0);
  }

  void control(uint64_t id, usb_redir_control_packet_header h, uint8_t* data, int size) {
    // Bit 7 of the request type is the direction and bits 5 and 6 are the kind: 0xc0 is a vendor
    // request in, 0x40 one out, 0x80 a standard request in.
    const bool in = h.requesttype & 0x80;
    const int type = (h.requesttype >> 5) & 3;
    if (type == 0) {
      standardRequest(id, h);
    } else if (type == 2) {
      vendorRequest(id, h, in);
    } else {
      reply(id, h, usb_redir_stall, nullptr, 0);
    }
    // The packet's data belongs to the handler that receives it and must be freed here, whichever
    // branch answered.
    if (data) usbredirparser_free_packet_data(parser_, data);
    (void)size;
  }

  void standardRequest(uint64_t id, usb_redir_control_packet_header h) {
    static const uint8_t zero[2] = {0, 0};
    switch (h.request) {
      case 0x06: {  // GET_DESCRIPTOR
        // The high byte of the value is the descriptor's kind and the low byte its index: 0x0302
        // asks for string 2. What does not exist is stalled, which tells the host so.
        const uint8_t kind = h.value >> 8, index = h.value & 0xff;
        const std::vector<uint8_t>* d = nullptr;
        if (kind == 1) d = &descriptors_.Device;
        if (kind == 2 && index == 0) d = &descriptors_.Configuration;
        if (kind == 3 && index < descriptors_.Strings.size() && !descriptors_.Strings[index].empty())
          d = &descriptors_.Strings[index];
        if (d)
          reply(id, h, usb_redir_success, d->data(), d->size());
        else
          reply(id, h, usb_redir_stall, nullptr, 0);
        return;
      }
      case 0x00:  // GET_STATUS
        reply(id, h, usb_redir_success, zero, 2);
        return;
      default:  // features and the like: taken
        reply(id, h, usb_redir_success, nullptr, 0);
        return;
    }
  }

  void vendorRequest(uint64_t id, usb_redir_control_packet_header h, bool in) {
    // One time serves the request and the register writes it causes, so their event lines can be
    // matched.
    const double t = now();
    event("vendor %.6f %s %02x %04x %04x", t, in ? "in" : "out", h.request, h.value, h.index);
    switch (h.request) {
      case requestReadVersion: {
        const uint8_t version[2] = {chipVersion, 0};
        reply(id, h, usb_redir_success, version, 2);
        return;
      }
      case requestReadRegister: {
        // Modem status (0x06) reads with every line inactive, as the chip
        // reports them inverted.
        const uint8_t first = h.value & 0xff, second = h.value >> 8;
        // A read names two registers in one value: 0x0706 gives the fixed modem status first, then
        // what register 0x07 holds.
        const uint8_t values[2] = {first == 0x06 ? uint8_t(0xff) : registers_[first], registers_[second]};
        reply(id, h, usb_redir_success, values, 2);
        return;
      }
      case requestWriteRegister:
        // With value 0x1312 and index 0xcc83, register 0x12 gets 0x83 and then register 0x13 gets
        // 0xcc.
        writeRegister(t, h.value & 0xff, h.index & 0xff);
        writeRegister(t, h.value >> 8, h.index >> 8);
        break;
      // The value is reported and not stored, so it does not alter the modem status that a read
      // returns.
      case requestModemControl: event("modem %.6f %04x", t, h.value); break;
      case requestSerialInit:
      default: break;
    }
    reply(id, h, usb_redir_success, nullptr, 0);
  }

  void writeRegister(double t, uint8_t reg, uint8_t value) {
    // The register number is one byte and the array has 256 places, so each number has its own.
    registers_[reg] = value;
    event("register %.6f %02x %02x", t, reg, value);
  }

  void bulk(uint64_t id, usb_redir_bulk_packet_header h, uint8_t* data, int size) {
    if (h.endpoint & 0x80) {
      // The request joins the end of the queue even when bytes are at hand, so that requests are
      // answered in the order they came.
      inQueue_.push_back({id, h});
      serveIn();
    } else {
      if (size > 0) event("out %.6f %s", now(), hex(data, static_cast<size_t>(size)).c_str());
      h.status = usb_redir_success;
      // The length is split over two 16-bit fields: 70000 bytes give 1 in the high one and 4464 in
      // the low one.
      h.length = static_cast<uint16_t>(size);
      h.length_high = static_cast<uint16_t>(static_cast<uint32_t>(size) >> 16);
      // Delays add up from the packet before, or from now if that one is already due. With a delay
      // of 100 ms, three packets arriving at 5.0 s are acknowledged at 5.1, 5.2 and 5.3 s. With no
      // delay the packet is due at once, and the next flush acknowledges it.
      const double last = outQueue_.empty() ? now() : outQueue_.back().Due;
      outQueue_.push_back({std::max(last, now()) + slowMilliseconds_ / 1000.0, id, h});
    }
    if (data) usbredirparser_free_packet_data(parser_, data);
  }

  // Bulk in requests wait until the device has something to say, as a real
  // device answers them with NAK until then.
  void serveIn() {
    while (plugged() && !answer_.empty() && !inQueue_.empty()) {
      PendingIn pending = inQueue_.front();
      inQueue_.pop_front();
      const uint32_t asked = pending.Header.length | (static_cast<uint32_t>(pending.Header.length_high) << 16);
      // A request gets what is at hand up to its size, without waiting to be filled: with 40 bytes
      // and requests of 32, the first gets 32 and the next 8.
      const size_t count = std::min<size_t>(asked, answer_.size());
      std::vector<uint8_t> chunk(answer_.begin(), answer_.begin() + static_cast<long>(count));
      answer_.erase(answer_.begin(), answer_.begin() + static_cast<long>(count));
      pending.Header.status = usb_redir_success;
      pending.Header.length = static_cast<uint16_t>(count);
      pending.Header.length_high = static_cast<uint16_t>(count >> 16);
      usbredirparser_send_bulk_packet(parser_, pending.ID, &pending.Header, chunk.data(), static_cast<int>(count));
      event("in %.6f %zu", now(), count);
    }
  }

  void serveOut() {
    // Looking at the front alone is enough, as no later packet is due before it.
    while (plugged() && !outQueue_.empty() && outQueue_.front().Due <= now()) {
      PendingOut pending = outQueue_.front();
      outQueue_.pop_front();
      usbredirparser_send_bulk_packet(parser_, pending.ID, &pending.Header, nullptr, 0);
    }
  }

  // The cancelled request is still answered, with its own status. An ID in neither queue was
  // answered before the cancellation came, and gets no second reply.
  void cancel(uint64_t id) {
    for (auto it = inQueue_.begin(); it != inQueue_.end(); ++it) {
      if (it->ID != id) continue;
      usb_redir_bulk_packet_header h = it->Header;
      h.status = usb_redir_cancelled;
      h.length = 0;
      h.length_high = 0;
      inQueue_.erase(it);
      usbredirparser_send_bulk_packet(parser_, id, &h, nullptr, 0);
      return;
    }
    for (auto it = outQueue_.begin(); it != outQueue_.end(); ++it) {
      if (it->ID != id) continue;
      // The header keeps the packet's length, unlike the in case above, because bulk() took and
      // reported those bytes on arrival.
      usb_redir_bulk_packet_header h = it->Header;
      h.status = usb_redir_cancelled;
      outQueue_.erase(it);
      usbredirparser_send_bulk_packet(parser_, id, &h, nullptr, 0);
      return;
    }
  }

  const Options& options_;
  Descriptors descriptors_;
  usbredirparser* parser_ = nullptr;
  int socket_ = -1;
  uint8_t configuration_ = 0;
  std::vector<uint8_t> registers_ = std::vector<uint8_t>(256);
  std::deque<uint8_t> answer_;
  std::deque<PendingIn> inQueue_;
  std::deque<PendingOut> outQueue_;
  int slowMilliseconds_ = 0;
};

int usage() {
  std::fputs("usage: ch340_emulator --socket PATH [--product TEXT | --no-product] [--serial TEXT]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Handled before the check for a following value, as this is the one option that takes none.
    if (arg == "--no-product") {
      options.Product.reset();
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--socket")
      options.Socket = value;
    else if (arg == "--product")
      options.Product = value;
    else if (arg == "--serial")
      options.Serial = value;
    else
      return usage();
  }
  if (options.Socket.empty()) return usage();

  Adapter adapter(options);
  event("ready");
  std::string input;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {adapter.socket(), 0, 0}};
    // Writability is asked for only while output is pending; a socket with room is writable at
    // once, and poll() would never wait.
    if (adapter.plugged()) fds[1].events = static_cast<short>(POLLIN | (adapter.wantsWrite() ? POLLOUT : 0));
    // While unplugged only standard input is polled. An interrupted call leaves `revents` at the
    // zeros set above, so the loop simply goes round again.
    if (::poll(fds, adapter.plugged() ? 2 : 1, adapter.timeout()) < 0 && errno != EINTR) return 1;

    if (fds[0].revents) {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // The end of the input ends the program as `quit` does, and the adapter's destructor closes
      // the connection.
      if (n <= 0) return 0;
      input.append(buffer, static_cast<size_t>(n));
      // One read may bring several commands or part of one. Complete lines are run in order, and a
      // rest without its newline stays in `input` for the next read.
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "plug") {
          // The result needs no check: a failure was already reported as a log event, and the
          // adapter stays unplugged.
          adapter.plug();
        } else if (command == "unplug") {
          adapter.unplug();
        } else if (command == "send") {
          auto bytes = unhex(argument);
          if (bytes)
            adapter.send(*bytes);
          else
            event("log bad hex: %s", argument.c_str());
        } else if (command == "slow") {
          adapter.setSlow(std::atoi(argument.c_str()));
        } else if (command == "quit") {
          return 0;
        } else if (!command.empty()) {
          event("log unknown command: %s", command.c_str());
        }
      }
    }
    // The state is asked anew because a command just run may have unplugged the adapter. One
    // plugged in just now has no events yet and is read on the next round.
    if (adapter.plugged() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!adapter.pump()) {
        event("log the virtual machine closed the connection");
        adapter.unplug();
        continue;
      }
    }
    // Runs on each round, not only after socket events: it sends the hello after `plug`, the
    // answers that `send` queued, and the acknowledgements for which poll() timed out.
    if (!adapter.flush()) {
      event("log the virtual machine closed the connection");
      adapter.unplug();
    }
  }
}
