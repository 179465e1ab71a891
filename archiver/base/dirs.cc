/*
 * Defines the two shared descriptors, -1 until a directory is opened.
 */
#include "base/dirs.h"

int templates_fd = -1;
int output_fd = -1;
