#pragma once

// The system's ODBC headers. Windows' need its basic types declared first;
// unixODBC's declare their own.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
