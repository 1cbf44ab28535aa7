// In-process GUI tests: a GoogleTest environment that starts the toolkit
// (with a plain application object) before the tests and cleans it up
// after, plus event pumping with a deadline.
//
// Use in one source file of a test binary:
//     TARVIK_WX_TEST_ENVIRONMENT();
#pragma once

#include "wait_for.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

namespace testutil {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "tarvik-test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "cannot start the toolkit (no display?)";
        wxTheApp->CallOnInit();
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

// Lets the toolkit handle pending events, idle processing (deferred window
// deletion) included.
inline void PumpEvents() {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

// Pumps events until cond holds or the deadline passes.
inline bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    return WaitFor(
        [&] {
            PumpEvents();
            return cond();
        },
        deadline, std::chrono::milliseconds(20));
}

} // namespace testutil

#define TARVIK_WX_TEST_ENVIRONMENT()                                                               \
    static ::testing::Environment* const tarvikWxEnvironment [[maybe_unused]] =                    \
        ::testing::AddGlobalTestEnvironment(new ::testutil::WxEnvironment)
