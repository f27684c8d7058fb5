// Second-generation quota files: the records against an independent
// writer, the limit test, the mount's checks, and the engine on a mounted
// FFS through the quota-control requests and the allocator's charges.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/quotactl.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/quota2.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_check_host.h"
#include "tests/ufs/ufs/quota2_test.h"
#include "tests/ufs/ufs/quota2_host.h"

namespace {

// Drives the quota engine on images made by a host tool and checks it from three sides: the values
// the requests return, the text sent to the user's terminal, and the quota file read back from the
// image. A mounted case calls q2t_mount, takes a file owned by the limited user from q2t_file, and
// charges it through q2t_write or directly through chkiq. The image may be read by q2t_entries or
// q2t_expect_clean only after the unmount. The capture buffer is shared, and q2t_mount empties it
// for the next case.
char ttybuf[1024];
size_t ttylen;
// Only the address is used, as the session's terminal; tputchar ignores which terminal it is
// given.
int fake_tty;

} // namespace

// The terminal layer's character output: the test's capture.
int
tputchar(int c, int, struct tty *)
{
	// One byte stays free for the terminator; output past 1023 characters is dropped.
	if (ttylen < sizeof(ttybuf) - 1)
		ttybuf[ttylen++] = (char)c;
	ttybuf[ttylen] = 0;
	return 0;
}

const char *
q2t_tty(void)
{
	return ttybuf;
}

void
q2t_tty_clear(void)
{
	ttylen = 0;
	ttybuf[0] = 0;
}

// Returns -1 if the host tool makes no image, otherwise the mount's own error number, so a case
// can expect EINVAL for a bad variant. The environment is booted on the first call only.
int
q2t_mount(const char *variant, struct mount **mpp)
{
	static bool booted;
	if (!booted)
		ffs_env_boot();
	booted = true;
	char args[64];
	snprintf(args, sizeof(args), "image %s", variant);
	long n = quota2_host_make(args, ffs_env_disk, FFS_ENV_DISK);
	if (n <= 0)
		return -1;
	ffs_env_disklen = (uint64_t)n;
	struct proc *p = curlwp->l_proc;
	// User messages go to the process's controlling terminal, so the flag, vnode and terminal are
	// set for the quota warnings to reach ttybuf.
	p->p_lflag |= PL_CONTROLT;
	p->p_pgrp->pg_session->s_ttyvp = rootvnode;
	p->p_pgrp->pg_session->s_ttyp = (struct tty *)&fake_tty;
	q2t_tty_clear();
	return ffs_env_mount(true, mpp);
}

// Hands out the file locked and referenced, or null. Truncating before the change of owner
// releases the blocks under the old one. The new owner starts without a quota entry, as
// ufs_set_owner charges nothing.
struct vnode *
q2t_file(struct mount *mp, uid_t uid)
{
	struct vnode *vp;
	if (ffs_vget(mp, Q2T_HELLO, &vp) != 0)
		return nullptr;
	if (ffs_truncate(vp, 0, 0, curlwp->l_cred) != 0)
		return nullptr;
	ufs_set_owner(VTOI(vp), uid, 0);
	return vp;
}

kauth_cred_t
q2t_cred(uid_t uid)
{
	struct kauth_cred *cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, uid);
	kauth_cred_seteuid(cred, uid);
	return cred;
}

// len must not exceed the 64 KiB buffer. The offset applies to the file alone, not to the buffer.
int
q2t_write(struct vnode *vp, off_t off, size_t len, kauth_cred_t cred)
{
	static uint8_t buf[64 * 1024];
	memset(buf, 'q', sizeof(buf));
	return ffs_env_write(vp, off, buf, len, cred);
}

// Reads inode 4, the user quota file. The text starts with the free list's head and the file size;
// an entry's line begins with its offset and id.
long
q2t_entries(char *out, size_t outlen)
{
	static char file[64 * 1024];
	long len = ffs_host_tsk(ffs_env_disk, (size_t)ffs_env_disklen, "icat", "4", file,
	    sizeof(file));
	if (len <= 0)
		return -1;
	return quota2_host_entries((const uint8_t *)file, (size_t)len, out, outlen);
}

