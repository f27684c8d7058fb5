// kernfs nodes and their hash, the entry tables, the registry of
// run-time file types, the text each file renders, and the file-system
// operations.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/hash.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/msgbuf.h"
#include "sys/mutex.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/pseudofs.h"
#include "miscfs/kernfs/kernfs.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "kern/kern_subr.h"
#include "uvm/uvm_extern.h"


namespace {

// Turns table entries into vnodes and vnodes into text. kernfs_allocvp finds or makes the node for
// a mount, type, target and value, and kernfs_freevp takes it apart. Reads and writes switch on
// the node's type, and types unknown to the switch go to a sorted registry that kernfs_alloctype
// fills. Entries added at run time hang on queues beside the static table. The hash and its locks
// are shared by all kernfs mounts, while the sorted node list belongs to one mount.
dev_t rrootdev = NODEV;
bool rrootdev_found;

#define N(s) sizeof(s) - 1, s
#define KT(dt, name, data, tag, vt, mode) {dt, N(name), (void *)(data), tag, vt, mode}

} // namespace

// The static root table, in listing order.
const struct kern_target kern_targets[] = {
	KT(DT_DIR, ".", nullptr, KT_KERNDIR, VDIR, 0555),
	KT(DT_DIR, "..", nullptr, KT_PARENTDIR, VDIR, 0555),
	KT(DT_REG, "boottime", &boottime.tv_sec, KT_INT, VREG, 0444),
	KT(DT_REG, "copyright", copyright, KT_STRING, VREG, 0444),
	KT(DT_REG, "hostname", nullptr, KT_HOSTNAME, VREG, 0644),
	KT(DT_REG, "hz", &hz, KT_INT, VREG, 0444),
	KT(DT_REG, "loadavg", nullptr, KT_LOADAVG, VREG, 0444),
	KT(DT_REG, "msgbuf", nullptr, KT_MSGBUF, VREG, 0444),
	KT(DT_REG, "pagesize", &uvmexp.pagesize, KT_INT, VREG, 0444),
	KT(DT_REG, "physmem", &physmem, KT_INT, VREG, 0444),
	KT(DT_BLK, "rootdev", &rootdev, KT_DEVICE, VBLK, 0444),
	KT(DT_CHR, "rrootdev", &rrootdev, KT_DEVICE, VCHR, 0444),
	KT(DT_REG, "time", nullptr, KT_TIME, VREG, 0444),
	KT(DT_REG, "version", version, KT_STRING, VREG, 0444),
};
const struct kern_target subdir_targets[] = {
	KT(DT_DIR, ".", nullptr, KT_SUBDIR, VDIR, 0555),
	KT(DT_DIR, "..", nullptr, KT_KERNDIR, VDIR, 0555),
};
#undef KT
#undef N
const int static_nkern_targets = sizeof(kern_targets) / sizeof(kern_targets[0]);
// nkern_targets repeats this 14 and nkern_dirs counts the directories among them, so a new static
// entry means changing these as well.
static_assert(sizeof(kern_targets) / sizeof(kern_targets[0]) == 14);

struct kernfs_dynq dyn_kern_targets = SIMPLEQ_HEAD_INITIALIZER(dyn_kern_targets);
int nkern_targets = 14;
int nkern_dirs = 2;

namespace {

// The registry of per-type operations (ordered by type, then code).
struct kfsfileop_rec {
	struct kernfs_fileop op;
	struct kfsfileop_rec *next;
};
struct kfsfileop_rec *kfsfileops;
int nextfreetype = KT_LASTSTATIC + 1;

int kernfs_default_fileop_getattr(void *);

// The template for a new type. The type 0 is replaced in each copy, and a null handler looks to
// users of kernfs_fileop_lookup just like no record.
const struct kernfs_fileop kernfs_default_fileops[] = {
	{0, KFILEOP_XREAD, nullptr},
	{0, KFILEOP_XWRITE, nullptr},
	{0, KFILEOP_OPEN, nullptr},
	{0, KFILEOP_GETATTR, kernfs_default_fileop_getattr},
	{0, KFILEOP_IOCTL, nullptr},
	{0, KFILEOP_CLOSE, nullptr},
	{0, KFILEOP_READ, kernfs_default_xread_op},
	{0, KFILEOP_WRITE, kernfs_default_xwrite_op},
};

int
kernfs_default_fileop_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	ap->a_vap->va_nlink = 1;
	ap->a_vap->va_bytes = ap->a_vap->va_size = 0;
	return 0;
}


