// Identity system calls: which set-id changes need privilege and what they
// do to the real, effective and saved ids; groups, login names, lookups.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

// Order matters: the mask test takes any value from SETGID on as a group call and reads back group
// ids, so user calls must stay ahead of it.
enum Call { SETUID, SETEUID, SETREUID, SETGID, SETEGID, SETREGID };

// Runs the handler directly on curlwp, so it acts on whichever process proc_become last installed.
// It returns the handler's error and drops rv; b matters only to the two calls that take a real
// and an effective id.
int
call(Call c, uint32_t a, uint32_t b = 0)
{
	register_t rv[2];
	struct lwp *l = curlwp;
	switch (c) {
	case SETUID: {
		struct sys_setuid_args x = {a};
		return sys_setuid(l, &x, rv);
	}
	case SETEUID: {
		struct sys_seteuid_args x = {a};
		return sys_seteuid(l, &x, rv);
	}
	case SETREUID: {
		struct sys_setreuid_args x = {a, b};
		return sys_setreuid(l, &x, rv);
	}
	case SETGID: {
		struct sys_setgid_args x = {a};
		return sys_setgid(l, &x, rv);
	}
	case SETEGID: {
		struct sys_setegid_args x = {a};
		return sys_setegid(l, &x, rv);
	}
	case SETREGID: {
		struct sys_setregid_args x = {a, b};
		return sys_setregid(l, &x, rv);
	}
	}
	return -1;
}

// A process with real, effective and saved ids r, e, s (users and groups).
struct proc *
spawn_ids(uint32_t r, uint32_t e, uint32_t s)
{
	// The spawn supplies the real ids; the setters then write the effective and saved ones
	// straight into the credential, with no permission check in the way.
	struct proc *p = proc_spawn(&proc0, r, r);
	kauth_cred_seteuid(p->p_cred, e);
	kauth_cred_setsvuid(p->p_cred, s);
	kauth_cred_setegid(p->p_cred, e);
	kauth_cred_setsvgid(p->p_cred, s);
	return p;
}

// In the two-id calls this value leaves that id as it is: from 10/20/30, SETREUID with NONE twice
// succeeds and changes nothing.
constexpr uint32_t NONE = (uint32_t)-1;

} // namespace

KTEST(prot, set_id_calls_follow_their_permission_masks)
{
	proc_boot(true);
	// Each row gives the starting ids, the call with its arguments, the expected error and the ids
	// afterwards; a refused call must leave all three alone. Saved id 30 may become the effective
	// id but not the real one, hence EPERM for SETREUID 30, NONE. SETREUID 20, 10 swaps real and
	// effective, and the saved id becomes 10 with the new effective one.
	const struct {
		uint32_t r, e, s;
		Call c;
		uint32_t a, b;
		int error;
		uint32_t nr, ne, ns;
	} cases[] = {
	    {10, 20, 30, SETUID, 10, 0, 0, 10, 10, 10},
	    {10, 20, 30, SETUID, 20, 0, EPERM, 10, 20, 30},
	    {10, 20, 30, SETEUID, 30, 0, 0, 10, 30, 30},
	    {10, 20, 30, SETEUID, 10, 0, 0, 10, 10, 30},
	    {10, 20, 30, SETEUID, 40, 0, EPERM, 10, 20, 30},
	    {10, 20, 30, SETREUID, NONE, NONE, 0, 10, 20, 30},
	    {10, 20, 30, SETREUID, 20, 10, 0, 20, 10, 10},
	    {10, 20, 30, SETREUID, NONE, 30, 0, 10, 30, 30},
	    {10, 20, 30, SETREUID, 30, NONE, EPERM, 10, 20, 30},
	    {0, 0, 0, SETUID, 5, 0, 0, 5, 5, 5},
	    {0, 0, 0, SETREUID, 7, 8, 0, 7, 8, 8},
	    {10, 20, 30, SETGID, 10, 0, 0, 10, 10, 10},
	    {10, 20, 30, SETEGID, 30, 0, 0, 10, 30, 30},
	    {10, 20, 30, SETEGID, 40, 0, EPERM, 10, 20, 30},
	    {10, 20, 30, SETREGID, 20, 10, 0, 20, 10, 10},
	};
	for (const auto &c : cases) {
		// A fresh process for each row keeps changed ids and the taint of one row out of the next.
		struct proc *p = spawn_ids(c.r, c.e, c.s);
		proc_become(p);
		KT_EXPECT_EQ(call(c.c, c.a, c.b), c.error);
		const bool gid = c.c >= SETGID;
		kauth_cred_t cr = p->p_cred;
		KT_EXPECT_EQ(gid ? kauth_cred_getgid(cr) : kauth_cred_getuid(cr), c.nr);
		KT_EXPECT_EQ(gid ? kauth_cred_getegid(cr) : kauth_cred_geteuid(cr), c.ne);
		KT_EXPECT_EQ(gid ? kauth_cred_getsvgid(cr) : kauth_cred_getsvuid(cr), c.ns);
		// The LWP sees the new credential at once; a change taints.
		KT_EXPECT(curlwp->l_cred == p->p_cred);
		// Success alone does not taint: SETREUID with NONE twice returns 0 yet expects 0 here,
		// while SETUID 10 from 10/20/30 expects 1.
		const bool changed = c.error == 0 && (c.nr != c.r || c.ne != c.e || c.ns != c.s);
		register_t rv[2];
		KT_EXPECT_EQ(sys_issetugid(curlwp, nullptr, rv), 0);
		KT_EXPECT_EQ(rv[0], changed ? 1 : 0);
	}
}

