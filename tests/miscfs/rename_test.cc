// The generic rename over a small table of names: refusals of the lock
// protocol's checks, and a rename between two links of one file.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/mount.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs_rename.h"
#include "tests/runner/ktest.h"
#include "tests/kern/bio/bio_env.h"

namespace {

struct entry {
	struct vnode *dir;
	const char *name;
	struct vnode *vp;
};
struct entry names[16];
int nnames;
struct vnode *genealogy_result;
int removes, renames;
bool empty_result = true;
int possible_result, rm_possible_result, genealogy_error;

int
r_lookup(struct mount *, struct vnode *dvp, struct componentname *cnp, void *, struct vnode **vpp)
{
	for (int i = 0; i < nnames; i++) {
		if (names[i].dir == dvp && strlen(names[i].name) == cnp->cn_namelen &&
		    memcmp(names[i].name, cnp->cn_nameptr, cnp->cn_namelen) == 0) {
			vref(names[i].vp);
			*vpp = names[i].vp;
			return 0;
		}
	}
	return ENOENT;
}

int
r_genealogy(struct mount *, kauth_cred_t, struct vnode *, struct vnode *, struct vnode **res)
{
	if (genealogy_error != 0)
		return genealogy_error;
	if (genealogy_result != nullptr)
		vref(genealogy_result);
	*res = genealogy_result;
	return 0;
}

bool r_empty(struct mount *, kauth_cred_t, struct vnode *, struct vnode *) { return empty_result; }
int r_possible(struct mount *, struct vnode *, struct vnode *, struct vnode *, struct vnode *)
	{ return possible_result; }
int r_permitted(struct mount *, kauth_cred_t, struct vnode *, struct vnode *, struct vnode *,
    struct vnode *) { return 0; }
int r_rm_possible(struct mount *, struct vnode *, struct vnode *) { return rm_possible_result; }
int r_rm_permitted(struct mount *, kauth_cred_t, struct vnode *, struct vnode *) { return 0; }
int
r_rename(struct mount *, kauth_cred_t, struct vnode *, struct componentname *, void *,
    struct vnode *, struct vnode *, struct componentname *, void *, struct vnode *)
{
	renames++;
	return 0;
}
int
r_remove(struct mount *, kauth_cred_t, struct vnode *, struct componentname *, void *,
    struct vnode *)
{
	removes++;
	return 0;
}
struct vnode *lock_refused;
int r_lockdir(struct mount *, struct vnode *dvp) { return dvp == lock_refused ? EDEADLK : 0; }

const struct genfs_rename_ops ops = {
	r_empty, r_possible, r_permitted, r_rm_possible, r_rm_permitted,
	r_rename, r_remove, r_lookup, r_genealogy, r_lockdir,
};

struct componentname
cn(const char *name, int flags = 0)
{
	struct componentname c = {};
	c.cn_nameiop = RENAME;
	c.cn_flags = flags;
	c.cn_nameptr = name;
	c.cn_namelen = strlen(name);
	c.cn_cred = curlwp->l_cred;
	return c;
}

struct vnode *
node(enum vtype t)
{
	struct vnode *vp = bio_vnode();
	vp->v_type = t;
	return vp;
}

} // namespace

