// Path-name lookup and the name cache.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/fcntl.h"
#include "sys/buf.h"
#include "sys/cpu.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

namespace {

// A lookup of a kernel path; on success the results stay in nd.
int
lookup(const char *path, enum nameiop op, int flags, struct nameidata *nd)
{
	struct pathbuf *pb = pathbuf_create(path);
	NDINIT(nd, op, flags, pb);
	int error = namei(nd);
	pathbuf_destroy(pb);
	return error;
}

// The node a path leads to (following links), released again; or null.
struct tnode *
resolve(const char *path, int *errorp = nullptr)
{
	struct vnode *vp;
	int error = namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp);
	if (errorp != nullptr)
		*errorp = error;
	if (error != 0)
		return nullptr;
	struct tnode *tn = (struct tnode *)vp->v_data;
	vrele(vp);
	return tn;
}

void
done(struct nameidata *nd)
{
	if (nd->ni_dvp != nullptr) {
		if (nd->ni_dvp == nd->ni_vp)
			vrele(nd->ni_dvp);
		else
			vput(nd->ni_dvp);
	}
	if (nd->ni_vp != nullptr)
		vput(nd->ni_vp);
}

struct mount *
mount_on(const char *path)
{
	struct vnode *vp;
	KASSERT(namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp) == 0);
	struct vfsops *ops = vfs_getopsbyname("testfs");
	size_t len = 0;
	int error = mount_domount(curlwp, &vp, ops, (const char *)(uintptr_t)ustr(path), 0,
	    nullptr, &len);
	KASSERT(error == 0);
	struct vnode *covered;
	KASSERT(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &covered) == 0);
	struct mount *mp = covered->v_mount;
	vrele(covered);
	return mp;
}

} // namespace

KTEST(vfs_lookup, link_chains_loop_limit_and_link_errors)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *target = testfs_mknode(root, "target", VREG, "t");
	char name[8], text[8];
	for (int i = 0; i <= 32; i++) {
		snprintf(name, sizeof(name), "l%d", i);
		if (i == 0)
			snprintf(text, sizeof(text), "/target");
		else
			snprintf(text, sizeof(text), "/l%d", i - 1);
		testfs_mknode(root, name, VLNK, text);
	}
	KT_EXPECT(resolve("/l31") == target);	// 32 links
	int error;
	KT_EXPECT(resolve("/l32", &error) == nullptr);
	KT_EXPECT_EQ(error, ELOOP);
	testfs_mknode(root, "empty", VLNK, "");
	KT_EXPECT(resolve("/empty", &error) == nullptr);
	KT_EXPECT_EQ(error, ENOENT);
	// A link that fills the buffer together with the rest of the path.
	char longtext[1100];
	memset(longtext, 'a', 1000);
	longtext[1000] = '\0';
	testfs_mknode(root, "long", VLNK, longtext);
	char path[64];
	snprintf(path, sizeof(path), "/long/%s", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
	KT_EXPECT(resolve(path, &error) == nullptr);
	KT_EXPECT_EQ(error, ENAMETOOLONG);
}

