// Kernel-world side of the file-read benchmark: a tmpfs file written once,
// then read from the start in equal calls through the system calls' entry
// points into real user pages.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

uint32_t path_u;
long fd = -1;

} // namespace

// The user buffer: the test pages from UBUF to their end.
size_t
ubc_bench_chunk(void)
{
	return TMPFS_UBASE + (vaddr_t)TMPFS_UPAGES * PAGE_SIZE - UBUF;
}

// Writes a file of `size` bytes; 0 on success.
int
ubc_bench_setup(size_t size)
{
	tmpfs_env_boot(0);
	path_u = ustr("/bench.r");
	const size_t chunk = ubc_bench_chunk();
	for (size_t i = 0; i < chunk; i++)
		((uint8_t *)ukva(UBUF + (i & ~(size_t)PAGE_MASK)))[i & PAGE_MASK] = (uint8_t)i;
	fd = usys(sys_open, sys_open_args{path_u, O_RDWR | O_CREAT | O_TRUNC, 0644});
	if (fd < 0)
		return (int)-fd;
	for (size_t done = 0; done < size; done += chunk) {
		long n = usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, (uint32_t)chunk});
		if (n != (long)chunk)
			return n < 0 ? (int)-n : 1;
	}
	return 0;
}

// Reads the whole file from its start; the bytes read, or minus the error.
long
ubc_bench_pass(size_t size)
{
	const size_t chunk = ubc_bench_chunk();
	long r = usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, 0});
	if (r < 0)
		return r;
	long total = 0;
	while ((size_t)total < size) {
		long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, (uint32_t)chunk});
		if (n <= 0)
			return n < 0 ? n : total;
		total += n;
	}
	return total;
}
