// The digital-TV framework's workload, timed by the host side of its
// benchmark. Builtin types only: this header is read by both worlds.
#ifndef _BENCH_DEV_DTV_DTV_WORK_H_
#define _BENCH_DEV_DTV_DTV_WORK_H_

// A unit with every PID routed to the DVR ring and four CRC-checked
// section filters (PAT, SDT, PMT, the video PID); 0 when ready.
int	dtv_bench_setup(void);
// Feeds a transport stream in pieces of 64 packets, reading every section
// and the ring as they come; the sections read.
long	dtv_bench_feed(const unsigned char *ts, long len);

#endif
