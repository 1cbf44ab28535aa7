// tarvik-snap --repeat / --duration / --matrix: a production run
// (runs/production.h) against the camera, with each capture taken as a
// single one is (capture_once.h), signals taken and progress shown on the
// terminal.
//
// Stopping: SIGINT or SIGTERM once ends the run after the capture under way
// (a pause between captures is cut short); a second one ends that capture at
// once, as the progress dialog's Cancel does. The summary and the report are
// written either way.
//
// Error contract: nothing throws. RunProduction returns the run's exit
// status (ProductionExit); problems are told on stderr, one line each.
#pragma once

#include "production.h"

// Runs the plan against the camera, with signals and progress on the
// terminal (stdout; problems on stderr).
int RunProduction(const CaptureRequest& base, const ProductionPlan& plan);
