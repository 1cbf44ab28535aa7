// tarvik-snap --forward [--db URL]: the units that wait in the station's
// records.db sent to the factory's records server (line/forward.h), oldest
// first, each once; and the server a station names, for --unit too.
//
// Exit status: 0 none waits now (all sent, or none waited); 64 bad options
// or no server named (--db URL, or Server= in [records] of the settings
// file); 66 no records.db here, or one that cannot be read or is refused,
// or a [records] section that is refused; 69 the server could not be
// reached or refused a unit: units still wait (the counts and the reason
// said); 74 our output failed.
//
// Error contract: nothing throws; a problem is one line on stderr naming
// the file or the server (its password masked) and the cause.
#pragma once

#include "options.h"

#include <string>

// The records server the station names: --db URL, else Server= in
// [records] of the settings file. True with *url empty when none is named;
// false (the reason in *error, naming the key, line and file) when the
// settings are refused.
bool ServerFor(const Options& o, std::string* url, std::string* error);

// "3 results wait for the server (REASON)", "1 result waits ...".
std::string WaitingSentence(long waiting, const std::string& reason);

int ForwardCommand(const Options& o);
