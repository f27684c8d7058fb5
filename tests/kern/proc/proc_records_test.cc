// The process-table queries through the __sysctl system call, with their
// arguments in user pages: kern.proc2 records field by field in the size
// the caller names, the selectors by each id, kern.proc's records and the
// names kern.proc and kern.proc_args refuse.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/kinfo_proc.h"
#include "sys/exec.h"
#include "uvm/uvm_map.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

constexpr vaddr_t U_NAME = UBUF, U_OLDLEN = UBUF + 0x800, U_OLD = UBUF + 0x1000,
                  U_NEW = UBUF + 0x3000;

// A request as a program makes it; old and new are kernel buffers mirrored
// into user pages (old filled with 0xee first).
int
usysctl(const int *name, u_int namelen, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	memcpy(ukva(U_NAME), name, namelen * sizeof(int));
	if (oldlen != nullptr)
		*(uint32_t *)ukva(U_OLDLEN) = (uint32_t)*oldlen;
	if (nw != nullptr)
		memcpy(ukva(U_NEW), nw, newlen);
	memset(ukva(U_OLD), 0xee, 0x2000);
	struct sys___sysctl_args a = {
	    (uint32_t)U_NAME,
	    namelen,
	    old != nullptr ? (uint32_t)U_OLD : 0,
	    oldlen != nullptr ? (uint32_t)U_OLDLEN : 0,
	    nw != nullptr ? (uint32_t)U_NEW : 0,
	    (uint32_t)newlen,
	};
	register_t rv[2] = {};
	int error = sys___sysctl(curlwp_get(), &a, rv);
	if (oldlen != nullptr) {
		if (old != nullptr)
			memcpy(old, ukva(U_OLD), *oldlen < 0x2000 ? *oldlen : 0x2000);
		*oldlen = *(uint32_t *)ukva(U_OLDLEN);
	}
	return error;
}

// The root and the nodes; then the body becomes a process whose effective
// ids differ from its real ones, named.
struct proc *
boot(void)
{
	tmpfs_env_boot(0);
	procinit_sysctl();
	struct proc *t = tmpfs_env_become(1234, 56);
	kauth_cred_t c = kauth_cred_dup(t->p_cred);
	kauth_cred_seteuid(c, 4321);
	kauth_cred_setegid(c, 65);
	kauth_cred_free(t->p_cred);
	t->p_cred = c;
	strlcpy(t->p_comm, "recorded", sizeof(t->p_comm));
	t->p_nice = 22;
	t->p_exitsig = 17;
	return t;
}

} // namespace

