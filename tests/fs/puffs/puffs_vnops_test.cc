// What the vnode operations put into every request: the caller's
// credentials as the server reads them, the name record with its bounds,
// and which operations the server said it implements.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/namei.h"
#include "lib/libkern/libkern.h"
#include "fs/puffs/puffs_vnops.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

namespace {

uint32_t
uuc_word(const puffs_wirecred &c, int i)
{
	uint32_t v;
	memcpy(&v, c.pkcr_uuc + 4 * i, 4);
	return v;
}

} // namespace

KTEST(puffs_vnops, credentials_as_the_server_reads_them)
{
	tmpfs_env_boot(0);
	puffs_wirecred pc;
	memset(&pc, 0x5a, sizeof(pc));
	puffs_credcvt(&pc, NOCRED);
	KT_EXPECT_EQ(pc.pkcr_type, PUFFCRED_TYPE_INTERNAL);
	KT_EXPECT_EQ(pc.pkcr_internal, PUFFCRED_CRED_NOCRED);
	for (int i = 0; i < 20; i++)
		KT_EXPECT_EQ(uuc_word(pc, i), 0u);
	KT_EXPECT_EQ(pc.pkcr_pad[0], 0);
	puffs_credcvt(&pc, FSCRED);
	KT_EXPECT_EQ(pc.pkcr_type, PUFFCRED_TYPE_INTERNAL);
	KT_EXPECT_EQ(pc.pkcr_internal, PUFFCRED_CRED_FSCRED);

	kauth_cred_t cred = kauth_cred_alloc();
	kauth_cred_seteuid(cred, 1001);
	kauth_cred_setegid(cred, 2002);
	static const struct {
		size_t n;
	} cases[] = {{0}, {3}, {NGROUPS}};
	for (const auto &c : cases) {
		gid_t groups[NGROUPS];
		for (size_t i = 0; i < NGROUPS; i++)
			groups[i] = (gid_t)(300 + i);
		KT_ASSERT_EQ(kauth_cred_setgroups(cred, groups, c.n, (uid_t)-1, UIO_SYSSPACE), 0);
		memset(&pc, 0x5a, sizeof(pc));
		puffs_credcvt(&pc, cred);
		KT_EXPECT_EQ(pc.pkcr_type, PUFFCRED_TYPE_UUC);
		KT_EXPECT_EQ(pc.pkcr_internal, 0);
		KT_EXPECT_EQ(uuc_word(pc, 0), 0u);
		KT_EXPECT_EQ(uuc_word(pc, 1), 1001u);
		KT_EXPECT_EQ(uuc_word(pc, 2), 2002u);
		KT_EXPECT_EQ(uuc_word(pc, 3), (uint32_t)c.n);
		for (size_t i = 0; i < 16; i++)
			KT_EXPECT_EQ(uuc_word(pc, 4 + (int)i), i < c.n ? 300u + (uint32_t)i : 0u);
	}
	kauth_cred_free(cred);
}

// The name as far as the component goes, or the rest of the path with a
// full path, at most one below the record's room; the length always the
// component's.
KTEST(puffs_vnops, name_records_at_their_bounds)
{
	tmpfs_env_boot(0);
	static char path[2 * PUFFS_NAMELEN];
	static const struct {
		size_t pathlen, namelen;
		bool full;
		size_t copied, wirelen;
	} cases[] = {
		{9, 3, false, 3, 3},
		{9, 3, true, 9, 3},
		{PUFFS_NAMELEN - 2, PUFFS_NAMELEN - 2, false, PUFFS_NAMELEN - 2, PUFFS_NAMELEN - 2},
		{PUFFS_NAMELEN - 1, PUFFS_NAMELEN - 1, false, PUFFS_NAMELEN - 1, PUFFS_NAMELEN - 1},
		{PUFFS_NAMELEN, PUFFS_NAMELEN, false, PUFFS_NAMELEN - 1, PUFFS_NAMELEN - 1},
		{PUFFS_NAMELEN + 5, 4, true, PUFFS_NAMELEN - 1, 4},
		{PUFFS_NAMELEN - 1, 4, true, PUFFS_NAMELEN - 1, 4},
	};
	for (const auto &c : cases) {
		memset(path, 0, sizeof(path));
		for (size_t i = 0; i < c.pathlen; i++)
			path[i] = (char)('a' + i % 26);
		componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = RENAME;
		cn.cn_flags = 0x1234;
		cn.cn_cred = FSCRED;
		cn.cn_nameptr = path;
		cn.cn_namelen = c.namelen;
		static puffs_wirecn wcn;
		puffs_wirecred wcr;
		memset(&wcn, 0x5a, sizeof(wcn));
		puffs_makecn(&wcn, &wcr, &cn, c.full);
		KT_EXPECT_EQ(wcn.wcn_nameiop, (uint32_t)RENAME);
		KT_EXPECT_EQ(wcn.wcn_flags, 0x1234u);
		KT_EXPECT_EQ(strlen(wcn.wcn_name), c.copied);
		KT_EXPECT_EQ(memcmp(wcn.wcn_name, path, c.copied), 0);
		KT_EXPECT_EQ(wcn.wcn_namelen, (uint32_t)c.wirelen);
		KT_EXPECT_EQ(wcn.wcn_consume, 0u);
		KT_EXPECT_EQ(wcr.pkcr_internal, PUFFCRED_CRED_FSCRED);
	}
}

KTEST(puffs_vnops, implemented_operations_by_mask_and_the_every_flag)
{
	static puffs_mntargs pa;
	memset(&pa, 0xff, sizeof(pa));	// whatever lies past the mask is set
	pa.pa_flags = 0;
	memset(pa.pa_vnopmask, 0, sizeof(pa.pa_vnopmask));
	pa.pa_vnopmask[0] = 1;
	pa.pa_vnopmask[PUFFS_VN_MAX - 1] = 1;
	pa.pa_vnopmask[PUFFS_VN_READ] = 1;
	static puffs_mount pm;
	pm.pmp_args = &pa;
	static const struct {
		int code;
		bool yes;
	} cases[] = {
		{-1, false}, {0, true}, {1, false}, {PUFFS_VN_READ, true}, {PUFFS_VN_WRITE, false},
		{PUFFS_VN_MAX - 1, true}, {PUFFS_VN_MAX, false},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(puffs_implements(&pm, c.code), c.yes);
	pa.pa_flags = PUFFS_KFLAG_EVERYOP;
	for (const auto &c : cases)
		KT_EXPECT(puffs_implements(&pm, c.code));
}