KTEST(prot, a_new_real_uid_takes_its_process_count_along)
{
	proc_boot(true);
	struct proc *p = spawn_ids(10, 20, 30);
	proc_become(p);
	// Counts are compared by difference, so other processes under these uids do not matter.
	const u_int before10 = uid_find(10)->ui_proccnt, before20 = uid_find(20)->ui_proccnt;
	// Real uid 20 is allowed without privilege because it is already the effective id. Only the
	// real uid changes, so the count must follow that one.
	KT_ASSERT_EQ(call(SETREUID, 20, NONE), 0);
	KT_EXPECT_EQ(uid_find(10)->ui_proccnt, before10 - 1);
	KT_EXPECT_EQ(uid_find(20)->ui_proccnt, before20 + 1);
}

KTEST(prot, groups_logins_and_lookups)
{
	proc_boot(true);
	struct proc *p = spawn_ids(0, 0, 0);
	proc_become(p);
	register_t rv[2];

	// The list is written through the kernel's view of the page, while the system calls get the
	// user address UBASE.
	gid_t *ugroups = (gid_t *)ukva(UBASE);
	for (int i = 0; i < 17; i++)
		ugroups[i] = (gid_t)(50 + i);
	struct sys_setgroups_args too_many = {17, (uint32_t)UBASE};
	KT_EXPECT_EQ(sys_setgroups(curlwp, &too_many, rv), EINVAL);
	KT_EXPECT_EQ(kauth_cred_ngroups(curlwp->l_cred), 0u);
	struct sys_setgroups_args two = {2, (uint32_t)UBASE};
	KT_ASSERT_EQ(sys_setgroups(curlwp, &two, rv), 0);
	KT_EXPECT_EQ(kauth_cred_ngroups(curlwp->l_cred), 2u);

	// A size of zero asks only for the number of groups, so no buffer is given.
	struct sys_getgroups_args count = {0, 0};
	KT_EXPECT_EQ(sys_getgroups(curlwp, &count, rv), 0);
	KT_EXPECT_EQ(rv[0], 2);
	// Room for one of two groups is an error, not a shortened list.
	struct sys_getgroups_args small = {1, (uint32_t)(UBASE + 0x100)};
	KT_EXPECT_EQ(sys_getgroups(curlwp, &small, rv), EINVAL);
	struct sys_getgroups_args fits = {4, (uint32_t)(UBASE + 0x100)};
	KT_EXPECT_EQ(sys_getgroups(curlwp, &fits, rv), 0);
	// The result goes to a separate area, clear of the input list, so 51 (50 + 1) must have been
	// copied out by the call.
	KT_EXPECT_EQ(((gid_t *)ukva(UBASE + 0x100))[1], 51u);

	// Login names: 16 characters fit, 17 do not.
	char *uname = (char *)ukva(UBASE + 0x200);
	strlcpy(uname, "sixteen-letters!", 32);
	struct sys___setlogin_args sl = {(uint32_t)(UBASE + 0x200)};
	KT_EXPECT_EQ(sys___setlogin(curlwp, &sl, rv), 0);
	strlcpy(uname, "seventeen-letters", 32);
	KT_EXPECT_EQ(sys___setlogin(curlwp, &sl, rv), EINVAL);
	struct sys___getlogin_args gl = {(uint32_t)(UBASE + 0x300), 32};
	KT_EXPECT_EQ(sys___getlogin(curlwp, &gl, rv), 0);
	// The refused longer name must not have replaced the first one.
	KT_EXPECT_EQ(memcmp(ukva(UBASE + 0x300), "sixteen-letters!", 16), 0);

	// An ordinary user may not set a login name.
	proc_become(spawn_ids(1000, 1000, 1000));
	// The buffer still holds the 17-character name that gave EINVAL above, so EPERM also shows
	// that privilege is checked before length.
	KT_EXPECT_EQ(sys___setlogin(curlwp, &sl, rv), EPERM);

	struct sys_getsid_args nosid = {4242};
	struct sys_getpgid_args nopg = {4242};
	KT_EXPECT_EQ(sys_getsid(curlwp, &nosid, rv), ESRCH);
	KT_EXPECT_EQ(sys_getpgid(curlwp, &nopg, rv), ESRCH);
	// Pid 0 means the caller, whose session and parent both come from proc0, hence the zeros
	// below.
	struct sys_getsid_args self = {0};
	KT_EXPECT_EQ(sys_getsid(curlwp, &self, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	KT_EXPECT_EQ(sys_getppid(curlwp, nullptr, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
}