namespace {

// Our checker and fsstat content with the unmounted image.
void
q2t_expect_clean(void)
{
	static char report[8192];
	int r = ffs_host_check(ffs_env_disk, (size_t)ffs_env_disklen, report, sizeof(report));
	if (r != 0)
		printf("%s", report);
	KT_EXPECT_EQ(r, 0);
}

KTEST(ufs_quota2, a_fresh_header_block_is_the_writers)
{
	// The header takes 112 bytes and 8 for each of the 2^shift hash slots; 96-byte entries fill
	// the rest. With shift 6 the first entry is at 624, and (16384 - 624) / 96 gives 164. With
	// shift 10 it is at 8304, which leaves room for 84.
	struct {
		uint64_t bsize;
		int shift, type, entries;
	} cases[] = {
		{16384, 6, 0, 164},
		{4096, 6, 1, 36},
		{4096, 0, 0, 41},
		{16384, 10, 1, 84},
	};
	static uint8_t ours[16384], theirs[16384];
	for (const auto &c : cases) {
		KT_EXPECT_EQ(quota2_create_blk0(c.bsize, ours, c.shift, c.type, 0), c.entries);
		char args[64];
		snprintf(args, sizeof(args), "blk0 %llu %d %d", (unsigned long long)c.bsize, c.shift,
		    c.type);
		KT_ASSERT_EQ(quota2_host_make(args, theirs, sizeof(theirs)), (long)c.bsize);
		KT_EXPECT(memcmp(ours, theirs, (size_t)c.bsize) == 0);
		const struct quota2_header *q2h = (const struct quota2_header *)ours;
		KT_EXPECT_EQ(q2h->q2h_free,
		    quota2_blk0_first((unsigned)c.shift) + 96 * (uint64_t)(c.entries - 1));
	}
	// A second 16 KiB block: 170 more, the last one the head, the first
	// pointing to the old head.
	quota2_create_blk0(16384, ours, 6, 0, 0);
	struct quota2_header *q2h = (struct quota2_header *)ours;
	const uint64_t oldhead = q2h->q2h_free;
	KT_EXPECT_EQ(oldhead, 624u + 163u * 96u);
	static uint8_t blk1[16384];
	memset(blk1, 0, sizeof(blk1));
	// 16384 / 96 gives 170 whole entries. The old head, 16272, ends up behind the new block's
	// first entry, so the chain runs downwards from 32608 through both blocks.
	KT_EXPECT_EQ(quota2_addfreeq2e(q2h, blk1, 16384, 16384, 0), 170);
	KT_EXPECT_EQ(q2h->q2h_free, 16384u + 169u * 96u);
	KT_EXPECT_EQ(((struct quota2_entry *)blk1)->q2e_next, oldhead);
	KT_EXPECT_EQ(((struct quota2_entry *)(blk1 + 96))->q2e_next, 16384u);
}

KTEST(ufs_quota2, the_limit_test_table)
{
	// Wanted results: 0 is allowed, 1 allowed above the soft limit, 2 refused after the grace, 3
	// refused by the hard limit; 0x80 is added when this change crosses the soft limit. Reaching a
	// limit exactly does not exceed it, and a grace ending at 10 still holds at 10. On crossing,
	// an end of 0 does not count as expired, so 100 + 1 gives 0x81.
	constexpr uint64_t S = 100, H = 200;
	struct {
		uint64_t cur, change;
		int64_t expire, now;
		int want;
	} cases[] = {
		{S, 1, 0, 10, 0x81},		// crosses the soft limit
		{S + 1, 1, 5, 10, 2},		// above it, grace over
		{S + 1, 1, 10, 10, 1},		// above it, grace ends now
		{S + 1, H, 0, 10, 3},		// above soft, crossing hard
		{0, H + 1, 0, 10, 0x83},	// past both at once
		{0, S, 0, 10, 0},		// up to the soft limit
		{H, 0, 20, 10, 1},		// no change, above soft, in grace
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(quota_check_limit(c.cur, c.change, S, H, c.expire, c.now), c.want);
	// No limits at all.
	KT_EXPECT_EQ(quota_check_limit(1, 1, Q2V_NOLIMIT, Q2V_NOLIMIT, 0, 0), 0);
}

KTEST(ufs_quota2, a_bad_superblock_fails_the_mount_with_its_message)
{
	struct {
		const char *variant;
		const char *message;
	} cases[] = {
		{"badmagic", "/mnt: Invalid quota magic number\n"},
		{"nogroup", "/mnt: no group quota inode\n"},
	};
	for (const auto &c : cases) {
		// The message is printed during the mount, so the capture has to start first. The failed
		// mount leaves nothing to unmount.
		ktest_console_capture();
		struct mount *mp;
		KT_EXPECT_EQ(q2t_mount(c.variant, &mp), EINVAL);
		KT_EXPECT(strstr(ktest_console_captured(), c.message) != nullptr);
	}
}

KTEST(ufs_quota2, writes_stop_at_the_hard_limit_with_one_message)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	KT_EXPECT(mp->mnt_flag & MNT_QUOTA);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	VOP_UNLOCK(vp);
	kauth_cred_t cred = q2t_cred(Q2T_USER);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)Q2T_USER, QUOTA_OBJTYPE_BLOCKS};
	// The hard limit comes first, then the soft one; the last value is the grace period.
	const struct quotaval lim = {99, QV_UNLIMITED, 0, 0, 3600};
	KT_ASSERT_EQ(vfs_quotactl_put(mp, &key, &lim), 0);

	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	// Twelve direct blocks of 8 sectors: 96.
	KT_EXPECT_EQ(q2t_write(vp, 0, 12 * 4096, cred), 0);
	// 96 + 8 is 104, over the limit of 99. The repeat must be refused as well but add no second
	// message.
	KT_EXPECT_EQ(q2t_write(vp, 12 * 4096, 4096, cred), EDQUOT);
	KT_EXPECT_EQ(q2t_write(vp, 12 * 4096, 4096, cred), EDQUOT);
	KT_EXPECT_STREQ(q2t_tty(), "\n/mnt: write failed, user block limit reached\n");
	VOP_UNLOCK(vp);
	struct quotaval qv;
	KT_ASSERT_EQ(vfs_quotactl_get(mp, &key, &qv), 0);
	// The refused writes left the usage where the twelve blocks put it.
	KT_EXPECT_EQ(qv.qv_used, 96);
	KT_EXPECT_EQ(qv.qv_hard, 99);
	KT_EXPECT_EQ(qv.qv_soft, QV_UNLIMITED);
	KT_EXPECT_EQ(qv.qv_graceperiod, 3600);
	vrele(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);

	// The entry as the independent reader finds it in the image.
	static char out[16384];
	KT_ASSERT(q2t_entries(out, sizeof(out)) > 0);
	// The refused change crossed the (absent) soft limit: its grace end
	// is kept although the usage is not.
	KT_EXPECT(strstr(out, "\n3984 1000 0 96 3600 0\n") != nullptr);
	q2t_expect_clean();
}

