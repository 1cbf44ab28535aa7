// The main window's picture: decoding a capture's picture off the GUI
// thread (the picture area, picture_area.h, draws it and keeps the last
// ones), and the File and View commands on picture files (open, save,
// actual size). The menus, the capture command and the status bar are in
// mainfrm.cpp.
#include "mainfrm.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture_open.h"
#include "capture_session.h"
#include "kinds.h"
#include "picture_area.h"
#include "picture_window.h"

void MainFrm::SetPreviousPicture(bool previous) {
    previousPicture = previous;
    if (pictureArea != nullptr)
        pictureArea->SetPreviousPicture(previous);
}

void MainFrm::LoadPicture(wxString fileName) {
    Decode(fileName, 0, picture::kJpegType);
}

void MainFrm::LoadRawPicture(const wxString& fileName, int resolutionCode, int pictureType) {
    Decode(fileName, resolutionCode, pictureType);
}

void MainFrm::Decode(const wxString& fileName, int resolutionCode, int pictureType,
                     const wxString& historyKind) {
    StopDecoding();
    stopDecoding = false;
    const unsigned load = ++pictureLoad;
    shownPath = fileName;
    shownResolutionCode = resolutionCode;
    shownPictureType = pictureType;
    // The file is read in the thread too: a slow disk or a FIFO must not
    // hold the window either. The result goes back to the GUI thread, which
    // alone touches gBitmap.
    struct Result {
        picture::RgbImage image;
        std::string error;
        bool decoded = false, missing = false;
    };
    decoder = std::thread([this, load, resolutionCode, pictureType, path = fileName.utf8_string(),
                           historyKind = historyKind.utf8_string()] {
        auto result = std::make_shared<Result>();
        std::error_code ec;
        result->missing = !std::filesystem::exists(path, ec);
        if (!result->missing)
            result->decoded =
                picture::IsJpeg(pictureType)
                    ? picture::DecodeJpegFile(path, &result->image, &result->error, &stopDecoding)
                    : picture::DecodeRawFile(path, resolutionCode, pictureType, nullptr,
                                             &result->image, &result->error);
        CallAfter([this, load, result, historyKind] {
            if (load != pictureLoad)
                return; // dropped: a newer picture, or the window closes
            if (decoder.joinable())
                decoder.join(); // this was its last act
            delete gBitmap;
            gBitmap = nullptr;
            pictureMessage.clear();
            if (result->decoded) {
                // As the toolkit's own JPEG loader made it: an RGB image,
                // then a bitmap of the screen's depth.
                const picture::RgbImage& rgb = result->image;
                wxImage image(rgb.width, rgb.height, false);
                std::copy(rgb.pixels.begin(), rgb.pixels.end(), image.GetData());
                gBitmap = new wxBitmap(image);
                if (!gBitmap->IsOk()) {
                    delete gBitmap;
                    gBitmap = nullptr;
                } else if (!historyKind.empty() && pictureArea != nullptr) {
                    pictureArea->AddToHistory(*gBitmap,
                                              wxString::Format("%d x %d %s", rgb.width, rgb.height,
                                                               wxString::FromUTF8(historyKind)));
                }
            } else if (!result->missing) {
                // The library's sentence names the file and the reason.
                pictureMessage = "Not shown: " + wxString::FromUTF8(result->error);
            }
            if (pictureArea != nullptr) {
                pictureArea->SetMessage(pictureMessage);
                pictureArea->ShowNewest();
            }
            Refresh(true, nullptr);
        });
    });
}

void MainFrm::StopDecoding() {
    ++pictureLoad; // whatever it queued is dropped
    if (!decoder.joinable())
        return;
    stopDecoding = true;
    decoder.join();
}

PictureWindow* MainFrm::OpenPicture(const wxString& path, int resolutionCode, int pictureType) {
    wxString error;
    PictureWindow* window =
        pictureType != 0 ? PictureWindow::OpenRaw(this, path, resolutionCode, pictureType, &error)
                         : PictureWindow::OpenImage(this, path, &error);
    if (window == nullptr) {
        wxMessageBox(error, "Open Picture", wxOK | wxICON_ERROR, this);
        return nullptr;
    }
    window->Show();
    // The figures a capture of it would get, against the settings' limits.
    window->MeasureWith(gSettingsFile.utf8_string());
    return window;
}

PictureWindow* MainFrm::OpenLastRawPicture() {
    if (!rawOffer)
        return nullptr;
    return OpenPicture(picture::PictureFileName(false, lastPictureType), lastResolutionCode,
                       lastPictureType);
}

void MainFrm::OnOpenPicture(wxCommandEvent& /*event*/) {
    wxFileDialog dialog(this, "Open Picture", wxGetCwd(), "",
                        "Pictures (*.jpg;*.jpeg;*.png;*.raw)|*.jpg;*.jpeg;*.png;*.raw|"
                        "Raw pictures (*.raw)|*.raw|All files (*)|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    // JPEG and PNG files say what they are in their first bytes; anything
    // else is taken as a raw picture, whose kind only the user knows.
    unsigned char head[4] = {0, 0, 0, 0};
    if (FILE* f = wxFopen(path, "rb")) {
        if (std::fread(head, 1, sizeof head, f) == 0)
            head[0] = 0;
        std::fclose(f);
    }
    const bool image = (head[0] == 0xFF && head[1] == 0xD8) ||
                       (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G');
    if (image) {
        OpenPicture(path);
        return;
    }
    int resolutionCode = lastResolutionCode, pictureType = lastPictureType;
    if (AskRawPictureKind(this, &resolutionCode, &pictureType))
        OpenPicture(path, resolutionCode, pictureType);
}

void MainFrm::OnSave(wxCommandEvent& /*event*/) {
    // No overwrite prompt and no change of directory: a chosen file is
    // replaced without a question, and later pictures are still written to
    // the working directory. A raw picture on display is saved as its raw
    // bytes or as a PNG of what the window shows.
    const bool raw = rawOffer && !picture::IsJpeg(shownPictureType) && !shownPath.empty();
    wxFileDialog dialog(this, "Save Picture", "", "",
                        raw ? "Raw picture (*.raw)|*.raw|PNG picture (*.png)|*.png"
                            : "JPEG files (*.jpg)|*.jpg",
                        wxFD_SAVE, wxDefaultPosition);
    dialog.SetDirectory(wxGetCwd());
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!raw) {
        wxCopyFile("picture.jpg", dialog.GetPath(), true);
        return;
    }
    if (dialog.GetFilterIndex() == 0) {
        wxCopyFile(shownPath, dialog.GetPath(), true);
        return;
    }
    picture::RgbImage image;
    std::string error;
    if (!picture::DecodeRawFile(shownPath.utf8_string(), shownResolutionCode, shownPictureType,
                                nullptr, &image, &error) ||
        !picture::WritePng(image, dialog.GetPath().utf8_string(), &error))
        wxMessageBox(wxString::FromUTF8(error), "Save Picture", wxOK | wxICON_ERROR, this);
}

void MainFrm::OnActualSize(wxCommandEvent& /*event*/) {
    if (gBitmap == nullptr || shownPath.empty()) {
        wxMessageBox("There is no picture on display yet.", "Picture at Actual Size",
                     wxOK | wxICON_INFORMATION, this);
        return;
    }
    if (picture::IsJpeg(shownPictureType))
        OpenPicture(shownPath);
    else
        OpenPicture(shownPath, shownResolutionCode, shownPictureType);
}
