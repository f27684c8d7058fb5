// What the raw-read benchmarks of sd against wd share: once the boot has
// configured sd0 and wd0, passes of 64 MiB of raw reads of each, 64 KiB a
// request, each phase bracketed by the host's clock (0 sd, 1 wd).
#pragma once

#include "sys/types.h"

// Runs both phases, calling mark (if any) with 0 just before the sd phase
// and with 1 just after it; null when both ran, else why not. Failed reads
// are added to *errors.
const char *bench_sd_wd_reads(void (*mark)(int when), int64_t *errors);
