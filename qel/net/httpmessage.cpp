/*
 * Decodes and presents received requests. urlDecode and formVariable read URL-encoded text,
 * HttpServerHeader holds one name and value, and HttpServerRequest is a view over an HttpMessage
 * it does not own; each of its accessors returns an empty value when no message is attached.
 * Method names map to HttpServerMethod through METHOD_TEXTS, whose index is the enum value, so the
 * table must keep the enum's order.
 */
#include "qel/net/httpmessage.h"

#include <strings.h>

#include <cstring>

#include "qel/appguard.h"

namespace qel {

namespace {

// Index 0 is HTTP_METHOD_NONE and has no name; the indexes 1 to 9 match the enum's values.
const char* const METHOD_TEXTS[] = {"", "GET", "POST", "PUT", "DELETE", "HEAD", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
constexpr int METHOD_COUNT = sizeof(METHOD_TEXTS) / sizeof(METHOD_TEXTS[0]);

// -1 marks a character that is not a hex digit, which urlDecode treats as malformed.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the first "name=value" pair of URL-encoded text whose name
// matches without case, decoded; "" when absent, empty or malformed.
std::string formVariable(const std::string& data, const char* name)
{
    if (!name || !*name)
        return std::string();
    const std::size_t nameLength = std::strlen(name);
    for (std::size_t start = 0; start < data.size();) {
        std::size_t end = data.find('&', start);
        if (end == std::string::npos)
            end = data.size();
        // A name matches only when '=' follows it directly, so name "a" does not match "ab=1". The
        // length check keeps that index inside the pair. For "A=1&b=x%20y" with name "b", the
        // result is "x y".
        if (end - start > nameLength && data[start + nameLength] == '=' &&
            strncasecmp(data.c_str() + start, name, nameLength) == 0) {
            std::string value;
            const std::size_t valueStart = start + nameLength + 1;
            // A malformed escape gives "" rather than partly decoded text. A pair such as "b="
            // also gives "".
            return urlDecode(data.substr(valueStart, end - valueStart), true, value) ? value : std::string();
        }
        // At the last pair, start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return std::string();
}

}  // namespace

bool urlDecode(const std::string& text, bool plusIsBlank, std::string& decoded)
{
    // The decoded text is never longer than the input, so reserving the input's size is enough. On
    // failure, decoded holds the text decoded so far.
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // A '%' needs two more characters: "a%2" fails at i = 1 because 3 < 3 is false. The
            // second digit is read only after the first one is valid. "%41" gives 'A', and "%00"
            // gives a NUL byte, which callers must reject themselves.
            int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
            int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
            if (low < 0)
                return false;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            // '+' turns into a blank only for form data; paths keep it.
            decoded += plusIsBlank && text[i] == '+' ? ' ' : text[i];
        }
    }
    return true;
}

HttpServerHeader::HttpServerHeader(const std::string& name, const std::string& value) : fName(name), fValue(value) {}
HttpServerHeader::HttpServerHeader(const std::string& name, const char* value) : fName(name) { setValue(value); }
HttpServerHeader::HttpServerHeader(const char* name, const std::string& value) : fValue(value) { setName(name); }
HttpServerHeader::HttpServerHeader(const char* name, const char* value)
{
    setName(name);
    setValue(value);
}
HttpServerHeader::~HttpServerHeader() = default;

std::string HttpServerHeader::toString() const { return fName + "=" + fValue; }

HttpServerHeader& HttpServerHeader::operator=(const HttpServerHeader& other)
{
    fName = other.fName;
    fValue = other.fValue;
    return *this;
}

std::string HttpServerHeader::name() const { return fName; }
std::string HttpServerHeader::value() const { return fValue; }
// A null pointer is stored as "".
void HttpServerHeader::setName(const char* name) { fName = name ? name : ""; }
void HttpServerHeader::setName(const std::string& name) { fName = name; }
void HttpServerHeader::setValue(const char* value) { fValue = value ? value : ""; }
void HttpServerHeader::setValue(const std::string& value) { fValue = value; }

HttpServerRequest::HttpServerRequest(const HttpMessage* message) : fMessage(message) {}
HttpServerRequest::~HttpServerRequest() = default;

std::string HttpServerRequest::toString() const { return message(); }

HttpServerRequest& HttpServerRequest::operator=(const HttpServerRequest& other)
{
    fMessage = other.fMessage;
    return *this;
}

void HttpServerRequest::clear() { fMessage = nullptr; }

std::string HttpServerRequest::getHeader(const char* name) const
{
    if (!fMessage || !name || !*name)
        return std::string();
    // This goes through headers(), which drops empty names and values, so a header with an empty
    // value reads as absent. The name match is case-sensitive.
    for (const HttpServerHeader& header : headers()) {
        if (header.name() == name)
            return header.value();
    }
    return std::string();
}

std::string HttpServerRequest::getHeader(const std::string& name) const { return getHeader(name.c_str()); }

std::string HttpServerRequest::getFormVar(const char* name) const
{
    // The body is read as a form whatever its content type.
    return fMessage ? formVariable(fMessage->body, name) : std::string();
}

std::string HttpServerRequest::getFormVar(const std::string& name) const { return getFormVar(name.c_str()); }

std::string HttpServerRequest::getQueryVar(const char* name) const
{
    return fMessage ? formVariable(fMessage->query, name) : std::string();
}

std::string HttpServerRequest::getQueryVar(const std::string& name) const { return getQueryVar(name.c_str()); }

std::string HttpServerRequest::message() const
{
    if (!fMessage)
        return std::string();
    // Rebuilds the request text with CRLF line ends, joins the query back on with '?', and
    // includes every header, empty ones too.
    std::string text = fMessage->method + " " + fMessage->uri;
    if (!fMessage->query.empty())
        text += "?" + fMessage->query;
    text += " " + fMessage->proto + "\r\n";
    for (const HttpServerHeader& header : fMessage->headers)
        text += header.name() + ": " + header.value() + "\r\n";
    return text + "\r\n" + fMessage->body;
}

std::string HttpServerRequest::body() const { return fMessage ? fMessage->body : std::string(); }

HttpServerMethod HttpServerRequest::method() const
{
    // Unknown method text gives HTTP_METHOD_NONE.
    return fMessage ? httpMethodFromStr(fMessage->method) : HTTP_METHOD_NONE;
}

std::string HttpServerRequest::uri() const { return fMessage ? fMessage->uri : std::string(); }
std::string HttpServerRequest::proto() const { return fMessage ? fMessage->proto : std::string(); }
int HttpServerRequest::respCode() const { return 0; }
std::string HttpServerRequest::respStatusMsg() const { return std::string(); }
std::string HttpServerRequest::queryString() const { return fMessage ? fMessage->query : std::string(); }

std::vector<std::string> HttpServerRequest::headerValues(const std::string& name) const
{
    std::vector<std::string> values;
    if (!fMessage)
        return values;
    for (const HttpServerHeader& header : fMessage->headers) {
        // Names are compared without case, unlike getHeader.
        if (strcasecmp(header.name().c_str(), name.c_str()) == 0)
            values.push_back(header.value());
    }
    return values;
}

std::vector<HttpServerHeader> HttpServerRequest::headers() const
{
    std::vector<HttpServerHeader> complete;
    if (!fMessage)
        return complete;
    for (const HttpServerHeader& header : fMessage->headers) {
        // A header with an empty name or an empty value is left out.
        if (!header.name().empty() && !header.value().empty())
            complete.push_back(header);
    }
    return complete;
}

std::string HttpServerRequest::remoteIp() const { return fMessage ? fMessage->remoteIp : std::string(); }
ConnectionPeer HttpServerRequest::peer() const { return fMessage ? fMessage->peer : ConnectionPeer(); }

bool HttpServerRequest::ownerMayAdminister() const { return fMessage && fMessage->ownerMayAdminister; }

std::string httpMethodList(const std::vector<HttpServerMethod>& methods)
{
    std::string list;
    for (const HttpServerMethod method : methods)
        list += (list.empty() ? "" : ", ") + HttpServerRequest::httpMethodToStr(method);
    return list;
}

HttpServerMethod HttpServerRequest::httpMethodFromStr(const char* text)
{
    if (!text || !*text)
        return HTTP_METHOD_NONE;
    // Starting at 1 skips the empty name. The comparison ignores case, so "get" gives
    // HTTP_METHOD_GET.
    for (int method = 1; method < METHOD_COUNT; ++method) {
        if (strcasecmp(text, METHOD_TEXTS[method]) == 0)
            return static_cast<HttpServerMethod>(method);
    }
    return HTTP_METHOD_NONE;
}

HttpServerMethod HttpServerRequest::httpMethodFromStr(const std::string& text) { return httpMethodFromStr(text.c_str()); }

std::string HttpServerRequest::httpMethodToStr(const HttpServerMethod& method)
{
    // A value out of range gives "".
    return method > 0 && method < METHOD_COUNT ? METHOD_TEXTS[method] : "";
}

}  // namespace qel
