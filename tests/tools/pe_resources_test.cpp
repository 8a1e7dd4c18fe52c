// The names of a program's resources as the PE reader gives them: they come
// from the file and go to a terminal in pcktool inspect's lines, so that
// whatever is not printable ASCII in them reads as '?'.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe_image.h"

namespace {

constexpr uint32_t kRva = 0x1000;

void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v)
{
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v)
{
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// One section at kRva holding a resource tree of one type and one name
// (both named by their UTF-16 units), one language and 4 bytes of data.
PeImage OneResource(const std::u16string& type, const std::u16string& name)
{
    std::vector<uint8_t> s(0x200);
    const uint32_t typeDir = 0, nameDir = 24, languageDir = 48, leaf = 72, data = 88, strings = 96;
    for (uint32_t dir : {typeDir, nameDir}) Put16(&s, dir + 12, 1);  // one named entry
    Put16(&s, languageDir + 14, 1);                                  // one by id
    const uint32_t nameString = strings + 2 + 2 * uint32_t(type.size());
    Put32(&s, typeDir + 16, 0x80000000u | strings);
    Put32(&s, typeDir + 20, 0x80000000u | nameDir);
    Put32(&s, nameDir + 16, 0x80000000u | nameString);
    Put32(&s, nameDir + 20, 0x80000000u | languageDir);
    Put32(&s, languageDir + 16, 0x0411);
    Put32(&s, languageDir + 20, leaf);
    Put32(&s, leaf, kRva + data);
    Put32(&s, leaf + 4, 4);
    uint32_t at = strings;
    for (const std::u16string* text : {&type, &name}) {
        Put16(&s, at, uint32_t(text->size()));
        for (char16_t unit : *text) Put16(&s, at += 2, unit);
        at += 2;
    }
    PeImage image;
    image.bytes = s;
    image.optionalMagic = 0x10B;
    image.directories.resize(16);
    image.directories[PE_DIRECTORY_RESOURCE] = {kRva, uint32_t(s.size())};
    PeSection section;
    section.rva = kRva;
    section.virtualSize = section.fileSize = uint32_t(s.size());
    image.sections.push_back(section);
    return image;
}

TEST(PeResources, NamesReadAsPrintableAscii)
{
    const struct {
        const char* what;
        std::u16string units;
        std::string read;
    } cases[] = {
        {"plain", u"FOG01.PCK", "FOG01.PCK"},
        {"every printable character", u" ~!#", " ~!#"},
        {"a line feed, which would start a line of its own", u"A\nB", "A?B"},
        {"a carriage return, which would write over the line", u"\rOK", "?OK"},
        {"an escape, which starts a terminal's control sequence", u"\x1b[2J", "?[2J"},
        {"NUL, tab and DEL", std::u16string(u"\0\t\x7f", 3), "???"},
        {"beyond ASCII", u"\u00e9\u30ab\u0085", "???"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PeResource> resources = ReadPeResources(OneResource(u"BIN", c.units));
        ASSERT_EQ(resources.size(), 1u);
        EXPECT_EQ(resources[0].type, "BIN");
        EXPECT_EQ(resources[0].name, c.read);
        // A type's name is read the same way.
        EXPECT_EQ(ReadPeResources(OneResource(c.units, u"X"))[0].type, c.read);
    }
}

}  // namespace
