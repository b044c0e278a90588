#include "installer/SmallFile.h"

#include <gtest/gtest.h>

#include <string>

// Text from other programs' files is decoded only when it is strict UTF-8; the framework's own check lets a
// lead byte followed by ASCII through, and its decoder then invents a character.
TEST(Utf8Check, AcceptsWellFormedTextAndRefusesEveryBrokenForm)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        { "ASCII", "Version 3.3.0", true },
        { "empty", "", true },
        { "two-byte", "gr\xc3\xbc\xc3\x9f", true },
        { "three-byte", "\xe2\x80\xa6", true },
        { "four-byte", "\xf0\x9f\x8e\xb9", true },
        { "highest code point", "\xf4\x8f\xbf\xbf", true },
        { "lead byte then ASCII", "3.2.0\xc3\x28", false },
        { "lone continuation byte", "\x80", false },
        { "cut-off sequence at the end", "abc\xe2\x80", false },
        { "overlong slash", "\xc0\xaf", false },
        { "overlong three-byte", "\xe0\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "invalid lead byte", "\xff", false },
        { "third byte not a continuation", "\xe2\x80\x28", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(small_file::isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
}
