#pragma once

#include "PayloadZip.h"

#include <string>
#include <vector>

namespace resource_tool
{
// A make-style dependency file for `target`: every file and folder of the entries, so that a changed file, or a
// file added to or removed from any folder of the bundle, makes the archive again.
std::string dependencyFile(const std::string& target, const std::string& parent,
                           const std::vector<PayloadEntry>& entries);
} // namespace resource_tool
