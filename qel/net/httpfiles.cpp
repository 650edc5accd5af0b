/*
 * Serves static files for GET and HEAD. answer decodes the request path, resolves both the
 * document root and root plus path with realpath, and answers 404 for anything missing or outside
 * the resolved root. A directory goes to answerDirectory, which redirects to the slash form, tries
 * the index files, and then either lists the directory or answers 403. A file goes to sendFile,
 * which opens it, checks the opened descriptor and hands it to the connection. Each of these
 * answers, errors included, carries the header lines that headerLines parses from the options'
 * extra headers.
 */
#include "qel/net/httpfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "qel/appguard.h"
#include "qel/net/httpconnection.h"
#include "qel/string.h"

namespace qel {

namespace {

// Used when the INDEX_FILES option is empty; the names are split on commas and tried in order.
const char DEFAULT_INDEX_FILES[] = "index.html,index.htm";
// Sent for a path with no extension or one found in neither the custom pairs nor the table.
const char DEFAULT_CONTENT_TYPE[] = "application/octet-stream";

// Content types by extension, for the files a web user interface ships.
const struct {
    // Without the dot; it is compared without case, so "PNG" finds "png".
    const char* extension;
    const char* type;
} CONTENT_TYPES[] = {
    {"html", "text/html"},        {"htm", "text/html"},          {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},    {"json", "application/json"},
    {"map", "application/json"},  {"txt", "text/plain"},         {"csv", "text/csv"},
    {"xml", "application/xml"},   {"svg", "image/svg+xml"},      {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
    {"ico", "image/x-icon"},      {"webp", "image/webp"},        {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},           {"otf", "font/otf"},
    {"pdf", "application/pdf"},   {"wasm", "application/wasm"},  {"zip", "application/zip"},
};

// The path with every link and "." or ".." resolved; "" when it does not exist.
std::string resolved(const std::string& path)
{
    // With a null buffer, realpath allocates the result, and the unique_ptr frees it with
    // std::free. Null comes back when any part of the path is missing, which becomes "".
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool isInside(const std::string& root, const std::string& path)
{
    // Both paths must already be resolved. A bare prefix is not enough: with root "/srv/www",
    // "/srv/www2/a" fails because the byte after the prefix is '2', not '/'. A root of "/"
    // contains every path.
    return path == root || root == "/" ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The extension of the path's last part, without the dot; "" when none.
std::string extensionOf(const std::string& path)
{
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    // Only a dot after the last slash counts. "/a.b/c" gives "" (dot 2 < slash 4), "/x/f.tar.gz"
    // gives "gz", "/x/.rc" gives "rc", and "f." gives "".
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot + 1);
}

// Escapes the five characters that matter in text and in double-quoted attributes, so any file
// name can go into the listing page.
std::string htmlEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string urlEscaped(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string escaped;
    // The unsigned type keeps bytes of 0x80 and above valid for isalnum and gives the right high
    // nibble. '/' becomes "%2F", so a name stays one path segment, and a space becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += HEX[c >> 4];
            escaped += HEX[c & 15];
        }
    }
    return escaped;
}

// The names in the directory, sub-directories marked with a trailing "/",
// in byte order.
std::vector<std::string> directoryEntries(const std::string& directory)
{
    std::vector<std::string> names;
    struct Closer {
        void operator()(DIR* directory) const { closedir(directory); }
    };
    // Closer runs closedir on every way out of the function.
    std::unique_ptr<DIR, Closer> listing(opendir(directory.c_str()));
    // A directory that cannot be opened lists as empty, so the page shows only "../".
    if (!listing)
        return names;
    while (const dirent* entry = readdir(listing.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status;
        // Flags 0 follow links, so a link to a directory also gets the slash. An entry whose stat
        // fails is listed without it.
        if (fstatat(dirfd(listing.get()), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode))
            name += '/';
        names.push_back(name);
    }
    // Plain string order is byte order, so "Z" sorts before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::string listingPage(const std::string& path, const std::vector<std::string>& names)
{
    const std::string title = "Index of " + htmlEscaped(path);
    // The title shows the decoded request path, escaped. The links are relative, which works only
    // because answerDirectory has made the URI end in '/'.
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                       "</title></head>\n<body><h1>" + title + "</h1>\n<ul>\n<li><a href=\"../\">../</a></li>\n";
    for (const std::string& name : names) {
        const bool directory = name.back() == '/';
        const std::string bare = directory ? name.substr(0, name.size() - 1) : name;
        // The trailing slash is added after escaping, so it stays a path separator instead of
        // becoming "%2F".
        page += "<li><a href=\"" + urlEscaped(bare) + (directory ? "/" : "") + "\">" + htmlEscaped(name) + "</a></li>\n";
    }
    return page + "</ul>\n</body></html>\n";
}

void answerStatus(HttpConnection& connection, int status, const std::vector<HttpServerHeader>& headers)
{
    // The body is the reason phrase as plain text, and the connection is kept open.
    connection.sendText(status, httpReasonPhrase(status), false, headers);
}

}  // namespace

StaticFiles::StaticFiles(const HttpServeOptions& options) : fOptions(options) {}

std::string StaticFiles::option(HttpServeOptions::Option option) const
{
    // An option left null reads as "".
    return fOptions.value[option] ? fOptions.value[option] : "";
}

void StaticFiles::answer(const HttpMessage& request, HttpConnection& connection) const
{
    // Parsed once here and passed to every answer below, error answers included.
    std::vector<HttpServerHeader> headers = headerLines(option(HttpServeOptions::EXTRA_HEADERS));
    // The method text is compared exactly, so "get" is answered 405 with "Allow: GET, HEAD".
    if (request.method != "GET" && request.method != "HEAD") {
        headers.emplace_back("Allow", httpMethodList(methods()));
        return answerStatus(connection, 405, headers);
    }
    std::string path;
    // The URI comes without its query, and '+' stays '+'. The answer is 400 for a malformed
    // escape, an empty or relative path, or a decoded NUL, which would cut short the C string that
    // realpath receives.
    if (!urlDecode(request.uri, false, path) || path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return answerStatus(connection, 400, headers);
    // Resolved on every request. An empty root option leaves both root and target empty, so every
    // path is answered 404.
    const std::string root = option(HttpServeOptions::DOCUMENT_ROOT).empty()
                                 ? std::string()
                                 : resolved(option(HttpServeOptions::DOCUMENT_ROOT));
    // realpath removes ".." and links. With root "/srv/www", the path "/../etc/passwd" resolves to
    // "/etc/passwd", isInside rejects it, and the answer is 404.
    const std::string target = root.empty() ? std::string() : resolved(root + path);
    struct stat status;
    if (target.empty() || !isInside(root, target) || stat(target.c_str(), &status) != 0)
        return answerStatus(connection, 404, headers);
    if (S_ISDIR(status.st_mode))
        return answerDirectory(request, root, target, connection, headers);
    sendFile(connection, target, contentType(target), headers);
}

void StaticFiles::answerDirectory(const HttpMessage& request, const std::string& root, const std::string& directory,
                                  HttpConnection& connection, const std::vector<HttpServerHeader>& headers) const
{
    // Relative links in the directory's pages need the trailing slash.
    if (request.uri.back() != '/') {
        // Precondition: answer has already rejected an empty path, so uri.back() has a character
        // to read. For uri "/docs" with query "x=1", the Location is "/docs/?x=1".
        std::vector<HttpServerHeader> moved = headers;
        moved.emplace_back("Location", request.uri + "/" + (request.query.empty() ? "" : "?" + request.query));
        return answerStatus(connection, 301, moved);
    }
    std::string indexFiles = option(HttpServeOptions::INDEX_FILES);
    for (const std::string& name : String::tokenize(indexFiles.empty() ? DEFAULT_INDEX_FILES : indexFiles, ',')) {
        // A name of blanks only trims to "", which resolves to the directory itself; S_ISREG then
        // skips it. Each index is resolved and checked against the root, so an index link that
        // points outside is passed over.
        const std::string index = name.empty() ? std::string() : resolved(directory + "/" + String::trim(name.c_str()));
        struct stat status;
        if (!index.empty() && isInside(root, index) && stat(index.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return sendFile(connection, index, contentType(index), headers);
    }
    // Listing needs the option to be exactly "yes"; any other value, including unset, is answered
    // 403.
    if (option(HttpServeOptions::ENABLE_DIRECTORY_LISTING) != "yes")
        return answerStatus(connection, 403, headers);
    std::string path;
    // The result is not checked because answer has already decoded this same URI successfully.
    urlDecode(request.uri, false, path);
    const std::string page = listingPage(path, directoryEntries(directory));
    // The page is built whole in memory and sent as a single body; the connection drops that body
    // for HEAD.
    connection.begin(200);
    connection.addHeader("Content-Type", "text/html; charset=utf-8");
    for (const HttpServerHeader& header : headers)
        connection.addHeader(header.name(), header.value());
    connection.endHead();
    connection.appendBody(page.data(), page.size());
    connection.finish();
}

void StaticFiles::sendFile(HttpConnection& connection, const std::string& path, const std::string& contentType,
                           const std::vector<HttpServerHeader>& headers)
{
    // Not blocking, so that a named pipe put in place of a file cannot hold
    // the server at the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status;
    // The check runs on the opened descriptor, so the file that is sent is the regular file that
    // was checked, even if the path changed after the stat in answer.
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            close(fd);
        return answerStatus(connection, 404, headers);
    }
    // Any of these calls may throw IOException. The connection owns the descriptor only from
    // setFile on, so it is closed here before the exception is rethrown.
    try {
        connection.begin(200);
        connection.addHeader("Content-Type", contentType);
        for (const HttpServerHeader& header : headers)
            connection.addHeader(header.name(), header.value());
        connection.endHead();
    } catch (...) {
        close(fd);
        throw;
    }
    // The size comes from the fstat of this same descriptor.
    connection.setFile(fd, static_cast<std::uint64_t>(status.st_size));
    connection.finish();
}

std::vector<HttpServerHeader> StaticFiles::headerLines(const std::string& text)
{
    std::vector<HttpServerHeader> headers;
    // For "X-A: 1\nbad\n: v", only X-A with value "1" is kept: "bad" has no colon and ": v" has an
    // empty name.
    for (const std::string& line : String::tokenize(text, '\n')) {
        std::size_t colon = line.find(':');
        std::string name = colon == std::string::npos ? std::string() : String::trim(line.substr(0, colon).c_str());
        if (!name.empty())
            headers.emplace_back(name, String::trim(line.substr(colon + 1).c_str()));
    }
    return headers;
}

// The options' "custom_mime_types" (".ext=type" pairs separated by commas)
// come before the built-in table; unknown extensions are plain bytes.
std::string StaticFiles::contentType(const std::string& path) const
{
    const std::string extension = extensionOf(path);
    if (extension.empty())
        return DEFAULT_CONTENT_TYPE;
    // Custom pairs are tried in order and the first match wins. The dot is optional and case is
    // ignored, so ".WOFF=font/x" matches "a.woff". A pair without '=' is skipped, and "js="
    // returns an empty type.
    for (const std::string& pair : String::tokenize(option(HttpServeOptions::CUSTOM_MIME_TYPES), ',')) {
        std::size_t equals = pair.find('=');
        std::string custom = equals == std::string::npos ? std::string() : String::trim(pair.substr(0, equals).c_str());
        if (!custom.empty() && custom[0] == '.')
            custom.erase(0, 1);
        if (!custom.empty() && strcasecmp(custom.c_str(), extension.c_str()) == 0)
            return String::trim(pair.substr(equals + 1).c_str());
    }
    // A linear scan of the built-in table; the first entry that matches wins.
    for (const auto& known : CONTENT_TYPES) {
        if (strcasecmp(known.extension, extension.c_str()) == 0)
            return known.type;
    }
    return DEFAULT_CONTENT_TYPE;
}

}  // namespace qel
