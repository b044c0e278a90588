#pragma once

// The framework shapes text through a table of Unicode properties (4.4 MB) that it keeps compressed and
// inflates the first time any text is shaped: in the first paint, where it was the largest part of the
// installer's start-up beyond a bare window's.
namespace unicode_table
{
// Inflates the table now, once per process; later calls and the framework's own first use find it ready.
// Safe on any thread: it reads no locale and no environment and touches nothing else of the framework's.
void inflate();
} // namespace unicode_table
