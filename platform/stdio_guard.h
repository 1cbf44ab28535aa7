// Standard descriptors of a program that talks to a serial line.
//
// A program started with standard input, output or error closed (by a
// service manager, or a careless `>&-` in a script) would get the serial
// port as descriptor 0, 1 or 2 when it opens it, and its own texts would then
// go to the camera. Both programs call EnsureStandardDescriptors() first
// thing in main, before anything opens a file.
//
// Error contract: returns false when a closed descriptor could not be put on
// /dev/null; the caller should then stop, since anything it opens next may
// land there. Never throws.
#pragma once

bool EnsureStandardDescriptors();
