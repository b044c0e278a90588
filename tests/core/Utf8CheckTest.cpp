#include "installer/SmallFile.h"

#include <gtest/gtest.h>

#include <string>

// Text from other programs' files is decoded only when it is strict UTF-8; the framework's own check lets a
// lead byte followed by ASCII through, and its decoder then invents a character. Text that is shown anyway
// (the maker's changelog) keeps every character, with U+FFFD for each byte of a broken form.
TEST(Utf8Check, AcceptsWellFormedTextAndRefusesOrReplacesEveryBrokenForm)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool valid;
        std::string shown; // as UTF-8
    };
    const std::string bad = "\xef\xbf\xbd";
    const Case cases[] = {
        { "ASCII", "Version 3.3.0", true, "Version 3.3.0" },
        { "empty", "", true, "" },
        { "two-byte", "gr\xc3\xbc\xc3\x9f", true, "gr\xc3\xbc\xc3\x9f" },
        { "three-byte", "\xe2\x80\xa6", true, "\xe2\x80\xa6" },
        { "four-byte", "\xf0\x9f\x8e\xb9", true, "\xf0\x9f\x8e\xb9" },
        { "highest code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf" },
        { "lead byte then ASCII", "3.2.0\xc3\x28", false, "3.2.0" + bad + "(" },
        { "lone continuation byte", "\x80", false, bad },
        { "cut-off sequence at the end", "abc\xe2\x80", false, "abc" + bad + bad },
        { "overlong slash", "\xc0\xaf", false, bad + bad },
        { "overlong three-byte", "\xe0\x80\xaf", false, bad + bad + bad },
        { "surrogate", "\xed\xa0\x80", false, bad + bad + bad },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false, bad + bad + bad + bad },
        { "invalid lead byte", "\xff", false, bad },
        { "third byte not a continuation", "\xe2\x80\x28", false, bad + bad + "(" },
        { "byte-order mark", "\xef\xbb\xbfT", true, "T" },
        { "NUL, which would end the framework's string", std::string("a\0b", 3), true, "a" + bad + "b" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(small_file::isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
        EXPECT_EQ(small_file::decodeUtf8Replacing(c.bytes.data(), c.bytes.size()),
                  juce::String::fromUTF8(c.shown.data(), (int) c.shown.size()))
            << c.what;
    }
}
