// The address of the factory's records server as a station names it
// (tarvik-snap --db URL, or Server= in [records] of system.ini), and the
// one way it is shown: with its password masked.
//
// The forms taken are libpq's URIs:
//   postgresql://[USER[:PASSWORD]@][HOST][:PORT][/DATABASE][?KEY=VALUE&...]
//   postgres://...   (the same)
// HOST may be a name, an address, [an IPv6 address], or several
// "HOST:PORT" joined by commas; the keys are libpq's (sslmode=require,
// ...). Whatever the URL says, the tool sets its own time bounds on top
// (server_records.h).
//
// Error contract: nothing throws. CheckServerUrl answers false with a
// sentence in *why that never holds the password.
#pragma once

#include <string>

namespace line {

// The address's form: a postgresql:// or postgres:// URI of at most 1,024
// characters, with no blank or control character. What the server makes
// of it is learnt on connecting.
bool CheckServerUrl(const std::string& url, std::string* why);

// The server the settings file `path` names (Server= in [records],
// settings/records_settings.h); `shown` names the file in messages. True
// with *url empty when it names none; false when the section or the value
// is refused, naming the key, its line and the file (the value masked).
bool ServerFromSettings(const std::string& path, const std::string& shown, std::string* url,
                        std::string* error);

// The URL for a message: "postgresql://line:***@10.0.0.5:5432/records".
// The password (after USER:, and a ?password= key) becomes "***"; a value
// that is no such URL is not shown at all.
std::string MaskedUrl(const std::string& url);

// `message` with every copy of the URL's password in it (as written and
// percent-decoded) replaced by "***": for texts that come from elsewhere
// (libpq's) and might repeat a piece of the URL.
std::string ScrubPassword(const std::string& message, const std::string& url);

} // namespace line
