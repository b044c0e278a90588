#pragma once

#include <juce_graphics/juce_graphics.h>

// The framework shapes text through a table of Unicode properties (4.4 MB) that it keeps compressed and
// inflates the first time any text is shaped: in the first paint, where it was the largest part of the
// installer's start-up beyond a bare window's. The start-up shapes a letter on a second thread instead,
// through the framework's own public text classes, so the table is inflated by the framework's own code.
namespace unicode_table
{
// Shapes one letter in `face`, which inflates the table once per process; later shaping on any thread finds
// it ready. Only the face's shaping is used, never the framework's font lookup (no fallback fonts), so it
// runs beside the message thread's own font work; it reads no environment.
void inflate(const juce::Typeface::Ptr& face);
} // namespace unicode_table
