#include "link/serial_send.h"

Status SerialSend(std::string_view, LinkEnvironment&) { return {}; }
