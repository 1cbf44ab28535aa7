// In-process tests of the main window: built from the project's resource
// file with the program's own arguments, shown on the X display, and closed
// again (with the picture it showed) after each test.
//
// For test targets that define TARVIK_RESOURCE_DIR and link tarvik_ui,
// wx::gui and tarvik_gui_testutil.
#pragma once

#include "gui_wx_env.h"
#include "gui_x11.h"
#include "mainfrm.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <chrono>

#ifndef TARVIK_RESOURCE_DIR
#error "TARVIK_RESOURCE_DIR must name the project's resource folder"
#endif

class MainFrameFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wxXmlResource::Get()->InitAllHandlers();
        ASSERT_TRUE(wxXmlResource::Get()->Load(TARVIK_RESOURCE_DIR "/mainFrm.xrc"));
    }

    // Builds and shows the main window. A fatal failure when there is no X
    // display or the window is not on the screen within 5 s: call it with
    // ASSERT_NO_FATAL_FAILURE.
    void ShowFrame() {
        ASSERT_TRUE(x_.ok()) << "no X display";
        frame_ = new MainFrm(nullptr, 10000, "TARVIK Test Software", wxDefaultPosition,
                             wxSize(650, 550), 0x22001E40);
        frame_->Show(true);
        ASSERT_TRUE(testutil::PumpUntil([&] { return frame_->IsShownOnScreen(); },
                                        std::chrono::seconds(5)));
    }

    // The direct run (evaluation-board item checked) at 80 x 60, JPEG.
    void ChooseDirectJpeg80x60() {
        frame_->GetMenuBar()->Check(XRCID("ID_SETUP_BOARD_EVAL_MENU"), true);
        wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice)->SetSelection(0);
        wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice)->SetSelection(5);
    }

    // Closes the window unless the test did (set frame_ to null then), waits
    // for every top-level window to go, and drops the picture.
    void CloseFrame() {
        if (frame_ != nullptr)
            frame_->Close(true);
        frame_ = nullptr;
        testutil::PumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
        delete gBitmap;
        gBitmap = nullptr;
    }

    testutil::XConnection x_;
    MainFrm* frame_ = nullptr;
};
