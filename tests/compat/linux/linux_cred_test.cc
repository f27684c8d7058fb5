// The Linux credential and limit rows: 16-bit ids both ways (all ones
// is "leave it", ids past 16 bits read as the overflow id), the saved
// ids, 16-bit groups, personality, and the resource limits by their
// Linux numbers in 32-bit records.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/syscallargs.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

extern int hz;

// Declares one handler and its argument record. The variadic part lets a member list contain
// commas, so "uint32_t ruid, euid" arrives whole as one declaration. The field order and widths
// must agree with the handler's own record: the linker matches names and does not compare members.
#define LINUX_ROW(name, ...)                                                                  \
	struct linux_sys_##name##_args { __VA_ARGS__; };                                      \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)
LINUX_ROW(setreuid16, uint32_t ruid, euid);
LINUX_ROW(setregid16, uint32_t rgid, egid);
LINUX_ROW(setresuid16, uint32_t ruid, euid, suid);
LINUX_ROW(setresgid16, uint32_t rgid, egid, sgid);
LINUX_ROW(getresuid16, uint32_t ruid, euid, suid);
LINUX_ROW(getresgid16, uint32_t rgid, egid, sgid);
LINUX_ROW(setresuid, uint32_t ruid, euid, suid);
LINUX_ROW(setresgid, uint32_t rgid, egid, sgid);
LINUX_ROW(getresuid, uint32_t ruid, euid, suid);
LINUX_ROW(getresgid, uint32_t rgid, egid, sgid);
LINUX_ROW(getgroups16, int32_t size; uint32_t list);
LINUX_ROW(setgroups16, int32_t size; uint32_t list);
LINUX_ROW(setfsuid, uint32_t uid);
LINUX_ROW(personality, uint32_t per);
LINUX_ROW(getrlimit, int32_t which; uint32_t rlp);
LINUX_ROW(ugetrlimit, int32_t which; uint32_t rlp);
LINUX_ROW(setrlimit, int32_t which; uint32_t rlp);
LINUX_ROW(ptrace, int32_t req; int32_t pid; uint32_t addr; uint32_t data);
LINUX_ROW(sysinfo, uint32_t arg);
LINUX_ROW(times, uint32_t tms);
// Nonzero makes the machine-specific tracing requests answer ENOSYS; the tracing test clears it
// and then sets it to 1 again.
extern int linux_ptrace_disabled;

// The native tracing call, seen; swap is another test's row.
namespace {
// Holds the arguments of the latest native call; the tracing test zeroes it before each request in
// its table so that old values cannot pass for new ones.
struct sys_ptrace_args seen_ptrace;
int ptrace_calls, arch_calls;
} // namespace
// Counts the call and reports success without writing a result, so a test learns only that the
// request got this far.
int
linux_ptrace_arch(struct lwp *, int, int, unsigned int, unsigned int, long *)
{
	arch_calls++;
	return 0;
}
// Answers with a recognisable word, which lets the test tell a result passed straight back from
// one stored in user memory.
int
sys_ptrace(struct lwp *, const struct sys_ptrace_args *a, register_t *rv)
{
	seen_ptrace = *a;
	ptrace_calls++;
	rv[0] = 0x12345678;
	return 0;
}
int
sys_swapctl(struct lwp *, const struct sys_swapctl_args *, register_t *)
{
	return ENOSYS;
}

// The process's emulation record: none here.
struct linux_emuldata;
struct linux_emuldata *
linux_emuldata_of(struct lwp *)
{
	return nullptr;
}