// Stores a copy, so the caller may pass a local. The walk stops at the first record not below the
// new one; an equal key therefore goes in front of the older record, and lookup finds the newer.
void
kernfs_insertop(const struct kernfs_fileop *op)
{
	struct kfsfileop_rec *r = (struct kfsfileop_rec *)kmem_zalloc(sizeof(*r), KM_SLEEP);
	r->op = *op;
	struct kfsfileop_rec **pp = &kfsfileops;
	while (*pp != nullptr && ((*pp)->op.kf_type < op->kf_type ||
	    ((*pp)->op.kf_type == op->kf_type && (*pp)->op.kf_fileop < op->kf_fileop)))
		pp = &(*pp)->next;
	r->next = *pp;
	*pp = r;
}

LIST_HEAD(kfs_hashhead, kernfs_node);
struct kfs_hashhead *kfs_hashtbl;
u_long kfs_ihash;
// kfs_ihash_lock guards the hash chains. kfs_hashlock is the outer lock, taken first, and admits
// one maker at a time in kernfs_allocvp.
kmutex_t kfs_hashlock, kfs_ihash_lock;
struct sysctllog *kernfs_sysctl_log;

// Only the value picks the chain, so nodes of different types, targets and mounts can share one
// and a search must compare those too.
struct kfs_hashhead *
kfs_hashhead_of(uint32_t value)
{
	return &kfs_hashtbl[value & kfs_ihash];
}

void
kernfs_get_rrootdev(void)
{
	if (rrootdev_found)
		return;
	rrootdev_found = true;
	if (rootdev == NODEV)
		return;
	// Without a raw partner rrootdev stays NODEV, and kernfs_allocvp answers ENOENT for that
	// entry.
	rrootdev = devsw_blk2chr(rootdev);
	if (rrootdev == NODEV)
		printf("kernfs_get_rrootdev: no raw root device\n");
}

} // namespace

kfsgenop_t
kernfs_fileop_lookup(int type, int code)
{
	for (struct kfsfileop_rec *r = kfsfileops; r != nullptr; r = r->next)
		if (r->op.kf_type == type && r->op.kf_fileop == code)
			return r->op.kf_genop;
	return nullptr;
}

// Links dkt itself into a queue without copying it, so it must outlive the entry. A null parent,
// or one whose kt_data is null like kern_targets[0], means the root directory.
int
kernfs_addentry(struct kern_target *pkt, struct dyn_kern_target *dkt)
{
	struct kern_target *kt = &dkt->dkt_kt;
	struct kernfs_dir *dir = pkt != nullptr ? (struct kernfs_dir *)pkt->kt_data : nullptr;
	if (kt->kt_vtype == VDIR && kt->kt_data == nullptr) {
		struct kernfs_dir *kd = (struct kernfs_dir *)kmem_zalloc(sizeof(*kd), KM_SLEEP);
		SIMPLEQ_INIT(&kd->dkd_head);
		// "." and ".." are counted from the start, though they come from subdir_targets and are
		// not in the queue.
		kd->dkd_nentries = 2;
		kd->dkd_ndirs = 2;
		kd->dkd_parent = pkt != nullptr ? pkt : &kern_targets[0];
		kt->kt_data = kd;
	}
	if (dir == nullptr) {
		SIMPLEQ_INSERT_TAIL(&dyn_kern_targets, dkt, dkt_queue);
		nkern_targets++;
		if (kt->kt_vtype == VDIR)
			nkern_dirs++;
	} else {
		SIMPLEQ_INSERT_TAIL(&dir->dkd_head, dkt, dkt_queue);
		dir->dkd_nentries++;
		if (kt->kt_vtype == VDIR)
			dir->dkd_ndirs++;
	}
	return 0;
}

