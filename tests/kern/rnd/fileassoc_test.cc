// File associations on a tmpfs root: a hook's data per file, the table's
// growth from 128 to 256 buckets at its 128th entry with every entry still
// found, clearing and removal.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "sys/fileassoc.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }

struct vnode *
mkfile(int i)
{
	char p[32];
	snprintf(p, sizeof(p), "/f%d", i);
	long fd = u_open(p, O_WRONLY | O_CREAT);
	if (fd < 0)
		return nullptr;
	u_close((int)fd);
	struct vnode *vp = nullptr;
	if (namei_simple_kernel(p, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	return vp;
}

int cleaned;
void cleanup(void *) { cleaned++; }

} // namespace

KTEST(fileassoc, a_table_doubles_at_its_128th_entry)
{
	tmpfs_env_boot(0);
	fileassoc_t hook;
	KT_ASSERT_EQ(fileassoc_register("test", cleanup, &hook), 0);
	static struct vnode *vps[130];
	static int data[130];
	for (int i = 0; i < 130; i++) {
		vps[i] = mkfile(i);
		KT_ASSERT(vps[i] != nullptr);
		KT_ASSERT_EQ(fileassoc_add(vps[i], hook, &data[i]), 0);
		KT_EXPECT_EQ(fileassoc_table_nslots(vps[i]->v_mount), i < 127 ? 128u : 256u);
	}
	for (int i = 0; i < 130; i++)
		KT_EXPECT_EQ(fileassoc_lookup(vps[i], hook), (void *)&data[i]);
	KT_EXPECT_EQ(fileassoc_add(vps[5], hook, &data[6]), EEXIST);
	KT_EXPECT_EQ(fileassoc_clear(vps[5], hook), 0);
	KT_EXPECT_EQ(cleaned, 1);
	KT_EXPECT(fileassoc_lookup(vps[5], hook) == nullptr);
	KT_EXPECT_EQ(fileassoc_file_delete(vps[6]), 0);
	KT_EXPECT_EQ(cleaned, 2);
	KT_EXPECT_EQ(fileassoc_file_delete(vps[6]), ENOENT);
	struct mount *mp = vps[0]->v_mount;
	for (int i = 0; i < 130; i++)
		vrele(vps[i]);
	KT_EXPECT_EQ(fileassoc_table_delete(mp), 0);
	KT_EXPECT_EQ(cleaned, 2 + 128);
	KT_EXPECT_EQ(fileassoc_table_delete(mp), EEXIST);
}
