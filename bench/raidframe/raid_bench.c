// /sbin/init of the RAIDframe benchmark's root disk: the RAID program's
// benchmark run (sequential reads and random 4 KiB writes of a RAID 5 set
// and of one wd partition of its size).
#define RAID_BENCH_RUN 1
#include "../../tests/userprog/raid_prog.c"
