// The programs' entry points by name (FORMOUT, ...), for tests and fuzz
// targets that run a program many times in their own process. The table is
// made by the build from its one list of programs (library `programs`).
#pragma once

#include "run.h"

// The entry point of the program `name`, or nullptr for no such program.
tool_entry program_entry(const char *name);
