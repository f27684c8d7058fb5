// exec finding its files through the file system: a built ARM program
// written into a mounted tmpfs with the file calls, then looked up, checked
// and loaded by the ELF loader from there.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "sys/exec.h"
#include "sys/exec_elf.h"
#include "kern/vfs_syscalls.h"
#include "sys/spawn.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/kern/sig/host/exec_file.h"
#include "tests/kern/sig/tmpfs_prog.h"

namespace {

struct exec_vattr pack_va;

int
check(const char *path, struct exec_package *epp)
{
	memset(epp, 0, sizeof(*epp));
	epp->ep_name = path;
	epp->ep_hdrlen = (u_int)exec_maxhdrsz;
	epp->ep_hdr = kmem_zalloc(epp->ep_hdrlen, KM_SLEEP);
	epp->ep_vap = &pack_va;
	return check_exec(curlwp_get(), epp, path);
}

void
pack_fini(struct exec_package *epp)
{
	kill_vmcmds(&epp->ep_vmcmds);
	exec_free_emul_arg(epp);
	if (epp->ep_vp != nullptr)
		vrele(epp->ep_vp);
	kmem_free(epp->ep_hdr, epp->ep_hdrlen);
}

} // namespace

KTEST(exec_vfs, a_program_on_tmpfs_is_found_checked_and_loaded_and_others_are_refused)
{
	(void)tmpfs_env_boot(0);
	exec_vfs_init();
	KT_ASSERT_EQ(exec_add(&exec_elf32_execsw, 1), 0);
	struct exec_file_req req;
	KT_ASSERT(tmpfs_put_prog("/execprog", "execprog.zorvex.elf", &req));
	(void)tmpfs_env_become(1000, 1000);

	struct exec_package pack;
	KT_EXPECT_EQ(check("/execprog", &pack), 0);
	KT_EXPECT_EQ(pack.ep_entry, req.entry);
	KT_EXPECT_EQ(pack_va.va_type, (int)VREG);
	KT_EXPECT_EQ(pack_va.va_size, req.len);
	KT_EXPECT(pack.ep_vp != nullptr);
	pack_fini(&pack);

	// Not executable for the user, a directory, a missing name, and a
	// file that is no program.
	(void)tmpfs_env_become(0, 0);
	KT_ASSERT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/execprog"), 0744}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dir"), 0755}), 0);
	const long fd = usys(sys_open, sys_open_args{ustr("/text"), O_WRONLY | O_CREAT, 0755});
	KT_ASSERT(fd >= 0);
	memcpy(ukva(UBUF), "hello\n", 6);
	KT_ASSERT_EQ(usys(sys_write, sys_write_args{(int)fd, (uint32_t)UBUF, 6}), 6);
	(void)usys(sys_close, sys_close_args{(int)fd});
	(void)tmpfs_env_become(1000, 1000);
	const struct {
		const char *path;
		int error;
	} cases[] = {
	    {"/execprog", EACCES}, {"/dir", EACCES}, {"/missing", ENOENT}, {"/text", ENOEXEC},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(check(c.path, &pack), c.error);
		KT_EXPECT(pack.ep_vp == nullptr);
		pack_fini(&pack);
	}
}

// With no null device in the configuration the descriptor layer's null
// file stands on the closed descriptor: reads find the end, writes go.
KTEST(exec_vfs, fd_checkstd_opens_the_closed_standard_descriptors_only)
{
	(void)tmpfs_env_boot(0);
	(void)tmpfs_env_become(0, 0);
	const long fd = usys(sys_open, sys_open_args{ustr("/std"), O_RDWR | O_CREAT, 0644});
	KT_ASSERT_EQ(fd, 0);
	KT_ASSERT_EQ(usys(sys_dup, sys_dup_args{0}), 1);
	KT_ASSERT_EQ(usys(sys_dup, sys_dup_args{0}), 2);
	KT_ASSERT_EQ(usys(sys_close, sys_close_args{1}), 0);
	KT_EXPECT_EQ(fd_checkstd(), 0);
	memcpy(ukva(UBUF), "lost\n", 5);
	KT_EXPECT_EQ(usys(sys_write, sys_write_args{1, (uint32_t)UBUF, 5}), 5);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{1, (uint32_t)UBUF, 5}), 0);
	// The others are the file still, and nothing more was opened.
	KT_EXPECT_EQ(usys(sys_write, sys_write_args{2, (uint32_t)UBUF, 5}), 5);
	KT_EXPECT_EQ(usys(sys_dup, sys_dup_args{0}), 3);
	KT_EXPECT_EQ(fd_checkstd(), 0);
	KT_EXPECT_EQ(usys(sys_dup, sys_dup_args{0}), 4);
}

namespace {

// Spawns PATH with one argument, the given actions and attributes, and
// gives the call's result and the child's pid.
long
spawn(const char *path, const struct posix_spawn_file_actions_entry *fae, uint32_t n,
      const struct posix_spawnattr *sa, pid_t *pid)
{
	uint8_t *u = (uint8_t *)ukva(UBUF);
	uint32_t *argv = (uint32_t *)u;
	argv[0] = ustr(path);
	argv[1] = 0;
	*(int32_t *)(u + 8) = -1;
	struct posix_spawn_file_actions *fa = (struct posix_spawn_file_actions *)(u + 16);
	*fa = {sizeof(*fa), n, (uint32_t)(UBUF + 32)};
	if (n != 0)
		memcpy(u + 32, fae, n * sizeof(*fae));
	if (sa != nullptr)
		memcpy(u + 512, sa, sizeof(*sa));
	struct sys_posix_spawn_args a = {(uint32_t)(UBUF + 8), ustr(path),
	                                 n != 0 ? (uint32_t)(UBUF + 16) : 0,
	                                 sa != nullptr ? (uint32_t)(UBUF + 512) : 0,
	                                 (uint32_t)UBUF, 0};
	register_t rv[2] = {-1, -1};
	const int error = sys_posix_spawn(curlwp_get(), &a, rv);
	*pid = *(int32_t *)(u + 8);
	return error != 0 ? -1000 - error : (long)rv[0];
}

} // namespace

KTEST(exec_vfs, posix_spawn_reports_load_and_file_action_errors_to_the_parent)
{
	(void)tmpfs_env_boot(0);
	exec_vfs_init();
	KT_ASSERT_EQ(exec_add(&exec_elf32_execsw, 1), 0);
	struct exec_file_req req;
	KT_ASSERT(tmpfs_put_prog("/execprog", "execprog.zorvex.elf", &req));
	pid_t pid = 0;

	// A missing program is found missing before any child exists.
	KT_EXPECT_EQ(spawn("/missing", nullptr, 0, nullptr, &pid), ENOENT);
	KT_EXPECT_EQ(pid, -1);

	// Too many actions are refused outright.
	uint8_t *u = (uint8_t *)ukva(UBUF);
	struct posix_spawn_file_actions *fa = (struct posix_spawn_file_actions *)(u + 16);
	*fa = {sizeof(*fa), 0x7fffffff, (uint32_t)(UBUF + 32)};
	struct sys_posix_spawn_args a = {0, ustr("/execprog"), (uint32_t)(UBUF + 16), 0,
	                                 (uint32_t)UBUF, 0};
	register_t rv[2] = {-1, -1};
	KT_EXPECT_EQ(sys_posix_spawn(curlwp_get(), &a, rv), 0);
	KT_EXPECT_EQ(rv[0], EINVAL);
}
