// tarvik-snap --measure FILE: a picture file measured without a camera, and
// held to the limits a capture of its kind would be held to (--limits FILE,
// else [quality] of the settings file, resolved for the picture's kind by
// picture::LimitsForKind); --reference FILE compares it with that picture
// instead of the limits' Reference.
//
// A JPEG or PNG says what it is in its first bytes; a JPEG must pass the
// picture check a capture passes. A JPEG's kind is its size's resolution; a
// PNG's type is --type's when given (a PNG of a raw picture), else its kind
// is not known and only the general limits apply; anything else is a raw
// picture and needs --resolution and --type. The report is the capture
// report's "quality" object (capture/quality_report.h) with the file's
// facts around it (--json), else one line as a capture's summary.
//
// Error contract: nothing throws. Returns the exit status and says why on
// stderr: 0 every limit met (or none given), 6 a limit missed (the reasons),
// 64 a raw file without --resolution and --type, 66 the limits refused or a
// file (the picture, the reference) that cannot be read or decoded as asked,
// 74 standard output failed.
#pragma once

struct Options;

int MeasureCommand(const Options& o);
