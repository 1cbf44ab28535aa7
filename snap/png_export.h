// tarvik-snap --png FILE: the picture just taken as a PNG.
#pragma once

#include <string>

struct CaptureRequest;

// Decodes the picture the capture wrote in the current directory
// ("picture.jpg", or "picture.raw" in the type's usual layout for the raw
// types of the direct run) and writes it to `pngPath` as a PNG, whole or not
// at all. False with one sentence in *error when the picture does not decode
// (a JPEG libjpeg gives up on, a raw file of the wrong length) or the file
// cannot be written. A JPEG that decodes with warnings is written as
// libjpeg made it; the capture report's picture check says what was wrong.
bool WritePicturePng(const CaptureRequest& request, const std::string& pngPath, std::string* error);
