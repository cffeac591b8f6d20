#include "platform/console_hold.h"

// A terminal stays open after the programs in it have ended.
void holdConsoleIfOurs() {}
