#pragma once

#include "PayloadZip.h"

#include <string>
#include <vector>

namespace resource_tool
{
// Every file and folder of the `items` inside `parent` (each a folder, or a single file), as archive entries in
// byte order of their paths, each folder before what it holds: folders 0755, files 0755 where any execute bit is
// set and 0644 otherwise. Fails with one line naming the file and saying what is wrong in words for whatever the
// installer would not unpack as it is (a link, a special file, a setuid, setgid or sticky bit, a name with a
// control character, a backslash or bytes that are not UTF-8), and when an entry of `requiredEntries` (paths
// below `parent`) is missing.
std::vector<PayloadEntry> bundleEntries(const std::string& parent, const std::vector<std::string>& items,
                                        const std::vector<std::string>& requiredEntries);
} // namespace resource_tool
