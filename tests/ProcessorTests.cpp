#include <gtest/gtest.h>
#include "WarpEngine.h"
TEST (Proc, Placeholder) { WarpEngine e; e.prepare (48000.0); EXPECT_EQ (e.historySize, 240008); }
