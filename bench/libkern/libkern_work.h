// Kernel-library workloads timed by the host side of the benchmark.
// Builtin types only: this header is read by both worlds.
#ifndef _BENCH_LIBKERN_LIBKERN_WORK_H_
#define _BENCH_LIBKERN_LIBKERN_WORK_H_

// n distinct keys from the seed; the keys in insertion order.
const long long *rbwork_setup(int n, unsigned long long seed);
void	rbwork_insert_all(void);
long long rbwork_find_all(void);	// number found
void	rbwork_remove_all(void);

void	shawork_sha256(const unsigned char *buf, unsigned long len,
	    unsigned char out[32]);

#endif