KTEST(vfs_lookup, roots_trailing_slashes_and_create)
{
	struct proc *p = vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *f = testfs_mknode(root, "f", VREG, "x");
	struct tnode *d = testfs_mknode(root, "d", VDIR, nullptr);
	struct nameidata nd;

	// "/" is the root with no parent; as a name to create it exists.
	KT_EXPECT_EQ(lookup("/", LOOKUP, LOCKPARENT | LOCKLEAF, &nd), 0);
	KT_EXPECT(nd.ni_vp == rootvnode);
	KT_EXPECT(nd.ni_dvp == nullptr);
	done(&nd);
	KT_EXPECT_EQ(lookup("/", CREATE, LOCKPARENT | LOCKLEAF, &nd), EEXIST);
	KT_EXPECT(nd.ni_vp == nullptr && nd.ni_dvp == nullptr);

	// ".." at the root stays there; "d/.." comes back.
	KT_EXPECT(resolve("/..") == root);
	KT_EXPECT(resolve("/d/../d/.") == d);
	// Trailing slashes.
	int error;
	KT_EXPECT(resolve("/f/", &error) == nullptr);
	KT_EXPECT_EQ(error, ENOTDIR);
	KT_EXPECT(resolve("/d//") == d);
	KT_EXPECT_EQ(lookup("/new/", CREATE, LOCKPARENT, &nd), ENOENT);
	KT_EXPECT_EQ(lookup("/new/", CREATE, LOCKPARENT | CREATEDIR, &nd), 0);
	KT_EXPECT(nd.ni_vp == nullptr && nd.ni_dvp == rootvnode);
	done(&nd);
	KT_EXPECT_EQ(lookup("/f/x", LOOKUP, 0, &nd), ENOTDIR);
	KT_EXPECT_EQ(lookup("", LOOKUP, 0, &nd), ENOENT);
	(void)f;

	// A chrooted process: ".." at its root is its root.
	struct cwdinfo *cwdi = cwdinit();
	p->p_cwdi = cwdi;
	struct vnode *dvp;
	KT_ASSERT(namei_simple_kernel("/d", NSM_FOLLOW_NOEMULROOT, &dvp) == 0);
	cwdi->cwdi_rdir = dvp;
	testfs_mknode(d, "inner", VREG, "i");
	KT_EXPECT(resolve("/..") == d);
	KT_EXPECT(resolve("/../inner") == d->tn_ents[0]);
}

KTEST(vfs_lookup, mount_points_in_both_directions)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	testfs_mknode(root, "mnt", VDIR, nullptr);
	struct tnode *up = testfs_mknode(root, "up", VREG, "u");
	struct mount *mp = mount_on("/mnt");
	struct tnode *inner = testfs_mknode(testfs_root(mp), "in", VREG, "i");
	KT_EXPECT(resolve("/mnt") == testfs_root(mp));
	KT_EXPECT(resolve("/mnt/in") == inner);
	// ".." at the mounted root is the parent of the mount point.
	KT_EXPECT(resolve("/mnt/../up") == up);
	KT_EXPECT(resolve("/mnt/..") == root);
	// The mount point cannot be deleted, renamed or created.
	struct nameidata nd;
	KT_EXPECT_EQ(lookup("/mnt", DELETE, LOCKPARENT | LOCKLEAF, &nd), EBUSY);
	KT_EXPECT_EQ(lookup("/mnt", RENAME, LOCKPARENT | LOCKLEAF, &nd), EBUSY);
	KT_EXPECT_EQ(lookup("/mnt", CREATE, LOCKPARENT | LOCKLEAF, &nd), EEXIST);
	// Without crossing, the covered directory.
	KT_EXPECT_EQ(lookup("/mnt", LOOKUP, NOCROSSMOUNT, &nd), 0);
	KT_EXPECT(nd.ni_vp->v_mount == vfs_rootmount);
	vrele(nd.ni_vp);
}

KTEST(vfs_lookup, magic_link_tokens)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *u = testfs_mknode(root, "u", VDIR, nullptr);
	struct tnode *u0 = testfs_mknode(u, "0", VREG, "zero");
	struct tnode *bx = testfs_mknode(root, "brimosx", VREG, "b");
	struct tnode *nope = testfs_mknode(root, "@nope", VREG, "n");
	struct tnode *arm = testfs_mknode(testfs_mknode(root, "arm", VDIR, nullptr), "Zorvex", VREG, "a");
	testfs_mknode(root, "byuid", VLNK, "/u/@uid");
	testfs_mknode(root, "bymachine", VLNK, "/@{machine}x");
	testfs_mknode(root, "unknown", VLNK, "/@nope");
	testfs_mknode(root, "two", VLNK, "/@machine_arch/@ostype");
	// Off: the text is taken as it is.
	int error;
	KT_EXPECT(resolve("/byuid", &error) == nullptr);
	vfs_magiclinks = 1;
	KT_EXPECT(resolve("/byuid") == u0);
	KT_EXPECT(resolve("/bymachine") == bx);
	KT_EXPECT(resolve("/unknown") == nope);
	KT_EXPECT(resolve("/two") == arm);
}