KTEST(ufs_quota2, a_release_makes_no_entry_and_a_charge_takes_the_defaults)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)Q2T_USER, QUOTA_OBJTYPE_FILES};
	const struct quotakeyrec def = {QUOTA_IDTYPE_USER, QUOTA_DEFAULTS_ID, QUOTA_OBJTYPE_FILES};
	const struct quotaval dlim = {5, 3, 0, 0, 60};
	KT_ASSERT_EQ(vfs_quotactl_put(mp, &def, &dlim), 0);
	// Giving back a file for a user without an entry succeeds and must not create one, hence the
	// ENOENT below.
	KT_EXPECT_EQ(chkiq(VTOI(vp), -1, NOCRED, 0), 0);
	struct quotaval qv;
	KT_EXPECT_EQ(vfs_quotactl_get(mp, &key, &qv), ENOENT);
	// The first charge creates the entry and copies the default limits and grace into it, giving
	// 5, 3 and 60.
	KT_EXPECT_EQ(chkiq(VTOI(vp), 1, NOCRED, FORCE), 0);
	KT_ASSERT_EQ(vfs_quotactl_get(mp, &key, &qv), 0);
	KT_EXPECT_EQ(qv.qv_hard, 5);
	KT_EXPECT_EQ(qv.qv_soft, 3);
	KT_EXPECT_EQ(qv.qv_used, 1);
	KT_EXPECT_EQ(qv.qv_graceperiod, 60);
	// The entry came off the free list's head (the block's last place).
	KT_EXPECT_EQ(VTOI(vp)->i_quotarecs[USRQUOTA]->dq2_blkoff, 624u + 35u * 96u);
	vput(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
}

