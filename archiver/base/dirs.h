#pragma once
// The two process-wide directory descriptors.

/// The templates directory, opened read-only by the run sequence; -1 until
/// then. Every template is opened relative to it.
extern int templates_fd;
/// The output directory, opened by the run sequence; -1 until then. The
/// database, every page and every copy live below it.
extern int output_fd;
