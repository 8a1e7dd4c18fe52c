#include "support/update_fixtures.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/fake_platform.h"
#include "update/update_plan.h"

namespace fs = std::filesystem;

std::vector<std::string> StoredPayloadNames()
{
    std::vector<std::string> names;
    for (int index = 0; index < PLAN_ROW_COUNT; index++) {
        std::string name = PlanRowNames(index).payloadName;
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        names.push_back(name);
    }
    return names;
}

fs::path RowFile(const fs::path& install, int index)
{
    char folder[PATH_BUFFER_SIZE];
    PlanRowFolder(index, '/', folder);
    return install / folder / PlanRowNames(index).fileName;
}

std::string RowProgramPath(const std::string& install, int index)
{
    char folder[PATH_BUFFER_SIZE];
    PlanRowFolder(index, '\\', folder);
    return install + "\\" + (folder[0] ? std::string(folder) + "\\" : "") + PlanRowNames(index).fileName;
}

std::string Recode(const std::string& text, const char* from, const char* to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char* at = out.data();
    size_t r = iconv(cd, &in, &inLeft, &at, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        throw std::runtime_error(std::string("text not in ") + to + ": " + text);
    out.resize(out.size() - outLeft);
    return out;
}

std::string Cp932(const std::string& utf8) { return Recode(utf8, "UTF-8", "CP932"); }

namespace Message {
std::string NotInstalled() { return Cp932("quarendaleがインストールされていません。"); }
std::string NotFound() { return Cp932("quarendale.exeが見つかりません。"); }
std::string Question()
{
    return Cp932("quarendale Ver1.01\nにアップデートします。\n書き換えてよろしいですか？");
}
std::string Finished() { return Cp932("プログラムの更新が終了しました。"); }
std::string CannotWrite(const std::string& path) { return path + Cp932("\nに書き込みできません。"); }
std::string DiskFull()
{
    return Cp932(
        "書き込みに失敗しました。\nディスク領域が不足しています。\n"
        "ディスクの空き領域を増やしてから、もう一度実行してください。");
}
std::string PayloadMissing() { return Cp932("リソースが見つかりません"); }
}  // namespace Message

std::string EscapeRegistryString(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string RegistryHexList(const std::string& bytes)
{
    std::string list;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        list += (i ? "," : "") + std::string(hex);
    }
    return list;
}

std::string RegistryStringLine(const std::string& folder)
{
    return "\"DataDir\"=\"" + EscapeRegistryString(folder) + "\"\n";
}

std::string RegistryBytesLine(const std::string& bytes)
{
    return "\"DataDir\"=hex(1):" + RegistryHexList(bytes) + "\n";
}

fs::path MakeFolderOfLength(const fs::path& base, size_t length)
{
    std::string folder = base.string();
    while (folder.size() < length) {
        size_t remaining = length - folder.size();
        size_t level = std::min<size_t>(remaining - 1, 100);
        if (remaining - 1 - level == 1) level--;  // a single byte left over could make no level
        folder += "/" + std::string(level, 'q');
    }
    fs::create_directories(folder);
    return folder;
}
