#include "manifest_elements.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s)
{
    size_t begin = 0, end = s.size();
    while (begin < end && IsSpace(s[begin])) begin++;
    while (end > begin && IsSpace(s[end - 1])) end--;
    return s.substr(begin, end - begin);
}

// Parses `name a="v" b='w'` (the inside of a start tag, without "<" and the
// closing "/>" or ">") into element.
void ReadStartTag(const std::string& tag, ManifestElement* element)
{
    size_t i = 0;
    while (i < tag.size() && !IsSpace(tag[i])) i++;
    element->name = tag.substr(0, i);
    if (element->name.empty()) throw ManifestFormatError("a tag without a name");
    for (;;) {
        while (i < tag.size() && IsSpace(tag[i])) i++;
        if (i == tag.size()) return;
        size_t equals = tag.find('=', i);
        if (equals == std::string::npos)
            throw ManifestFormatError("attribute without value in <" + tag + ">");
        std::string name = Trim(tag.substr(i, equals - i));
        size_t quote = equals + 1;
        while (quote < tag.size() && IsSpace(tag[quote])) quote++;
        if (quote == tag.size() || (tag[quote] != '"' && tag[quote] != '\''))
            throw ManifestFormatError("unquoted attribute in <" + tag + ">");
        size_t close = tag.find(tag[quote], quote + 1);
        if (close == std::string::npos) throw ManifestFormatError("unterminated attribute in <" + tag + ">");
        if (!element->attributes.emplace(name, tag.substr(quote + 1, close - quote - 1)).second)
            throw ManifestFormatError("attribute " + name + " given twice");
        i = close + 1;
    }
}

}  // namespace

std::vector<ManifestElement> ReadManifestElements(const std::string& text)
{
    std::vector<ManifestElement> elements;
    std::vector<size_t> open;  // indexes of the elements not yet closed
    size_t i = 0;
    while (i < text.size()) {
        size_t lt = text.find('<', i);
        std::string characters = text.substr(i, (lt == std::string::npos ? text.size() : lt) - i);
        if (!Trim(characters).empty()) {
            if (open.empty()) throw ManifestFormatError("text outside the root element");
            elements[open.back()].text += Trim(characters);
        }
        if (lt == std::string::npos) break;
        if (text.compare(lt, 4, "<!--") == 0) {
            size_t end = text.find("-->", lt + 4);
            if (end == std::string::npos) throw ManifestFormatError("unterminated comment");
            i = end + 3;
            continue;
        }
        if (text.compare(lt, 2, "<?") == 0) {
            size_t end = text.find("?>", lt + 2);
            if (end == std::string::npos) throw ManifestFormatError("unterminated declaration");
            i = end + 2;
            continue;
        }
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos) throw ManifestFormatError("unterminated tag");
        std::string tag = text.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (!tag.empty() && tag[0] == '/') {
            std::string name = Trim(tag.substr(1));
            if (open.empty() || elements[open.back()].name != name)
                throw ManifestFormatError("</" + name + "> closes no open element");
            open.pop_back();
            continue;
        }
        bool selfClosing = !tag.empty() && tag.back() == '/';
        if (selfClosing) tag.pop_back();
        if (open.empty() && !elements.empty()) throw ManifestFormatError("a second root element");
        ManifestElement element;
        element.depth = static_cast<int>(open.size());
        ReadStartTag(Trim(tag), &element);
        elements.push_back(element);
        if (!selfClosing) open.push_back(elements.size() - 1);
    }
    if (!open.empty()) throw ManifestFormatError("<" + elements[open.back()].name + "> is never closed");
    if (elements.empty()) throw ManifestFormatError("no root element");
    return elements;
}
