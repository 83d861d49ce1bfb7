// The version of the programs: the project's version, written into the build
// (hosted/version.cpp.in) so that every program and the package say the same.
#pragma once

namespace qrv::hosted {

// "MAJOR.MINOR.PATCH"
extern const char program_version[];

}  // namespace qrv::hosted
