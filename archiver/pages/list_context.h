#pragma once
// What the run knows of the list, handed to the import and the page writers.

#include <optional>
#include <string>

/// Filled by the run sequence before the import; read-only afterwards.
struct list_context {
  std::optional<std::string> description;   ///< first line of "desc"
  std::optional<std::string> list_address;  ///< first line of "control/listaddress"
  int mbox_fd = -1;                         ///< mbox open for appending, or -1
  bool verbose = false;                     ///< -v
  bool lookup_parents = true;               ///< cleared by -X
};
