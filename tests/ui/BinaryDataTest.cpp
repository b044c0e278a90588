/*
 * Checks the resources embedded in the executable against a table written out by hand, which fixes
 * their order, names, kinds and drawing areas. The bytes are compared with the files the build
 * listed, and the two lookups by name are tried with known, unknown and colliding names. Archives
 * that are not linked in are reached through the installer's own lookup, so both cases pass the
 * same checks. Checks on the default picture sizes and changelog leave out files taken from an
 * override folder. The last tests draw the artwork and load the fonts to show that they can really
 * be used.
 */
#include "BinaryData.h"
#include "TestBuildPaths.h"
#include "installer/EmbeddedPayloads.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>

namespace
{
// The kind decides which opening bytes are expected, how many zero bytes must follow the data, and
// whether a row may take its bytes from the appended archives.
enum class Kind
{
    zip,
    font,
    png,
    svg,
    markdown
};

// One expected entry: the identifier the lookups take, the original file name, and the pointer and
// size that BinaryData publishes. data is null for an archive that is not linked in, so content
// checks go through bytesOf.
struct Row
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
    Kind kind;
    const char* viewBox; // SVG only
};

// The resource table, in order.
const Row rows[] = {
    { "lv2_zip", "lv2.zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize, Kind::zip, nullptr },
    { "clap_zip", "clap.zip", BinaryData::clap_zip, BinaryData::clap_zipSize, Kind::zip, nullptr },
    { "vst3_zip", "vst3.zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize, Kind::zip, nullptr },
    { "SFProRoundedRegular_otf", "SF-Pro-Rounded-Regular.otf", BinaryData::SFProRoundedRegular_otf,
      BinaryData::SFProRoundedRegular_otfSize, Kind::font, nullptr },
    { "SFProRoundedSemibold_otf", "SF-Pro-Rounded-Semibold.otf", BinaryData::SFProRoundedSemibold_otf,
      BinaryData::SFProRoundedSemibold_otfSize, Kind::font, nullptr },
    { "bk_grobe_png", "bk_grobe.png", BinaryData::bk_grobe_png, BinaryData::bk_grobe_pngSize, Kind::png, nullptr },
    { "icon_aax_svg", "icon_aax.svg", BinaryData::icon_aax_svg, BinaryData::icon_aax_svgSize, Kind::svg, "0 0 32 32" },
    { "icon_auv2_svg", "icon_auv2.svg", BinaryData::icon_auv2_svg, BinaryData::icon_auv2_svgSize, Kind::svg,
      "0 0 32 32" },
    { "icon_auv3_svg", "icon_auv3.svg", BinaryData::icon_auv3_svg, BinaryData::icon_auv3_svgSize, Kind::svg,
      "0 0 32 32" },
    { "icon_clap_svg", "icon_clap.svg", BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, Kind::svg,
      "0 0 32 32" },
    { "icon_discord_svg", "icon_discord.svg", BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_eula_svg", "icon_eula.svg", BinaryData::icon_eula_svg, BinaryData::icon_eula_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_help_svg", "icon_help.svg", BinaryData::icon_help_svg, BinaryData::icon_help_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_install_svg", "icon_install.svg", BinaryData::icon_install_svg, BinaryData::icon_install_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_lv2_svg", "icon_lv2.svg", BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, Kind::svg, "0 0 32 32" },
    { "icon_mail_svg", "icon_mail.svg", BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_manual_svg", "icon_manual.svg", BinaryData::icon_manual_svg, BinaryData::icon_manual_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_success_svg", "icon_success.svg", BinaryData::icon_success_svg, BinaryData::icon_success_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_vst3_svg", "icon_vst3.svg", BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, Kind::svg,
      "0 0 32 32" },
    { "icon_warning_svg", "icon_warning.svg", BinaryData::icon_warning_svg, BinaryData::icon_warning_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_web_svg", "icon_web.svg", BinaryData::icon_web_svg, BinaryData::icon_web_svgSize, Kind::svg,
      "0 0 256 256" },
    { "icon_changelog_svg", "icon_changelog.svg", BinaryData::icon_changelog_svg, BinaryData::icon_changelog_svgSize,
      Kind::svg, "0 0 256 256" },
    { "logo_brannock_svg", "logo_brannock.svg", BinaryData::logo_brannock_svg, BinaryData::logo_brannock_svgSize,
      Kind::svg, "0 0 1000 131" },
    { "vst_zip", "vst.zip", BinaryData::vst_zip, BinaryData::vst_zipSize, Kind::zip, nullptr },
    { "CHANGELOG_md", "CHANGELOG.md", BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize, Kind::markdown, nullptr },
};
constexpr int rowCount = static_cast<int>(std::size(rows));

// The files the build embedded (defaults or a maker's), one path a line in table order.
juce::StringArray embeddedFiles()
{
    // Blank lines are dropped so that line i belongs to row i. If the list cannot be read the
    // result is empty, and the count check in the table test fails with the list's path.
    juce::StringArray lines;
    lines.addLines(juce::File(BK_RESOURCE_LIST_FILE).loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// Whether the build took the file called `fileName` from a maker's folder instead of resources/. The
// checks about the default files themselves (their exact text, picture size, drawing area) skip those.
bool isMakersFile(const char* fileName)
{
    // Without an override folder the answer is no, and the list is not read. Otherwise the first
    // listed path with this file name decides, by whether it lies below that folder; a name that
    // is not listed counts as a default file.
    const juce::String overrideDir(BK_RESOURCE_OVERRIDE_DIR);
    if (overrideDir.isEmpty())
        return false;
    for (const auto& path : embeddedFiles())
        if (juce::File(path).getFileName() == fileName)
            return juce::File(path).isAChildOf(juce::File(overrideDir));
    return false;
}

// The length is passed separately because a signature may contain zero bytes, as the PNG one does.
// The size is tested first, so data shorter than the prefix is never read past its end.
bool startsWith(const char* data, std::uint64_t size, const char* prefix, size_t prefixLength)
{
    return size >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// A view that owns nothing. The size has 64 bits because an appended archive may be larger than
// the int of the resource table can express.
struct Bytes
{
    const char* data;
    std::uint64_t size;
};

// A payload archive too large to link in travels after the executable's end: BinaryData keeps its name without
// bytes, and the installer maps it from the executable's own file, as this does.
Bytes bytesOf(const Row& row)
{
    // Only an archive with a null pointer takes the other way; a null pointer in any other kind is
    // returned as it is, for the caller's assertion to catch.
    if (row.kind != Kind::zip || row.data != nullptr)
        return { row.data, static_cast<std::uint64_t>(row.size) };
    const std::string name = row.name;
    // Maps the resource name to the installer's format number: vst3 is 0, vst is 1, clap is 2, and
    // the one archive left, lv2, is 3.
    const auto format = name == "vst3_zip" ? 0u : name == "vst_zip" ? 1u : name == "clap_zip" ? 2u : 3u;
    const auto payload = embedded_payloads::formatPayload(format);
    // Only the pointer and the size are kept when payload goes out of scope, so the mapping must
    // not end with it. If the lookup fails, the null pointer is passed on.
    return { reinterpret_cast<const char*>(payload.data), payload.size };
}

// Goes through unsigned char so that a byte from 0x80 up is not sign-extended into the higher
// bits. The bytes 00 00 04 00 give 4 << 8, which is 1024.
std::uint32_t readBigEndian32(const char* data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return (std::uint32_t{ bytes[0] } << 24) | (std::uint32_t{ bytes[1] } << 16) | (std::uint32_t{ bytes[2] } << 8) |
           bytes[3];
}

// The same rule as the lookup: each byte read as signed, sign-extended, hash * 31 + c.
std::uint32_t nameHash(const std::string& name)
{
    // Unsigned, so that overflow wraps modulo 2^32. In "vst_zip" the value before the last letter
    // is 3487995671; times 31 plus 112 makes 108127865913, which wraps to 753683513, or
    // 0x2CEC4C39.
    std::uint32_t hash = 0;
    for (char c : name)
        hash = 31u * hash + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

// Another string with the same hash: the pair of bytes (a, b) at `at` becomes (a + step, b - 31 * step),
// which leaves a * 31 + b unchanged.
std::string collidingName(const std::string& name, size_t at, int step)
{
    // With "vst_zip", at 0 and step 1, v (118) becomes w (119) and s (115) becomes T (84): 118 *
    // 31 + 115 and 119 * 31 + 84 are both 3773. The caller must choose a position with a byte
    // after it, and a step that keeps both results within a signed char.
    auto other = name;
    other[at] = static_cast<char>(static_cast<signed char>(other[at]) + step);
    other[at + 1] = static_cast<char>(static_cast<signed char>(other[at + 1]) - 31 * step);
    return other;
}
} // namespace

TEST(BinaryData, TableRowsMatchTheEmbeddedFiles)
{
    // The count is fixed on purpose: a resource added or removed must be entered in the table
    // above too. The loop below indexes three lists with the same i, so their lengths are settled
    // first.
    ASSERT_EQ(BinaryData::namedResourceListSize, 25);
    ASSERT_EQ(rowCount, BinaryData::namedResourceListSize);
    const auto files = embeddedFiles();
    ASSERT_EQ(files.size(), rowCount) << BK_RESOURCE_LIST_FILE;

    for (int i = 0; i < rowCount; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(BinaryData::namedResourceList[i], row.name);
        EXPECT_STREQ(BinaryData::originalFilenames[i], row.fileName);

        const juce::File file(files[i]);
        EXPECT_EQ(file.getFileName(), row.fileName);
        const auto bytes = bytesOf(row);
        // These two are assertions because everything after them reads through the pointer up to
        // the size.
        ASSERT_NE(bytes.data, nullptr);
        ASSERT_EQ(bytes.size, static_cast<std::uint64_t>(file.getSize()));
        // Mapped, not loaded: a maker's archive may be gigabytes.
        if (bytes.size > 0)
        {
            const juce::MemoryMappedFile contents(file, juce::MemoryMappedFile::readOnly);
            // The mapping must be as long as the embedded data before memcmp reads that many bytes
            // from both.
            ASSERT_EQ(contents.getSize(), bytes.size) << files[i];
            EXPECT_EQ(std::memcmp(bytes.data, contents.getData(), bytes.size), 0);
        }

        // Zero terminators beyond the size: one for text, two for binary kinds.
        const bool isText = row.kind == Kind::svg || row.kind == Kind::markdown;
        // Reads just past the counted size on purpose, and for an appended archive too. For text,
        // strlen then has to stop exactly at the size, which shows that no earlier zero would cut
        // the text short for a reader that relies on the terminator.
        EXPECT_EQ(bytes.data[bytes.size], 0);
        if (!isText)
            EXPECT_EQ(bytes.data[bytes.size + 1], 0);
        else
            EXPECT_EQ(std::strlen(bytes.data), bytes.size) << "no zero byte inside a text resource";

        switch (row.kind)
        {
        case Kind::zip:
            // This is the signature of a local file header, so the archive has to begin with an
            // entry. An empty zip begins with a different record and would fail.
            EXPECT_TRUE(startsWith(bytes.data, bytes.size, "PK\x03\x04", 4));
            break;
        case Kind::font:
            EXPECT_TRUE(startsWith(bytes.data, bytes.size, "OTTO", 4)) << "OpenType with CFF outlines";
            break;
        case Kind::png:
            // Sixteen bytes: the eight of the PNG signature, four for the length of the first
            // chunk, 13, and the four letters of its type.
            EXPECT_TRUE(startsWith(bytes.data, bytes.size, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
            break;
        case Kind::svg:
        {
            // Parsing the whole text shows that the XML is well formed, which a check of its first
            // bytes could not.
            const auto svg = juce::parseXML(juce::String::createStringFromData(bytes.data, (int) bytes.size));
            ASSERT_NE(svg, nullptr);
            EXPECT_TRUE(svg->hasTagName("svg"));
            break;
        }
        case Kind::markdown:
            EXPECT_FALSE(startsWith(bytes.data, bytes.size, "\xef\xbb\xbf", 3)) << "no byte order mark";
            break;
        }
    }
}

TEST(BinaryData, DefaultPictureAndDrawingSizes)
{
    // Collects the files that were passed over, so that the test can check all the default ones
    // first and name the rest at the end.
    juce::StringArray makers;
    for (const auto& row : rows)
    {
        if (row.kind != Kind::png && row.kind != Kind::svg)
            continue;
        SCOPED_TRACE(row.name);
        if (isMakersFile(row.fileName))
        {
            makers.add(row.fileName);
            continue;
        }

        if (row.kind == Kind::png)
        {
            // The highest offset read below is 25, so 26 bytes are needed.
            ASSERT_GE(row.size, 26);
            // The header fields follow the 16 bytes of signature, chunk length and type: width at
            // 16, height at 20, then one byte each for bit depth and colour type.
            EXPECT_EQ(readBigEndian32(row.data + 16), 1024u);
            EXPECT_EQ(readBigEndian32(row.data + 20), 1024u);
            EXPECT_EQ(row.data[24], 8) << "bit depth";
            EXPECT_EQ(row.data[25], 6) << "colour type RGBA";
        }
        else
        {
            const auto svg = juce::parseXML(juce::String::createStringFromData(row.data, row.size));
            ASSERT_NE(svg, nullptr);
            EXPECT_EQ(svg->getStringAttribute("viewBox"), row.viewBox);
        }
    }
    // Comes after the loop, so the default files have already been checked by the time the test is
    // marked as skipped.
    if (!makers.isEmpty())
        GTEST_SKIP() << "the sizes of the maker's own files are theirs to choose; not checked for "
                     << makers.joinIntoString(", ") << " (BK_RESOURCE_OVERRIDE_DIR)";
}

TEST(BinaryData, DefaultChangelogIsExactlyTheFiveLines)
{
    if (isMakersFile("CHANGELOG.md"))
        GTEST_SKIP() << "the build embeds the maker's CHANGELOG.md (BK_RESOURCE_OVERRIDE_DIR); the default's text "
                        "is not checked";
    // The string is made from the recorded size, so a missing or additional newline at the end
    // fails as well.
    EXPECT_EQ(juce::String::createStringFromData(BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize),
              "# Splintwood3 Changelog\n\n## v3.3.0\n\n- Modernized build system and preset manager.\n");
}

TEST(BinaryData, GetNamedResourceFindsEachName)
{
    for (const auto& row : rows)
    {
        // Starts at -1, which no row has, so a lookup that leaves the size untouched is noticed.
        int size = -1;
        // Compares the pointers, not the bytes: the lookup has to hand out the same array that
        // BinaryData declares, or null for an archive that is not linked in.
        EXPECT_EQ(BinaryData::getNamedResource(row.name, size), row.data) << row.name;
        EXPECT_EQ(size, row.size) << row.name;
    }
}

// Besides unknown, empty and null names, the list holds near misses: original file names, other
// letter case, a trailing space and a missing last letter.
TEST(BinaryData, UnknownNamesGiveNullAndSizeZero)
{
    for (const char* name : { "no_such_resource", "", "vst3.zip", "VST3_ZIP", "Vst3_zip", "vst3_zip ", "vst3_zi",
                              "SF-Pro-Rounded-Regular.otf", static_cast<const char*>(nullptr) })
    {
        // Any value but zero would do; it shows that a failed lookup sets the size itself.
        int size = 12345;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr) << (name != nullptr ? name : "(null)");
        EXPECT_EQ(size, 0) << (name != nullptr ? name : "(null)");
    }
}

// Records how the two lookups differ: getNamedResource accepts any string whose hash matches a
// resource, while the one for file names wants the exact name. Switching the first to comparing
// names would make this test fail.
TEST(BinaryData, LookupComparesTheHashOnly)
{
    // Ties the local hash to a known value before it is used to build colliding names.
    ASSERT_EQ(nameHash("vst_zip"), 0x2CEC4C39u);

    for (const auto& row : rows)
    {
        const std::string name = row.name;
        // Two other strings with the same hash: a printable one, and one with a byte from 0x80 up
        // that only collides when bytes are read as signed.
        std::vector<std::string> colliding;
        for (size_t at = 0; at + 1 < name.size(); ++at)
        {
            // The first byte moves up by one and must stay below 127; the second drops by 31 and
            // must stay above the space, so it has to be 64 or more. "vst_zip" qualifies at its
            // first pair and becomes "wTt_zip".
            if (name[at] + 1 < 127 && name[at + 1] - 31 > ' ')
            {
                colliding.push_back(collidingName(name, at, 1));
                break;
            }
        }
        for (size_t at = 0; at + 1 < name.size(); ++at)
        {
            // For s (115), 115 / 31 + 1 is 4, and 115 - 4 * 31 is -9. The byte before it, v (118),
            // rises to 122, still below 127, so this pair is used.
            const int step = name[at + 1] / 31 + 1; // brings the second byte to -31..-1
            if (name[at] + step < 127)
            {
                colliding.push_back(collidingName(name, at, step));
                break;
            }
        }
        // Both searches must have succeeded, since the next line reads the second entry and the
        // loop should try both forms.
        ASSERT_EQ(colliding.size(), 2u) << name;
        ASSERT_TRUE(std::any_of(colliding[1].begin(), colliding[1].end(), [](char c) { return c < 0; }));

        for (const auto& other : colliding)
        {
            // Confirms that the string really is different and really collides; otherwise the
            // lookups below would prove nothing.
            ASSERT_NE(other, name);
            ASSERT_EQ(nameHash(other), nameHash(name));
            int size = -1;
            EXPECT_EQ(BinaryData::getNamedResource(other.c_str(), size), row.data) << name;
            EXPECT_EQ(size, row.size) << name;
            EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(other.c_str()), nullptr)
                << "the file name lookup compares names exactly";
        }
    }
}

TEST(BinaryData, OriginalFilenameLookup)
{
    for (const auto& row : rows)
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(row.name), row.fileName);

    // One pair written out in full, independent of the table. The names after it include an
    // original file name, another letter case and a name without its ending, and none of them may
    // match.
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("logo_brannock_svg"), "logo_brannock.svg");
    for (const char* name : { "lv2.zip", "LOGO_BRANNOCK_SVG", "", "logo_brannock" })
        EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(name), nullptr) << name;
}

TEST(EmbeddedArtwork, UsedIconsAreOneInkThatTheReadersCanRecolour)
{
    // ink is the single colour the picture is drawn in, which has to be given exactly for
    // replaceColour to find it.
    struct Icon
    {
        const char* name;
        const char* data;
        int size;
        juce::Colour ink;
    };
    const juce::Colour black(0xff000000), mailGrey(29, 29, 27);
    const Icon icons[] = {
        { "icon_vst3_svg", BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, black },
        { "icon_clap_svg", BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, black },
        { "icon_lv2_svg", BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, black },
        { "icon_install_svg", BinaryData::icon_install_svg, BinaryData::icon_install_svgSize, black },
        { "icon_discord_svg", BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize, black },
        { "icon_mail_svg", BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize, mailGrey },
    };
    // Differs clearly from both inks, so any part that was not recoloured stands out in the pixel
    // check.
    const auto paint = juce::Colour(0xffd3c55f);

    for (const auto& icon : icons)
    {
        SCOPED_TRACE(icon.name);
        auto drawable = juce::Drawable::createFromImageData(icon.data, static_cast<size_t>(icon.size));
        ASSERT_NE(drawable, nullptr);
        // The result is true only if something in the drawing had the ink colour.
        EXPECT_TRUE(drawable->replaceColour(icon.ink, paint));

        // After recolouring, every pixel drawn is the new colour: no second ink is left.
        juce::Image image(juce::Image::ARGB, 48, 48, true);
        {
            // The inner block ends the graphics context before the pixels are read, so that the
            // drawing is finished by then.
            juce::Graphics g(image);
            drawable->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        int opaquePixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                // Pixels that are only partly covered are skipped, as rounding at low alpha makes
                // their colour unreliable.
                if (pixel.getAlpha() < 255)
                    continue;
                ++opaquePixels;
                // Overlapping antialiased edges may round a channel by a step or two.
                const auto near = [](juce::uint8 a, juce::uint8 b) { return std::abs(a - b) <= 3; };
                ASSERT_TRUE(near(pixel.getRed(), paint.getRed()) && near(pixel.getGreen(), paint.getGreen()) &&
                            near(pixel.getBlue(), paint.getBlue()))
                    << "at " << x << "," << y << ": " << pixel.toDisplayString(false);
            }
        // 48 * 48 / 20 is 115 in whole numbers, so at least 116 opaque pixels are needed. This
        // also keeps the loop above from passing on an empty picture.
        EXPECT_GT(opaquePixels, 48 * 48 / 20) << "the glyph should cover a fair part of its box";
    }
}

TEST(EmbeddedArtwork, LogoHasDarkPartsForTheScreenToRecolourAndKeepsItsAccent)
{
    auto logo = juce::Drawable::createFromImageData(BinaryData::logo_brannock_svg,
                                                    static_cast<size_t>(BinaryData::logo_brannock_svgSize));
    ASSERT_NE(logo, nullptr);
    // The first call must find black to replace, and the same call again must find none.
    EXPECT_TRUE(logo->replaceColour(juce::Colour(0xff000000), juce::Colour(0xfff5f5f5)));
    EXPECT_FALSE(logo->replaceColour(juce::Colour(0xff000000), juce::Colour(0xfff5f5f5))) << "all black was replaced";

    // Half the logo's drawing area of 1000 by 131, with the height rounded up, so the drawing
    // nearly fills the image.
    juce::Image image(juce::Image::ARGB, 500, 66, true);
    {
        juce::Graphics g(image);
        logo->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    int light = 0, accent = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            if (pixel.getAlpha() < 250)
                continue;
            // The replacement colour is matched exactly. It is a grey with no saturation, so it
            // could never count as accent, and blended edge pixels may fall into neither group.
            if (pixel == juce::Colour(0xfff5f5f5))
                ++light;
            else if (pixel.getSaturation() > 0.5f)
                ++accent;
        }
    // The recoloured parts must outweigh the accent, yet some accent has to survive the
    // recolouring.
    EXPECT_GT(light, accent);
    EXPECT_GT(accent, 0);
}

TEST(EmbeddedArtwork, FontsLoadAsTypefaces)
{
    for (auto [data, size] :
         { std::pair{ BinaryData::SFProRoundedRegular_otf, BinaryData::SFProRoundedRegular_otfSize },
           std::pair{ BinaryData::SFProRoundedSemibold_otf, BinaryData::SFProRoundedSemibold_otfSize } })
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
        ASSERT_NE(typeface, nullptr);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // Loading alone does not show that the font can draw, so one letter is followed through:
        // it must map to exactly one glyph, and that glyph must have an outline.
        typeface->getGlyphPositions(juce::TypefaceMetricsKind::legacy, "B", glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 1);
        juce::Path outline;
        typeface->getOutlineForGlyph(juce::TypefaceMetricsKind::legacy, glyphs[0], outline);
        EXPECT_FALSE(outline.isEmpty());
    }
}
