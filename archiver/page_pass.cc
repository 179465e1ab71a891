#include "page_pass.h"