KTEST(proc_sysctl, proc2_records_field_by_field_in_the_size_asked)
{
	struct proc *t = boot();
	static struct kinfo_proc2 ki;
	memset(&ki, 0, sizeof(ki));
	size_t len = sizeof(ki);
	int name[6] = {CTL_KERN, KERN_PROC2, KERN_PROC_PID, t->p_pid, (int)sizeof(ki), 1};
	KT_ASSERT_EQ(usysctl(name, 6, &ki, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, sizeof(ki));
	KT_EXPECT_EQ(ki.p_pid, t->p_pid);
	KT_EXPECT_EQ(ki.p_ppid, proc0.p_pid);
	KT_EXPECT_EQ(ki.p_uid, 4321u);
	KT_EXPECT_EQ(ki.p_ruid, 1234u);
	KT_EXPECT_EQ(ki.p_svuid, 1234u);
	KT_EXPECT_EQ(ki.p_gid, 65u);
	KT_EXPECT_EQ(ki.p_rgid, 56u);
	KT_EXPECT_EQ(ki.p_svgid, 56u);
	KT_EXPECT_EQ(ki.p_ngroups, (int16_t)kauth_cred_ngroups(t->p_cred));
	KT_EXPECT_STREQ(ki.p_comm, "recorded");
	KT_EXPECT_EQ(ki.p_nice, 22);
	KT_EXPECT_EQ(ki.p_exitsig, 17);
	KT_EXPECT_EQ(ki.p_sid, t->p_pgrp->pg_session->s_sid);
	KT_EXPECT_EQ(ki.p__pgid, t->p_pgrp->pg_id);
	// No terminal.
	KT_EXPECT_EQ(ki.p_tdev, ~0u);
	KT_EXPECT_EQ(ki.p_tpgid, -1);
	KT_EXPECT((ki.p_flag & 0x4) != 0);
	KT_EXPECT_EQ(ki.p_realflag, (uint64_t)(uint32_t)ki.p_flag);
	KT_EXPECT_EQ(ki.p_nlwps, (uint64_t)t->p_nlwps);
	KT_EXPECT_EQ(ki.p_realstat, (uint64_t)t->p_stat);
	KT_EXPECT_EQ(ki.p_paddr, (uint64_t)(uintptr_t)t);
	KT_EXPECT_EQ(ki.p_uvalid, t->p_stats != nullptr ? 1 : 0);

	// A smaller record is the first bytes of the whole; a larger one leaves
	// the rest of its room untouched.
	static uint8_t small[700];
	len = 100;
	name[4] = 100;
	KT_ASSERT_EQ(usysctl(name, 6, small, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 100u);
	KT_EXPECT_EQ(memcmp(small, &ki, 100), 0);
	len = 700;
	name[4] = 700;
	KT_ASSERT_EQ(usysctl(name, 6, small, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 700u);
	KT_EXPECT_EQ(memcmp(small, &ki, sizeof(ki)), 0);
	KT_EXPECT_EQ(small[sizeof(ki)], 0xee);
	KT_EXPECT_EQ(small[699], 0xee);

	// Room one short, no records asked for, no buffer.
	name[4] = (int)sizeof(ki);
	len = sizeof(ki) - 1;
	KT_EXPECT_EQ(usysctl(name, 6, small, &len, nullptr, 0), ENOMEM);
	KT_EXPECT_EQ(len, 0u);
	name[5] = 0;
	len = sizeof(ki);
	KT_EXPECT_EQ(usysctl(name, 6, small, &len, nullptr, 0), ENOMEM);
	KT_EXPECT_EQ(len, 0u);
	name[5] = 1;
	len = 0;
	KT_EXPECT_EQ(usysctl(name, 6, nullptr, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, sizeof(ki) + 5 * sizeof(struct kinfo_proc32));

	// The name: four components, sizes and counts not negative, a known
	// selector.
	static const struct {
		u_int namelen;
		int op, size, count;
	} bad[] = {
	    {5, KERN_PROC_PID, 680, 1},       {7, KERN_PROC_PID, 680, 1},
	    {6, KERN_PROC_PID, -1, 1},        {6, KERN_PROC_PID, 680, -1},
	    {6, KERN_PROC_RGID + 1, 680, 1},  {6, -1, 680, 1},
	};
	for (const auto &b : bad) {
		int n[7] = {CTL_KERN, KERN_PROC2, b.op, t->p_pid, b.size, b.count, 1};
		len = sizeof(ki);
		KT_EXPECT_EQ(usysctl(n, b.namelen, small, &len, nullptr, 0), EINVAL);
	}
}

KTEST(proc_sysctl, proc2_selects_by_each_id)
{
	struct proc *t = boot();
	static const struct {
		int op, arg;
		u_int matches;
	} cases[] = {
	    {KERN_PROC_UID, 4321, 1},  {KERN_PROC_UID, 1234, 0},  {KERN_PROC_UID, 4322, 0},
	    {KERN_PROC_RUID, 1234, 1}, {KERN_PROC_RUID, 4321, 0}, {KERN_PROC_RUID, 1233, 0},
	    {KERN_PROC_GID, 65, 1},    {KERN_PROC_GID, 56, 0},    {KERN_PROC_GID, 66, 0},
	    {KERN_PROC_RGID, 56, 1},   {KERN_PROC_RGID, 65, 0},   {KERN_PROC_RGID, 57, 0},
	    {KERN_PROC_PID, 0, 1},     {KERN_PROC_PID, 99999, 0},
	};
	static struct kinfo_proc2 ki[8];
	for (const auto &c : cases) {
		const int arg = c.op == KERN_PROC_PID && c.arg == 0 ? t->p_pid : c.arg;
		int name[6] = {CTL_KERN, KERN_PROC2, c.op, arg, (int)sizeof(ki[0]), 8};
		size_t len = sizeof(ki);
		KT_EXPECT_EQ(usysctl(name, 6, ki, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, c.matches * sizeof(ki[0]));
		if (c.matches == 1)
			KT_EXPECT_EQ(ki[0].p_pid, t->p_pid);
	}
	// The group and the session hold every process here; each record says so.
	const int by[2][2] = {{KERN_PROC_PGRP, t->p_pgrp->pg_id},
	                      {KERN_PROC_SESSION, t->p_pgrp->pg_session->s_sid}};
	for (const auto &b : by) {
		int name[6] = {CTL_KERN, KERN_PROC2, b[0], b[1], (int)sizeof(ki[0]), 8};
		size_t len = sizeof(ki);
		KT_EXPECT_EQ(usysctl(name, 6, ki, &len, nullptr, 0), 0);
		KT_EXPECT_GE(len, 2 * sizeof(ki[0]));
		for (size_t i = 0; i < len / sizeof(ki[0]); i++) {
			KT_EXPECT_EQ(ki[i].p__pgid, t->p_pgrp->pg_id);
			KT_EXPECT_EQ(ki[i].p_sid, t->p_pgrp->pg_session->s_sid);
		}
		name[3] = b[1] + 1000;
		len = sizeof(ki);
		KT_EXPECT_EQ(usysctl(name, 6, ki, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, 0u);
	}
	// Without a controlling terminal: in "no terminal", not in "revoked".
	int name[6] = {CTL_KERN, KERN_PROC2, KERN_PROC_TTY, KERN_PROC_TTY_NODEV,
	               (int)sizeof(ki[0]), 8};
	size_t len = sizeof(ki);
	KT_EXPECT_EQ(usysctl(name, 6, ki, &len, nullptr, 0), 0);
	KT_EXPECT_GE(len, 2 * sizeof(ki[0]));
	name[3] = KERN_PROC_TTY_REVOKE;
	len = sizeof(ki);
	KT_EXPECT_EQ(usysctl(name, 6, ki, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 0u);
	// Three records asked for, two given room: ENOMEM with two.
	name[2] = KERN_PROC_ALL;
	name[3] = 0;
	name[5] = 2;
	len = sizeof(ki);
	KT_EXPECT_EQ(usysctl(name, 6, ki, &len, nullptr, 0), ENOMEM);
	KT_EXPECT_EQ(len, 2 * sizeof(ki[0]));
}

KTEST(proc_sysctl, proc_records_and_the_argument_queries_refuse_bad_names)
{
	struct proc *t = boot();
	static struct kinfo_proc32 kp;
	size_t len = sizeof(kp);
	const int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, t->p_pid};
	KT_ASSERT_EQ(usysctl(name, 4, &kp, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, sizeof(kp));
	KT_EXPECT_EQ(kp.kp_proc.p_pid, t->p_pid);
	KT_EXPECT_EQ(kp.kp_eproc.e_ppid, proc0.p_pid);
	KT_EXPECT_EQ(kp.kp_eproc.e_pgid, t->p_pgrp->pg_id);
	KT_EXPECT_EQ(kp.kp_eproc.e_sid, t->p_pgrp->pg_session->s_sid);
	KT_EXPECT_EQ(kp.kp_eproc.e_tdev, ~0u);
	KT_EXPECT_EQ(kp.kp_eproc.e_tpgid, -1);
	KT_EXPECT_EQ(kp.kp_eproc.e_paddr, (uint32_t)(uintptr_t)t);
	// The address space's sizes at their places in the old record.
	struct vmspace *vm = t->p_vmspace;
	KT_ASSERT(vm != nullptr);
	const auto saved_t = vm->vm_tsize, saved_d = vm->vm_dsize, saved_s = vm->vm_ssize;
	vm->vm_tsize = 0x01020304;
	vm->vm_dsize = 0x05060708;
	vm->vm_ssize = 0x090a0b0c;
	len = sizeof(kp);
	KT_ASSERT_EQ(usysctl(name, 4, &kp, &len, nullptr, 0), 0);
	vm->vm_tsize = saved_t;
	vm->vm_dsize = saved_d;
	vm->vm_ssize = saved_s;
	static const struct {
		size_t at;
		uint32_t v;
	} vmw[] = {{144, (uint32_t)vm->vm_map.size}, {180, 0x01020304}, {184, 0x05060708},
	           {188, 0x090a0b0c}};
	for (const auto &w : vmw) {
		uint32_t got = 0;
		memcpy(&got, kp.kp_eproc.e_vm + w.at, 4);
		KT_EXPECT_EQ(got, w.v);
	}
	len = sizeof(kp) - 1;
	KT_EXPECT_EQ(usysctl(name, 4, &kp, &len, nullptr, 0), ENOMEM);
	len = 0;
	KT_EXPECT_EQ(usysctl(name, 4, nullptr, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 6 * sizeof(kp));
	// All takes no argument, the others one.
	const int all_arg[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
	const int pid_none[3] = {CTL_KERN, KERN_PROC, KERN_PROC_PID};
	const int extra[5] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, t->p_pid, 0};
	len = sizeof(kp);
	KT_EXPECT_EQ(usysctl(all_arg, 4, &kp, &len, nullptr, 0), EINVAL);
	len = sizeof(kp);
	KT_EXPECT_EQ(usysctl(pid_none, 3, &kp, &len, nullptr, 0), EINVAL);
	len = sizeof(kp);
	KT_EXPECT_EQ(usysctl(extra, 5, &kp, &len, nullptr, 0), EINVAL);
	const int all[3] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
	len = 0;
	KT_EXPECT_EQ(usysctl(all, 3, nullptr, &len, nullptr, 0), 0);
	KT_EXPECT_GE(len, 7 * sizeof(kp));

	// Arguments and environment: the sizes asked without a buffer, and the
	// names refused.
	static const struct {
		int type;
		size_t size;
	} sizes[] = {
	    {KERN_PROC_ARGV, 262144}, {KERN_PROC_ENV, 262144},
	    {KERN_PROC_NARGV, sizeof(int)}, {KERN_PROC_NENV, sizeof(int)},
	};
	for (const auto &s : sizes) {
		const int n[4] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid, s.type};
		len = 0;
		KT_EXPECT_EQ(usysctl(n, 4, nullptr, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, s.size);
	}
	char buf[64];
	const int bad_type[4] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid, KERN_PROC_NENV + 1};
	const int no_pid[4] = {CTL_KERN, KERN_PROC_ARGS, 99999, KERN_PROC_ARGV};
	const int short_name[3] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(bad_type, 4, buf, &len, nullptr, 0), EINVAL);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(no_pid, 4, buf, &len, nullptr, 0), EINVAL);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(short_name, 3, buf, &len, nullptr, 0), EINVAL);
	const int ok[4] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid, KERN_PROC_ARGV};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(ok, 4, buf, &len, "x", 1), EINVAL);
	// The kernel's own process has none.
	const int sys[4] = {CTL_KERN, KERN_PROC_ARGS, proc0.p_pid, KERN_PROC_ARGV};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(sys, 4, buf, &len, nullptr, 0), EINVAL);
}

namespace {

// A process's argument descriptor and strings in its user pages; one
// argument runs across a page boundary.
constexpr vaddr_t PS = 0x1c000, ARGV = 0x1c100, ENV = 0x1c200, STR = 0x1c400,
                  CROSS = 0x1cffa;

void
place(vaddr_t at, const char *s)
{
	memcpy(ukva(at), s, strlen(s) + 1);
}

void
set_args(struct proc *p, int32_t nargv, bool hole)
{
	place(STR, "prog");
	place(STR + 0x10, "-x");
	place(CROSS, "crossing-the-page");
	place(STR + 0x20, "A=1");
	place(STR + 0x30, "HOME=/");
	const uint32_t argv[4] = {(uint32_t)STR, hole ? 0u : (uint32_t)(STR + 0x10),
	                          (uint32_t)CROSS, 0};
	const uint32_t env[3] = {(uint32_t)(STR + 0x20), (uint32_t)(STR + 0x30), 0};
	memcpy(ukva(ARGV), argv, sizeof(argv));
	memcpy(ukva(ENV), env, sizeof(env));
	const struct ps_strings ps = {(uint32_t)ARGV, nargv, (uint32_t)ENV, 2};
	memcpy(ukva(PS), &ps, sizeof(ps));
	p->p_psstrp = PS;
}

} // namespace

KTEST(proc_sysctl, argument_and_environment_strings_and_their_counts)
{
	struct proc *t = boot();
	set_args(t, 3, false);
	const char argv_text[] = "prog\0-x\0crossing-the-page";
	const char env_text[] = "A=1\0HOME=/";
	static const struct {
		int type;
		const char *text;
		size_t len;
	} whole[] = {
	    {KERN_PROC_ARGV, argv_text, sizeof(argv_text)},
	    {KERN_PROC_ENV, env_text, sizeof(env_text)},
	};
	char buf[128];
	for (const auto &w : whole) {
		const int n[4] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid, w.type};
		size_t len = sizeof(buf);
		KT_EXPECT_EQ(usysctl(n, 4, buf, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, w.len);
		KT_EXPECT_EQ(memcmp(buf, w.text, w.len), 0);
		// Room for part: that much and no more.
		len = 7;
		KT_EXPECT_EQ(usysctl(n, 4, buf, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, 7u);
		KT_EXPECT_EQ(memcmp(buf, w.text, 7), 0);
		KT_EXPECT_EQ(((const uint8_t *)ukva(U_OLD))[7], 0xee);
	}
	static const struct {
		int type;
		int32_t count;
	} counts[] = {{KERN_PROC_NARGV, 3}, {KERN_PROC_NENV, 2}};
	for (const auto &c : counts) {
		const int n[4] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid, c.type};
		int32_t v = 0;
		size_t len = sizeof(v);
		KT_EXPECT_EQ(usysctl(n, 4, &v, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, sizeof(v));
		KT_EXPECT_EQ(v, c.count);
	}
	// A count smaller than the vector stops there; a null pointer ends it
	// early; a negative count is an error.
	const int av[4] = {CTL_KERN, KERN_PROC_ARGS, t->p_pid, KERN_PROC_ARGV};
	set_args(t, 2, false);
	size_t len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(av, 4, buf, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 8u);
	set_args(t, 3, true);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(av, 4, buf, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 5u);
	KT_EXPECT_STREQ(buf, "prog");
	set_args(t, -1, false);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(av, 4, buf, &len, nullptr, 0), EIO);
	// A descriptor that cannot be read.
	t->p_psstrp = 0x7fff0000;
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(av, 4, buf, &len, nullptr, 0), EFAULT);
}
