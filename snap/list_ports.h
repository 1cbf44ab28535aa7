// tarvik-snap --list-ports (see list_ports.cpp).
#pragma once

#include <cstdio>
#include <string>

enum class ListPortsResult { Listed, ListingFailed, OutputFailed };

// Prints the ports to `out` (JSON when asked). On a failure *error says why
// in one sentence.
ListPortsResult ListPortsCommand(bool json, FILE* out, std::string* error);
