// A production line's test plan (plan.ini): what every unit gets, the serial
// numbers the line takes, and the limits its pictures are held to.
//
//     [plan]
//     Name=front-camera
//     Version=3
//     Captures=320x240.jpeg*2, 160x120.grey8
//     Count=1
//     Retries=2
//     SerialPattern=FC-####-@@
//
//     [quality]
//     MinSharpness=40
//     [quality.320x240.jpeg]
//     MinMtf50=0.2
//
// [plan] is read by the one reader of ini files (settings/ini_reader.h), a
// key only by its whole name as [quality] is, and strictly, because a plan
// that silently tests less passes bad units:
//   Name, Version   required; 1 to 64 characters, no control character.
//   Captures        required; the kinds a unit gets in order, by their words
//                   (picture/kinds.h: RESOLUTION.TYPE), each with "*N" for N
//                   captures of it (1 to 100) or Count's; a kind at most
//                   once; at most 1000 captures in all.
//   Count           captures of a kind without its own "*N" (1 to 100; 1).
//   Retries         how often a capture whose transfer failed is taken again
//                   (0 to 10; 0). A picture that was taken and misses a
//                   limit is never retaken: the unit fails.
//   SerialPattern   the pattern of serial_pattern.h; none: any well-formed
//                   serial number.
// An unknown key, a key given twice, a line that is neither Key=value nor a
// comment, a second [plan] and a missing required key are refused, each
// naming the key (or header), its line and the file.
//
// The limits are the sections [quality] and [quality.RESOLUTION.TYPE],
// parsed by the limits file's own parser (picture/quality_limits.h) with
// all its rules; a kind's section for a kind the plan does not capture is
// refused (its limits would never apply). A unit is tested through the
// module's own protocol (the direct run), which takes every kind.
//
// Error contract: nothing throws. The loaders answer false with one
// sentence in *error and leave *plan as they found it. The file is read
// through the bounded reader (a FIFO, a device or an oversized file is
// refused unread).
#pragma once

#include "kinds.h"
#include "quality_limits.h"
#include "serial_pattern.h"

#include <memory>
#include <string>
#include <vector>

namespace line {

constexpr int kMaxCapturesOfKind = 100;
constexpr int kMaxPlanCaptures = 1000;
constexpr int kMaxRetries = 10;

struct PlanCapture {
    picture::PictureKind kind;
    int count = 1;
};

struct TestPlan {
    std::string name, version;
    std::vector<PlanCapture> captures;
    int retries = 0;
    SerialPattern pattern; // empty: any well-formed serial number
    std::shared_ptr<const picture::QualityLimits> limits; // null: none given
    std::string source;    // "plan.ini", as named
    int TotalCaptures() const;
};

// Parses plan text. `shown` names the file in messages; `baseDir` is where
// a relative Reference is looked for.
bool ParseTestPlan(const std::string& text, const std::string& shown, const std::string& baseDir,
                   TestPlan* plan, std::string* error);
// Reads and parses the file `path`, which must exist.
bool LoadTestPlan(const std::string& path, TestPlan* plan, std::string* error);

} // namespace line
