// How a capture opens the port: the one rule, which CaptureSession::Open,
// CaptureSession::OpenDialsModem, the link check and the Serial port
// dialog's note follow. Defined in capture_open.cpp.
//
// A capture reads the settings file once (ReadSettings) into values and
// opens the port with them; the port reads no file. [capture] and
// [quality] reach a capture on its request (capture_settings.h,
// quality_report.h), read once by the front end with its command line.
//
// Error contract: ReadSettings never fails (a missing or refused file gives
// the built-in defaults, and says so in LineSettings::source for the
// port's messages); OpenForCapture gives Comm::Open's result (comm.h); the
// rest are lookups and never fail.
#pragma once

#include "comm.h"
#include "settings.h"

#include <cstdint>
#include <wx/string.h>

// The board run opens at 38400 bit/s as RS485 whatever the settings file
// says (its other settings come from the file); the direct run takes every
// line setting from the file.
constexpr uint32_t kBoardRunSpeed = 38400;
constexpr ConnectionType kBoardRunConnection = RS485;

// The settings file the program reads: "system.ini" in the working
// directory unless a front end names another (tarvik-snap --settings).
// Set before a capture or a check begins, never while one runs.
extern wxString gSettingsFile;

// The port's part of the settings file, as values.
struct Settings {
    LineSettings line; // as written; CaptureLine says what a run opens with
    ModemSettings modem;
};
// Reads `file` once, as every capture reads it.
Settings ReadSettings(const wxString& file);
// The same from a file already read (`file` names it in the port's messages).
Settings SettingsFrom(const ini::IniText& text, const wxString& file);

// The line a capture of that run opens with, given the settings read.
LineSettings CaptureLine(const LineSettings& read, bool board);
// Opens `comm` with `settings` as a capture of that run does: Comm::Open's
// result.
int OpenForCapture(Comm& comm, const Settings& settings, bool board);
