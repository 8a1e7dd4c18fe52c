#include "manifest_elements.h"

#include <expat.h>

#include <memory>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s)
{
    size_t begin = 0, end = s.size();
    while (begin < end && IsSpace(s[begin])) begin++;
    while (end > begin && IsSpace(s[end - 1])) end--;
    return s.substr(begin, end - begin);
}

// A control character (C0, DEL or C1) in UTF-8 text: XML lets an attribute
// value carry one by a character reference (&#13;) or as it is (DEL, C1),
// and a value a tool prints would then reach the terminal raw.
bool HasControlCharacter(const std::string& text)
{
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// What expat's callbacks build: the elements so far, the indexes of those
// still open, and the character data met since the last tag; and why the
// reading stopped, when a callback stopped it.
struct Reading {
    XML_Parser parser = nullptr;
    std::vector<ManifestElement> elements;
    std::vector<size_t> open;
    std::string characters;
    std::string refused;

    // Character data between two tags belongs to the element open around it.
    void TakeCharacters()
    {
        if (!open.empty()) elements[open.back()].text += Trim(characters);
        characters.clear();
    }
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    Reading* reading = static_cast<Reading*>(data);
    reading->TakeCharacters();
    ManifestElement element;
    element.depth = static_cast<int>(reading->open.size());
    element.name = name;
    for (size_t i = 0; attributes[i]; i += 2) {
        if (HasControlCharacter(attributes[i + 1]) && reading->refused.empty()) {
            reading->refused = std::string("attribute ") + attributes[i] + " of element " + name +
                               " holds a control character at line " +
                               std::to_string(XML_GetCurrentLineNumber(reading->parser));
            XML_StopParser(reading->parser, XML_FALSE);
        }
        element.attributes[attributes[i]] = attributes[i + 1];
    }
    reading->elements.push_back(element);
    reading->open.push_back(reading->elements.size() - 1);
}

void OnEnd(void* data, const XML_Char*)
{
    Reading* reading = static_cast<Reading*>(data);
    reading->TakeCharacters();
    reading->open.pop_back();
}

void OnCharacters(void* data, const XML_Char* characters, int length)
{
    static_cast<Reading*>(data)->characters.append(characters, static_cast<size_t>(length));
}

}  // namespace

std::vector<ManifestElement> ReadManifestElements(const std::string& text)
{
    // No namespace processing: a manifest's xmlns attributes are checked as
    // the attributes they are written as.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) throw ManifestFormatError("out of memory");
    Reading reading;
    reading.parser = parser.get();
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnCharacters);
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
        if (!reading.refused.empty()) throw ManifestFormatError(reading.refused);
        throw ManifestFormatError(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                                  std::to_string(XML_GetCurrentLineNumber(parser.get())));
    }
    return reading.elements;
}
