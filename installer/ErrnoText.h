#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>

// The system's words for an errno value, as the reasons of failed file operations end.
namespace errno_text
{
inline juce::String describe(int error = errno)
{
    return juce::String(std::strerror(error));
}
} // namespace errno_text
