#pragma once
// The data tree of a page: an ordered JSON value (objects keep the order in
// which keys were inserted). Page writers build one per page with the usual
// nlohmann::ordered_json operations and hand it to render_template.

#include <nlohmann/json.hpp>

using data_tree = nlohmann::ordered_json;