namespace {

// Folds a handler's two outcomes into one number in the Linux manner: the negated errno on
// failure, otherwise rv[0]. The result slots start at zero, so a handler that succeeds without
// setting one reads as 0.
template <typename A>
long
lsys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// Slots for the real, effective and saved id, 8 bytes apart so that an overlong write lands in
// padding and not in the next id. Being constants that fit 32 bits, they can brace-initialise
// uint32_t fields without a cast.
constexpr vaddr_t R = UBUF, E = UBUF + 8, S = UBUF + 16;

// Reads the ids at full width. The test uses this after 16-bit sets too, because the 16-bit read
// cannot show an id above 65535.
void
ids32(bool gid, uint32_t out[3])
{
	const long r = gid ? lsys(linux_sys_getresgid, linux_sys_getresgid_args{R, E, S})
	                   : lsys(linux_sys_getresuid, linux_sys_getresuid_args{R, E, S});
	KT_EXPECT_EQ(r, 0);
	memcpy(&out[0], ukva(R), 4);
	memcpy(&out[1], ukva(E), 4);
	memcpy(&out[2], ukva(S), 4);
}

void
ids16(bool gid, uint16_t out[3])
{
	// Covers all three slots, so that bytes 2 and up of a slot still hold 0xEE if just two were
	// written.
	memset(ukva(R), 0xEE, 24);
	const long r = gid ? lsys(linux_sys_getresgid16, linux_sys_getresgid16_args{R, E, S})
	                   : lsys(linux_sys_getresuid16, linux_sys_getresuid16_args{R, E, S});
	KT_EXPECT_EQ(r, 0);
	memcpy(&out[0], ukva(R), 2);
	memcpy(&out[1], ukva(E), 2);
	memcpy(&out[2], ukva(S), 2);
	// Two bytes each and no more.
	KT_EXPECT_EQ(((const uint8_t *)ukva(R))[2], 0xEE);
	KT_EXPECT_EQ(((const uint8_t *)ukva(S))[2], 0xEE);
}

} // namespace