// Returns a new type from 15 to 63, which makes 49 in total, or -1 when they are used up. The
// caller's handlers override the defaults, and if a code is given twice the later one wins.
int
kernfs_alloctype(int nkf, const struct kernfs_fileop *kf)
{
	// File numbers keep the type in their low six bits.
	if (nextfreetype > 63)
		return -1;
	const int type = nextfreetype++;
	for (const struct kernfs_fileop &t : kernfs_default_fileops) {
		struct kernfs_fileop op = t;
		op.kf_type = type;
		for (int i = 0; i < nkf; i++)
			if (kf[i].kf_fileop == op.kf_fileop)
				op.kf_genop = kf[i].kf_genop;
		kernfs_insertop(&op);
	}
	return type;
}

// Returns the vnode locked and referenced. The first search takes just the chain lock. If it
// fails, a second one under kfs_hashlock catches a node made in between and starts over, so two
// callers cannot both make it.
int
kernfs_allocvp(struct mount *mp, struct vnode **vpp, int type, const struct kern_target *kt,
    uint32_t value)
{
	struct kernfs_mountrec *kmp = (struct kernfs_mountrec *)mp->mnt_data;
	struct kernfs_node *kfs;
	struct vnode *vp;
	int error;
	*vpp = nullptr;
loop:
	mutex_enter(&kfs_ihash_lock);
	LIST_FOREACH(kfs, kfs_hashhead_of(value), kfs_hash) {
		if (kfs->kfs_type == type && kfs->kfs_kt == kt && kfs->kfs_value == value &&
		    kfs->kfs_vnode->v_mount == mp) {
			vp = kfs->kfs_vnode;
			// Taking the interlock before the chain lock goes keeps the vnode from vanishing in
			// between. If vget still fails, the vnode was going away, and the search starts again.
			mutex_enter(vp->v_interlock);
			mutex_exit(&kfs_ihash_lock);
			if (vget(vp, LK_EXCLUSIVE) != 0)
				goto loop;
			*vpp = vp;
			return 0;
		}
	}
	mutex_exit(&kfs_ihash_lock);
	mutex_enter(&kfs_hashlock);
	mutex_enter(&kfs_ihash_lock);
	LIST_FOREACH(kfs, kfs_hashhead_of(value), kfs_hash) {
		if (kfs->kfs_type == type && kfs->kfs_kt == kt && kfs->kfs_value == value &&
		    kfs->kfs_vnode->v_mount == mp) {
			mutex_exit(&kfs_ihash_lock);
			mutex_exit(&kfs_hashlock);
			goto loop;
		}
	}
	mutex_exit(&kfs_ihash_lock);
	// A device entry gets no kernfs node: the caller receives the existing vnode of that device,
	// or ENOENT if the system has none.
	if (type == KT_DEVICE) {
		const dev_t *dp = (const dev_t *)kt->kt_data;
	again:
		if (*dp == NODEV || !vfinddev(*dp, (enum vtype)kt->kt_vtype, &vp)) {
			mutex_exit(&kfs_hashlock);
			return ENOENT;
		}
		mutex_enter(vp->v_interlock);
		if (vget(vp, LK_EXCLUSIVE) != 0)
			goto again;
		mutex_exit(&kfs_hashlock);
		*vpp = vp;
		return 0;
	}
	error = getnewvnode(VT_KERNFS, mp, kernfs_vnodeop_p, nullptr, &vp);
	if (error) {
		mutex_exit(&kfs_hashlock);
		return error;
	}
	kfs = (struct kernfs_node *)kmem_zalloc(sizeof(*kfs), KM_SLEEP);
	vp->v_data = kfs;
	// The first free cookie; the list stays sorted by cookie.
	long cookie = kmp->fileno_cookie;
	struct kernfs_node *k, *after = nullptr;
// With cookies 0, 1 and 3 in use and a start at 0, the scan meets 0 and then 1, moves on to 2, and
// stops at node 1 because 2 lies between 1 and 3. The new node goes right after it.
again2:
	after = nullptr;
	TAILQ_FOREACH(k, &kmp->nodelist, kfs_list) {
		if (k->kfs_cookie == cookie) {
			cookie++;
			goto again2;
		}
		struct kernfs_node *nk = TAILQ_NEXT(k, kfs_list);
		if (k->kfs_cookie < cookie && (nk == nullptr || cookie < nk->kfs_cookie)) {
			after = k;
			break;
		}
		// A gap further along serves as well: with 1 and 3 in use and a start at 0, this takes 2.
		if (nk != nullptr && k->kfs_cookie + 1 < nk->kfs_cookie) {
			cookie = k->kfs_cookie + 1;
			after = k;
			break;
		}
	}
	// No predecessor was found: the node goes in front if its cookie is the lowest, and otherwise
	// at the end, which covers the empty list.
	if (after != nullptr)
		TAILQ_INSERT_AFTER(&kmp->nodelist, after, kfs, kfs_list);
	else if (TAILQ_FIRST(&kmp->nodelist) != nullptr &&
	    cookie < TAILQ_FIRST(&kmp->nodelist)->kfs_cookie)
		TAILQ_INSERT_HEAD(&kmp->nodelist, kfs, kfs_list);
	else
		TAILQ_INSERT_TAIL(&kmp->nodelist, kfs, kfs_list);
	kfs->kfs_cookie = cookie;
	kfs->kfs_type = type;
	kfs->kfs_vnode = vp;
	kfs->kfs_value = value;
	kfs->kfs_kt = kt;
	kfs->kfs_mode = kt->kt_mode;
	// Static entries get 2 plus their index, so "." is 2 and "version" is 15. Others combine
	// cookie and type: cookie 0 with type 15 gives 64 + 15 = 79. These start above 64 and cannot
	// meet the static numbers.
	if (kt >= &kern_targets[0] && kt < &kern_targets[static_nkern_targets])
		kfs->kfs_fileno = 2 + (kt - &kern_targets[0]);
	else
		kfs->kfs_fileno = ((cookie + 1) << 6) | type;
	vp->v_type = (enum vtype)kt->kt_vtype;
	if (type == KT_KERNDIR)
		vp->v_vflag |= VV_ROOT;
	// Locked before it enters the hash, so another thread that finds it waits in vget until the
	// setup is finished.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	mutex_enter(&kfs_ihash_lock);
	LIST_INSERT_HEAD(kfs_hashhead_of(value), kfs, kfs_hash);
	mutex_exit(&kfs_ihash_lock);
	vp->v_size = 0;
	mutex_exit(&kfs_hashlock);
	*vpp = vp;
	return 0;
}

