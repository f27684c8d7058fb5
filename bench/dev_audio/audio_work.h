// The audio converter workload timed by the host side of the benchmark.
// Builtin types only: this header is read by both worlds.
#ifndef _BENCH_DEV_AUDIO_AUDIO_WORK_H_
#define _BENCH_DEV_AUDIO_AUDIO_WORK_H_

void	audio_bench_setup(void);
// Converts len bytes of 16-bit stereo 8000 Hz at in to 48000 Hz through the
// kernel's rate converter, 64 KiB streams as the class uses; the bytes made.
unsigned long audio_bench_upsample(const unsigned char *in, unsigned long len);

#endif
