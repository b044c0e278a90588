#pragma once

#include <cerrno>
#include <cstring>

// The system's words for an errno value, as the reasons of failed file operations end. Free of the framework:
// the embedded payloads' lookup is built without it.
namespace errno_text
{
inline const char* describe(int error = errno)
{
    return std::strerror(error);
}
} // namespace errno_text
