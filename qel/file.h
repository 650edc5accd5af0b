#pragma once

#include <string>

#include "qel/object.h"

namespace qel {

// Path operations of the system. All static; texts are UTF-8. Splitting also
// accepts "\" as a delimiter, and the file-name split ":" and ";" as well.
class File : public Object {
public:
    File();
    ~File() override;

    static char getPathDelimiter();

    // path followed by delim unless it already ends with delim; a null or
    // empty path gives delim alone.
    static std::string includePathDelimiter(const char* path, char delim);
    static std::string includePathDelimiter(const std::string& path, char delim)
    {
        return includePathDelimiter(path.c_str(), delim);
    }
    static std::string includePathDelimiter(const char* path)
    {
        return includePathDelimiter(path, getPathDelimiter());
    }
    static std::string includePathDelimiter(const std::string& path)
    {
        return includePathDelimiter(path.c_str());
    }

    // path less one trailing "/" or "\".
    static std::string excludePathDelimiter(const char* path);
    static std::string excludePathDelimiter(const std::string& path)
    {
        return excludePathDelimiter(path.c_str());
    }

    // Directory part with its trailing delimiter; empty for a bare file name,
    // so that joining it with a name gives a relative path.
    static std::string extractFilePath(const char* path);
    static std::string extractFilePath(const std::string& path) { return extractFilePath(path.c_str()); }

    static std::string extractFileName(const char* path);
    static std::string extractFileName(const std::string& path) { return extractFileName(path.c_str()); }

    // Text after the last "." of the file name, without the dot.
    static std::string extractFileExt(const char* path);
    static std::string extractFileExt(const std::string& path) { return extractFileExt(path.c_str()); }

    // True for an existing object that is not a directory, following links;
    // false when the path or a directory on it is missing. Other failures
    // throw SystemException.
    static bool fileExists(const char* path);
    static bool fileExists(const std::string& path) { return fileExists(path.c_str()); }

    // The process's current directory: process-wide, shared by all threads.
    static void setCurDir(const char* path);
    static void setCurDir(const std::string& path) { setCurDir(path.c_str()); }
    static std::string getCurDir();
};

}  // namespace qel