KTEST(vfs_lookup, name_cache_entries)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	const char *n31 = "abcdefghijklmnopqrstuvwxyz01234";
	const char *n32 = "abcdefghijklmnopqrstuvwxyz012345";
	struct tnode *t31 = testfs_mknode(root, n31, VREG, "x");
	testfs_mknode(root, n32, VREG, "y");
	char path[64];
	snprintf(path, sizeof(path), "/%s", n31);
	KT_EXPECT(resolve(path) == t31);
	struct nchstats before, after;
	cache_stats(&before);
	KT_EXPECT(resolve(path) == t31);
	cache_stats(&after);
	KT_EXPECT_EQ(after.ncs_goodhits, before.ncs_goodhits + 1);
	snprintf(path, sizeof(path), "/%s", n32);
	KT_EXPECT(resolve(path) != nullptr);
	cache_stats(&before);
	KT_EXPECT(resolve(path) != nullptr);
	cache_stats(&after);
	KT_EXPECT_EQ(after.ncs_long, before.ncs_long + 1);
	KT_EXPECT_EQ(after.ncs_goodhits, before.ncs_goodhits);
	// The unlocked lookup draws the same line: the name of the limit hits,
	// one byte more is long and is not to be entered.
	const char *const names[] = {n31, n32};
	for (const char *n : names) {
		struct componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = LOOKUP;
		cn.cn_flags = MAKEENTRY;
		cn.cn_nameptr = n;
		cn.cn_namelen = strlen(n);
		const char *ep = nullptr;
		cn.cn_hash = namei_hash(n, &ep);
		struct vnode *hit = nullptr;
		cache_stats(&before);
		const int r = cache_lookup_raw(rootvnode, &hit, &cn);
		cache_stats(&after);
		const bool fits = n == n31;
		KT_EXPECT_EQ(r, fits ? 0 : -1);
		KT_EXPECT(fits ? hit != nullptr && hit->v_data == t31 : hit == nullptr);
		KT_EXPECT_EQ(after.ncs_long, before.ncs_long + (fits ? 0 : 1));
		KT_EXPECT_EQ((cn.cn_flags & MAKEENTRY) != 0, fits);
		if (hit != nullptr)
			vrele(hit);
	}

	// A negative entry answers ENOENT, but not to a creation of that name.
	int error;
	KT_EXPECT(resolve("/missing", &error) == nullptr);
	cache_stats(&before);
	KT_EXPECT(resolve("/missing", &error) == nullptr);
	KT_EXPECT_EQ(error, ENOENT);
	cache_stats(&after);
	KT_EXPECT_EQ(after.ncs_neghits, before.ncs_neghits + 1);
	struct nameidata nd;
	KT_EXPECT_EQ(lookup("/missing", CREATE, LOCKPARENT, &nd), 0);
	KT_EXPECT(nd.ni_vp == nullptr);
	done(&nd);
	cache_stats(&after);
	KT_EXPECT_EQ(after.ncs_badhits, before.ncs_badhits + 1);

	// Reverse lookup, with a buffer too small, and after a purge.
	struct vnode *vp, *dvp;
	snprintf(path, sizeof(path), "/%s", n31);
	KT_ASSERT(namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp) == 0);
	char buf[64];
	char *bp = buf + sizeof(buf);
	KT_EXPECT_EQ(cache_revlookup(vp, &dvp, &bp, buf), 0);
	KT_EXPECT(dvp == rootvnode);
	KT_EXPECT(memcmp(bp, n31, 31) == 0);
	vrele(dvp);
	bp = buf + 10;
	KT_EXPECT_EQ(cache_revlookup(vp, &dvp, &bp, buf), ERANGE);
	KT_EXPECT(bp == buf + 10);
	cache_purge(vp);
	KT_EXPECT_EQ(cache_revlookup(vp, &dvp, &bp, nullptr), -1);
	vrele(vp);
	// After a resize every lookup misses until names are entered again.
	KT_EXPECT(resolve("/u") == nullptr);
	nchreinit();
	cache_stats(&before);
	KT_EXPECT(resolve("/missing", &error) == nullptr);
	cache_stats(&after);
	KT_EXPECT_EQ(after.ncs_neghits, before.ncs_neghits);
}

