// The SMB file system's time conversions, name hash and paths.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/extattr.h"
#include "sys/fstrans.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/smb_conn.h"
#include "fs/smbfs/smbfs.h"
#include "tests/runner/ktest.h"
#include "tests/netsmb/netsmb_env.h"

namespace {

// Clears the whole struct before filling it, so that padding bytes are defined too.
struct timespec
ts(time_t s, long ns)
{
	struct timespec t;
	memset(&t, 0, sizeof(t));
	t.tv_sec = s;
	t.tv_nsec = ns;
	return t;
}

} // namespace

extern struct vfsops smbfs_vfsops;

KTEST(smbfs_subr, dos_and_nt_times_both_ways)
{
	// Seconds from python's calendar.timegm; fields by the DOS layout.
	const struct {
		time_t sec;
		// The date holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 from
		// bit 9; the time holds half the seconds in bits 0-4, the minutes in bits 5-10 and the
		// hours from bit 11. For 2024-02-29 12:34:56 that is 29, 2 and 44, then 28, 34 and 12.
		uint16_t date, time;
		// Carries what the two-second steps of the time field lose, from 0 to 199. At 946684801
		// the time field stays 0 and the remaining second becomes 100.
		uint8_t hundredths;
	} cases[] = {
	    {946684800, 1 | 1 << 5 | 20 << 9, 0, 0},			// 2000-01-01 00:00:00
	    {946684801, 1 | 1 << 5 | 20 << 9, 0, 100},			// odd second: even + 100
	    {1709210096, 29 | 2 << 5 | 44 << 9, 28 | 34 << 5 | 12 << 11, 0},	// 2024-02-29 12:34:56
	    {315532800, 1 | 1 << 5, 0, 0},				// 1980-01-01
	    {157766400, 1 | 1 << 5, 0, 0},				// 1975: year field 0
	    {1689412086, 15 | 7 << 5 | 43 << 9, 3 | 8 << 5 | 9 << 11, 0},	// 2023-07-15 09:08:06
	    {1638316798, 30 | 11 << 5 | 41 << 9, 29 | 59 << 5 | 23 << 11, 0},	// 2021-11-30 23:59:58
	    {1704067198, 31 | 12 << 5 | 43 << 9, 29 | 59 << 5 | 23 << 11, 0},	// 2023-12-31 23:59:58
	    {1706745600, 1 | 2 << 5 | 44 << 9, 0, 0},			// 2024-02-01 00:00:00
	};
	for (const auto &c : cases) {
		uint16_t d, t;
		uint8_t h;
		struct timespec in = ts(c.sec, 0);
		smb_time_unix2dos(&in, 0, &d, &t, &h);
		KT_EXPECT_EQ(d, c.date);
		KT_EXPECT_EQ(t, c.time);
		KT_EXPECT_EQ(h, c.hundredths);
	}
	struct timespec out;
	for (const auto &c : cases) {
		// The 1975 row was clamped to 1980-01-01 on the way out, so reading it back would give
		// 315532800 and not its own 157766400.
		if (c.sec < 315532800)	// before the DOS epoch: not read back
			continue;
		smb_dos2unixtime(c.date, c.time, c.hundredths, 0, &out);
		KT_EXPECT_EQ(out.tv_sec, c.sec);
	}
	smb_dos2unixtime(29 | 2 << 5 | 44 << 9, 28 | 34 << 5 | 12 << 11, 0, 0, &out);
	KT_EXPECT_EQ(out.tv_sec, 1709210096);
	// 150 hundredths are one and a half seconds: one goes into tv_sec, and the other 50 become
	// 500000000 ns.
	smb_dos2unixtime(29 | 2 << 5 | 44 << 9, 28 | 34 << 5 | 12 << 11, 150, 0, &out);
	KT_EXPECT_EQ(out.tv_sec, 1709210097);
	KT_EXPECT_EQ(out.tv_nsec, 500000000);
	// Hundredths either side of a whole second.
	static const struct {
		u_int dh;
		time_t sec;
		long nsec;
	} hs[] = {{99, 1709210096, 990000000}, {100, 1709210097, 0}, {199, 1709210097, 990000000}};
	for (const auto &h : hs) {
		smb_dos2unixtime(29 | 2 << 5 | 44 << 9, 28 | 34 << 5 | 12 << 11, h.dh, 0, &out);
		KT_EXPECT_EQ(out.tv_sec, h.sec);
		KT_EXPECT_EQ(out.tv_nsec, h.nsec);
	}
	// A date of 0 has no valid day or month. The result is 0 whatever the time field holds.
	smb_dos2unixtime(0, 1234, 0, 0, &out);
	KT_EXPECT_EQ(out.tv_sec, 0);
	// A server 90 minutes west or 60 east of here: its clock shows
	// 11:04:56 or 13:34:56 for 2024-02-29 12:34:56 here, both ways.
	static const struct {
		int tz;
		uint16_t time;
	} zones[] = {{90, 28 | 4 << 5 | 11 << 11}, {-60, 28 | 34 << 5 | 13 << 11}};
	for (const auto &z : zones) {
		uint16_t d, t;
		uint8_t h;
		struct timespec here = ts(1709210096, 0);
		smb_time_unix2dos(&here, z.tz, &d, &t, &h);
		// Neither shift crosses midnight, so the date is the same as without a zone and the hours
		// and minutes alone differ.
		KT_EXPECT_EQ(d, 29 | 2 << 5 | 44 << 9);
		KT_EXPECT_EQ(t, z.time);
		smb_dos2unixtime(29 | 2 << 5 | 44 << 9, z.time, 0, z.tz, &out);
		KT_EXPECT_EQ(out.tv_sec, 1709210096);
	}
	// The server's zone (minutes) is subtracted going out, added coming in.
	struct timespec in = ts(1709210096, 0);
	KT_EXPECT_EQ(smb_time_local2server(&in, 60), 1709210096u - 3600);
	smb_time_server2local(1709210096u - 3600, 60, &out);
	KT_EXPECT_EQ(out.tv_sec, 1709210096);
	int64_t nt;
	smb_time_local2NT(&in, 0, &nt);
	// NT time counts 100 ns units from 1601, which is 11644473600 seconds before 1970. So
	// (1709210096 + 11644473600) * 10000000 gives this value, and 116444736000000000 below is the
	// Unix epoch itself.
	KT_EXPECT_EQ(nt, 133536836960000000LL);
	smb_time_NT2local(133536836960000000LL, 0, &out);
	KT_EXPECT_EQ(out.tv_sec, 1709210096);
	smb_time_NT2local(116444736000000000LL, 0, &out);
	KT_EXPECT_EQ(out.tv_sec, 0);
}

