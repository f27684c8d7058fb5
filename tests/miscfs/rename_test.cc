// The generic rename over a small table of names: refusals of the lock
// protocol's checks, and a rename between two links of one file.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/namei.h"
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
struct entry names[8];
int nnames;
struct vnode *genealogy_result;
int removes, renames;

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
	if (genealogy_result != nullptr)
		vref(genealogy_result);
	*res = genealogy_result;
	return 0;
}

bool r_empty(struct mount *, kauth_cred_t, struct vnode *, struct vnode *) { return true; }
int r_possible(struct mount *, struct vnode *, struct vnode *, struct vnode *, struct vnode *)
	{ return 0; }
int r_permitted(struct mount *, kauth_cred_t, struct vnode *, struct vnode *, struct vnode *,
    struct vnode *) { return 0; }
int r_rm_possible(struct mount *, struct vnode *, struct vnode *) { return 0; }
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
int r_lockdir(struct mount *, struct vnode *) { return 0; }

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
