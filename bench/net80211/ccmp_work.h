// The software CCMP workload timed by the host side of the benchmark.
// Builtin types only: this header is read by both worlds.
#ifndef _BENCH_NET80211_CCMP_WORK_H_
#define _BENCH_NET80211_CCMP_WORK_H_

// A test radio with a CCMP key for its BSS node and one data frame of
// payload bytes in buffers of at most piece bytes. False when the frame
// did not come back as it was sealed.
bool	ccmpwork_setup(int payload, int piece);

// n rounds of sealing and opening the frame; the payload bytes done, or
// -1 when a round failed. *added: buffers the rounds allocated.
long	ccmpwork_run(long n, long *added);

#endif
