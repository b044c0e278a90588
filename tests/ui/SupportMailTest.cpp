/*
 * Checks the mailto link that panel_support::buildSupportMailLink makes from an address, a
 * product, a version and three descriptions of the system. readMailLink takes a link apart and
 * decodes it, and expectedBody gives the plain text that the decoded body must equal. The last
 * test also passes a link through a real /bin/sh, to see that it comes out unchanged and that no
 * command inside it runs.
 */
#include "FileFixtures.h"
#include "panels/panel_support.h"

#include <gtest/gtest.h>

namespace
{
struct MailLink
{
    // The subject and body are decoded; rawQuery is everything after the first question mark,
    // still escaped, so that stray separators can be looked for.
    juce::String address, subject, body, rawQuery;
};

// Splits a link into its parts and decodes the two parameters.
MailLink readMailLink(const juce::String& link)
{
    // A function that returns a value cannot use ASSERT, so a link of another shape is reported
    // here and the split goes on.
    EXPECT_TRUE(link.startsWith("mailto:")) << link;
    const auto query = link.fromFirstOccurrenceOf("?", false, false);
    EXPECT_TRUE(query.startsWith("subject=")) << link;
    const auto subject = query.fromFirstOccurrenceOf("subject=", false, false).upToFirstOccurrenceOf("&", false, false);
    const auto body = query.fromFirstOccurrenceOf("&body=", false, false);
    return { link.fromFirstOccurrenceOf("mailto:", false, false).upToFirstOccurrenceOf("?", false, false),
             juce::URL::removeEscapeChars(subject), juce::URL::removeEscapeChars(body), query };
}

// Plain text, to be compared with a decoded body: product and version share the first line, and
// the prompt ends in a line feed.
juce::String expectedBody(const juce::String& product, const juce::String& version, const juce::String& os,
                          const juce::String& device, const juce::String& cpu)
{
    return "Product: " + product + " " + version + "\nOperating System: " + os + "\nDevice: " + device +
           "\nCPU: " + cpu + "\n\nYour problem, and the steps to recreate it, if possible:\n";
}
} // namespace

TEST(SupportMail, SubjectAndBodyNameTheProductAndTheSystem)
{
    const auto link = panel_support::buildSupportMailLink("support@brannock.example", "Splintwood3", "3.3.0", "Linux",
                                                          "Desktop", "AMD Ryzen 5 5600X");
    const auto mail = readMailLink(link);

    EXPECT_EQ(mail.address, "support@brannock.example");
    EXPECT_EQ(mail.subject, "Splintwood3 help");
    EXPECT_TRUE(mail.body.startsWith("Product: Splintwood3 3.3.0\n"));
    EXPECT_EQ(mail.body, expectedBody("Splintwood3", "3.3.0", "Linux", "Desktop", "AMD Ryzen 5 5600X"));
    // Decoding reads both %20 and a plus sign as a space, so only the whole link shows which one
    // was written.
    EXPECT_EQ(link, "mailto:support@brannock.example?subject=Splintwood3%20help&body=Product%3A%20Splintwood3%203.3.0"
                    "%0AOperating%20System%3A%20Linux%0ADevice%3A%20Desktop%0ACPU%3A%20AMD%20Ryzen%205%205600X%0A%0A"
                    "Your%20problem%2C%20and%20the%20steps%20to%20recreate%20it%2C%20if%20possible%3A%0A");
}

TEST(SupportMail, TextFromOutsideIsEscapedAndCannotEndTheQueryOrReachTheShell)
{
    struct Case
    {
        const char* what;
        const char* text;
        const char* escaped; // how the text appears in the link
    };
    const Case cases[] = {
        { "spaces and line feeds", "a b\nc", "a%20b%0Ac" },
        { "colons and commas", "x: y, z", "x%3A%20y%2C%20z" },
        { "ampersand and equals, which would start a new parameter", "a&body=b", "a%26body%3Db" },
        { "question mark and hash, which would end the query", "?#", "%3F%23" },
        { "quotes", "\"'", "%22%27" },
        { "command substitution", "$(touch /tmp/x)", "%24(touch%20%2Ftmp%2Fx)" },
        { "backticks and backslashes", "`id`\\", "%60id%60%5C" },
        { "plus, semicolon and pipe", "+;|", "%2B%3B%7C" },
        { "round brackets stay", "(x86_64)", "(x86_64)" },
        { "non-ASCII bytes", "\xc3\xa9", "%C3%A9" },
    };

    for (const auto& c : cases)
    {
        const auto text = juce::String::fromUTF8(c.text);
        const auto link = panel_support::buildSupportMailLink("support@brannock.example", "P", "1", text, "d", "c");
        const auto mail = readMailLink(link);

        // The label before and the line feed after pin the escaped text on both sides, so nothing
        // extra can stand next to it.
        EXPECT_TRUE(link.contains("Operating%20System%3A%20" + juce::String(c.escaped) + "%0A"))
            << c.what << ": " << link;
        EXPECT_EQ(mail.body, expectedBody("P", "1", text, "d", "c")) << c.what;
        // Only the two separators are left unescaped.
        EXPECT_TRUE(
            mail.rawQuery.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~()%=&"))
            << c.what << ": " << link;
        // The decoded body alone would not show a raw ampersand: readMailLink cuts at the first
        // "&body=", so a second one would stay in the body and still match.
        EXPECT_EQ(mail.rawQuery.indexOf("&"), mail.rawQuery.lastIndexOf("&")) << c.what;
    }
}

TEST(SupportMail, TheShellThatStartsTheMailClientSeesTheLinkUnchanged)
{
    // The framework starts the desktop's handler as /bin/sh -c 'xdg-open "<link>" || ...'.
    const fixtures::TempFolder folder;
    const auto marker = folder / "touched";
    // Three ways out of a double-quoted shell word: closing the quote and adding a command, $(...)
    // and backticks. Each would create the marker file if the shell ran it.
    const auto hostile = "\"; touch " + marker.getFullPathName() + "; \"$(touch " + marker.getFullPathName() +
                         ")`touch " + marker.getFullPathName() + "`'";
    const auto link = panel_support::buildSupportMailLink("support@brannock.example", "Splintwood3", "3.3.0", hostile,
                                                          hostile, hostile);

    juce::ChildProcess shell;
    // The link stands in double quotes, as in the handler's command, where the shell still acts on
    // $, backticks, backslashes and quotes. It is an argument of printf and not its format, so its
    // percent signs are printed as they are.
    ASSERT_TRUE(shell.start(juce::StringArray{ "/bin/sh", "-c", "printf '%s' " + link.trim().quoted() }));
    const auto echoed = shell.readAllProcessOutput();
    shell.waitForProcessToFinish(5000);

    EXPECT_EQ(echoed, link);
    EXPECT_FALSE(marker.exists());
    EXPECT_EQ(readMailLink(echoed).body, expectedBody("Splintwood3", "3.3.0", hostile, hostile, hostile));
}
