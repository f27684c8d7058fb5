// The RAID program's run against a set configured at boot.
#define RAID_AUTO_RUN 1
#include "raid_prog.c"
