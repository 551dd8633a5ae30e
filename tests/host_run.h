// A run on the host's file system, for unit tests of the stream layer.
#pragma once

#include "host_fs.h"
#include "run.h"

struct host_run {
    host_file_system fs;
    tool_run run{fs};
};