KTEST(genfs_rename, two_links_of_one_file_and_a_directory_into_its_own_subtree)
{
	bio_boot(8192);
	struct vnode *d = node(VDIR), *f = node(VREG);
	names[nnames++] = {d, "a", f};
	names[nnames++] = {d, "b", f};
	const u_int uses = f->v_usecount & VC_MASK;

	struct componentname a = cn("a"), b = cn("b");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &a, nullptr, d, &b, nullptr, curlwp->l_cred, true), 0);
	KT_EXPECT_EQ(removes, 0);
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &a, nullptr, d, &b, nullptr, curlwp->l_cred, false), 0);
	KT_EXPECT_EQ(removes, 1);
	KT_EXPECT_EQ(renames, 0);
	// Every reference taken by the lookups went back.
	KT_EXPECT_EQ(f->v_usecount & VC_MASK, uses);

	struct componentname dotdot = cn("..", ISDOTDOT);
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &dotdot, nullptr, d, &b, nullptr, curlwp->l_cred,
	    false), EINVAL);

	// d2 lives in d; moving d2 below one of its own children.
	struct vnode *d2 = node(VDIR), *sub = node(VDIR);
	names[nnames++] = {d, "d2", d2};
	names[nnames++] = {d2, "sub", sub};
	genealogy_result = d2;
	struct componentname src = cn("d2"), dst = cn("x");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &src, nullptr, sub, &dst, nullptr, curlwp->l_cred,
	    false), EINVAL);
	KT_EXPECT_EQ(renames, 0);
	KT_EXPECT_EQ(d2->v_usecount & VC_MASK, 1u);

	// A plain move into another directory.
	genealogy_result = nullptr;
	struct componentname fa = cn("a"), tx = cn("x");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &fa, nullptr, sub, &tx, nullptr, curlwp->l_cred,
	    false), 0);
	KT_EXPECT_EQ(renames, 1);
}

// Every refusal of the rename's checks, each on its own small tree, with
// no rename or remove done and every reference the lookups took given
// back: a name of the directory itself on either side, a missing source,
// a directory over a file or a full directory, a file over a directory,
// two names of one directory, a directory named as the other side's
// parent, and what the file system's own checks answer.
KTEST(genfs_rename, each_refusal_of_the_checks_renames_nothing_and_keeps_the_references)
{
	bio_boot(8192);
	struct vnode *d = node(VDIR), *e = node(VDIR), *f = node(VREG), *g = node(VREG),
	    *sd = node(VDIR), *sd2 = node(VDIR);
	nnames = 0;
	names[nnames++] = {d, ".", d};
	names[nnames++] = {d, "f", f};
	names[nnames++] = {d, "g", g};
	names[nnames++] = {d, "sd", sd};
	names[nnames++] = {d, "sd2", sd2};
	names[nnames++] = {d, "sdlink", sd};
	names[nnames++] = {e, "up", d};
	names[nnames++] = {d, "edir", e};
	struct vnode *const all[] = {d, e, f, g, sd, sd2};
	u_int uses[6];
	for (int i = 0; i < 6; i++)
		uses[i] = all[i]->v_usecount & VC_MASK;
	struct {
		struct vnode	*fdvp;
		const char	*from;
		struct vnode	*tdvp;
		const char	*to;
		struct vnode	*intermediate;
		bool		empty;
		int		possible, rm_possible, genealogy;
		int		error;
	} const cases[] = {
		{d, ".", d, "x", nullptr, true, 0, 0, 0, EINVAL},
		{d, "f", d, ".", nullptr, true, 0, 0, 0, EISDIR},
		{d, "nosuch", d, "x", nullptr, true, 0, 0, 0, ENOENT},
		{d, "sd", d, "f", nullptr, true, 0, 0, 0, ENOTDIR},
		{d, "sd", d, "sd2", nullptr, false, 0, 0, 0, ENOTEMPTY},
		{d, "f", d, "sd", nullptr, true, 0, 0, 0, EISDIR},
		{d, "sd", d, "sdlink", nullptr, true, 0, 0, 0, EINVAL},
		{d, "f", d, "g", nullptr, true, EPERM, 0, 0, EPERM},
		{d, "f", d, "x", nullptr, true, EROFS, 0, 0, EROFS},
		{d, "f", e, "x", nullptr, true, 0, 0, EXDEV, EXDEV},
		// Target side first: its name is the source directory.
		{d, "f", e, "up", nullptr, true, 0, 0, 0, ENOTEMPTY},
		// Source side first: the source name is the target directory.
		{d, "edir", e, "x", d, true, 0, 0, 0, EINVAL},
		// Target side first: the source name is the target directory.
		{d, "edir", e, "x", nullptr, true, 0, 0, 0, EIO},
		// Source side first: the target name is the source directory.
		{d, "f", e, "up", d, true, 0, 0, 0, EIO},
		{d, "f", e, ".", nullptr, true, 0, 0, 0, EISDIR},
		// The directory itself on the side looked up second.
		{d, ".", e, "x", nullptr, true, 0, 0, 0, EINVAL},
		{d, "f", e, ".", d, true, 0, 0, 0, EINVAL},
	};
	names[nnames++] = {e, ".", e};
	int i = 0;
	for (const auto &c : cases) {
		genealogy_result = c.intermediate;
		empty_result = c.empty;
		possible_result = c.possible;
		rm_possible_result = c.rm_possible;
		genealogy_error = c.genealogy;
		struct componentname a = cn(c.from), b = cn(c.to);
		const int error = genfs_sane_rename(&ops, c.fdvp, &a, nullptr, c.tdvp, &b, nullptr,
		    curlwp->l_cred, false);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "case error", i, error);
		KT_EXPECT_EQ(renames, 0);
		KT_EXPECT_EQ(removes, 0);
		for (int k = 0; k < 6; k++)
			if ((all[k]->v_usecount & VC_MASK) != uses[k])
				ktest_fail_values(__FILE__, __LINE__, "case uses", i, k);
		KT_EXPECT_EQ(VOP_ISLOCKED(d), 0);
		KT_EXPECT_EQ(VOP_ISLOCKED(e), 0);
		i++;
	}
	genealogy_result = nullptr;
	empty_result = true;
	possible_result = rm_possible_result = genealogy_error = 0;

	// Two names of one file: the remove's own check stops it; passed, the
	// source name goes, unless it is the same name.
	names[nnames++] = {d, "f2", f};
	rm_possible_result = EPERM;
	struct componentname a = cn("f"), b = cn("f2");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &a, nullptr, d, &b, nullptr, curlwp->l_cred,
	    false), EPERM);
	KT_EXPECT_EQ(removes, 0);
	rm_possible_result = 0;
	struct componentname a2 = cn("f"), b2 = cn("f");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &a2, nullptr, d, &b2, nullptr, curlwp->l_cred,
	    false), 0);
	KT_EXPECT_EQ(removes, 0);
	KT_EXPECT_EQ(renames, 0);
	// A directory over an empty one, and a file over a file: renamed.
	struct componentname a3 = cn("sd"), b3 = cn("sd2");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &a3, nullptr, d, &b3, nullptr, curlwp->l_cred,
	    false), 0);
	struct componentname a4 = cn("f"), b4 = cn("g");
	KT_EXPECT_EQ(genfs_sane_rename(&ops, d, &a4, nullptr, d, &b4, nullptr, curlwp->l_cred,
	    false), 0);
	KT_EXPECT_EQ(renames, 2);
	for (int k = 0; k < 6; k++)
		KT_EXPECT_EQ(all[k]->v_usecount & VC_MASK, uses[k]);
}

