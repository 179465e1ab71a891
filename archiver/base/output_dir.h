#pragma once
// The directory a program writes its pages into.

#include "base/unique_fd.h"

/// Opens the directory `path`, first making its last component (mode 0755)
/// when it is missing; its parent must exist. Ends the program with status
/// 1 and a message naming `path` when it can be neither opened nor made.
unique_fd open_output_dir(const char* path);
