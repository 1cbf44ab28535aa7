// tarvik-snap's single capture: one picture taken through the capture
// session (capture_once.h), its progress printed as it comes, and then what
// the options ask of it: the reason of a failure on stderr, the JSON summary
// (--json), the report file (--report), the annotated traffic log (--log)
// and a PNG (--png). Also --find-fastest, which ends in captures of its own.
//
// Error contract: nothing throws; the exit status (exit_codes.h) says how
// the capture ended, and every file or stream that failed is told on
// stderr with its cause.
#pragma once

struct Options;

// The toolkit is initialised and gSettingsFile set. Runs in the main
// thread.
int TakeSingleCapture(const Options& o);
