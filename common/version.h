// The release of the tools, as the build names it, and the line that the
// newer programs print for --version.
#pragma once

// The release, e.g. "1.1.0": the project's version in CMakeLists.txt.
const char *tools_version();
// Prints "PROGRAM (Tidewar data tools) RELEASE" and a newline on standard
// output.
void print_version(const char *program);
