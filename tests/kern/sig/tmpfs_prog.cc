/*
 * Copies a built program into a file of the mounted file system: a test hook fills a kernel buffer
 * through the request record, a second one adds the readelf facts unless the name ends in .aout,
 * and the bytes then go out through the ordinary open, write and close calls.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/syscallargs.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/kern/sig/host/exec_file.h"
#include "tests/kern/sig/tmpfs_prog.h"

namespace {
constexpr uint32_t FILE_CAP = 256 * 1024;
}

// 4 KiB at a time through the user buffer.
bool
tmpfs_put_prog(const char *path, const char *prog, struct exec_file_req *req)
{
	char *buf = (char *)kmem_zalloc(FILE_CAP, KM_SLEEP);
	*req = {prog, buf, FILE_CAP, 0, 0, 0, 0, 0, 0};
	// readelf has nothing to say of an a.out file.
	const size_t plen = strlen(prog);
	const bool aout = plen > 5 && strcmp(prog + plen - 5, ".aout") == 0;
	bool ok = hw_test_hook("exec_file_read", (int64_t)(uintptr_t)req) == 0 &&
	    (aout || hw_test_hook("exec_readelf", (int64_t)(uintptr_t)req) == 0);
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_WRONLY | O_CREAT, 0755});
	ok = ok && fd >= 0;
	for (uint32_t off = 0; ok && off < req->len; off += PAGE_SIZE) {
		const uint32_t n = MIN((uint32_t)PAGE_SIZE, req->len - off);
		memcpy(ukva(UBUF), buf + off, n);
		ok = usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, n}) == (long)n;
	}
	if (fd >= 0)
		(void)usys(sys_close, sys_close_args{(int)fd});
	kmem_free(buf, FILE_CAP);
	// The buffer is gone but REQ goes back to the caller, so the stale pointer is cleared; the
	// length stays.
	req->buf = nullptr;
	return ok;
}
