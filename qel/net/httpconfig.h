#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qel/object.h"

namespace qel {

// The serving options as one record of texts, in the order of
// HttpServerConfig::getConfigNames(); null where an option is absent, so the
// server's default applies.
struct HttpServeOptions {
    static constexpr int COUNT = 16;
    // Places in the record.
    enum Option {
        DOCUMENT_ROOT,
        INDEX_FILES,
        PER_DIRECTORY_AUTH_FILE,
        AUTH_DOMAIN,
        GLOBAL_AUTH_FILE,
        ENABLE_DIRECTORY_LISTING,
        SSI_PATTERN,
        IP_ACL,
        URL_REWRITES,
        DAV_DOCUMENT_ROOT,
        DAV_AUTH_FILE,
        HIDDEN_FILE_PATTERN,
        CGI_FILE_PATTERN,
        CGI_INTERPRETER,
        CUSTOM_MIME_TYPES,
        EXTRA_HEADERS,
    };
    const char* value[COUNT] = {};
};
static_assert(HttpServeOptions::EXTRA_HEADERS + 1 == HttpServeOptions::COUNT, "one place per option");

// The serving options, in the record's member order: getter, setter suffix and
// option name. TEXT options are texts, FLAG options a yes/no flag.
#define QEL_HTTP_SERVER_CONFIG_FIELDS(TEXT, FLAG)                                      \
    TEXT(accessControlList, AccessControlList, "ip_acl")                               \
    TEXT(authDomain, AuthDomain, "auth_domain")                                        \
    TEXT(cgiInterpreter, CgiInterpreter, "cgi_interpreter")                            \
    TEXT(cgiFilePattern, CgiFilePattern, "cgi_file_pattern")                           \
    TEXT(davAuthFile, DavAuthFile, "dav_auth_file")                                    \
    TEXT(davDocumentRoot, DavDocumentRoot, "dav_document_root")                        \
    TEXT(documentRoot, DocumentRoot, "document_root")                                  \
    FLAG(enableDirectoryListing, EnableDirectoryListing, "enable_directory_listing")   \
    TEXT(customMimeTypes, CustomMimeTypes, "custom_mime_types")                        \
    TEXT(extraHeaders, ExtraHeaders, "extra_headers")                                  \
    TEXT(globalAuthFile, GlobalAuthFile, "global_auth_file")                           \
    TEXT(perDirectoryAuthFile, PerDirectoryAuthFile, "per_directory_auth_file")        \
    TEXT(hiddenFilesPattern, HiddenFilesPattern, "hidden_file_pattern")                \
    TEXT(indexFiles, IndexFiles, "index_files")                                        \
    TEXT(ssiPattern, SsiPattern, "ssi_pattern")                                        \
    TEXT(urlRewrites, UrlRewrites, "url_rewrites")

// Serving options of the static file server. An option is present in the
// record while its text is non-empty; the listing flag is present once set,
// and only a listing set on lists directories. Copies and comparisons take
// that presence into account, so a configuration handed to a server keeps a
// listing left to the default off.
class HttpServerConfig : public Object {
public:
    HttpServerConfig();
    HttpServerConfig(const HttpServerConfig& other);
    ~HttpServerConfig() override;

    std::string toString() const override;
    virtual HttpServerConfig& operator=(const HttpServerConfig& other);
    virtual bool operator==(const HttpServerConfig& other) const;
    virtual void clear();
    // The option's text, "yes"/"no" for the listing flag; "" for an unknown name.
    virtual std::string getConfig(const char* name) const;
    virtual std::string getConfig(const std::string& name) const;

#define QEL_HTTP_CONFIG_TEXT_GETTER(getter, Name, option) virtual std::string getter() const;
#define QEL_HTTP_CONFIG_FLAG_GETTER(getter, Name, option) virtual bool getter() const;
    QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_TEXT_GETTER, QEL_HTTP_CONFIG_FLAG_GETTER)
#undef QEL_HTTP_CONFIG_TEXT_GETTER
#undef QEL_HTTP_CONFIG_FLAG_GETTER

#define QEL_HTTP_CONFIG_TEXT_SETTER(getter, Name, option) \
    virtual void set##Name(const std::string& value);     \
    virtual void set##Name(const char* value);
#define QEL_HTTP_CONFIG_FLAG_SETTER(getter, Name, option) virtual void set##Name(bool value);
    QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_TEXT_SETTER, QEL_HTTP_CONFIG_FLAG_SETTER)
#undef QEL_HTTP_CONFIG_TEXT_SETTER
#undef QEL_HTTP_CONFIG_FLAG_SETTER

    // The sixteen option names, in the record's order.
    static const std::vector<std::string>& getConfigNames();

    // The record, for the server that applies it.
    const HttpServeOptions& options() const { return *fOptions; }

private:
    void setText(std::string& field, const char* value, const char* option);
    // Whether the listing flag was set, rather than left to the default.
    bool listingSet() const;

    std::unique_ptr<HttpServeOptions> fOptions;
#define QEL_HTTP_CONFIG_TEXT_MEMBER(getter, Name, option) std::string f##Name;
#define QEL_HTTP_CONFIG_FLAG_MEMBER(getter, Name, option) bool f##Name = true;
    QEL_HTTP_SERVER_CONFIG_FIELDS(QEL_HTTP_CONFIG_TEXT_MEMBER, QEL_HTTP_CONFIG_FLAG_MEMBER)
#undef QEL_HTTP_CONFIG_TEXT_MEMBER
#undef QEL_HTTP_CONFIG_FLAG_MEMBER
};

}  // namespace qel
