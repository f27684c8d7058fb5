// The RAID program's run over components of 100 MiB.
#define RAID_BIG_RUN 1
#include "raid_prog.c"
