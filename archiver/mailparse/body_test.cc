#include "mailparse/mailparse.h"
#include <gtest/gtest.h>
