// What one capture asks for, as one value: the protocol (the camera board's
// framed run or the module's direct run), the kind of picture (resolution
// and type) and the direct run's transfer settings. The window and
// tarvik-snap make it; the progress dialog, the worker (CamThread), the
// capture session and its report all take it whole, so that none of them
// can run with a value another one did not see.
//
// Error contract: a plain value; nothing here checks it. The transfer
// settings' limits (64 to 512 bytes, 0 to 1000 ms) are the front-ends' to
// enforce (capture_settings.h); the worker never clamps them.
#pragma once

#include "capture_settings.h"
#include "kinds.h"

#include <memory>

namespace picture {
struct QualityLimits;
}

struct CaptureRequest {
    // The protocol: true the camera board's framed run (boardFlag 1), false
    // the module's direct run (boardFlag 0). The board run serves the kind
    // the board chooses and ignores the transfer settings.
    bool board = true;
    picture::PictureKind kind; // 320 x 240 JPEG unless asked otherwise
    // The direct run's packet size (CMD_SET_PACKET_SIZE) and the pause
    // before each acknowledgement (twice that before the first).
    TransferSettings transfer;
    // Limits on the picture's quality (quality_limits.h); null: measures
    // only. A missed limit fails the picture check with its reason. Not
    // the worker's: the report holds the picture against them.
    std::shared_ptr<const picture::QualityLimits> limits;

    // The protocol's own terms for the three values.
    int boardFlag() const { return board ? 1 : 0; }
    int resolutionCode() const { return kind.resolutionCode; }
    int pictureType() const { return kind.pictureType; }

    // The type of the picture the run writes (a JPEG for every board run).
    int WrittenType() const { return picture::WrittenPictureType(board, kind.pictureType); }
    bool WritesJpeg() const { return picture::IsJpeg(WrittenType()); }
    // "picture.jpg" or "picture.raw" (picture::PictureFileName).
    const char* FileName() const { return picture::PictureFileName(board, kind.pictureType); }
};