// The checks file systems with immutable and append-only flags share.
KTEST(genfs_rename, the_flag_checks_refuse_what_immutable_and_append_only_forbid)
{
	const unsigned long IMM = 0x10, APP = 0x20;
	struct {
		unsigned long fd, f, td, t;
		bool clobber;
		int error;
	} const rn[] = {
		{0, 0, 0, 0, false, 0}, {IMM, 0, 0, 0, false, EPERM}, {APP, 0, 0, 0, false, EPERM},
		{0, IMM, 0, 0, false, EPERM}, {0, APP, 0, 0, false, EPERM},
		{0, 0, IMM, 0, false, EPERM}, {0, 0, APP, 0, false, 0}, {0, 0, APP, 0, true, EPERM},
		{0, 0, 0, IMM, false, 0}, {0, 0, 0, IMM, true, EPERM}, {0, 0, 0, APP, true, EPERM},
		{0x1, 0x2, 0x4, 0x8, true, 0}, {0, 0, 0x1, 0, false, 0},
	};
	for (const auto &c : rn)
		KT_EXPECT_EQ(genfs_ufslike_rename_check_possible(c.fd, c.f, c.td, c.t, c.clobber, IMM,
		    APP), c.error);
	struct {
		unsigned long d, f;
		int error;
	} const rm[] = {{0, 0, 0}, {IMM, 0, EPERM}, {0, IMM, EPERM}, {APP, 0, EPERM},
		{0, APP, EPERM}, {0x1, 0x2, 0}};
	for (const auto &c : rm)
		KT_EXPECT_EQ(genfs_ufslike_remove_check_possible(c.d, c.f, IMM, APP), c.error);
}

