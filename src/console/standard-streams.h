// The standard streams at start, before the tool opens anything else. Each
// platform has one file (standard-streams-posix.cc, standard-streams-win32.cc).
#pragma once

namespace ktu {

// Opens each of the standard input, output and error that the tool was
// started without on the null device, so that no socket or file opened
// later takes its place: a closed standard input then reads as the end of
// the input. False when one cannot be opened.
bool openMissingStandardStreams();

}  // namespace ktu
