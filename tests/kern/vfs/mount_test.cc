#include "tests/runner/ktest.h"