// A rename meets something mounted on a directory it locks or on a
// directory it moves or replaces: EBUSY, each side in turn; a directory
// the file system will not lock gives its error. Nothing is renamed and
// every reference goes back.
KTEST(genfs_rename, a_mount_on_a_directory_it_locks_or_moves_is_ebusy)
{
	bio_boot(8192);
	struct vnode *d = node(VDIR), *e = node(VDIR), *f = node(VREG), *sd = node(VDIR),
	    *sd2 = node(VDIR);
	nnames = 0;
	names[nnames++] = {d, "f", f};
	names[nnames++] = {d, "sd", sd};
	names[nnames++] = {d, "sd2", sd2};
	names[nnames++] = {e, "sd3", sd2};
	struct vnode *const all[] = {d, e, f, sd, sd2};
	u_int uses[5];
	for (int i = 0; i < 5; i++)
		uses[i] = all[i]->v_usecount & VC_MASK;
	static struct mount fake;
	struct {
		struct vnode	*fdvp;
		const char	*from;
		struct vnode	*tdvp;
		const char	*to;
		struct vnode	*intermediate;
		struct vnode	*mounted;	// the directory something is mounted on
		struct vnode	*refused;	// the directory that cannot be locked
		int		error;
	} const cases[] = {
		{d, "f", d, "x", nullptr, d, nullptr, EBUSY},
		{d, "f", e, "x", nullptr, e, nullptr, EBUSY},
		{d, "f", e, "x", nullptr, d, nullptr, EBUSY},
		{d, "f", e, "x", d, d, nullptr, EBUSY},
		{d, "f", e, "x", d, e, nullptr, EBUSY},
		{d, "sd", d, "x", nullptr, sd, nullptr, EBUSY},
		{d, "sd", d, "sd2", nullptr, sd2, nullptr, EBUSY},
		{d, "sd", e, "sd3", nullptr, sd2, nullptr, EBUSY},
		{d, "f", d, "x", nullptr, nullptr, d, EDEADLK},
		{d, "f", e, "x", nullptr, nullptr, e, EDEADLK},
		{d, "f", e, "x", nullptr, nullptr, d, EDEADLK},
		{d, "f", e, "x", d, nullptr, d, EDEADLK},
		{d, "f", e, "x", d, nullptr, e, EDEADLK},
		// Nothing mounted, nothing refused: renamed.
		{d, "sd", e, "sd3", nullptr, nullptr, nullptr, 0},
		{d, "f", e, "x", d, nullptr, nullptr, 0},
	};
	int i = 0;
	for (const auto &c : cases) {
		genealogy_result = c.intermediate;
		if (c.mounted != nullptr)
			c.mounted->v_mountedhere = &fake;
		lock_refused = c.refused;
		const int before = renames;
		struct componentname a = cn(c.from), b = cn(c.to);
		const int error = genfs_sane_rename(&ops, c.fdvp, &a, nullptr, c.tdvp, &b, nullptr,
		    curlwp->l_cred, false);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "case error", i, error);
		KT_EXPECT_EQ(renames, before + (c.error == 0 ? 1 : 0));
		KT_EXPECT_EQ(removes, 0);
		for (int k = 0; k < 5; k++)
			if ((all[k]->v_usecount & VC_MASK) != uses[k])
				ktest_fail_values(__FILE__, __LINE__, "case uses", i, k);
		for (int k = 0; k < 5; k++)
			if (VOP_ISLOCKED(all[k]) != 0)
				ktest_fail_values(__FILE__, __LINE__, "case locked", i, k);
		if (c.mounted != nullptr)
			c.mounted->v_mountedhere = nullptr;
		lock_refused = nullptr;
		i++;
	}
	genealogy_result = nullptr;
}