// The cached records' check: a file that is no mount's quota file passes
// while a record is cached; the quota file itself stops the system (the
// case run on its own below).
KTEST(ufs_quota2, dqflush_passes_a_vnode_no_cached_record_uses)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ(chkiq(VTOI(vp), 1, NOCRED, FORCE), 0);
	// Without a cached record dqflush would have nothing to compare, and the calls below would
	// prove nothing.
	KT_ASSERT(VTOI(vp)->i_quotarecs[USRQUOTA] != NODQUOT);
	dqflush(vp);
	dqflush(nullptr);
	vput(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ufs_quota2, DISABLED_dqflush_stops_on_a_quota_file_a_cached_record_uses)
{
	ktest_console_to_host();
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ(chkiq(VTOI(vp), 1, NOCRED, FORCE), 0);
	// This call is expected to stop the system, so no release or unmount follows.
	dqflush(VFSTOUFS(mp)->um_quotas[USRQUOTA]);
}

KTEST(ufs_quota2, an_empty_free_list_grows_the_file_by_one_block)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("full", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ(chkiq(VTOI(vp), 1, NOCRED, FORCE), 0);
	struct vnode *qvp = VFSTOUFS(mp)->um_quotas[USRQUOTA];
	KT_EXPECT_EQ(VTOI(qvp)->i_size, 8192u);
	vput(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	static char out[16384];
	KT_ASSERT(q2t_entries(out, sizeof(out)) > 0);
	// The new block's last place taken, the rest free from the one before.
	char want[128];
	// The added 4096-byte block holds 42 entries, 0 to 41. Number 41, at 8032, was the head and is
	// now in use, so the list starts at number 40, at 7936.
	snprintf(want, sizeof(want), "free %u size 8192\n", 4096u + 40u * 96u);
	KT_EXPECT(strncmp(out, want, strlen(want)) == 0);
	snprintf(want, sizeof(want), "\n%u 1000 0 0 0 1\n", 4096u + 41u * 96u);
	KT_EXPECT(strstr(out, want) != nullptr);
	q2t_expect_clean();
}

KTEST(ufs_quota2, the_soft_limit_starts_grace_once_and_denies_after_it)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	kauth_cred_t cred = q2t_cred(Q2T_USER);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)Q2T_USER, QUOTA_OBJTYPE_FILES};
	const struct quotaval lim = {10, 2, 0, 0, 100};
	VOP_UNLOCK(vp);
	KT_ASSERT_EQ(vfs_quotactl_put(mp, &key, &lim), 0);
	struct inode *ip = VTOI(vp);
	time_second = 1000;
	// Two files reach the soft limit of 2 without exceeding it, so no grace starts yet.
	KT_EXPECT_EQ(chkiq(ip, 2, cred, 0), 0);
	KT_EXPECT_EQ(chkiq(ip, 1, cred, 0), 0);		// crosses: grace until 1100
	KT_EXPECT_STREQ(q2t_tty(), "\n/mnt: warning, user file quota exceeded\n");
	time_second = 1050;
	// Already above the limit, this charge must not move the deadline from 1100 to 1150.
	KT_EXPECT_EQ(chkiq(ip, 1, cred, 0), 0);
	struct quotaval qv;
	KT_ASSERT_EQ(vfs_quotactl_get(mp, &key, &qv), 0);
	KT_EXPECT_EQ(qv.qv_deadline, 1100);
	KT_EXPECT_EQ(qv.qv_used, 4);
	time_second = 1101;
	// One second past the deadline the soft limit refuses, although 5 files are still below the
	// hard limit of 10.
	KT_EXPECT_EQ(chkiq(ip, 1, cred, 0), EDQUOT);
	KT_EXPECT_EQ(chkiq(ip, 1, cred, 0), EDQUOT);
	// One message per object type: the warning was it.
	KT_EXPECT_STREQ(q2t_tty(), "\n/mnt: warning, user file quota exceeded\n");
	KT_ASSERT_EQ(vfs_quotactl_get(mp, &key, &qv), 0);
	KT_EXPECT_EQ(qv.qv_used, 4);
	KT_EXPECT_EQ(qv.qv_deadline, 1100);
	// Whoever may ignore limits is not refused.
	KT_EXPECT_EQ(chkiq(ip, 1, NOCRED, FORCE), 0);
	vrele(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ufs_quota2, delete_frees_an_unused_entry_and_keeps_a_used_one)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	const struct quotakeyrec bkey = {QUOTA_IDTYPE_USER, (int32_t)Q2T_USER, QUOTA_OBJTYPE_BLOCKS};
	const struct quotakeyrec fkey = {QUOTA_IDTYPE_USER, (int32_t)Q2T_USER, QUOTA_OBJTYPE_FILES};
	const struct quotaval lim = {50, 40, 0, 0, 10};
	VOP_UNLOCK(vp);
	KT_ASSERT_EQ(vfs_quotactl_put(mp, &bkey, &lim), 0);
	// Blocks and files of one user share an entry, so this one file keeps the entry alive when the
	// block limits are deleted.
	KT_EXPECT_EQ(chkiq(VTOI(vp), 1, NOCRED, FORCE), 0);
	// Files in use: the limits go back to the defaults, the entry stays.
	KT_EXPECT_EQ(vfs_quotactl_delete(mp, &bkey), 0);
	struct quotaval qv;
	KT_ASSERT_EQ(vfs_quotactl_get(mp, &bkey, &qv), 0);
	KT_EXPECT_EQ(qv.qv_hard, QV_UNLIMITED);
	KT_EXPECT_EQ(qv.qv_graceperiod, Q2_DEFAULT_GRACE);
	// Nothing in use and nothing set: the entry goes back to the free list.
	KT_EXPECT_EQ(chkiq(VTOI(vp), -1, NOCRED, FORCE), 0);
	KT_EXPECT_EQ(vfs_quotactl_delete(mp, &fkey), 0);
	KT_EXPECT_EQ(vfs_quotactl_get(mp, &fkey, &qv), ENOENT);
	KT_EXPECT_EQ(vfs_quotactl_delete(mp, &fkey), ENOENT);
	const struct quotakeyrec def = {QUOTA_IDTYPE_USER, QUOTA_DEFAULTS_ID, QUOTA_OBJTYPE_FILES};
	// The defaults can be set but not deleted.
	KT_EXPECT_EQ(vfs_quotactl_delete(mp, &def), EOPNOTSUPP);
	vrele(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
	static char out[16384];
	KT_ASSERT(q2t_entries(out, sizeof(out)) > 0);
	// The freed entry is the list's head again, at 624 + 35 * 96 = 3984.
	KT_EXPECT(strncmp(out, "free 3984 size 4096\n", 20) == 0);
}

