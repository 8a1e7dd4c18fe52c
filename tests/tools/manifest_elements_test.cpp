// The manifest reader that pcktool inspect and the checks of the built
// program share: XML as written, entities and all, and every document that
// is not well-formed refused.
#include "manifest_elements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ManifestElements, ReadsDepthsAttributesAndTextWithEntitiesDecoded)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<!-- a comment -->\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion='1.0'>\n"
        "  <description> Fish &amp; Chips &#x41;&#66; </description>\n"
        "  <trustInfo><security><requestedExecutionLevel level=\"require&#65;dministrator\""
        " uiAccess=\"&quot;false&quot;\"/></security></trustInfo>\n"
        "  <![CDATA[<not a tag>]]>\n"
        "</assembly>\n";
    // Elements come in the order of their start tags, with the root at depth 0: assembly 0,
    // description 1, trustInfo 1, security 2, requestedExecutionLevel 3. The XML declaration, the
    // comment and the CDATA section add none, so the count is 5.
    std::vector<ManifestElement> elements = ReadManifestElements(text);
    ASSERT_EQ(elements.size(), 5u);
    EXPECT_EQ(elements[0].name, "assembly");
    EXPECT_EQ(elements[0].depth, 0);
    EXPECT_EQ(elements[0].attributes.at("xmlns"), "urn:schemas-microsoft-com:asm.v1");
    EXPECT_EQ(elements[0].attributes.at("manifestVersion"), "1.0");
    // CDATA counts as text of the element around it and its markup stays literal. The line breaks
    // and indents around it are trimmed, and the text of child elements is left out.
    EXPECT_EQ(elements[0].text, "<not a tag>");
    // Both forms of character reference are decoded: hex 41 is 65, "A", and decimal 66 is "B".
    EXPECT_EQ(elements[1].text, "Fish & Chips AB");
    EXPECT_EQ(elements[4].name, "requestedExecutionLevel");
    EXPECT_EQ(elements[4].depth, 3);
    EXPECT_EQ(elements[4].attributes.at("level"), "requireAdministrator");
    EXPECT_EQ(elements[4].attributes.at("uiAccess"), "\"false\"");
}

// Character data belongs to the element it stands directly inside, whether
// it comes before, between or after that element's children.
TEST(ManifestElements, TextGoesToTheElementItStandsIn)
{
    const struct {
        const char* text;
        std::vector<std::string> texts;  // each element's, in document order
    } cases[] = {
        {"<a>before<b>inside</b></a>", {"before", "inside"}},
        {"<a>before<b/>after</a>", {"beforeafter", ""}},
        {"<a><b>x<c>y</c>z</b>w</a>", {"w", "xz", "y"}},
        {"<a>one<b/>two<c/>three</a>", {"onetwothree", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> texts;
        for (const ManifestElement& element : ReadManifestElements(c.text)) texts.push_back(element.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(ManifestElements, RefusesWhatIsNotWellFormed)
{
    // The last three are text outside the root, an entity never declared, and a byte that cannot
    // occur in UTF-8.
    const char* const faults[] = {
        "",
        "<a>",
        "<a></b>",
        "<a x=\"1\" x=\"2\"/>",
        "<a x=1/>",
        "<a/><b/>",
        "text<a/>",
        "<a>&undefined;</a>",
        "<a>\xff</a>",
    };
    for (const char* text : faults) EXPECT_THROW(ReadManifestElements(text), ManifestFormatError) << text;
}

// pcktool inspect prints the execution level as the manifest gives it: an
// attribute value that would write a control character to the terminal is
// refused, by any way XML has of writing one, and named without its value.
TEST(ManifestElements, RefusesAControlCharacterInAnAttributeValue)
{
    const char* const refused[] = {
        "<a level=\"x&#13;faked line\"/>",
        "<a level=\"x&#10;y\"/>",
        "<a level=\"&#9;\"/>",
        "<a level=\"&#x1B;[2J\"/>",  // not XML 1.0 at all
        "<a level=\"admin\x7fistrator\"/>",
        "<a level=\"\xc2\x9b"
        "2J\"/>",  // C1: the one-byte CSI, in UTF-8
        "<a><b c=\"1\"/><b level=\"ok\" other=\"&#13;\"/></a>",
    };
    for (const char* text : refused) EXPECT_THROW(ReadManifestElements(text), ManifestFormatError) << text;
    try {
        ReadManifestElements("<a>\n<b level=\"x&#13;\"/></a>");
        ADD_FAILURE() << "accepted";
    } catch (const ManifestFormatError& e) {
        EXPECT_STREQ(e.what(), "attribute level of element b holds a control character at line 2");
    }
    // Whitespace written as it is in a value is a space once read, and
    // characters past C1 are text.
    const std::vector<ManifestElement> read =
        ReadManifestElements("<a level=\"two\n\tlines\" name=\"\xc2\xa0\xc3\xa9\xe3\x82\xab\"/>");
    EXPECT_EQ(read[0].attributes.at("level"), "two  lines");
    EXPECT_EQ(read[0].attributes.at("name"), "\xc2\xa0\xc3\xa9\xe3\x82\xab");
}

}  // namespace
