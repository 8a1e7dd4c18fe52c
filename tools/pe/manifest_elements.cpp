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

// What expat's callbacks build: the elements so far, the indexes of those
// still open, and the character data met since the last tag.
struct Reading {
    std::vector<ManifestElement> elements;
    std::vector<size_t> open;
    std::string characters;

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
    for (size_t i = 0; attributes[i]; i += 2) element.attributes[attributes[i]] = attributes[i + 1];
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
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnCharacters);
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK)
        throw ManifestFormatError(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
                                  std::to_string(XML_GetCurrentLineNumber(parser.get())));
    return reading.elements;
}