// A name that fits its limit is looked up and one byte more is refused;
// a path of MAXPATHLEN - 1 bytes is walked and one of MAXPATHLEN is not.
KTEST(vfs_lookup, names_and_paths_at_their_limits)
{
	vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "x", VREG, "x");
	static char path[MAXPATHLEN + 8];
	struct {
		int namelen;
		int err;
	} names[] = {{NAME_MAX, ENOENT}, {NAME_MAX + 1, ENAMETOOLONG}};
	for (auto &c : names) {
		path[0] = '/';
		memset(path + 1, 'n', (size_t)c.namelen);
		path[1 + c.namelen] = '\0';
		int error;
		KT_EXPECT(resolve(path, &error) == nullptr);
		KT_EXPECT_EQ(error, c.err);
		KT_EXPECT_EQ(-uopen(path, O_RDONLY), c.err);
	}
	// "//./././.../x": slashes and dots up to the length wanted.
	struct {
		int len;
		int err;
	} paths[] = {{MAXPATHLEN - 1, 0}, {MAXPATHLEN, ENAMETOOLONG}};
	for (auto &c : paths) {
		int n = 0;
		path[n++] = '/';
		if ((c.len - 2) % 2 != 0)
			path[n++] = '/';
		while (n < c.len - 1) {
			path[n++] = '.';
			path[n++] = '/';
		}
		path[n++] = 'x';
		path[n] = '\0';
		KT_ASSERT_EQ(n, c.len);
		const int fd = uopen(path, O_RDONLY);
		KT_EXPECT_EQ(fd < 0 ? -fd : 0, c.err);
		if (fd >= 0)
			uclose(fd);
	}
}

// Names in one hash chain where one is the other with a character more: a
// cached name answers neither its prefix nor its extension.
KTEST(vfs_lookup, the_name_cache_matches_whole_names_only)
{
	vfs_boot(0);
	KT_ASSERT(desiredvnodes <= 65536); // the chains are chosen by 16 bits
	struct tnode *root = vfs_rootnode();
	// Two pairs (short, long) whose hashes agree in their low 16 bits.
	char pair[2][2][16];
	int found = 0;
	for (unsigned u = 0; u < 1000000 && found < 2; u++) {
		char a[16], b[16];
		snprintf(a, sizeof(a), "p%u", u);
		const char *ep = nullptr;
		const uint32_t ha = namei_hash(a, &ep);
		for (char ch = 'a'; ch <= 'z' && found < 2; ch++) {
			snprintf(b, sizeof(b), "%s%c", a, ch);
			ep = nullptr;
			if (((namei_hash(b, &ep) ^ ha) & 0xffff) == 0) {
				strlcpy(pair[found][0], a, 16);
				strlcpy(pair[found][1], b, 16);
				found++;
				break;
			}
		}
	}
	KT_ASSERT_EQ(found, 2);
	// Pair 0: the short name exists; pair 1: the long one.
	for (int i = 0; i < 2; i++) {
		const char *present = pair[i][i], *absent = pair[i][1 - i];
		struct tnode *t = testfs_mknode(root, present, VREG, "z");
		char pp[20], ap[20];
		snprintf(pp, sizeof(pp), "/%s", present);
		snprintf(ap, sizeof(ap), "/%s", absent);
		KT_EXPECT(resolve(pp) == t);
		struct nchstats before, after;
		cache_stats(&before);
		KT_EXPECT(resolve(pp) == t);
		int error = 0;
		KT_EXPECT(resolve(ap, &error) == nullptr);
		KT_EXPECT_EQ(error, ENOENT);
		cache_stats(&after);
		KT_EXPECT_EQ(after.ncs_goodhits, before.ncs_goodhits + 1);
		// The absent name's own negative entry does not hide the present.
		KT_EXPECT(resolve(pp) == t);
	}
}

