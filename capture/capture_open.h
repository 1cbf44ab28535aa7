// How a capture opens the port: the one rule, which CaptureSession::Open,
// CaptureSession::OpenDialsModem, the link check and the Serial port
// dialog's note follow. Defined in capture_session.cpp.
//
// Error contract: OpenForCapture gives Comm::Open's result (comm.h); the
// rest are lookups and never fail.
#pragma once

#include "comm.h"

#include <cstdint>

// The board run opens at 38400 bit/s as RS485 whatever the settings file
// says (its other settings come from the file); the direct run takes every
// line setting from the file.
constexpr uint32_t kBoardRunSpeed = 38400;
constexpr uint8_t kBoardRunConnection = RS485;
// Opens `comm` (with its settingsFile) as a capture of that run does:
// Comm::Open's result.
int OpenForCapture(Comm& comm, bool board);
// The speed and the connection such an open uses, given the settings as
// Open reads them (Comm::LoadSettingsAsOpenDoes).
uint32_t CaptureSpeed(const Comm& settings, bool board);
uint8_t CaptureConnection(const Comm& settings, bool board);