// The node leaves the hash first, so kernfs_allocvp can no longer find it, and then the mount's
// list, which frees its cookie for reuse. The mount record must still exist at this point.
void
kernfs_freevp(struct vnode *vp)
{
	struct kernfs_node *kfs = VTOKERN(vp);
	struct kernfs_mountrec *kmp = (struct kernfs_mountrec *)vp->v_mount->mnt_data;
	mutex_enter(&kfs_ihash_lock);
	LIST_REMOVE(kfs, kfs_hash);
	mutex_exit(&kfs_ihash_lock);
	TAILQ_REMOVE(&kmp->nodelist, kfs, kfs_list);
	kmem_free(kfs, sizeof(*kfs));
	vp->v_data = nullptr;
}

// The text of a file from offset `off`: *bufp points at it, *wrlen is its
// length (0 at or past the end).
int
kernfs_xread(struct kernfs_node *kfs, off_t off, char **bufp, size_t len, size_t *wrlen)
{
	const struct kern_target *kt = kfs->kfs_kt;
	char *buf = *bufp;
	size_t n = 0;
	// Most cases render into the caller's buffer and share the trimming at the end. Strings and
	// the message buffer instead return a pointer straight into kernel memory, and len does not
	// limit what they report.
	switch (kfs->kfs_type) {
	case KT_TIME: {
		struct timeval tv;
		microtime(&tv);
		n = (size_t)snprintf(buf, len, "%lld %ld\n", (long long)tv.tv_sec, (long)tv.tv_usec);
		break;
	}
	case KT_INT:
		n = (size_t)snprintf(buf, len, "%d\n", *(const int *)kt->kt_data);
		break;
	case KT_STRING: {
		const char *s = (const char *)kt->kt_data;
		const size_t sl = strlen(s);
		if (off >= (off_t)sl) {
			*wrlen = 0;
			return 0;
		}
		*bufp = (char *)s + off;
		*wrlen = sl - (size_t)off;
		return 0;
	}
	case KT_HOSTNAME: {
		// Name and newline need up to 254 bytes, which the caller's buffer must hold, since len is
		// not consulted here.
		if (hostnamelen > 253)
			return EINVAL;
		memcpy(buf, hostname, (size_t)hostnamelen);
		buf[hostnamelen] = '\n';
		n = (size_t)hostnamelen + 1;
		break;
	}
	case KT_LOADAVG:
		// The averages are fixed-point numbers, so the scale is printed last for the reader to
		// divide by: 3072 against 2048 is a load of 1.5.
		averunnable.fscale = 2048;
		n = (size_t)snprintf(buf, len, "%d %d %d %ld\n", (int)averunnable.ldavg[0],
		    (int)averunnable.ldavg[1], (int)averunnable.ldavg[2], averunnable.fscale);
		break;
	case KT_MSGBUF: {
		if (!msgbufenabled || msgbufp == nullptr || msgbufp->msg_magic != MSG_MAGIC) {
			msgbufenabled = 0;
			return ENXIO;
		}
		const off_t s = msgbufp->msg_bufs;
		if (off >= s) {
			*wrlen = 0;
			return 0;
		}
		// The buffer is a ring whose oldest byte sits at msg_bufx, so one call returns only the
		// stretch up to its physical end. With size 100 and msg_bufx 70, offset 0 yields the 30
		// bytes from 70 on, and offset 30 wraps to position 0 and yields the other 70.
		off_t pos = msgbufp->msg_bufx + off;
		if (pos >= s)
			pos -= s;
		const off_t a = s - off, b = s - pos;
		*bufp = msgbufp->msg_bufc + pos;
		*wrlen = (size_t)(a < b ? a : b);
		return 0;
	}
	default: {
		kfsgenop_t op = kernfs_fileop_lookup(kfs->kfs_type, KFILEOP_XREAD);
		if (op == nullptr)
			return EOPNOTSUPP;
		int error = ((kfsxread_t)(void *)op)(kfs, bufp, len);
		if (error)
			return error;
		// A handler may point *bufp at its own text, which must end in a NUL because its length is
		// measured here.
		n = strlen(*bufp);
		buf = *bufp;
		break;
	}
	}
	// snprintf returns the length the full text would have had, which can exceed the buffer.
	if (n > len)
		n = len;
	// For the text "100\n" n is 4, so offset 2 leaves 2 bytes and offset 4 reports the end.
	if (off >= (off_t)n) {
		*wrlen = 0;
		return 0;
	}
	*bufp = buf + off;
	*wrlen = n - (size_t)off;
	return 0;
}

