// Seeded data sets for any tool, well-formed or damaged: short indexes and
// archives, bodies before or past the archive, unsafe and odd names, lists
// of every shape, edited, missing and large loose files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The input files (name -> bytes) of one run of `tool`; the same seed
// always gives the same files. A small case keeps every body under 9 bytes
// (for fuzz seeds).
std::map<std::string, std::string> random_case(const std::string &tool, std::uint32_t seed, bool small = false);
