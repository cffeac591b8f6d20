#pragma once

// What a program's command line asks for: to do its job, to show how it is
// used or its version, or nothing, because the line is refused.
enum class ProgramCommand { Run, Help, Version, Refuse };