int
kernfs_xwrite(const struct kernfs_node *kfs, char *bf, size_t len)
{
	if (kfs->kfs_type == KT_HOSTNAME) {
		// One trailing newline is dropped, so writing "foo\n" with length 4 stores the three
		// letters. A leading NUL stores an empty name.
		if (len > 0 && bf[0] != '\0' && bf[len - 1] == '\n')
			--len;
		if (bf[0] == '\0')
			len = 0;
		// A name the read could not give back is refused.
		if (len > 253)
			return EINVAL;
		memcpy(hostname, bf, len);
		hostname[len] = '\0';
		hostnamelen = (int)len;
		return 0;
	}
	// Types without a write handler answer EIO, while a read without one gives EOPNOTSUPP.
	kfsgenop_t op = kernfs_fileop_lookup(kfs->kfs_type, KFILEOP_XWRITE);
	if (op == nullptr)
		return EIO;
	return ((kfsxwrite_t)(void *)op)(kfs, bf, len);
}

namespace {

int
kernfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	if (mp->mnt_flag & MNT_GETARGS) {
		*data_len = 0;
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	struct kernfs_mountrec *kmp = (struct kernfs_mountrec *)kmem_zalloc(sizeof(*kmp), KM_SLEEP);
	TAILQ_INIT(&kmp->nodelist);
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_data = kmp;
	vfs_getnewfsid(mp);
	int error = pseudofs_setnames(mp, path, "kernfs");
	if (error) {
		// The mount must not keep a pointer to the record that is about to be freed.
		mp->mnt_data = nullptr;
		kmem_free(kmp, sizeof(*kmp));
		return error;
	}
	kernfs_get_rrootdev();
	return 0;
}

int
kernfs_start(struct mount *, int)
{
	return 0;
}

int
kernfs_unmount(struct mount *mp, int mntflags)
{
	// Vnodes go before the record because kernfs_freevp unlinks each node from the list inside it.
	// If the flush fails, the record stays and the mount remains usable.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error)
		return error;
	kmem_free(mp->mnt_data, sizeof(struct kernfs_mountrec));
	mp->mnt_data = nullptr;
	return 0;
}

int
kernfs_root(struct mount *mp, struct vnode **vpp)
{
	return kernfs_allocvp(mp, vpp, KT_KERNDIR, &kern_targets[0], 0);
}

int
kernfs_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
kernfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

void
kernfs_init(void)
{
	mutex_init(&kfs_hashlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&kfs_ihash_lock, MUTEX_DEFAULT, IPL_NONE);
	kfs_hashtbl = (struct kfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST, true,
	    &kfs_ihash);
}

// Moves the nodes to a table sized for the current desiredvnodes. The new table is allocated
// before the lock is taken and the old one freed after it is dropped, so the lock covers just the
// move.
void
kernfs_reinit(void)
{
	u_long nmask;
	struct kfs_hashhead *ntbl =
	    (struct kfs_hashhead *)hashinit((u_int)desiredvnodes / 4, HASH_LIST, true, &nmask);
	mutex_enter(&kfs_ihash_lock);
	struct kfs_hashhead *otbl = kfs_hashtbl;
	const u_long omask = kfs_ihash;
	for (u_long i = 0; i <= omask; i++) {
		struct kernfs_node *kfs;
		while ((kfs = LIST_FIRST(&otbl[i])) != nullptr) {
			LIST_REMOVE(kfs, kfs_hash);
			LIST_INSERT_HEAD(&ntbl[kfs->kfs_value & nmask], kfs, kfs_hash);
		}
	}
	// Table and mask change under one hold of the lock, because a bucket computed from a
	// mismatched pair could lie outside the table.
	kfs_hashtbl = ntbl;
	kfs_ihash = nmask;
	mutex_exit(&kfs_ihash_lock);
	hashdone(otbl, HASH_LIST, omask);
}

void
kernfs_done(void)
{
	hashdone(kfs_hashtbl, HASH_LIST, kfs_ihash);
	mutex_destroy(&kfs_hashlock);
	mutex_destroy(&kfs_ihash_lock);
}

const struct vnodeopv_desc *const kernfs_vnodeopv_descs[] = {
	&kernfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

int
kernfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		// The sysctl nodes are made only once the attach has succeeded.
		error = vfs_attach(&kernfs_vfsops);
		if (error)
			return error;
		sysctl_createv(&kernfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&kernfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "kernfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 11, CTL_EOL);
		return 0;
	case MODULE_CMD_FINI:
		// A refused detach returns before the teardown, so a file system still attached keeps its
		// sysctl nodes.
		error = vfs_detach(&kernfs_vfsops);
		if (error)
			return error;
		sysctl_teardown(&kernfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// The file-handle slots are null, and kernfs_vget refuses as well, so vnodes are reached from the
// root and not by number.
struct vfsops kernfs_vfsops = {
	.vfs_name = "kernfs",
	.vfs_min_mount_data = 0,
	.vfs_mount = kernfs_mount,
	.vfs_start = kernfs_start,
	.vfs_unmount = kernfs_unmount,
	.vfs_root = kernfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = genfs_statvfs,
	.vfs_sync = kernfs_sync,
	.vfs_vget = kernfs_vget,
	.vfs_fhtovp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = kernfs_init,
	.vfs_reinit = kernfs_reinit,
	.vfs_done = kernfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = kernfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(kernfs, "kernfs", kernfs_vfsops, nullptr, kernfs_modcmd);
