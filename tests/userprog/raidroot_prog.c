// The RAID program's run with its root on raid0, a set found at boot.
#define RAID_ROOT_RUN 1
#include "raid_prog.c"
