/*
 * Implements File's path helpers by scanning text with std::string_view, and sets the current
 * directory through QDir. Both slashes count as directory delimiters, and ':' and ';' also end the
 * directory part when the file name is split off.
 */
#include "qel/file.h"

#include <QDir>
#include <QString>
#include <string_view>

#include "qel/appguard.h"
#include "qel/exception.h"

namespace qel {

namespace {
// Any of these ends the directory part, so "C:name" splits after the colon.
constexpr const char* kNameDelimiters = "\\:;/";
constexpr const char* kDirDelimiters = "/\\";
}  // namespace

File::File() = default;
File::~File() = default;

std::string File::includePathDelimiter(const char* path, char delim)
{
    std::string result = path ? path : "";
    if (result.empty() || result.back() != delim) {
        result += delim;
    }
    return result;
}

std::string File::excludePathDelimiter(const char* path)
{
    std::string result = path ? path : "";
    // Only one trailing delimiter is removed: "a//" gives "a/".
    if (!result.empty() && (result.back() == '/' || result.back() == '\\')) {
        result.pop_back();
    }
    return result;
}

std::string File::extractFilePath(const char* path)
{
    const std::string_view text = path ? path : "";
    const size_t cut = text.find_last_of(kNameDelimiters);
    if (cut == std::string_view::npos) {
        return {};
    }
    // A "\" path keeps its own delimiter; a leading one alone is the root.
    const size_t dirDelim = text.find_last_of(kDirDelimiters);
    // For "a:b" there is no slash, so '/' is appended and the result is "a/". For "/f" the only
    // slash is at index 0, so the result is "/".
    const char delim = dirDelim != std::string_view::npos && dirDelim > 0 ? text[dirDelim] : '/';
    return std::string(text.substr(0, cut)) + delim;
}

std::string File::extractFileName(const char* path)
{
    const std::string_view text = path ? path : "";
    const size_t cut = text.find_last_of(kNameDelimiters);
    // A text with no delimiter is taken whole as the name; a trailing delimiter gives an empty
    // name.
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::string File::extractFileExt(const char* path)
{
    const std::string name = extractFileName(path);
    const size_t dot = name.rfind('.');
    // Only the part after the last dot counts: "archive.tar.gz" gives "gz", and a name without a
    // dot gives an empty text.
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

void File::setCurDir(const char* path)
{
    // A null or empty path is rejected before QDir is called, so every failure ends in the same
    // FileException.
    if (!path || !*path || !QDir::setCurrent(QString::fromUtf8(path))) {
        throw FileException("Error setting current application path");
    }
}

}  // namespace qel
