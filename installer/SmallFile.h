#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// Reading the small text files that other programs or the user may have put in place (the settings file, a
// bundle's module information) without trusting what kind of file they are.
namespace small_file
{
// The bytes of `file` when it is a regular file of at most `maxBytes`, read through one descriptor: a FIFO,
// a device or a socket (also behind a link) is never waited on or read, and a file that grows past the
// limit while it is read counts as too large.
std::optional<std::string> readRegularFile(const juce::File& file, std::size_t maxBytes);

// The bytes as text when they are valid UTF-8 (an initial byte-order mark dropped) or carry a UTF-16
// byte-order mark; nullopt for anything else, NUL characters included. The framework's UTF-8 decoding
// trusts its input, so nothing else reaches it.
std::optional<juce::String> decodeText(const std::string& bytes);

// Strict UTF-8: every continuation byte in place, no overlong form, no surrogate, nothing above U+10FFFF. The
// framework's own check lets some broken sequences through (a lead byte followed by ASCII), which its decoder
// then turns into other characters.
bool isValidUtf8(const char* data, std::size_t size);

// The bytes as UTF-8 text for showing (an initial byte-order mark dropped), each byte that starts no
// well-formed sequence, and each NUL, replaced by U+FFFD. The framework's decoder turns some broken sequences
// into NUL, which would end the text there.
juce::String decodeUtf8Replacing(const char* data, std::size_t size);
} // namespace small_file