KTEST(linux_cred, ids_of_16_and_32_bits)
{
	tmpfs_env_boot(0);
	// Groups first, while the process may still set any.
	for (int gid = 0; gid < 2; gid++) {
		const bool g = gid != 0;
		auto set16 = [&](uint32_t r, uint32_t e, uint32_t s) {
			return g ? lsys(linux_sys_setresgid16, linux_sys_setresgid16_args{r, e, s})
			         : lsys(linux_sys_setresuid16, linux_sys_setresuid16_args{r, e, s});
		};
		auto set32 = [&](uint32_t r, uint32_t e, uint32_t s) {
			return g ? lsys(linux_sys_setresgid, linux_sys_setresgid_args{r, e, s})
			         : lsys(linux_sys_setresuid, linux_sys_setresuid_args{r, e, s});
		};
		if (!g) {
			// The user ids go last: the group ids need the privilege.
			continue;
		}
		KT_EXPECT_EQ(set32(70000, 70001, 70002), 0);
		uint32_t w[3];
		ids32(g, w);
		KT_EXPECT_EQ(w[0], 70000u);
		KT_EXPECT_EQ(w[1], 70001u);
		KT_EXPECT_EQ(w[2], 70002u);
		uint16_t h[3];
		ids16(g, h);
		// 70000 needs 17 bits. Cutting it would give 4464 (70000 - 65536), a different valid id,
		// so the overflow id 65534 is expected instead.
		KT_EXPECT_EQ(h[0], 65534);
		KT_EXPECT_EQ(h[1], 65534);
		KT_EXPECT_EQ(h[2], 65534);
		// 16-bit ids: all ones leaves each as it is; the high half is cut.
		KT_EXPECT_EQ(set16(0x10010, 0xFFFF, 0xFFFF), 0);
		// 0x10010 is cut to 0x10, while the two 0xFFFF arguments leave 70001 and 70002 in place,
		// ids that a 16-bit caller could not have passed back.
		ids32(g, w);
		KT_EXPECT_EQ(w[0], 0x10u);
		KT_EXPECT_EQ(w[1], 70001u);
		KT_EXPECT_EQ(w[2], 70002u);
		// The cut comes before the test for all ones: 0x1FFFF becomes 0xFFFF, so the saved id
		// stays 70002.
		KT_EXPECT_EQ(set16(0xFFFF, 20, 0x1FFFF), 0);
		ids32(g, w);
		KT_EXPECT_EQ(w[0], 0x10u);
		KT_EXPECT_EQ(w[1], 20u);
		KT_EXPECT_EQ(w[2], 70002u);
		KT_EXPECT_EQ(set16(65535 - 1, 65533, 30), 0);
		ids16(g, h);
		KT_EXPECT_EQ(h[0], 65534);
		KT_EXPECT_EQ(h[1], 65533);
		KT_EXPECT_EQ(h[2], 30);
		// 65534 can be an id really set or the overflow answer; the 32-bit read shows that here it
		// was stored.
		ids32(g, w);
		KT_EXPECT_EQ(w[0], 65534u);
		// To the 32-bit call 65535 is an ordinary id, and since it fits in 16 bits the narrow read
		// returns it as it is, not as 65534.
		KT_EXPECT(set32(65535, 65535, 65535) == 0);
		ids16(g, h);
		KT_EXPECT_EQ(h[0], 65535);
		// Gives the two-id call a known start: 0x10007 is cut to 7 and 0xFFFF must leave the
		// effective id at this 0.
		KT_EXPECT_EQ(set16(0, 0, 0), 0);
		// The two-id form.
		KT_EXPECT_EQ(lsys(linux_sys_setregid16, linux_sys_setregid16_args{0x10007, 0xFFFF}), 0);
		ids32(g, w);
		KT_EXPECT_EQ(w[0], 7u);
		KT_EXPECT_EQ(w[1], 0u);
	}
	// Records out of reach.
	KT_EXPECT_EQ(lsys(linux_sys_getresgid16, linux_sys_getresgid16_args{R, 0x1000, S}),
	             -(long)EFAULT);
	// One unreachable address is enough to fail the call, here the third and above the second.
	KT_EXPECT_EQ(lsys(linux_sys_getresuid, linux_sys_getresuid_args{R, E, 0x1000}),
	             -(long)EFAULT);
	// User ids: any of the three may become any of the three.
	KT_EXPECT_EQ(lsys(linux_sys_setresuid, linux_sys_setresuid_args{100, 200, 300}), 0);
	uint32_t w[3];
	ids32(false, w);
	KT_EXPECT_EQ(w[0], 100u);
	KT_EXPECT_EQ(w[1], 200u);
	KT_EXPECT_EQ(w[2], 300u);
	// Works without privilege because each new id is among the current three: the real id takes
	// the saved 300, the saved takes the real 100, and the effective stays 200.
	KT_EXPECT_EQ(lsys(linux_sys_setresuid16, linux_sys_setresuid16_args{300, 0xFFFF, 100}), 0);
	ids32(false, w);
	KT_EXPECT_EQ(w[0], 300u);
	KT_EXPECT_EQ(w[1], 200u);
	KT_EXPECT_EQ(w[2], 100u);
	uint16_t h[3];
	ids16(false, h);
	KT_EXPECT_EQ(h[0], 300);
	KT_EXPECT_EQ(h[1], 200);
	KT_EXPECT_EQ(h[2], 100);
	// No longer privileged: an id none of them has is refused.
	KT_EXPECT_EQ(lsys(linux_sys_setresuid, linux_sys_setresuid_args{400, 0xFFFFFFFF,
	    0xFFFFFFFF}), -(long)EPERM);
	// The effective id may become 100 because the saved id holds it by now. The real id stays 300,
	// which the file-system id call below answers.
	KT_EXPECT_EQ(lsys(linux_sys_setreuid16, linux_sys_setreuid16_args{0xFFFF, 100}), 0);
	ids32(false, w);
	KT_EXPECT_EQ(w[1], 100u);
	// The file-system id: only the real one is taken.
	KT_EXPECT_EQ(lsys(linux_sys_setfsuid, linux_sys_setfsuid_args{300}), 300);
}

