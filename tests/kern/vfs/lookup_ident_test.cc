// The magic tokens of symbolic links read the board identity the image's
// configuration gives: here a configuration of another board.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

// What another configuration's generated identity holds.
const char machine[] = "otherbd";
const char machine_arch[] = "armeb";
const char kernel_ident[] = "OTHERBD";
const char version[] = "Zorvex " ZORVEX_RELEASE " (OTHERBD)\n";

namespace {

// Follows every link on the path; any lookup error gives null, so a token left unexpanded shows up
// as a failed comparison with the expected node.
struct tnode *
resolve(const char *path)
{
	struct vnode *vp;
	if (namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	// Read while the reference from the lookup is still held; the vnode may be recycled after
	// vrele.
	struct tnode *tn = (struct tnode *)vp->v_data;
	vrele(vp);
	return tn;
}

} // namespace

KTEST(vfs_lookup_ident, magic_tokens_are_the_configurations_identity)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *m = testfs_mknode(root, "otherbd", VREG, "m");
	// The inner call makes the directory /armeb, the outer one puts the file OTHERBD in it.
	struct tnode *k = testfs_mknode(testfs_mknode(root, "armeb", VDIR, nullptr), "OTHERBD", VREG, "k");
	struct tnode *r = testfs_mknode(root, "r-" ZORVEX_RELEASE, VREG, "r");
	testfs_mknode(root, "bymachine", VLNK, "/@machine");
	// Two tokens in one text: this must expand to /armeb/OTHERBD, which is k.
	testfs_mknode(root, "byident", VLNK, "/@machine_arch/@kernel_ident");
	testfs_mknode(root, "byrelease", VLNK, "/r-@osrelease");
	// With the switch at 0 the link texts are taken literally.
	vfs_magiclinks = 1;
	KT_EXPECT(resolve("/bymachine") == m);
	KT_EXPECT(resolve("/byident") == k);
	KT_EXPECT(resolve("/byrelease") == r);
	vfs_magiclinks = 0;
}