KTEST(smbfs_subr, name_hash_is_byte_exact_and_stops_at_a_zero)
{
	KT_EXPECT_EQ(smbfs_hash("abc", 3), 199532399u);
	// The length given is 7, but the zero at index 3 ends the hash, so the result equals that of
	// "abc".
	KT_EXPECT_EQ(smbfs_hash("abc\0def", 7), 199532399u);
	KT_EXPECT(smbfs_hash("ABC", 3) != smbfs_hash("abc", 3));
}

KTEST(smbfs_subr, paths_from_the_root_down)
{
	netsmb_env_boot();
	struct smb_vc vc;
	memset(&vc, 0, sizeof(vc));
	static struct vnode vroot, vdir;
	static struct smbnode root, dir, file;
	// The root has no n_parent, and its name must not show up in a path: the expected strings
	// start with the separator below it. A parent link points to a vnode, whose v_data leads back
	// to the node, so file is reached as file, vdir, dir, vroot, root.
	root.n_name = (char *)"TheRooT";
	root.n_nmlen = 7;
	vroot.v_data = &root;
	dir.n_name = (char *)"Docs";
	dir.n_nmlen = 4;
	dir.n_parent = &vroot;
	vdir.v_data = &dir;
	file.n_name = (char *)"a.txt";
	file.n_nmlen = 5;
	file.n_parent = &vdir;
	const struct {
		struct smbnode *np;
		const char *name;
		const char *want;
		// Counts the ending zero as well: "\Docs\a.txt" has 11 characters and takes 12 bytes. The
		// bare root gives that zero alone, hence 1.
		size_t len;
	} cases[] = {
	    {&root, nullptr, "", 1},
	    {&root, "x", "\\x", 3},
	    {&dir, nullptr, "\\Docs", 6},
	    {&file, nullptr, "\\Docs\\a.txt", 12},
	    {&dir, "New", "\\Docs\\New", 10},
	};
	for (const auto &c : cases) {
		struct mbchain mb;
		KT_ASSERT_EQ(mb_init(&mb), 0);
		KT_EXPECT_EQ(smbfs_fullpath(&mb, &vc, c.np, c.name,
				 c.name != nullptr ? (int)strlen(c.name) : 0), 0);
		KT_EXPECT_EQ((size_t)mb.mb_count, c.len);
		KT_EXPECT_EQ(memcmp(mtod(mb.mb_top, char *), c.want, c.len), 0);
		mb_done(&mb);
	}
	// More than 256 components: refused.
	static struct smbnode deep[258];
	static struct vnode vdeep[258];
	for (int i = 0; i < 258; i++) {
		deep[i].n_name = (char *)"d";
		deep[i].n_nmlen = 1;
		deep[i].n_parent = i == 0 ? &vroot : &vdeep[i - 1];
		vdeep[i].v_data = &deep[i];
	}
	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	KT_EXPECT_EQ(smbfs_fullpath(&mb, &vc, &deep[255], nullptr, 0), 0);
	mb_done(&mb);
	// The chain was released after the accepted path, so it has to be set up again before the next
	// call.
	KT_ASSERT_EQ(mb_init(&mb), 0);
	KT_EXPECT_EQ(smbfs_fullpath(&mb, &vc, &deep[256], nullptr, 0), ENAMETOOLONG);
	mb_done(&mb);
}

