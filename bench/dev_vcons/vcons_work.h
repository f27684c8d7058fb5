// The scrolling workload of the virtual-console benchmark.
#pragma once

// A 1920 x 1080 x 32 console through virtual consoles; 0 or -1.
int	vcons_bench_setup(void);
// Writes lines of text at the bottom row, scrolling one row for each;
// the characters painted.
long	vcons_bench_scroll(int first, int lines);