KTEST(linux_cred, groups_of_16_bits)
{
	tmpfs_env_boot(0);
	// 65000 has its top bit set, so a group read as a signed 16-bit number would show up as -536.
	static const uint16_t g[5] = {10, 20, 65000, 7, 1};
	memcpy(ukva(UBUF), g, sizeof(g));
	KT_EXPECT_EQ(lsys(linux_sys_setgroups16, linux_sys_setgroups16_args{5, (uint32_t)UBUF}), 0);
	const kauth_cred_t cred = curlwp->l_cred;
	KT_EXPECT_EQ(kauth_cred_ngroups(cred), 5u);
	for (u_int i = 0; i < 5; i++)
		KT_EXPECT_EQ(kauth_cred_group(cred, i), (gid_t)g[i]);
	// Asked how many; too little room; exactly the room.
	KT_EXPECT_EQ(lsys(linux_sys_getgroups16, linux_sys_getgroups16_args{0, 0}), 5);
	// Size 0 asks for the count alone and needs no list, but a nonzero size smaller than the count
	// is refused, not answered with a shortened list.
	KT_EXPECT_EQ(lsys(linux_sys_getgroups16, linux_sys_getgroups16_args{4, (uint32_t)UBUF}),
	             -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_getgroups16, linux_sys_getgroups16_args{-1, (uint32_t)UBUF}),
	             -(long)EINVAL);
	// The answer goes to a different place from the input, so the comparison cannot succeed on
	// what was left there. Five groups take 10 bytes, and byte 10 must keep its fill.
	memset(ukva(UBUF + 0x100), 0xEE, 32);
	KT_EXPECT_EQ(lsys(linux_sys_getgroups16, linux_sys_getgroups16_args{5,
	    (uint32_t)(UBUF + 0x100)}), 5);
	KT_EXPECT_EQ(memcmp(ukva(UBUF + 0x100), g, sizeof(g)), 0);
	KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF + 0x100))[10], 0xEE);
	// Sixteen at most are set; seventeen, or a negative count, refused.
	uint16_t many[17];
	for (int i = 0; i < 17; i++)
		many[i] = (uint16_t)(100 + i);
	memcpy(ukva(UBUF), many, sizeof(many));
	KT_EXPECT_EQ(lsys(linux_sys_setgroups16, linux_sys_setgroups16_args{17, (uint32_t)UBUF}),
	             -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_setgroups16, linux_sys_setgroups16_args{-1, (uint32_t)UBUF}),
	             -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_setgroups16, linux_sys_setgroups16_args{16, (uint32_t)UBUF}), 0);
	// Reads l_cred afresh, so the check holds even if setting the groups gave the LWP another
	// credential.
	KT_EXPECT_EQ(kauth_cred_ngroups(curlwp->l_cred), 16u);
	KT_EXPECT_EQ(kauth_cred_group(curlwp->l_cred, 15), (gid_t)115);
	// With room for 20 the call still returns 16, and it writes 32 bytes, not 40.
	memset(ukva(UBUF + 0x100), 0xEE, 64);
	KT_EXPECT_EQ(lsys(linux_sys_getgroups16, linux_sys_getgroups16_args{20,
	    (uint32_t)(UBUF + 0x100)}), 16);
	KT_EXPECT_EQ(memcmp(ukva(UBUF + 0x100), many, 32), 0);
	KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF + 0x100))[32], 0xEE);
	// A count of zero is valid and empties the group list.
	KT_EXPECT_EQ(lsys(linux_sys_setgroups16, linux_sys_setgroups16_args{0, (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(kauth_cred_ngroups(curlwp->l_cred), 0u);
	KT_EXPECT_EQ(lsys(linux_sys_setgroups16, linux_sys_setgroups16_args{2, 0x1000}),
	             -(long)EFAULT);
}

KTEST(linux_cred, personality_and_limits)
{
	tmpfs_env_boot(0);
	// Accepted values have 0 or 8 in the low byte, may carry 0x100 above it, and come back as the
	// answer. All ones is the query, placed first. 0x107 fails on its low byte although 0x100
	// alone is accepted.
	static const struct {
		uint32_t per;
		long want;
	} pers[] = {
	    {0xFFFFFFFF, 0}, {0, 0}, {8, 8}, {0x100, 0x100}, {0x108, 0x108}, {1, -(long)EINVAL},
	    {0x10, -(long)EINVAL}, {0x107, -(long)EINVAL}, {0xFF, -(long)EINVAL},
	};
	for (const auto &p : pers)
		KT_EXPECT_EQ(lsys(linux_sys_personality, linux_sys_personality_args{p.per}), p.want);
	// Each Linux resource number and the native limit it reads.
	static const struct {
		// The numbers agree up to 5 and part after that: Linux 6, 7, 8 and 9 are native 7, 8, 6
		// and 10.
		int32_t lnx;
		int native;
	} res[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 7}, {7, 8}, {8, 6}, {9, 10}};
	struct plimit *pl = curproc->p_limit;
	// Gives every native limit its own pair of values, so an answer names the entry it came from:
	// Linux 6 must read 1007 and 2007.
	for (int n = 0; n < RLIM_NLIMITS; n++) {
		pl->pl_rlimit[n].rlim_cur = (rlim_t)(1000 + n);
		pl->pl_rlimit[n].rlim_max = (rlim_t)(2000 + n);
	}
	for (const auto &r : res) {
		for (int call = 0; call < 2; call++) {
			// The third word is a guard: the record is two 32-bit words, current then maximum, for
			// both calls.
			uint32_t out[3] = {0, 0, 0xEEEEEEEE};
			memcpy(ukva(UBUF), out, sizeof(out));
			const long e = call == 0
			    ? lsys(linux_sys_getrlimit, linux_sys_getrlimit_args{r.lnx, (uint32_t)UBUF})
			    : lsys(linux_sys_ugetrlimit, linux_sys_ugetrlimit_args{r.lnx, (uint32_t)UBUF});
			KT_EXPECT_EQ(e, 0);
			memcpy(out, ukva(UBUF), sizeof(out));
			KT_EXPECT_EQ(out[0], (uint32_t)(1000 + r.native));
			KT_EXPECT_EQ(out[1], (uint32_t)(2000 + r.native));
			KT_EXPECT_EQ(out[2], 0xEEEEEEEEu);
		}
	}
	// Just past the last known number, then both signed extremes of a bad index. Number 10 is left
	// out because it is recognised but unsupported and has its own error below.
	static const int32_t bad[] = {11, 12, -1, 0x7FFFFFFF};
	for (int32_t w : bad) {
		KT_EXPECT_EQ(lsys(linux_sys_getrlimit, linux_sys_getrlimit_args{w, (uint32_t)UBUF}),
		             -(long)EINVAL);
		KT_EXPECT_EQ(lsys(linux_sys_setrlimit, linux_sys_setrlimit_args{w, (uint32_t)UBUF}),
		             -(long)EINVAL);
	}
	KT_EXPECT_EQ(lsys(linux_sys_getrlimit, linux_sys_getrlimit_args{10, (uint32_t)UBUF}),
	             -(long)EOPNOTSUPP);
	KT_EXPECT_EQ(lsys(linux_sys_setrlimit, linux_sys_setrlimit_args{10, (uint32_t)UBUF}),
	             -(long)EOPNOTSUPP);
	// Limits past 32 bits, and no limit, read as all ones.
	pl->pl_rlimit[8].rlim_cur = RLIM_INFINITY;
	// The smallest value that does not fit in 32 bits; plain cutting would report a limit of 0.
	pl->pl_rlimit[8].rlim_max = (rlim_t)1 << 32;
	KT_EXPECT_EQ(lsys(linux_sys_getrlimit, linux_sys_getrlimit_args{7, (uint32_t)UBUF}), 0);
	uint32_t out[2];
	memcpy(out, ukva(UBUF), sizeof(out));
	KT_EXPECT_EQ(out[0], 0xFFFFFFFFu);
	KT_EXPECT_EQ(out[1], 0xFFFFFFFFu);
	// 0xFFFFFFFE is the largest limit that can be told from "no limit", so it must come through
	// unchanged.
	pl->pl_rlimit[8].rlim_max = ((rlim_t)1 << 32) - 2;
	KT_EXPECT_EQ(lsys(linux_sys_getrlimit, linux_sys_getrlimit_args{7, (uint32_t)UBUF}), 0);
	memcpy(out, ukva(UBUF), sizeof(out));
	KT_EXPECT_EQ(out[1], 0xFFFFFFFEu);
	// Set by the Linux number: the native limit it names changes.
	pl->pl_rlimit[8].rlim_cur = 64;
	pl->pl_rlimit[8].rlim_max = 128;
	const uint32_t in[2] = {50, 100};
	memcpy(ukva(UBUF), in, sizeof(in));
	KT_EXPECT_EQ(lsys(linux_sys_setrlimit, linux_sys_setrlimit_args{7, (uint32_t)UBUF}), 0);
	// Goes through curproc again instead of pl, so the check holds if setting a limit gave the
	// process another plimit.
	KT_EXPECT_EQ(curproc->p_limit->pl_rlimit[8].rlim_cur, (rlim_t)50);
	KT_EXPECT_EQ(curproc->p_limit->pl_rlimit[8].rlim_max, (rlim_t)100);
	// All ones must widen to RLIM_INFINITY and not to 4294967295. This also raises the maximum,
	// which the loop above left at 2004.
	const uint32_t inf[2] = {0xFFFFFFFF, 0xFFFFFFFF};
	memcpy(ukva(UBUF), inf, sizeof(inf));
	KT_EXPECT_EQ(lsys(linux_sys_setrlimit, linux_sys_setrlimit_args{4, (uint32_t)UBUF}), 0);
	KT_EXPECT_EQ(curproc->p_limit->pl_rlimit[4].rlim_cur, RLIM_INFINITY);
	KT_EXPECT_EQ(curproc->p_limit->pl_rlimit[4].rlim_max, RLIM_INFINITY);
	KT_EXPECT_EQ(lsys(linux_sys_setrlimit, linux_sys_setrlimit_args{4, 0x1000}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_getrlimit, linux_sys_getrlimit_args{4, 0x1000}), -(long)EFAULT);
}

KTEST(linux_cred, tracing_requests_by_their_linux_numbers)
{
	tmpfs_env_boot(0);
	static const struct {
		// Most requests keep their number; 16, 17 and 24 become 9, 10 and 14.
		int32_t lnx, native;
	} reqs[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {16, 9}, {17, 10},
	            {24, 14}};
	for (const auto &r : reqs) {
		// Cleared for each request, so the count of 1 and the recorded arguments belong to this
		// one.
		ptrace_calls = 0;
		memset(&seen_ptrace, 0, sizeof(seen_ptrace));
		memset(ukva(UBUF), 0xEE, 8);
		const long got = lsys(linux_sys_ptrace, linux_sys_ptrace_args{r.lnx, 42, 0x3000,
		    (uint32_t)UBUF});
		KT_EXPECT_EQ(ptrace_calls, 1);
		KT_EXPECT_EQ(seen_ptrace.req, r.native);
		KT_EXPECT_EQ(seen_ptrace.pid, 42);
		KT_EXPECT_EQ((uint32_t)seen_ptrace.addr, 0x3000u);
		KT_EXPECT_EQ((uint32_t)seen_ptrace.data, (uint32_t)UBUF);
		// The two peeks put the word where data points and answer that.
		if (r.lnx == 1 || r.lnx == 2) {
			// The native call returns the word as its result; the Linux side stores it at data and
			// returns the data address instead.
			uint32_t w;
			memcpy(&w, ukva(UBUF), 4);
			KT_EXPECT_EQ(w, 0x12345678u);
			KT_EXPECT_EQ(got, (long)UBUF);
		} else {
			// Other requests leave the memory at data alone and pass the native result through.
			KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF))[0], 0xEE);
			KT_EXPECT_EQ(got, 0x12345678L);
		}
	}
	// Continue from where it stopped: address 0 becomes 1.
	KT_EXPECT(lsys(linux_sys_ptrace, linux_sys_ptrace_args{7, 42, 0, 9}) >= 0);
	KT_EXPECT_EQ((uint32_t)seen_ptrace.addr, 1u);
	// Request 8 keeps address 0, so the change to 1 is not made for every request.
	KT_EXPECT(lsys(linux_sys_ptrace, linux_sys_ptrace_args{8, 42, 0, 9}) >= 0);
	KT_EXPECT_EQ((uint32_t)seen_ptrace.addr, 0u);
	KT_EXPECT_EQ(lsys(linux_sys_ptrace, linux_sys_ptrace_args{1, 42, 0x3000, 0x1000}),
	             -(long)EFAULT);
	// The machine's requests: off unless switched on.
	ptrace_calls = arch_calls = 0;
	static const int32_t arch[] = {3, 6, 12, 13, 14, 15, 18, 25};
	for (int32_t q : arch)
		KT_EXPECT_EQ(lsys(linux_sys_ptrace, linux_sys_ptrace_args{q, 42, 0, 0}), -(long)ENOSYS);
	// While switched off, the requests are refused before the machine's function is reached.
	KT_EXPECT_EQ(arch_calls, 0);
	linux_ptrace_disabled = 0;
	for (int32_t q : arch)
		KT_EXPECT_EQ(lsys(linux_sys_ptrace, linux_sys_ptrace_args{q, 42, 0, 0}), 0);
	// The switch is global, so it goes back to 1 before other tests can see it.
	linux_ptrace_disabled = 1;
	KT_EXPECT_EQ(arch_calls, 8);
	// With the switch in either position, none of these requests falls through to the native call.
	KT_EXPECT_EQ(ptrace_calls, 0);
}