KTEST(smbfs_subr, received_names_keep_their_bytes)
{
	struct smb_vc vc;
	memset(&vc, 0, sizeof(vc));
	static int handle;
	// No handle, and the pass-through handle: the bytes and length stay.
	void *const handles[] = {nullptr, &handle};
	for (void *h : handles) {
		vc.vc_tolocal = h;
		// Name and length are set anew for each handle, because the call gets both through
		// writable pointers and a change would carry over into the next pass.
		char name[16] = "MixedCase.TXT";
		int len = 13;
		KT_EXPECT_EQ(smbfs_fname_tolocal(&vc, name, &len, 1), 0);
		KT_EXPECT_EQ(len, 13);
		KT_EXPECT_EQ(memcmp(name, "MixedCase.TXT", 13), 0);
	}
}

// What a share has nothing behind is refused through the record itself,
// so a caller that does not look for an empty slot (the suspension of a
// mount) gets EOPNOTSUPP.
KTEST(smbfs_subr, slots_without_a_server_side_answer_eopnotsupp)
{
	struct mount m;
	memset(&m, 0, sizeof(m));
	struct vnode *vp = nullptr;
	size_t len = 0;
	const struct vfsops &ops = smbfs_vfsops;
	KT_EXPECT(ops.vfs_extattrctl == vfs_stdextattrctl);
	KT_EXPECT(ops.vfs_mountroot == nullptr);
	// The table below calls these slots while it is being initialised, so an empty one has to stop
	// the test here; otherwise the call would go through a null pointer.
	KT_ASSERT(ops.vfs_quotactl != nullptr && ops.vfs_fhtovp != nullptr &&
	    ops.vfs_vptofh != nullptr && ops.vfs_snapshot != nullptr &&
	    ops.vfs_suspendctl != nullptr && ops.vfs_fsync != nullptr);
	// The calls run right here, in row order, and their results are stored next to the slot's
	// name. The arguments are mostly null: the answer must not depend on them.
	const struct {
		const char *slot;
		int error;
	} cases[] = {
		{"quotactl", ops.vfs_quotactl(&m, nullptr)},
		{"fhtovp", ops.vfs_fhtovp(&m, nullptr, &vp)},
		{"vptofh", ops.vfs_vptofh(nullptr, nullptr, &len)},
		{"snapshot", ops.vfs_snapshot(&m, nullptr, nullptr)},
		{"suspend", ops.vfs_suspendctl(&m, SUSPEND_SUSPEND)},
		{"resume", ops.vfs_suspendctl(&m, SUSPEND_RESUME)},
		{"fsync", ops.vfs_fsync(nullptr, 0)},
		{"extattrctl", ops.vfs_extattrctl(&m, 0, nullptr, 0, nullptr)},
	};
	// The failure is reported by hand to put the slot's name into it; a plain comparison would
	// show the same expression for whichever row failed.
	for (const auto &c : cases)
		if (c.error != EOPNOTSUPP)
			ktest_fail_values(__FILE__, __LINE__, c.slot, c.error, EOPNOTSUPP);
}
