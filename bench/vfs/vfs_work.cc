// Kernel-world side of the VFS benchmark: stat of an 8-component path
// (every component a name-cache hit after the first round) and open+close
// through the system-call entry points, on the test file system.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/fcntl.h"
#include "sys/syscallargs.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

static const char bench_path[] = "/a/b/c/d/e/f/g/file";
static uint32_t bench_upath;

void
vfs_bench_setup(void)
{
	vfs_boot(0);
	struct tnode *tn = vfs_rootnode();
	const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
	for (const char *n : names)
		tn = testfs_mknode(tn, n, VDIR, nullptr);
	testfs_mknode(tn, "file", VREG, "contents");
	bench_upath = ustr(bench_path);
}

// n stats; the number that failed.
int
vfs_bench_stat(int n)
{
	int bad = 0;
	for (int i = 0; i < n; i++) {
		struct vnode *vp;
		struct stat sb;
		if (namei_simple_kernel(bench_path, NSM_FOLLOW_NOEMULROOT, &vp) != 0) {
			bad++;
			continue;
		}
		vn_lock(vp, LK_SHARED | LK_RETRY);
		bad += vn_stat(vp, &sb) != 0 || sb.st_size != 8;
		vput(vp);
	}
	return bad;
}

int
vfs_bench_open_close(int n)
{
	int bad = 0;
	for (int i = 0; i < n; i++) {
		struct sys_open_args oa = {bench_upath, O_RDONLY, 0};
		register_t rv[2];
		if (sys_open(curlwp, &oa, rv) != 0) {
			bad++;
			continue;
		}
		struct sys_close_args ca = {(int32_t)rv[0]};
		bad += sys_close(curlwp, &ca, rv) != 0;
	}
	return bad;
}
