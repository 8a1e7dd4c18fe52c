// The elements of an application manifest in document order, with their
// depth, attributes (entities decoded) and text, read by expat.
#ifndef QUARENDALE_MANIFEST_ELEMENTS_H
#define QUARENDALE_MANIFEST_ELEMENTS_H

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct ManifestFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ManifestElement {
    int depth = 0;  // 0 for the root
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // character data directly inside, trimmed
};

// Reads every element of text; throws on anything that is not well-formed
// XML, and on an attribute value holding a control character.
std::vector<ManifestElement> ReadManifestElements(const std::string& text);

#endif
