// Finding the job folder as Vessaro does: [tovinfo] vessaro= of tov.ini in
// the home's Windows directory, C:\VESSAROS when that cannot be entered, or
// the folder given on the command line.
#pragma once

#include <string>

namespace vxjobs {

struct JobFolder {
    std::string dos;  // C:\VESSAROS
    std::string host; // where it lies on the host
};

// Makes the job folder the current DOS folder, so that the job files and
// their history are reached by the names the program uses. `given` is a DOS
// path (a drive letter and a colon first) or a host path on one of the
// home's drives; empty for the configured folder. False once the reason is
// on stderr.
bool enterJobFolder(const std::string& given, JobFolder& folder);

} // namespace vxjobs
