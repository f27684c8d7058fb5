// Kernel-world side of the layered file-system benchmark: a tmpfs root
// with a 32 MiB file and a 4-component path, and a null mount of the
// root at /n; reading and stat through either.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/mount.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/nullfs/null.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

constexpr uint32_t CHUNK = 0x8000;
uint32_t big_u[2], deep_u[2];

} // namespace

// 0 on success.
int
layerfs_bench_setup(void)
{
	tmpfs_env_boot(0);
	if (nullfs_modcmd(0, nullptr) != 0)
		return 1;
	const char *dirs[] = {"/n", "/d1", "/d1/d2", "/d1/d2/d3"};
	for (const char *d : dirs)
		if (usys(sys_mkdir, sys_mkdir_args{ustr(d), 0755}) != 0)
			return 2;
	// The mount arguments in the buffer, before it holds file data.
	struct null_args *na = (struct null_args *)ukva(UBUF);
	memset(na, 0, sizeof(*na));
	na->nulla_target = ustr("/");
	if (usys(sys___mount50, sys___mount50_args{ustr("null"), ustr("/n"), 0, (uint32_t)UBUF,
	    sizeof(*na)}) != 0)
		return 6;
	long fd = usys(sys_open, sys_open_args{ustr("/d1/d2/d3/f"), O_WRONLY | O_CREAT, 0644});
	if (fd < 0)
		return 3;
	usys(sys_close, sys_close_args{(int)fd});
	memset(ukva(UBUF), 'l', CHUNK);
	fd = usys(sys_open, sys_open_args{ustr("/big"), O_WRONLY | O_CREAT, 0644});
	if (fd < 0)
		return 4;
	for (uint32_t off = 0; off < (32u << 20); off += CHUNK)
		if (usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, CHUNK}) != (long)CHUNK)
			return 5;
	usys(sys_close, sys_close_args{(int)fd});
	big_u[0] = ustr("/big");
	big_u[1] = ustr("/n/big");
	deep_u[0] = ustr("/d1/d2/d3/f");
	deep_u[1] = ustr("/n/d1/d2/d3/f");
	return 0;
}

// Reads the whole file once; the bytes read.
long
layerfs_bench_read(int through)
{
	long fd = usys(sys_open, sys_open_args{big_u[through != 0], O_RDONLY, 0});
	if (fd < 0)
		return -1;
	long total = 0, n;
	while ((n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, CHUNK})) > 0)
		total += n;
	usys(sys_close, sys_close_args{(int)fd});
	return total;
}

// One stat; 0 on success.
int
layerfs_bench_stat(int through)
{
	return (int)-usys(sys___stat50, sys___stat50_args{deep_u[through != 0], (uint32_t)UBUF});
}
