#include "png_export.h"

#include "capture_session.h"
#include "picture.h"

bool WritePicturePng(const CaptureRequest& request, const std::string& pngPath,
                     std::string* error) {
    picture::RgbImage image;
    std::string why;
    const bool raw = !request.board && request.pictureType != picture::kJpegType;
    const bool decoded = raw ? picture::DecodeRawFile("picture.raw", request.resolutionCode,
                                                      request.pictureType, nullptr, &image, &why)
                             : picture::DecodeJpegFile("picture.jpg", &image, &why);
    if (!decoded) {
        *error = "no PNG written to '" + pngPath + "': " + why;
        return false;
    }
    return picture::WritePng(image, pngPath, error);
}