KTEST(ufs_quota2, a_cursor_of_three_continues_at_the_next_ids_files_key)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("plain", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	KT_EXPECT_EQ(chkiq(VTOI(vp), 1, NOCRED, FORCE), 0);
	vput(vp);
	struct quotakcursor qkc;
	KT_ASSERT_EQ(vfs_quotactl_cursoropen(mp, &qkc), 0);
	struct quotakeyrec keys[3];
	struct quotaval vals[3];
	unsigned n = 0;
	// There are four keys, blocks and files for the defaults and for the user. A buffer of three
	// ends between the user's two, so the cursor must remember the object type as well as the id.
	KT_ASSERT_EQ(vfs_quotactl_cursorget(mp, &qkc, keys, vals, 3, &n), 0);
	KT_ASSERT_EQ(n, 3u);
	struct {
		int32_t id, objtype;
	} first[] = {{QUOTA_DEFAULTS_ID, 0}, {QUOTA_DEFAULTS_ID, 1}, {(int32_t)Q2T_USER, 0}};
	for (unsigned i = 0; i < 3; i++) {
		KT_EXPECT_EQ(keys[i].qk_id, first[i].id);
		KT_EXPECT_EQ(keys[i].qk_objtype, first[i].objtype);
	}
	KT_ASSERT_EQ(vfs_quotactl_cursorget(mp, &qkc, keys, vals, 3, &n), 0);
	KT_ASSERT_EQ(n, 1u);
	KT_EXPECT_EQ(keys[0].qk_id, (int32_t)Q2T_USER);
	KT_EXPECT_EQ(keys[0].qk_objtype, QUOTA_OBJTYPE_FILES);
	KT_EXPECT_EQ(vals[0].qv_used, 1);
	int atend = 0;
	// Reading past the last key is a success with no keys, not an error.
	KT_ASSERT_EQ(vfs_quotactl_cursorget(mp, &qkc, keys, vals, 3, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	KT_ASSERT_EQ(vfs_quotactl_cursoratend(mp, &qkc, &atend), 0);
	KT_EXPECT_EQ(atend, 1);
	// A hash table resized between two calls: the cursor's place is lost.
	KT_ASSERT_EQ(vfs_quotactl_cursorrewind(mp, &qkc), 0);
	KT_ASSERT_EQ(vfs_quotactl_cursorget(mp, &qkc, keys, vals, 3, &n), 0);
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct buf *bp;
	// Changes the header behind the engine's back, from 64 hash slots to 32, while the cursor
	// still relies on the old size.
	KT_ASSERT_EQ(bread(ump->um_quotas[USRQUOTA], 0, 4096, NOCRED, B_MODIFY, &bp), 0);
	struct quota2_header *q2h = (struct quota2_header *)bp->b_data;
	q2h->q2h_hash_shift = 5;
	q2h->q2h_hash_size = 32;
	KT_ASSERT_EQ(bwrite(bp), 0);
	KT_EXPECT_EQ(vfs_quotactl_cursorget(mp, &qkc, keys, vals, 3, &n), EDEADLK);
	// A cursor that was tampered with is refused.
	KT_ASSERT_EQ(vfs_quotactl_cursorrewind(mp, &qkc), 0);
	// The rewind clears the lost place, so EINVAL can come only from this byte.
	qkc.u.qkc_space[8] = 2;
	KT_EXPECT_EQ(vfs_quotactl_cursorget(mp, &qkc, keys, vals, 3, &n), EINVAL);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
}

KTEST(ufs_quota2, a_chain_with_a_cycle_turns_quotas_off_with_eio)
{
	struct mount *mp;
	KT_ASSERT_EQ(q2t_mount("loop", &mp), 0);
	struct vnode *vp = q2t_file(mp, Q2T_USER);
	KT_ASSERT(vp != nullptr);
	kauth_cred_t cred = q2t_cred(Q2T_USER);
	ktest_console_capture();
	// The first charge has to search the looping hash chain; it must give up with an error rather
	// than follow the links forever.
	KT_EXPECT_EQ(q2t_write(vp, 0, 4096, cred), EIO);
	KT_EXPECT(strstr(ktest_console_captured(), "quota2_walk_list: user quota file corrupted\n") !=
	    nullptr);
	KT_EXPECT(strstr(ktest_console_captured(), "/mnt: quotas turned off\n") != nullptr);
	// Out of service: writes go on uncharged, requests find no quotas.
	KT_EXPECT_EQ(q2t_write(vp, 0, 4096, cred), 0);
	VOP_UNLOCK(vp);
	const struct quotakeyrec key = {QUOTA_IDTYPE_USER, (int32_t)Q2T_USER, QUOTA_OBJTYPE_BLOCKS};
	struct quotaval qv;
	// The request must fail because quotas are off, not with another EIO from the damaged chain.
	KT_EXPECT_EQ(vfs_quotactl_get(mp, &key, &qv), EOPNOTSUPP);
	vrele(vp);
	KT_ASSERT_EQ(ffs_env_unmount(mp), 0);
}

} // namespace
