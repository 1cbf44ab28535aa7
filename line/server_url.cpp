#include "server_url.h"

#include "records_settings.h"
#include "settings.h"

#include <vector>

namespace line {

namespace {

constexpr size_t kMaxUrl = 1024;
const char* const kSchemes[] = {"postgresql://", "postgres://"};

// Where the part after the scheme starts; 0 when there is no such scheme.
size_t AfterScheme(const std::string& url) {
    for (const char* s : kSchemes) {
        const std::string scheme = s;
        if (url.compare(0, scheme.size(), scheme) == 0)
            return scheme.size();
    }
    return 0;
}

struct Span {
    size_t begin = 0, end = 0; // [begin, end) of the url
};

// The password's places in the URL: after USER: and in ?password=.
std::vector<Span> Passwords(const std::string& url) {
    std::vector<Span> out;
    const size_t start = AfterScheme(url);
    if (start == 0)
        return out;
    const size_t authorityEnd = url.find_first_of("/?#", start);
    const size_t end = authorityEnd == std::string::npos ? url.size() : authorityEnd;
    const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start) {
        const size_t colon = url.find(':', start);
        if (colon != std::string::npos && colon < at)
            out.push_back({colon + 1, at});
    }
    const size_t query = url.find('?', start);
    if (query == std::string::npos)
        return out;
    size_t p = query + 1;
    while (p < url.size()) {
        size_t amp = url.find('&', p);
        if (amp == std::string::npos)
            amp = url.size();
        const size_t eq = url.find('=', p);
        if (eq != std::string::npos && eq < amp && url.compare(p, eq - p, "password") == 0)
            out.push_back({eq + 1, amp});
        p = amp + 1;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 &&
            (lo = HexDigit(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void ReplaceAll(std::string* text, const std::string& what) {
    if (what.empty())
        return;
    for (size_t p = text->find(what); p != std::string::npos; p = text->find(what, p + 3))
        text->replace(p, what.size(), "***");
}

} // namespace

bool CheckServerUrl(const std::string& url, std::string* why) {
    if (AfterScheme(url) == 0) {
        *why = "a server is named by a postgresql:// URL (postgresql://USER@HOST:PORT/DATABASE)";
        return false;
    }
    if (url.size() > kMaxUrl) {
        *why = "the server's URL is longer than " + std::to_string(kMaxUrl) + " characters";
        return false;
    }
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) {
            *why = "the server's URL holds a blank or a control character (write a space as %20)";
            return false;
        }
    return true;
}

bool ServerFromSettings(const std::string& path, const std::string& shown, std::string* url,
                        std::string* error) {
    url->clear();
    settings::RecordsSettings s;
    if (!settings::ReadRecordsSettings(ini::IniText::Read(path, "the settings file " + shown), shown,
                                       &s, error))
        return false;
    std::string why;
    if (!s.server.empty() && !CheckServerUrl(s.server, &why)) {
        *error = std::string(settings::kServer) + "=" + MaskedUrl(s.server) + " in [" +
                 settings::kRecordsSection + "] of " + shown + ", line " +
                 std::to_string(s.serverLine) + ": " + why;
        return false;
    }
    *url = s.server;
    return true;
}

std::string MaskedUrl(const std::string& url) {
    std::string why;
    if (!CheckServerUrl(url, &why))
        return "(a server address that is no postgresql:// URL)";
    std::string out = url;
    const std::vector<Span> spans = Passwords(url);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        out.replace(it->begin, it->end - it->begin, "***");
    return out;
}

std::string ScrubPassword(const std::string& message, const std::string& url) {
    std::string out = message;
    for (const Span& s : Passwords(url)) {
        const std::string raw = url.substr(s.begin, s.end - s.begin);
        ReplaceAll(&out, raw);
        ReplaceAll(&out, PercentDecoded(raw));
    }
    return out;
}

} // namespace line
