/*
 * Reads a capture's file back from disk and re-encodes it as a PNG, so the capture must have
 * written it first.
 */
#include "png_export.h"

#include "capture_request.h"
#include "picture.h"

bool WritePicturePng(const CaptureRequest& request, const std::string& pngPath,
                     std::string* error) {
    picture::RgbImage image;
    std::string why;
    // A JPEG carries its own dimensions; a raw file is decoded by the request's resolution and
    // type codes.
    const bool decoded =
        request.WritesJpeg()
            ? picture::DecodeJpegFile(request.FileName(), &image, &why)
            : picture::DecodeRawFile(request.FileName(), request.resolutionCode(),
                                     request.pictureType(), nullptr, &image, &why);
    if (!decoded) {
        *error = "no PNG written to '" + pngPath + "': " + why;
        return false;
    }
    return picture::WritePng(image, pngPath, error);
}
