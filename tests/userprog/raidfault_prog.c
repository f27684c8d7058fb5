// The RAID program's run against failing component sectors.
#define RAID_FAULT_RUN 1
#include "raid_prog.c"
