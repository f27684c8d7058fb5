// Emulation roots: interpreters looked up under the root first and then in
// the ordinary tree; the table-driven flag translation; the check that
// prefers a machine-specific variant of the system's dynamic linker.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/exec.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_exec.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

namespace {

struct tnode *
mkdir_in(struct tnode *dir, const char *name)
{
	return testfs_mknode(dir, name, VDIR, nullptr);
}

// The node's vnode, for comparison only.
struct vnode *
vnode_of(struct tnode *tn)
{
	struct vnode *vp;
	KASSERT(testfs_vget(vfs_rootmount, tn, &vp) == 0);
	VOP_UNLOCK(vp);
	vrele(vp);
	return vp;
}

} // namespace

KTEST(compat_exec, interpreter_under_the_root_then_in_the_tree)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *lib = mkdir_in(root, "lib");
	struct tnode *plain = testfs_mknode(lib, "ld.so", VREG, "plain");
	struct tnode *outside = testfs_mknode(lib, "outside.so", VREG, "outside");
	struct tnode *elib = mkdir_in(mkdir_in(mkdir_in(root, "emul"), "x"), "lib");
	struct tnode *emul_ld = testfs_mknode(elib, "ld.so", VREG, "emulated");

	static struct emul with_root, without_root;
	with_root.e_path = "/emul/x";
	static struct execsw sw_root, sw_plain;
	sw_root.es_emul = &with_root;
	sw_plain.es_emul = &without_root;

	static const struct {
		const struct execsw *sw;
		const char *path;
		int err;
		struct tnode **want;
	} cases[] = {
	    {&sw_plain, "/lib/ld.so", 0, &plain},	// no root path: the tree alone
	    {&sw_root, "/lib/ld.so", 0, &emul_ld},	// the root's copy first
	    {&sw_root, "/lib/outside.so", 0, &outside},	// only outside the root
	    {&sw_root, "/lib/missing.so", ENOENT, nullptr},
	    {&sw_plain, "/emul/x/lib/ld.so", 0, &emul_ld},
	};
	(void)plain, (void)outside, (void)emul_ld;
	for (const auto &c : cases) {
		struct exec_package ep;
		memset(&ep, 0, sizeof(ep));
		ep.ep_esch = c.sw;
		KT_EXPECT_EQ(emul_find_interp(curlwp, &ep, c.path), c.err);
		if (c.want == nullptr)
			KT_EXPECT(ep.ep_interp == nullptr);
		else
			KT_EXPECT(ep.ep_interp == vnode_of(*c.want));
		KT_EXPECT_EQ(ep.ep_emul_root != nullptr, c.sw == &sw_root);
		// A second attempt drops the first's interpreter and finds it again.
		if (c.err == 0) {
			KT_EXPECT_EQ(emul_find_interp(curlwp, &ep, c.path), 0);
			KT_EXPECT(ep.ep_interp == vnode_of(*c.want));
		}
	}
	// A root path that names nothing fails the root's own lookup.
	static struct emul bad_root;
	bad_root.e_path = "/emul/none";
	static struct execsw sw_bad;
	sw_bad.es_emul = &bad_root;
	struct exec_package ep;
	memset(&ep, 0, sizeof(ep));
	ep.ep_esch = &sw_bad;
	KT_EXPECT_EQ(emul_find_root(curlwp, &ep), ENOENT);
	KT_EXPECT_EQ(emul_find_interp(curlwp, &ep, "/lib/ld.so"), 0);
	KT_EXPECT(ep.ep_interp == vnode_of(plain));
}

KTEST(compat_exec, flag_translation_by_table)
{
	// A two-bit mask whose value is one bit matches only that pattern.
	static const struct emul_flags_xtab tab[] = {
	    {0x3, 0x1, 0x100},
	    {0x3, 0x3, 0x300},
	    {0x10, 0x10, 0x1000},
	    {0, 0, 0},
	};
	static const struct {
		int in, out, left;
	} cases[] = {
	    {0x1, 0x100, 0x0},
	    {0x2, 0x000, 0x2},
	    {0x3, 0x300, 0x0},
	    {0x11, 0x1100, 0x0},
	    {0x74, 0x1000, 0x64},
	    {0x0, 0x0, 0x0},
	};
	for (const auto &c : cases) {
		int left = -1;
		KT_EXPECT_EQ(emul_flags_translate(tab, c.in, &left), c.out);
		KT_EXPECT_EQ(left, c.left);
		KT_EXPECT_EQ(emul_flags_translate(tab, c.in, nullptr), c.out);
	}
}

KTEST(compat_exec, machine_variant_of_the_dynamic_linker)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *le = mkdir_in(root, "libexec");
	testfs_mknode(le, "ld.elf_so", VREG, "ld");
	struct tnode *variant = testfs_mknode(le, "ld.elf_so-arm", VREG, "ld arm");

	static const struct {
		const char *path, *suffix;
		int err;
		const char *after;
		bool found;
	} cases[] = {
	    {"/libexec/ld.elf_so", "arm", 0, "/libexec/ld.elf_so-arm", true},
	    {"/libexec/ld.elf_so", "mips", ENOENT, "/libexec/ld.elf_so", false},
	    {"/usr/libexec/ld.elf_so", "arm", ENOENT, "/usr/libexec/ld.elf_so", false},
	    {"/lib/ld.so", "arm", 0, "/lib/ld.so", false},	// not the system's linker
	};
	for (const auto &c : cases) {
		struct exec_package ep;
		memset(&ep, 0, sizeof(ep));
		char path[MAXPATHLEN];
		strlcpy(path, c.path, sizeof(path));
		KT_EXPECT_EQ(compat_elf_check_interp(&ep, path, c.suffix), c.err);
		KT_EXPECT_EQ(strcmp(path, c.after), 0);
		KT_EXPECT_EQ(ep.ep_interp != nullptr, c.found);
		if (c.found)
			KT_EXPECT(ep.ep_interp == vnode_of(variant));
	}
	// No path, or an interpreter already chosen: nothing to do.
	struct exec_package ep;
	memset(&ep, 0, sizeof(ep));
	KT_EXPECT_EQ(compat_elf_check_interp(&ep, nullptr, "arm"), 0);
	KT_ASSERT_EQ(testfs_vget(vfs_rootmount, variant, &ep.ep_interp), 0);
	VOP_UNLOCK(ep.ep_interp);
	char path[MAXPATHLEN] = "/libexec/ld.elf_so";
	KT_EXPECT_EQ(compat_elf_check_interp(&ep, path, "mips"), 0);
	KT_EXPECT_EQ(strcmp(path, "/libexec/ld.elf_so"), 0);
}