// Once the CPU has its record its lookups are counted there, and reading
// the statistics folds them in.
KTEST(vfs_lookup, name_cache_counts_per_cpu)
{
	vfs_boot(0);
	struct tnode *t = testfs_mknode(vfs_rootnode(), "f", VREG, "x");
	KT_EXPECT(resolve("/f") == t);
	cache_cpu_init(curcpu());
	KT_EXPECT(curcpu()->ci_data.cpu_nch != nullptr);
	struct nchstats before, after;
	cache_stats(&before);
	KT_EXPECT(resolve("/f") == t);
	KT_EXPECT(resolve("/f") == t);
	cache_stats(&after);
	KT_EXPECT_EQ(after.ncs_goodhits, before.ncs_goodhits + 2);
	cache_stats(&before);
	KT_EXPECT_EQ(before.ncs_goodhits, after.ncs_goodhits);
}

namespace {

char prbuf[4096];
size_t prlen;

void
pr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(prbuf + prlen, sizeof(prbuf) - prlen, fmt, ap);
	va_end(ap);
	if (n > 0)
		prlen = strlen(prbuf);
}

const char *
printed(void (*fn)(void *), void *arg)
{
	prlen = 0;
	prbuf[0] = '\0';
	fn(arg);
	return prbuf;
}

} // namespace

// The debugger's printers of a vnode, its names and a mount.
KTEST(vfs_lookup, debugger_printers)
{
	vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	struct tnode *d = testfs_mknode(root, "dir", VDIR, nullptr);
	testfs_mknode(d, "leaf", VREG, "x");
	struct vnode *vp;
	KT_EXPECT_EQ(namei_simple_kernel("/dir/leaf", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT_STREQ(printed([](void *v) { namecache_print((struct vnode *)v, pr); }, vp),
	    "name leaf\nparent dir\n");
	struct vnode *rvp;
	KT_EXPECT_EQ(namei_simple_kernel("/", NSM_FOLLOW_NOEMULROOT, &rvp), 0);
	KT_EXPECT_STREQ(printed([](void *v) { namecache_print((struct vnode *)v, pr); }, rvp),
	    "name not found\n");
	vrele(rvp);
	const char *out = printed([](void *v) { vfs_vnode_print((struct vnode *)v, false, pr); }, vp);
	char want[256];
	snprintf(want, sizeof(want), "mp %p numoutput 0 size 0x", vp->v_mount);
	KT_EXPECT(strstr(out, "\nVNODE flags 0x") != nullptr);
	KT_EXPECT(strstr(out, want) != nullptr);
	KT_EXPECT(strstr(out, "type VREG(1) mount ") != nullptr);
	KT_EXPECT(strstr(out, "clean bufs:") == nullptr);
	out = printed([](void *v) { vfs_vnode_print((struct vnode *)v, true, pr); }, vp);
	KT_EXPECT(strstr(out, "clean bufs:\ndirty bufs:\n") != nullptr);
	vrele(vp);
	int saved = vfs_rootmount->mnt_flag;
	vfs_rootmount->mnt_flag = MNT_RDONLY | MNT_LOCAL | 0x200000;
	out = printed([](void *m) { vfs_mount_print((struct mount *)m, true, pr); },
	    vfs_rootmount);
	vfs_rootmount->mnt_flag = saved;
	KT_EXPECT(strstr(out, "flag = 0x201001<MNT_RDONLY,MNT_LOCAL,MNT_UNUSED>\n") != nullptr);
	KT_EXPECT(strstr(out, "\tfstypename = testfs\n") != nullptr);
	KT_EXPECT(strstr(out, "all vnodes =\n\t") != nullptr);
}
