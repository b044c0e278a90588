#include "theme/UnicodeTable.h"

#include <juce_core/juce_core.h>

// The table is a class of the framework's graphics module that no header declares. Its definition is taken
// here as the framework wrote it, so that this file and the framework share the one table: an inline
// function's static is a single object across the program, inflated once under the compiler's thread-safe
// initialisation, whichever thread comes first.
#include <juce_graphics/unicode/juce_UnicodeGenerated.cpp>

namespace unicode_table
{
void inflate()
{
    juce::UnicodeDataTable::getDataForCodepoint('A');
}
} // namespace unicode_table