KTEST(linux_cred, system_information_and_times_records)
{
	tmpfs_env_boot(0);
	// Load averages are fixed-point with fscale standing for 1.0, so these are 2.0, 0.5 and 0. The
	// Linux record uses 65536 for 1.0: 1024 * 65536 / 2048 = 32768.
	averunnable.fscale = 2048;
	averunnable.ldavg[0] = 2048 * 2;
	averunnable.ldavg[1] = 1024;
	averunnable.ldavg[2] = 0;
	memset(ukva(UBUF), 0xEE, 80);
	KT_EXPECT_EQ(lsys(linux_sys_sysinfo, linux_sys_sysinfo_args{(uint32_t)UBUF}), 0);
	const uint8_t *b = (const uint8_t *)ukva(UBUF);
	uint32_t w[16];
	memcpy(w, b, 64);
	KT_EXPECT_EQ((int32_t)w[0], (int32_t)time_uptime);
	KT_EXPECT_EQ(w[1], 2u * 65536u);
	KT_EXPECT_EQ(w[2], 32768u);
	KT_EXPECT_EQ(w[3], 0u);
	// Memory sizes are in bytes, pages times page size in 32-bit arithmetic, which agrees with the
	// unit of 1 in word 13.
	KT_EXPECT_EQ(w[4], (uint32_t)uvmexp.npages * 4096u);
	KT_EXPECT_EQ(w[5], (uint32_t)uvmexp.free * (uint32_t)uvmexp.pagesize);
	KT_EXPECT_EQ(w[6], 0u);
	KT_EXPECT_EQ(w[8], (uint32_t)uvmexp.swpages * (uint32_t)uvmexp.pagesize);
	uint16_t procs;
	// The process count is a 16-bit field following ten 32-bit words, hence byte 40 and a two-byte
	// copy.
	memcpy(&procs, b + 40, 2);
	KT_EXPECT_EQ(procs, (uint16_t)nprocs);
	KT_EXPECT_EQ(w[13], 1u); // memory unit
	KT_EXPECT_EQ(b[64], 0xEE);
	KT_EXPECT_EQ(lsys(linux_sys_sysinfo, linux_sys_sysinfo_args{0x1000}), -(long)EFAULT);
	// times: the children's times in ticks, in words 2 and 3.
	struct proc *p = curproc;
	static struct pstats stats;
	// Kept so the process gets its own pointer back at the end; the static record is lent only
	// when it has none.
	struct pstats *const saved = p->p_stats;
	if (p->p_stats == nullptr)
		p->p_stats = &stats;
	p->p_stats->p_cru.ru_utime.tv_sec = 3;
	p->p_stats->p_cru.ru_utime.tv_usec = 500000;
	p->p_stats->p_cru.ru_stime.tv_sec = 0;
	// 1000000 / hz is one tick in microseconds. At hz 100 that is 10000, so 70000 microseconds
	// must read as 7 ticks; the 3.5 seconds above would be 350.
	p->p_stats->p_cru.ru_stime.tv_usec = 1000000 / hz * 7;
	memset(ukva(UBUF), 0xEE, 24);
	const long now = lsys(linux_sys_times, linux_sys_times_args{(uint32_t)UBUF});
	KT_EXPECT(now >= 0);
	memcpy(w, ukva(UBUF), 16);
	KT_EXPECT_EQ(w[2], (uint32_t)(3 * hz + hz / 2));
	KT_EXPECT_EQ(w[3], 7u);
	KT_EXPECT_EQ(((const uint8_t *)ukva(UBUF))[16], 0xEE);
	// A null record is allowed and yields just the tick count, which must not run backwards; a
	// nonzero unreachable address is an error.
	KT_EXPECT(lsys(linux_sys_times, linux_sys_times_args{0}) >= now);
	KT_EXPECT_EQ(lsys(linux_sys_times, linux_sys_times_args{0x1000}), -(long)EFAULT);
	p->p_stats = saved;
}
