// The volume library on the host, over image files the writer makes.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/hfs/libhfs.h"

TEST(libhfs, placeholder) { SUCCEED(); }
