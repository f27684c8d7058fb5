// What the vnode operations put into every request: the caller's
// credentials as the server reads them, the name record with its bounds,
// and which operations the server said it implements.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/namei.h"
#include "sys/fcntl.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "fs/puffs/puffs_vnops.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/sched.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/kern/sync/sync_env.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/poll.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/stat.h"
#include "sys/timevar.h"
#include "dev/putter/putter_sys.h"
#include "uvm/uvm_vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_object.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"

extern struct vfsops puffs_vfsops;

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

// A mount with a server in a thread of its own: each request the kernel
// sends is copied out for the test, and answered by the case's handler.
namespace {

puffs_mount pm;	// mutexes want 32-bit addresses
puffs_mntargs margs;
mount *mp;
uint8_t seen[16384], reply[16384];
size_t seen_len;
int requests, oneway;
volatile bool server_stop;
// Changes the reply (a copy of the request) and may change its length.
void (*handler)(uint8_t *r, size_t *len);

// One-way frames the server took, kept for the test in order.
constexpr int FAFS = 8;
uint8_t faf[FAFS][1024];
int faf_in, faf_out;
kmutex_t take_mtx;	// a frame taken and kept is one step for the test
puffs_mount *srv = &pm;	// the mount the server answers
int release_status;	// what the server's read of a request ends with

void
server_lwp(void *)
{
	while (!server_stop) {
		uint8_t *data;
		size_t len;
		void *tok;
		mutex_enter(&take_mtx);
		const int e = puffs_msgif_getout(srv, 65536, 1, &data, &len, &tok);
		if (e == EWOULDBLOCK) {
			mutex_exit(&take_mtx);
			yield();
			continue;
		}
		if (e != 0) {
			mutex_exit(&take_mtx);
			break;
		}
		const bool one = (((const puffs_req *)data)->preq_opclass & PUFFSOPFLAG_ONEWAY) != 0;
		if (one) {
			KT_EXPECT(faf_in - faf_out < FAFS);
			memcpy(faf[faf_in++ % FAFS], data, MIN(len, sizeof(faf[0])));
			puffs_msgif_releaseout(srv, tok, 0);
			mutex_exit(&take_mtx);
			continue;
		}
		memcpy(seen, data, MIN(len, sizeof(seen)));
		seen_len = len;
		// A frame the server failed to read ends its request.
		const int failed = release_status;
		puffs_msgif_releaseout(srv, tok, failed);
		mutex_exit(&take_mtx);
		if (failed != 0) {
			requests++;
			continue;
		}
		// No case sends this many: a kernel asking forever is failed.
		if (++requests > 5000) {
			KT_EXPECT(requests <= 5000);
			mutex_enter(&srv->pmp_lock);
			puffs_userdead(srv);
			mutex_exit(&srv->pmp_lock);
			break;
		}
		memcpy(reply, seen, sizeof(reply));
		size_t rlen = len;
		((puffs_req *)reply)->preq_rv = 0;
		if (handler != nullptr)
			handler(reply, &rlen);
		((puffs_req *)reply)->preq_pth.pth_framelen = rlen;
		(void)puffs_msgif_dispatch(srv, (putter_hdr *)reply);
	}
}

// The next one-way frame the kernel sent, copied into seen.
int
read_oneway(void)
{
	mutex_enter(&take_mtx);
	int e = 0;
	if (faf_out < faf_in) {
		memcpy(seen, faf[faf_out++ % FAFS], sizeof(faf[0]));
	} else {
		uint8_t *data;
		size_t len;
		void *tok;
		mutex_enter(&srv->pmp_lock);
		puffs_msgpark *head = TAILQ_FIRST(&srv->pmp_msg_touser);
		const bool one = head != nullptr &&
		    (head->park_preq->preq_opclass & PUFFSOPFLAG_ONEWAY) != 0;
		mutex_exit(&srv->pmp_lock);
		e = one ? puffs_msgif_getout(srv, 65536, 1, &data, &len, &tok) : EWOULDBLOCK;
		if (e == 0) {
			memcpy(seen, data, MIN(len, sizeof(seen)));
			puffs_msgif_releaseout(srv, tok, 0);
		}
	}
	if (e == 0)
		oneway++;
	mutex_exit(&take_mtx);
	return e;
}

void server_start(void);

void
mount_start(uint32_t flags)
{
	tmpfs_env_boot(0);
	static bool attached;
	if (!attached) {
		KT_ASSERT_EQ(vfs_attach(&puffs_vfsops), 0);
		attached = true;
	}
	memset(&margs, 0, sizeof(margs));
	margs.pa_flags = flags;
	memset(margs.pa_vnopmask, 1, sizeof(margs.pa_vnopmask));
	memset(&pm, 0, sizeof(pm));
	puffs_mount_msginit(&pm);
	mutex_init(&pm.pmp_getvnode_mtx, MUTEX_DEFAULT, IPL_NONE);
	pm.pmp_args = &margs;
	pm.pmp_msg_maxsize = PUFFS_MSG_MAXSIZE;
	pm.pmp_root_cookie = 1;
	KT_ASSERT_EQ(puffs_nodehash_init(&pm, 16), 0);
	pm.pmp_status = PUFFSTAT_RUNNING;
	mp = vfs_mountalloc(&puffs_vfsops, nullptr);
	KT_ASSERT(mp != nullptr);
	mp->mnt_data = &pm;
	pm.pmp_mp = mp;
	srv = &pm;
	server_start();
}

void
server_start(void)
{
	requests = oneway = 0;
	faf_in = faf_out = 0;
	static bool mtx;
	if (!mtx) {
		mutex_init(&take_mtx, MUTEX_DEFAULT, IPL_NONE);
		mtx = true;
	}
	handler = nullptr;
	release_status = 0;
	server_stop = false;
	(void)sync_lwp_create("server", SCHED_OTHER, PRI_KERNEL, server_lwp, nullptr);
}

void
server_end(void)
{
	server_stop = true;
	sync_wait_all();
}

uint32_t
VPTOCOOKIE(vnode *vp)
{
	return ((puffs_pnode *)vp->v_data)->pn_cookie;
}

puffs_pnode *
VPTOPP(vnode *vp)
{
	return (puffs_pnode *)vp->v_data;
}

// A locked node of the mount.
vnode *
node(uint32_t cookie, int type, uint64_t size)
{
	vnode *vp = nullptr;
	KT_EXPECT_EQ(puffs_cookie2vnode(mp, cookie, type, size, 0, &vp), 0);
	return vp;
}

} // namespace

// Node types and sizes a server may not hand in, reported back to it.
KTEST(puffs_vnops, bad_node_types_and_sizes_refused_and_reported)
{
	mount_start(0);
	server_end();
	static const struct {
		int type;
		uint64_t size;
		const char *report;
	} cases[] = {
		{VNON, 0, "bad node type"},
		{VBAD, 0, "bad node type"},
		{VREG, ~(uint64_t)0, "VSIZENOTSET is not a valid size"},
	};
	for (const auto &c : cases) {
		vnode *vp = nullptr;
		KT_EXPECT_EQ(puffs_getvnode(mp, 40, c.type, c.size, 0, &vp), EPROTO);
		KT_EXPECT(vp == nullptr);
		uint8_t *data;
		void *tok;
		size_t len;
		KT_ASSERT_EQ(puffs_msgif_getout(&pm, 65536, 1, &data, &len, &tok), 0);
		const puffs_error *perr = (const puffs_error *)data;
		KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_MAKENODE);
		KT_EXPECT_EQ(perr->perr_pr.preq_cookie, 40u);
		KT_EXPECT_EQ(perr->perr_error, EINVAL);
		KT_EXPECT_STREQ(perr->perr_str, c.report);
		puffs_msgif_releaseout(&pm, tok, 0);
	}
	// The last good types either side make nodes; the root's cookie the root.
	vnode *vp = node(1, VDIR, 0);
	KT_ASSERT(vp != nullptr);
	KT_EXPECT((vp->v_vflag & VV_ROOT) != 0);
	KT_EXPECT(pm.pmp_root == vp);
	KT_EXPECT_EQ(vp->v_size, 0);	// only regular files take the size
	VOP_UNLOCK(vp);
	vnode *reg = node(2, VREG, 5000);
	KT_ASSERT(reg != nullptr);
	KT_EXPECT_EQ(reg->v_size, 5000);
	KT_EXPECT((reg->v_vflag & VV_ROOT) == 0);
	// Asked again: the same vnode, one more reference.
	VOP_UNLOCK(reg);
	const int uses = (int)reg->v_usecount;
	vnode *again = node(2, VREG, 5000);
	KT_EXPECT(again == reg);
	KT_EXPECT_EQ((int)reg->v_usecount, uses + 1);
	VOP_UNLOCK(again);
}

// getattr: the request as it travels, the reply's attributes taken, the
// size applied to a regular file; a reply errno out of range refused.
KTEST(puffs_vnops, getattr_request_and_reply)
{
	mount_start(0);
	vnode *vp = node(7, VREG, 100);
	KT_ASSERT(vp != nullptr);
	handler = [](uint8_t *r, size_t *) {
		auto *g = (puffs_vnmsg_getattr *)r;
		g->pvnr_va.va_mode = 0640;
		g->pvnr_va.va_nlink = 2;
		g->pvnr_va.va_uid = 11;
		g->pvnr_va.va_size = 8000;
	};
	vattr va;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_getattr));
	const auto *q = (const puffs_vnmsg_getattr *)seen;
	KT_EXPECT_EQ(q->pvn_pr.preq_opclass, PUFFSOP_VN);
	KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_GETATTR);
	KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 7u);
	KT_EXPECT_EQ(q->pvnr_cred.pkcr_type, PUFFCRED_TYPE_INTERNAL);
	KT_EXPECT_EQ(q->pvnr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
	KT_EXPECT_EQ(q->pvnr_va.va_mode, 0xffffffffu);	// no value asked
	KT_EXPECT_EQ(q->pvnr_va.va_size, ~(uint64_t)0);
	KT_EXPECT_EQ(va.va_mode, 0640u);
	KT_EXPECT_EQ(va.va_nlink, 2u);
	KT_EXPECT_EQ(va.va_uid, 11u);
	KT_EXPECT_EQ(va.va_size, 8000u);
	KT_EXPECT_EQ(vp->v_size, 8000);
	KT_EXPECT_EQ(requests, 1);

	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = 200; };
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, FSCRED), EPROTO);
	KT_ASSERT_EQ(read_oneway(), 0);
	const auto *perr = (const puffs_error *)seen;
	KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_ERROR);
	KT_EXPECT_EQ(perr->perr_error, 200);
	KT_EXPECT_STREQ(perr->perr_str, "puffs_vnop_getattr");
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = ENOENT; };
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, FSCRED), ENOENT);
	KT_EXPECT_EQ(vp->v_size, 8000);

	// The file system's first identifier word; pending local times and
	// size over the server's; only a regular file takes the server's size.
	mp->mnt_stat.f_fsidx.__fsid_val[0] = 0x1234;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = 0x5678;
	handler = [](uint8_t *r, size_t *) {
		auto *g = (puffs_vnmsg_getattr *)r;
		g->pvnr_va.va_size = 9000;
		g->pvnr_va.va_atime.tv_sec = 11;
		g->pvnr_va.va_mtime.tv_sec = 12;
		g->pvnr_va.va_ctime.tv_sec = 13;
	};
	puffs_pnode *pn = VPTOPP(vp);
	static const struct {
		int local;
		uint64_t size;
		int64_t atime, mtime, ctime;
		off_t vsize;
	} cases[] = {
		{0, 9000, 11, 12, 13, 9000},
		{PN_LOCAL_SIZE, 4321, 11, 12, 13, 9000},
		{PN_LOCAL_ATIME, 9000, 21, 12, 13, 9000},
		{PN_LOCAL_MTIME, 9000, 11, 22, 13, 9000},
		{PN_LOCAL_CTIME, 9000, 11, 12, 23, 9000},
	};
	for (const auto &c : cases) {
		uvm_vnp_setsize(vp, 100);
		pn->pn_stat = (pn->pn_stat & ~(PN_LOCAL_SIZE | PN_LOCAL_ATIME | PN_LOCAL_MTIME |
		    PN_LOCAL_CTIME)) | c.local;
		pn->pn_mc_size = 4321;
		pn->pn_mc_atime.tv_sec = 21;
		pn->pn_mc_mtime.tv_sec = 22;
		pn->pn_mc_ctime.tv_sec = 23;
		KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
		KT_EXPECT_EQ(va.va_fsid, (dev_t)0x1234);
		KT_EXPECT_EQ(va.va_size, c.size);
		KT_EXPECT_EQ(va.va_atime.tv_sec, c.atime);
		KT_EXPECT_EQ(va.va_mtime.tv_sec, c.mtime);
		KT_EXPECT_EQ(va.va_ctime.tv_sec, c.ctime);
		KT_EXPECT_EQ(vp->v_size, c.local == PN_LOCAL_SIZE ? 100 : c.vsize);
		KT_EXPECT_EQ(pn->pn_stat & c.local, c.local);
	}
	pn->pn_stat &= ~(PN_LOCAL_SIZE | PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME);
	VOP_UNLOCK(vp);
	vnode *dir = node(8, VDIR, 0);
	KT_ASSERT(dir != nullptr);
	KT_ASSERT_EQ(VOP_GETATTR(dir, &va, FSCRED), 0);
	KT_EXPECT_EQ(va.va_size, 9000u);
	KT_EXPECT_EQ(dir->v_size, 0);
	VOP_UNLOCK(dir);
	server_end();
}

// Which checks go to the server: writes refused locally on a read-only
// mount or a server without write, the rest sent with the mode.
KTEST(puffs_vnops, access_and_open_by_mode_and_what_the_server_implements)
{
	mount_start(0);
	vnode *vp = node(9, VREG, 0);
	KT_ASSERT(vp != nullptr);
	static const struct {
		bool open, rdonly, nowrite, noaccess;
		int mode;
		int error;
		bool sent;
	} cases[] = {
		{false, false, false, false, VREAD, 0, true},
		{false, false, false, false, VWRITE, 0, true},
		{false, true, false, false, VWRITE, EROFS, false},
		{false, true, false, false, VREAD, 0, true},
		{false, false, true, false, VWRITE, EROFS, false},
		{false, false, false, true, VREAD, 0, false},
		{true, false, false, false, FREAD, 0, true},
		{true, false, true, false, FWRITE, EROFS, false},
		{true, false, true, false, FREAD, 0, true},
	};
	for (const auto &c : cases) {
		if (c.rdonly)
			mp->mnt_flag |= MNT_RDONLY;
		else
			mp->mnt_flag &= ~MNT_RDONLY;
		margs.pa_vnopmask[PUFFS_VN_WRITE] = !c.nowrite;
		margs.pa_vnopmask[PUFFS_VN_ACCESS] = !c.noaccess;
		const int before = requests;
		seen_len = 0;
		const int e = c.open ? VOP_OPEN(vp, c.mode, FSCRED) : VOP_ACCESS(vp, c.mode, FSCRED);
		KT_EXPECT_EQ(e, c.error);
		KT_EXPECT_EQ(requests - before, c.sent ? 1 : 0);
		if (!c.sent)
			continue;
		const auto *q = (const puffs_vnmsg_open *)seen;
		KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_open));
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, c.open ? PUFFS_VN_OPEN : PUFFS_VN_ACCESS);
		KT_EXPECT_EQ(q->pvnr_mode, c.mode);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 9u);
	}
	mp->mnt_flag &= ~MNT_RDONLY;
	// The server's refusal comes back as it is.
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = EACCES; };
	KT_EXPECT_EQ(VOP_ACCESS(vp, VREAD, FSCRED), EACCES);
	// Close goes one way.
	KT_EXPECT_EQ(VOP_CLOSE(vp, FREAD | FWRITE, FSCRED), 0);
	KT_ASSERT_EQ(read_oneway(), 0);
	KT_EXPECT_EQ(((const puffs_req *)seen)->preq_optype, PUFFS_VN_CLOSE);
	KT_EXPECT_EQ(((const puffs_vnmsg_open *)seen)->pvnr_mode, FREAD | FWRITE);
	VOP_UNLOCK(vp);
	server_end();
}

// A link's target: as long as the server says, up to the record's room;
// one byte more is refused and reported.
KTEST(puffs_vnops, readlink_lengths_up_to_the_record_and_pathconf)
{
	mount_start(0);
	vnode *vp = node(12, VLNK, 0);
	KT_ASSERT(vp != nullptr);
	static uint32_t linklen;
	handler = [](uint8_t *r, size_t *) {
		auto *m = (puffs_vnmsg_readlink *)r;
		for (int i = 0; i < PUFFS_NAMELEN; i++)
			m->pvnr_link[i] = (char)('A' + i % 26);
		m->pvnr_linklen = linklen;
	};
	static const struct {
		uint32_t len;
		int error;
	} cases[] = {{0, 0}, {5, 0}, {PUFFS_NAMELEN, 0}, {PUFFS_NAMELEN + 1, EPROTO}};
	static char out[PUFFS_NAMELEN + 8];
	for (const auto &c : cases) {
		linklen = c.len;
		memset(out, 0, sizeof(out));
		struct iovec iov = {out, sizeof(out)};
		struct uio uio = {&iov, 1, 0, (int)sizeof(out), UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		KT_EXPECT_EQ(VOP_READLINK(vp, &uio, FSCRED), c.error);
		const auto *q = (const puffs_vnmsg_readlink *)seen;
		KT_EXPECT_EQ(seen_len, sizeof(*q));
		KT_EXPECT_EQ(q->pvnr_linklen, (uint32_t)PUFFS_NAMELEN);
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_READLINK);
		if (c.error != 0) {
			// The refusal told the server.
			KT_ASSERT_EQ(read_oneway(), 0);
			const auto *perr = (const puffs_error *)seen;
			KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_READLINK);
			KT_EXPECT_EQ(perr->perr_pr.preq_cookie, 12u);
			KT_EXPECT_STREQ(perr->perr_str, "linklen too big");
			continue;
		}
		KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
		KT_EXPECT_EQ((uint32_t)(sizeof(out) - uio.uio_resid), c.len);
		if (c.len > 0)
			KT_EXPECT_EQ(out[c.len - 1], (char)('A' + (c.len - 1) % 26));
	}

	handler = [](uint8_t *r, size_t *) {
		auto *m = (puffs_vnmsg_pathconf *)r;
		m->pvnr_retval = m->pvnr_name * 100 + 7;
	};
	register_t rv = 0;
	KT_EXPECT_EQ(VOP_PATHCONF(vp, 3, &rv), 0);
	KT_EXPECT_EQ(rv, 307);
	KT_EXPECT_EQ(((const puffs_vnmsg_pathconf *)seen)->pvnr_name, 3);
	KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_pathconf));
	VOP_UNLOCK(vp);
	server_end();
}

// setattr: the caller's fields on the wire, a size taken by the file;
// read-only mounts refuse every change but of other kinds.
KTEST(puffs_vnops, setattr_request_size_and_read_only)
{
	mount_start(0);
	vnode *vp = node(14, VREG, 3000);
	KT_ASSERT(vp != nullptr);
	vattr va;
	vattr_null(&va);
	va.va_mode = 0600;
	va.va_uid = 5;
	va.va_size = 8192;
	KT_ASSERT_EQ(VOP_SETATTR(vp, &va, FSCRED), 0);
	const auto *q = (const puffs_vnmsg_getattr *)seen;
	KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_SETATTR);
	KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 14u);
	KT_EXPECT_EQ(q->pvnr_va.va_mode, 0600u);
	KT_EXPECT_EQ(q->pvnr_va.va_uid, 5u);
	KT_EXPECT_EQ(q->pvnr_va.va_gid, 0xffffffffu);
	KT_EXPECT_EQ(q->pvnr_va.va_size, 8192u);
	KT_EXPECT_EQ(vp->v_size, 8192);

	mp->mnt_flag |= MNT_RDONLY;
	static const struct {
		void (*set)(vattr *);
		int error;
	} cases[] = {
		{[](vattr *a) { a->va_uid = 1; }, EROFS},
		{[](vattr *a) { a->va_gid = 1; }, EROFS},
		{[](vattr *a) { a->va_mode = 0644; }, EROFS},
		{[](vattr *a) { a->va_size = 1; }, EROFS},
		{[](vattr *a) { a->va_atime.tv_sec = 1; }, EROFS},
		{[](vattr *a) { a->va_mtime.tv_sec = 1; }, EROFS},
		{[](vattr *a) { a->va_flags = 1; }, 0},
	};
	for (const auto &c : cases) {
		vattr_null(&va);
		c.set(&va);
		const int before = requests;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, FSCRED), c.error);
		KT_EXPECT_EQ(requests - before, c.error == 0 ? 1 : 0);
	}
	mp->mnt_flag &= ~MNT_RDONLY;
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = EPERM; };
	vattr_null(&va);
	va.va_size = 16384;
	KT_EXPECT_EQ(VOP_SETATTR(vp, &va, FSCRED), EPERM);
	KT_EXPECT_EQ(vp->v_size, 8192);

	// Pending local times and size fill what the caller leaves unset and
	// are sent once; what the caller gives goes instead.
	handler = nullptr;
	puffs_pnode *pn = VPTOPP(vp);
	const int all = PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME | PN_LOCAL_SIZE;
	static const struct {
		bool given;
		int64_t atime, mtime, ctime;
		int32_t ansec;
		uint64_t size;
	} pend[] = {
		{false, 101, 102, 103, 7, 9000},
		{true, 201, 202, 203, 0, 9100},
	};
	for (const auto &c : pend) {
		pn->pn_stat |= all;
		pn->pn_mc_atime.tv_sec = 101;
		pn->pn_mc_atime.tv_nsec = 7;
		pn->pn_mc_mtime.tv_sec = 102;
		pn->pn_mc_ctime.tv_sec = 103;
		pn->pn_mc_size = 9000;
		vattr_null(&va);
		va.va_mode = 0644;
		if (c.given) {
			va.va_atime.tv_sec = 201;
			va.va_atime.tv_nsec = 0;
			va.va_mtime.tv_sec = 202;
			va.va_ctime.tv_sec = 203;
			va.va_size = 9100;
		}
		KT_ASSERT_EQ(VOP_SETATTR(vp, &va, FSCRED), 0);
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_SETATTR);
		KT_EXPECT_EQ(q->pvnr_va.va_mode, 0644u);
		KT_EXPECT_EQ(q->pvnr_va.va_atime.tv_sec, c.atime);
		KT_EXPECT_EQ(q->pvnr_va.va_atime.tv_nsec, c.ansec);
		KT_EXPECT_EQ(q->pvnr_va.va_mtime.tv_sec, c.mtime);
		KT_EXPECT_EQ(q->pvnr_va.va_ctime.tv_sec, c.ctime);
		KT_EXPECT_EQ(q->pvnr_va.va_size, c.size);
		KT_EXPECT_EQ(pn->pn_stat & all, 0);
		KT_EXPECT_EQ(vp->v_size, (off_t)c.size);
		KT_EXPECT_EQ(pn->pn_serversize, c.size);
	}
	// Nothing pending: what is unset goes unset.
	vattr_null(&va);
	va.va_mode = 0600;
	KT_ASSERT_EQ(VOP_SETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT_EQ(q->pvnr_va.va_atime.tv_sec, (int64_t)VNOVAL);
	KT_EXPECT_EQ(q->pvnr_va.va_mtime.tv_sec, (int64_t)VNOVAL);
	KT_EXPECT_EQ(q->pvnr_va.va_ctime.tv_sec, (int64_t)VNOVAL);
	KT_EXPECT_EQ(q->pvnr_va.va_size, ~(uint64_t)0);
	KT_EXPECT_EQ(vp->v_size, 9100);
	VOP_UNLOCK(vp);
	server_end();
}

namespace {

struct lookup_reply {
	int rv;
	uint32_t cookie, consume;
	int32_t vtype;
	uint64_t size;
} answer;

void
lookup_handler(uint8_t *r, size_t *)
{
	auto *m = (puffs_vnmsg_lookup *)r;
	m->pvn_pr.preq_rv = answer.rv;
	m->pvnr_newnode = answer.cookie;
	m->pvnr_vtype = answer.vtype;
	m->pvnr_size = answer.size;
	m->pvnr_cn.wcn_consume = answer.consume;
}

int
lookup(vnode *dvp, const char *path, size_t namelen, nameiop op, int flags, vnode **vpp,
    componentname *cn)
{
	memset(cn, 0, sizeof(*cn));
	cn->cn_nameiop = op;
	cn->cn_flags = flags;
	cn->cn_cred = FSCRED;
	cn->cn_nameptr = path;
	cn->cn_namelen = namelen;
	*vpp = nullptr;
	return VOP_LOOKUP(dvp, vpp, cn);
}

} // namespace

// Lookups without the name cache: "." and refusals answered here, the
// rest by the server; a node found twice is one vnode counted twice; the
// answers a server may not give refused.
KTEST(puffs_vnops, lookup_answers_counts_and_refusals)
{
	mount_start(PUFFS_KFLAG_NONAMECACHE);
	vnode *dvp = node(1, VDIR, 0);
	KT_ASSERT(dvp != nullptr);
	handler = lookup_handler;
	componentname cn;
	vnode *vp;
	KT_EXPECT_EQ(lookup(dvp, ".", 1, LOOKUP, ISLASTCN, &vp, &cn), 0);
	KT_EXPECT(vp == dvp);
	vrele(vp);
	KT_EXPECT_EQ(lookup(dvp, ".", 1, RENAME, ISLASTCN, &vp, &cn), EISDIR);
	mp->mnt_flag |= MNT_RDONLY;
	KT_EXPECT_EQ(lookup(dvp, "abc", 3, DELETE, ISLASTCN, &vp, &cn), EROFS);
	KT_EXPECT_EQ(lookup(dvp, "abc", 3, RENAME, ISLASTCN, &vp, &cn), EROFS);
	mp->mnt_flag &= ~MNT_RDONLY;
	KT_EXPECT_EQ(requests, 0);
	answer = {0, 20, 0, VREG, 777};
	KT_ASSERT_EQ(lookup(dvp, "abc/def", 3, LOOKUP, ISLASTCN, &vp, &cn), 0);
	KT_ASSERT(vp != nullptr);
	const auto *q = (const puffs_vnmsg_lookup *)seen;
	KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_lookup));
	KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_LOOKUP);
	KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 1u);
	KT_EXPECT_STREQ(q->pvnr_cn.wcn_name, "abc");
	KT_EXPECT_EQ(q->pvnr_cn.wcn_namelen, 3u);
	KT_EXPECT_EQ(q->pvnr_cn.wcn_flags, (uint32_t)ISLASTCN);
	KT_EXPECT_EQ(VPTOCOOKIE(vp), 20u);
	KT_EXPECT_EQ(vp->v_type, VREG);
	KT_EXPECT_EQ(vp->v_size, 777);
	KT_EXPECT_EQ(VPTOPP(vp)->pn_lookupcount, 1);
	VOP_UNLOCK(vp);
	vnode *vp2;
	KT_ASSERT_EQ(lookup(dvp, "abc", 3, LOOKUP, ISLASTCN, &vp2, &cn), 0);
	KT_EXPECT(vp2 == vp);
	KT_EXPECT_EQ(VPTOPP(vp)->pn_lookupcount, 2);
	VOP_UNLOCK(vp2);

	// The server may consume more of the path, never past its end.
	static const struct {
		const char *path;
		uint32_t consume;
		size_t want;
	} eats[] = {
		{"abc/x/y", 100, 3}, {"abc//x/y", 2, 2}, {"abc/x/y", 3, 3}, {"abc", 5, 0},
	};
	for (const auto &e : eats) {
		answer = {0, 20, e.consume, VREG, 777};
		KT_ASSERT_EQ(lookup(dvp, e.path, 3, LOOKUP, 0, &vp2, &cn), 0);
		KT_EXPECT_EQ(cn.cn_consume, e.want);
		VOP_UNLOCK(vp2);
	}
	// Not there: the last name to create or rename may be made.
	static const struct {
		nameiop op;
		int flags;
		bool rdonly;
		int error;
	} gone[] = {
		{LOOKUP, ISLASTCN, false, ENOENT},
		{CREATE, ISLASTCN, false, EJUSTRETURN},
		{RENAME, ISLASTCN, false, EJUSTRETURN},
		{CREATE, 0, false, ENOENT},
		{CREATE, ISLASTCN, true, EROFS},
	};
	for (const auto &g : gone) {
		answer = {ENOENT, 0, 0, VREG, 0};
		if (g.rdonly)
			mp->mnt_flag |= MNT_RDONLY;
		KT_EXPECT_EQ(lookup(dvp, "zz", 2, g.op, g.flags, &vp2, &cn), g.error);
		KT_EXPECT(vp2 == nullptr);
		mp->mnt_flag &= ~MNT_RDONLY;
	}

	// The directory's own cookie back, or a node of no type: refused, reported.
	static const struct {
		uint32_t cookie;
		int32_t vtype;
		uint16_t report;
		const char *what;
		bool undo;
	} bad[] = {
		{1, VREG, PUFFS_ERR_LOOKUP, "lookup produced parent cookie", false},
		{33, VNON, PUFFS_ERR_MAKENODE, "bad node type", true},
	};
	for (const auto &b : bad) {
		answer = {0, b.cookie, 0, b.vtype, 0};
		const int before = requests;
		KT_EXPECT_EQ(lookup(dvp, "q", 1, LOOKUP, ISLASTCN, &vp2, &cn), EPROTO);
		KT_EXPECT(vp2 == nullptr);
		// The node the kernel refused is removed at the server by its name.
		KT_EXPECT_EQ(requests - before, b.undo ? 2 : 1);
		if (b.undo) {
			const auto *r = (const puffs_vnmsg_remove *)seen;
			KT_EXPECT_EQ(r->pvn_pr.preq_optype, PUFFS_VN_REMOVE);
			KT_EXPECT_EQ(r->pvn_pr.preq_cookie, 1u);
			KT_EXPECT_EQ(r->pvnr_cookie_targ, b.cookie);
			KT_EXPECT_STREQ(r->pvnr_cn.wcn_name, "q");
		}
		KT_ASSERT_EQ(read_oneway(), 0);
		const auto *perr = (const puffs_error *)seen;
		KT_EXPECT_EQ(perr->perr_pr.preq_optype, b.report);
		KT_EXPECT_EQ(perr->perr_pr.preq_cookie, b.cookie);
		KT_EXPECT_STREQ(perr->perr_str, b.what);
		// A made node the kernel refused: the server is told to forget it.
		while (read_oneway() == 0)
			;
	}
	VOP_UNLOCK(dvp);
	server_end();
}

namespace {

int64_t file_end;	// the server's file: byte i is (i & 0xff), up to here
int32_t grow;		// added to the resid the server hands back
int64_t offsets[8];
uint32_t resids[8];
int nio;

void
rw_handler(uint8_t *r, size_t *len)
{
	auto *m = (puffs_vnmsg_rw *)r;
	if (nio < 8) {
		offsets[nio] = m->pvnr_offset;
		resids[nio] = m->pvnr_resid;
	}
	nio++;
	int64_t n = m->pvnr_resid;
	if (m->pvn_pr.preq_optype == PUFFS_VN_READ) {
		n = MAX((int64_t)0, MIN(n, file_end - m->pvnr_offset));
		for (int64_t i = 0; i < n; i++)
			m->pvnr_data[i] = (uint8_t)(m->pvnr_offset + i);
		// The reply carries the data room the request left for it.
		*len = sizeof(*m) + m->pvnr_resid;
	} else {
		n = MAX((int64_t)0, MIN(n, file_end - m->pvnr_offset));
	}
	m->pvnr_resid = m->pvnr_resid - (uint32_t)n + (uint32_t)grow;
}

int
rw(vnode *vp, bool write, off_t off, size_t len, size_t *done)
{
	static uint8_t b[12000];
	struct iovec iov = {b, len};
	struct uio uio = {&iov, 1, off, (int)len, write ? UIO_WRITE : UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	if (write)
		for (size_t i = 0; i < len; i++)
			b[i] = 0x33;
	else
		memset(b, 0xee, sizeof(b));
	nio = 0;
	const int e = write ? VOP_WRITE(vp, &uio, 0, FSCRED) : VOP_READ(vp, &uio, 0, FSCRED);
	*done = len - (size_t)uio.uio_resid;
	if (!write)
		for (size_t i = 0; i < *done; i++)
			if (b[i] != (uint8_t)(off + (off_t)i)) {
				KT_EXPECT_EQ(b[i], (uint8_t)(off + (off_t)i));
				break;
			}
	return e;
}

} // namespace

// Reads and writes past the page cache: cut to the message's data room,
// stopped at the server's end of file; a server handing back more than
// it was given is refused and reported.
KTEST(puffs_vnops, uncached_reads_and_writes_in_pieces_of_the_data_room)
{
	mount_start(PUFFS_KFLAG_NOPAGECACHE);
	pm.pmp_msg_maxsize = 8192;	// 4096 bytes of data a message
	vnode *vp = node(30, VREG, 0);
	KT_ASSERT(vp != nullptr);
	handler = rw_handler;
	grow = 0;
	static const struct {
		bool write;
		off_t off;
		size_t len;
		int64_t end;
		size_t done;
		int pieces;
		uint32_t last_resid;
		off_t size;	// the vnode's after a write
	} cases[] = {
		{false, 0, 4096, 10000, 4096, 1, 4096, 0},
		{false, 0, 4097, 10000, 4097, 2, 1, 0},
		{false, 100, 9000, 10000, 9000, 3, 9000 - 8192, 0},
		{false, 9000, 4000, 10000, 1000, 1, 4000, 0},	// short: end of file
		{false, 10000, 100, 10000, 0, 1, 100, 0},
		{true, 0, 5000, 1 << 20, 5000, 2, 904, 5000},
		{true, 4000, 100, 4050, 50, 1, 100, 5000},	// the server took half
		{true, 5000, 10, 1 << 20, 10, 1, 10, 5010},
		{false, 0, 1, 10000, 1, 1, 1, 0},
		{false, 9000, 4000, 12999, 3999, 1, 4000, 0},	// one byte short
		{true, 100, 1, 1 << 20, 1, 1, 1, 5010},
		{true, 200, 50, 100, 0, 1, 50, 5010},	// the server took nothing
		{true, 0, 4097, 4096, 4096, 2, 1, 5010},	// the last byte not taken
	};
	for (const auto &c : cases) {
		file_end = c.end;
		size_t done = 0;
		KT_EXPECT_EQ(rw(vp, c.write, c.off, c.len, &done), 0);
		KT_EXPECT_EQ(done, c.done);
		KT_EXPECT_EQ(nio, c.pieces);
		KT_EXPECT_EQ(offsets[0], c.off);
		KT_EXPECT_EQ(resids[nio - 1], c.last_resid);
		if (nio > 1)
			KT_EXPECT_EQ(offsets[1], c.off + 4096);
		if (c.write) {
			KT_EXPECT_EQ(vp->v_size, c.size);
			// Written: the times are the kernel's until sent.
			KT_EXPECT_EQ(VPTOPP(vp)->pn_stat & (PN_LOCAL_MTIME | PN_LOCAL_CTIME),
			    PN_LOCAL_MTIME | PN_LOCAL_CTIME);
			VPTOPP(vp)->pn_stat &= ~(PN_LOCAL_MTIME | PN_LOCAL_CTIME);
		}
		const auto *q = (const puffs_vnmsg_rw *)seen;
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, c.write ? PUFFS_VN_WRITE : PUFFS_VN_READ);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 30u);
	}
	// Appending writes at the kernel's end.
	file_end = 1 << 20;
	static uint8_t b[16];
	struct iovec iov = {b, sizeof(b)};
	struct uio uio = {&iov, 1, 0, (int)sizeof(b), UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	nio = 0;
	KT_EXPECT_EQ(VOP_WRITE(vp, &uio, IO_APPEND, FSCRED), 0);
	KT_EXPECT_EQ(offsets[0], 5010);
	KT_EXPECT_EQ(vp->v_size, 5026);

	// More left than asked: refused, reported.
	static const struct {
		bool write;
		uint16_t report;
	} grew[] = {{false, PUFFS_ERR_READ}, {true, PUFFS_ERR_WRITE}};
	for (const auto &g : grew) {
		grow = 1;
		file_end = 0;
		size_t done;
		KT_EXPECT_EQ(rw(vp, g.write, 0, 10, &done), EPROTO);
		KT_ASSERT_EQ(read_oneway(), 0);
		const auto *perr = (const puffs_error *)seen;
		KT_EXPECT_EQ(perr->perr_pr.preq_optype, g.report);
		KT_EXPECT_EQ(perr->perr_error, E2BIG);
		KT_EXPECT_STREQ(perr->perr_str, "resid grew");
	}
	grow = 0;
	size_t done;
	KT_EXPECT_EQ(rw(vp, false, -1, 10, &done), EFBIG);
	KT_EXPECT_EQ(rw(vp, true, -1, 10, &done), EFBIG);
	VOP_UNLOCK(vp);
	vnode *dir = node(31, VDIR, 0);
	KT_EXPECT_EQ(rw(dir, false, 0, 10, &done), EISDIR);
	VOP_UNLOCK(dir);
	server_end();
}

namespace {

uint32_t rd_left, rd_cookies, rd_dentoff;
int32_t rd_eof;

void
readdir_handler(uint8_t *r, size_t *len)
{
	auto *m = (puffs_vnmsg_readdir *)r;
	const uint32_t asked = m->pvnr_resid;
	for (uint32_t i = 0; i < m->pvnr_ncookies; i++) {
		const off_t ck = (off_t)(i + 1) * 100;
		memcpy(m->pvnr_data + i * sizeof(off_t), &ck, sizeof(ck));
	}
	// The reply carries the data room the request left for it.
	*len = sizeof(*m) + m->pvnr_dentoff + asked;
	for (uint32_t i = 0; i + rd_left < asked; i++)
		m->pvnr_data[m->pvnr_dentoff + i] = (uint8_t)('a' + i % 26);
	m->pvnr_resid = rd_left;
	m->pvnr_eofflag = rd_eof;
	m->pvnr_offset = 4242;
	if (rd_cookies != ~0u)
		m->pvnr_ncookies = rd_cookies;
	if (rd_dentoff != ~0u)
		m->pvnr_dentoff = rd_dentoff;
}

} // namespace

// readdir: what the server leaves of the room is what the caller gets, at
// the server's offset; the record's counts and offsets are bounded.
KTEST(puffs_vnops, readdir_room_offsets_and_bounds)
{
	mount_start(0);
	pm.pmp_msg_maxsize = 8192;
	vnode *dvp = node(1, VDIR, 0);
	KT_ASSERT(dvp != nullptr);
	handler = readdir_handler;
	static const struct {
		size_t len;
		uint32_t left, cookies, dentoff;
		int32_t eof;
		int error;
		size_t got;
		int eofflag;
		const char *report;
	} cases[] = {
		{512, 12, ~0u, ~0u, 0, 0, 500, 0, nullptr},
		{512, 0, ~0u, ~0u, 1, 0, 512, 1, nullptr},
		{512, 512, ~0u, ~0u, 0, 0, 0, 1, nullptr},	// nothing: the end
		{8000, 96, ~0u, ~0u, 0, 0, 4000, 0, nullptr},	// room: 4096
		{512, 513, ~0u, ~0u, 0, EPROTO, 0, 0, "resid grew"},
		{512, 0, 1, ~0u, 0, EPROTO, 0, 0, "too many cookies"},
		{512, 0, ~0u, 1, 0, EPROTO, 0, 0, "bad entry offset"},
		{512, 0, ~0u, 0, 0, 0, 512, 0, nullptr},
	};
	static uint8_t out[8192];
	for (const auto &c : cases) {
		rd_left = c.left;
		rd_cookies = c.cookies;
		rd_dentoff = c.dentoff;
		rd_eof = c.eof;
		memset(out, 0, sizeof(out));
		struct iovec iov = {out, c.len};
		struct uio uio = {&iov, 1, 77, (int)c.len, UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		int eofflag = 0;
		KT_EXPECT_EQ(VOP_READDIR(dvp, &uio, FSCRED, &eofflag, nullptr, nullptr), c.error);
		const auto *q = (const puffs_vnmsg_readdir *)seen;
		KT_EXPECT_EQ(q->pvnr_offset, 77);
		KT_EXPECT_EQ(q->pvnr_resid, (uint32_t)MIN(c.len, (size_t)4096));
		KT_EXPECT_EQ(q->pvnr_ncookies, 0u);
		KT_EXPECT_EQ(q->pvnr_dentoff, 0u);
		if (c.report != nullptr) {
			KT_ASSERT_EQ(read_oneway(), 0);
			const auto *perr = (const puffs_error *)seen;
			KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_READDIR);
			KT_EXPECT_STREQ(perr->perr_str, c.report);
			continue;
		}
		KT_EXPECT_EQ(c.len - (size_t)uio.uio_resid, c.got);
		KT_EXPECT_EQ(eofflag, c.eofflag);
		KT_EXPECT_EQ(uio.uio_offset, c.got != 0 ? 4242 : 77);
		if (c.got != 0)
			KT_EXPECT_EQ(out[c.got - 1], (uint8_t)('a' + (c.got - 1) % 26));
	}
	// Cookies need handles; not a directory, no listing.
	off_t *cookies = nullptr;
	int ncookies = 0;
	struct iovec iov = {out, 512};
	struct uio uio = {&iov, 1, 0, 512, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(VOP_READDIR(dvp, &uio, FSCRED, nullptr, &cookies, &ncookies), EOPNOTSUPP);
	// With handles: a slot of 32 bytes of the room for each cookie, ahead
	// of the entries, which get half of it.
	margs.pa_fhsize = 8;
	rd_left = 6;
	rd_cookies = 5;
	rd_dentoff = ~0u;
	rd_eof = 0;
	memset(out, 0, sizeof(out));
	iov = {out, 512};
	uio = {&iov, 1, 77, 512, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	KT_ASSERT_EQ(VOP_READDIR(dvp, &uio, FSCRED, nullptr, &cookies, &ncookies), 0);
	const auto *rq = (const puffs_vnmsg_readdir *)seen;
	KT_EXPECT_EQ(rq->pvnr_resid, 256u);
	KT_EXPECT_EQ(rq->pvnr_ncookies, 16u);
	KT_EXPECT_EQ(rq->pvnr_dentoff, 128u);
	KT_EXPECT_EQ(512 - uio.uio_resid, 250);
	KT_EXPECT_EQ(uio.uio_offset, 4242);
	KT_EXPECT_EQ(out[0], (uint8_t)'a');
	KT_EXPECT_EQ(out[249], (uint8_t)('a' + 249 % 26));
	KT_ASSERT_EQ(ncookies, 5);
	KT_ASSERT(cookies != nullptr);
	KT_EXPECT_EQ(cookies[0], 100);
	KT_EXPECT_EQ(cookies[4], 500);
	kmem_free(cookies, 5 * sizeof(off_t));
	margs.pa_fhsize = 0;
	rd_cookies = ~0u;
	VOP_UNLOCK(dvp);
	vnode *vp = node(2, VREG, 0);
	KT_EXPECT_EQ(VOP_READDIR(vp, &uio, FSCRED, nullptr, nullptr, nullptr), ENOTDIR);

	// seek goes to the server with both offsets.
	handler = nullptr;
	KT_EXPECT_EQ(VOP_SEEK(vp, 10, 9000, FSCRED), 0);
	const auto *s = (const puffs_vnmsg_seek *)seen;
	KT_EXPECT_EQ(s->pvn_pr.preq_optype, PUFFS_VN_SEEK);
	KT_EXPECT_EQ(s->pvnr_oldoff, 10);
	KT_EXPECT_EQ(s->pvnr_newoff, 9000);
	VOP_UNLOCK(vp);
	server_end();
}

// The mount itself, made by the file system's own mount over a putter
// descriptor of this process.
extern const struct cdevsw putter_cdevsw;

namespace {

// A fresh putter descriptor, as a server opens one.
int
putter_fd(void)
{
	static bool attached;
	if (!attached) {
		putterattach(0);
		attached = true;
	}
	lwp *l = curlwp_get();
	KT_EXPECT_EQ(putter_cdevsw.d_open(makedev(0, 0), FREAD | FWRITE, S_IFCHR, l), EMOVEFD);
	return l->l_dupfd;
}

puffs_mntargs rargs;

void
rargs_fill(int fd = -2)
{
	memset(&rargs, 0, sizeof(rargs));
	rargs.pa_vers = PUFFSVERSION;
	rargs.pa_fd = fd == -2 ? putter_fd() : fd;
	rargs.pa_root_cookie = 1;
	rargs.pa_root_vtype = VDIR;
	strlcpy(rargs.pa_typename, "srv", sizeof(rargs.pa_typename));
	strlcpy(rargs.pa_mntfromname, "from", sizeof(rargs.pa_mntfromname));
}

int
vfs_mount_with(size_t len, int mntflags, const char *path = "/srv/p")
{
	mp = vfs_mountalloc(&puffs_vfsops, nullptr);
	mp->mnt_flag |= mntflags;
	size_t l = len;
	return puffs_vfsops.vfs_mount(mp, (const char *)(uintptr_t)ustr(path), &rargs, &l);
}

puffs_mount *
mpuffs(void)
{
	return (puffs_mount *)mp->mnt_data;
}

// Takes the mount down without asking the server (it has gone).
void
unmount_gone(void)
{
	puffs_mount *p = mpuffs();
	mutex_enter(&p->pmp_lock);
	puffs_userdead(p);
	mutex_exit(&p->pmp_lock);
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, MNT_FORCE), 0);
	KT_EXPECT(mp->mnt_data == nullptr);
}

// A mount that runs, with the server thread answering it.
void
real_mount_start(void)
{
	tmpfs_env_boot(0);
	static bool attached;
	if (!attached) {
		(void)vfs_attach(&puffs_vfsops);
		attached = true;
	}
	rargs_fill();
	KT_ASSERT_EQ(vfs_mount_with(sizeof(rargs), 0), 0);
	KT_ASSERT_EQ(puffs_vfsops.vfs_start(mp, 0), 0);
	srv = mpuffs();
	server_start();
}

// The server answers the unmount and stops: the mount is freed next.
void
unmount_answered(uint8_t *r, size_t *)
{
	if (((puffs_req *)r)->preq_optype == PUFFS_VFS_UNMOUNT)
		server_stop = true;
}

int
wait_oneway(void)
{
	if (read_oneway() == 0)
		return 0;
	// The server thread gone, wait as a server does: the operations
	// thread runs while this one sleeps.
	uint8_t *data;
	size_t len;
	void *tok;
	const int e = puffs_msgif_getout(srv, 65536, 0, &data, &len, &tok);
	if (e == 0) {
		memcpy(seen, data, MIN(len, sizeof(seen)));
		puffs_msgif_releaseout(srv, tok, 0);
	}
	return e;
}

} // namespace

KTEST(puffs_vfsops, mount_arguments_refused_at_their_bounds)
{
	tmpfs_env_boot(0);
	static bool attached;
	if (!attached) {
		(void)vfs_attach(&puffs_vfsops);
		attached = true;
	}
	static const struct {
		int vers;
		uint32_t flags, fhflags;
		int spare;
		size_t len;
		int mntflags;
		int fd;	// 0 the fresh putter, 1 none, 2 a closed number
		int error;
	} cases[] = {
		{PUFFSVERSION, 0, 0, -1, sizeof(puffs_mntargs) - 1, 0, 0, EINVAL},
		{PUFFSVERSION - 1, 0, 0, -1, sizeof(puffs_mntargs), 0, 0, EINVAL},
		{PUFFSVERSION + 1, 0, 0, -1, sizeof(puffs_mntargs), 0, 0, EINVAL},
		{PUFFSVERSION, 0x040, 0, -1, sizeof(puffs_mntargs), 0, 0, EINVAL},
		{PUFFSVERSION, 0, 0x10, -1, sizeof(puffs_mntargs), 0, 0, EINVAL},
		{PUFFSVERSION, 0, 0, 0, sizeof(puffs_mntargs), 0, 0, EINVAL},
		{PUFFSVERSION, 0, 0, 126, sizeof(puffs_mntargs), 0, 0, EINVAL},
		{PUFFSVERSION, 0, 0, -1, sizeof(puffs_mntargs), MNT_UPDATE, 0, EOPNOTSUPP},
		{PUFFSVERSION, 0, 0, -1, sizeof(puffs_mntargs), 0, 1, ENOENT},
		{PUFFSVERSION, 0, 0, -1, sizeof(puffs_mntargs), 0, 2, ENOENT},
	};
	rargs_fill();
	int fd = rargs.pa_fd;
	for (const auto &c : cases) {
		rargs_fill(fd);
		rargs.pa_vers = c.vers;
		rargs.pa_flags = c.flags;
		rargs.pa_fhflags = c.fhflags;
		if (c.spare >= 0)
			rargs.pa_spare[c.spare] = 1;
		if (c.fd == 1)
			rargs.pa_fd = -1;
		if (c.fd == 2)
			rargs.pa_fd = 200;
		KT_EXPECT_EQ(vfs_mount_with(c.len, c.mntflags), c.error);
		KT_EXPECT(mp->mnt_data == nullptr);
	}
	// The mount point's name: one below its record's room, not at it.
	static char longpath[1024];
	memset(longpath, 'd', sizeof(longpath) - 1);
	longpath[0] = '/';
	rargs_fill(fd);
	KT_EXPECT_EQ(vfs_mount_with(sizeof(rargs), 0, longpath), ENAMETOOLONG);
	KT_EXPECT(mp->mnt_data == nullptr);
	longpath[sizeof(longpath) - 2] = '\0';
	rargs_fill(fd);
	KT_ASSERT_EQ(vfs_mount_with(sizeof(rargs), 0, longpath), 0);
	KT_EXPECT_EQ(strlen(mp->mnt_stat.f_mntonname), sizeof(longpath) - 2);
	unmount_gone();
	fd = putter_fd();
	// No arguments at all.
	mp = vfs_mountalloc(&puffs_vfsops, nullptr);
	size_t l = sizeof(puffs_mntargs);
	KT_EXPECT_EQ(puffs_vfsops.vfs_mount(mp, "/", nullptr, &l), EINVAL);
	// Every refusal left the descriptor to mount with, once.
	rargs_fill(fd);
	KT_ASSERT_EQ(vfs_mount_with(sizeof(rargs), 0), 0);
	mount *first = mp;
	rargs_fill(fd);
	KT_EXPECT_EQ(vfs_mount_with(sizeof(rargs), 0), ENOENT);
	mp = first;
	unmount_gone();
}

// What a mount takes from its arguments: names made printable, the
// statistics, message room and hash buckets clamped, the root's cookie.
KTEST(puffs_vfsops, mount_takes_names_statistics_and_clamped_sizes)
{
	tmpfs_env_boot(0);
	static bool attached;
	if (!attached) {
		(void)vfs_attach(&puffs_vfsops);
		attached = true;
	}
	static const struct {
		uint32_t maxmsglen;
		size_t room;
		int32_t buckets;
		int nhash;
		int32_t old;
	} cases[] = {
		{0, PUFFS_MSG_MAXSIZE, 0, 256, 0},
		{PUFFS_MSG_MINSIZE - 1, PUFFS_MSG_MINSIZE, 1, 1, 1},
		{PUFFS_MSG_MINSIZE, PUFFS_MSG_MINSIZE, -1, 1, 0},
		{PUFFS_MSG_MINSIZE + 1, PUFFS_MSG_MINSIZE + 1, 2, 2, 0},
		{PUFFS_MSG_MAXSIZE, PUFFS_MSG_MAXSIZE, 8192, 8192, 0},
		{PUFFS_MSG_MAXSIZE + 1, PUFFS_MSG_MAXSIZE, 8193, 8192, 0},
	};
	for (const auto &c : cases) {
		rargs_fill();
		rargs.pa_maxmsglen = c.maxmsglen;
		rargs.pa_nhashbuckets = c.buckets;
		rargs.pa_oldlayout = c.old;
		rargs.pa_root_cookie = 0x4711;
		strlcpy(rargs.pa_typename, "a\x1f b~\x7f", sizeof(rargs.pa_typename));
		strlcpy(rargs.pa_mntfromname, "\x01x\x7e\x80", sizeof(rargs.pa_mntfromname));
		statvfs32 s;
		memset(&s, 0, sizeof(s));
		s.f_bsize = 512 * 3;
		s.f_frsize = 512;
		s.f_iosize = 7;
		s.f_blocks = 1000001;
		s.f_bfree = 1000002;
		s.f_bavail = 1000003;
		s.f_bresvd = 1000004;
		s.f_files = 1000005;
		s.f_ffree = 1000006;
		s.f_favail = 1000007;
		s.f_fresvd = 1000008;
		s.f_namemax = 255;
		memcpy(rargs.pa_svfsbuf, &s, sizeof(s));
		KT_ASSERT_EQ(vfs_mount_with(sizeof(rargs), 0), 0);
		puffs_mount *p = mpuffs();
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(p->pmp_msg_maxsize, c.room);
		KT_EXPECT_EQ(p->pmp_npnodehash, c.nhash);
		KT_EXPECT_EQ(p->pmp_docompat, c.old != 0);
		KT_EXPECT_EQ(p->pmp_root_cookie, 0x4711u);
		KT_EXPECT_EQ(p->pmp_sopthrcount, 1);
		KT_EXPECT_EQ(p->pmp_status, PUFFSTAT_MOUNTING);
		KT_EXPECT(p->pmp_mp == mp);
		KT_EXPECT(p->pmp_pi != nullptr);
		const statvfs &f = mp->mnt_stat;
		KT_EXPECT_STREQ(f.f_mntonname, "/srv/p");
		KT_EXPECT_STREQ(f.f_fstypename, "puffs|a. b~.");
		KT_EXPECT_STREQ(f.f_mntfromname, ".x~.");
		// Nothing past each name but zeros.
		int tail = 0;
		for (size_t i = strlen(f.f_fstypename); i < sizeof(f.f_fstypename); i++)
			tail += f.f_fstypename[i] != 0;
		for (size_t i = strlen(f.f_mntfromname); i < sizeof(f.f_mntfromname); i++)
			tail += f.f_mntfromname[i] != 0;
		for (size_t i = strlen(f.f_mntonname); i < sizeof(f.f_mntonname); i++)
			tail += f.f_mntonname[i] != 0;
		KT_EXPECT_EQ(tail, 0);
		KT_EXPECT_EQ(f.f_bsize, 1536u);
		KT_EXPECT_EQ(f.f_frsize, 512u);
		KT_EXPECT_EQ(f.f_iosize, 7u);
		KT_EXPECT_EQ(f.f_blocks, 1000001u);
		KT_EXPECT_EQ(f.f_bfree, 1000002u);
		KT_EXPECT_EQ(f.f_bavail, 1000003u);
		KT_EXPECT_EQ(f.f_bresvd, 1000004u);
		KT_EXPECT_EQ(f.f_files, 1000005u);
		KT_EXPECT_EQ(f.f_ffree, 1000006u);
		KT_EXPECT_EQ(f.f_favail, 1000007u);
		KT_EXPECT_EQ(f.f_fresvd, 1000008u);
		KT_EXPECT_EQ(f.f_namemax, 255u);
		KT_EXPECT_EQ(mp->mnt_fs_bshift, DEV_BSHIFT);
		KT_EXPECT_EQ(mp->mnt_dev_bshift, DEV_BSHIFT);
		KT_EXPECT((mp->mnt_flag & MNT_LOCAL) == 0);
		// Statistics wait for the start; the start runs the mount.
		statvfs sb;
		KT_EXPECT_EQ(puffs_vfsops.vfs_statvfs(mp, &sb), EINPROGRESS);
		KT_EXPECT_EQ(puffs_vfsops.vfs_start(mp, 0), 0);
		KT_EXPECT_EQ(p->pmp_status, PUFFSTAT_RUNNING);
		// The arguments back, as the kernel keeps them.
		static puffs_mntargs back;
		memset(&back, 0, sizeof(back));
		mp->mnt_flag |= MNT_GETARGS;
		size_t l = sizeof(back) - 1;
		KT_EXPECT_EQ(puffs_vfsops.vfs_mount(mp, nullptr, &back, &l), EINVAL);
		l = sizeof(back) + 8;
		KT_EXPECT_EQ(puffs_vfsops.vfs_mount(mp, nullptr, &back, &l), 0);
		mp->mnt_flag &= ~MNT_GETARGS;
		KT_EXPECT_EQ(l, sizeof(back));
		KT_EXPECT_EQ(back.pa_maxmsglen, (uint32_t)c.room);
		KT_EXPECT_EQ(back.pa_root_cookie, 0x4711u);
		KT_EXPECT_STREQ(back.pa_typename, "puffs|a. b~.");
		// The server gone, the state says so and the start leaves it.
		unmount_gone();
	}
	// Arguments asked of a mount without its record.
	mp = vfs_mountalloc(&puffs_vfsops, nullptr);
	mp->mnt_flag |= MNT_GETARGS;
	size_t l = sizeof(rargs);
	KT_EXPECT_EQ(puffs_vfsops.vfs_mount(mp, nullptr, &rargs, &l), EIO);
}

// statvfs and sync: the requests as they travel, the reply's figures
// taken, the server's errors passed on or refused.
KTEST(puffs_vfsops, statvfs_and_sync_by_value)
{
	real_mount_start();
	handler = [](uint8_t *r, size_t *) {
		auto *m = (puffs_vfsmsg_statvfs *)r;
		statvfs32 s;
		memset(&s, 0, sizeof(s));
		s.f_bsize = 4096;
		s.f_frsize = 1024;
		s.f_iosize = 65536;
		s.f_blocks = 11;
		s.f_bfree = 12;
		s.f_bavail = 13;
		s.f_bresvd = 14;
		s.f_files = 15;
		s.f_ffree = 16;
		s.f_favail = 17;
		s.f_fresvd = 18;
		s.f_namemax = 99;
		memcpy(m->pvfsr_sb, &s, sizeof(s));
	};
	statvfs sb;
	memset(&sb, 0, sizeof(sb));
	KT_ASSERT_EQ(puffs_vfsops.vfs_statvfs(mp, &sb), 0);
	const auto *q = (const puffs_vfsmsg_statvfs *)seen;
	KT_EXPECT_EQ(seen_len, sizeof(puffs_vfsmsg_statvfs));
	KT_EXPECT_EQ(q->pvfsr_pr.preq_opclass, PUFFSOP_VFS);
	KT_EXPECT_EQ(q->pvfsr_pr.preq_optype, PUFFS_VFS_STATVFS);
	KT_EXPECT_EQ(sb.f_bsize, 4096u);
	KT_EXPECT_EQ(sb.f_frsize, 1024u);
	KT_EXPECT_EQ(sb.f_iosize, (u_long)DEV_BSIZE);
	KT_EXPECT_EQ(sb.f_blocks, 11u);
	KT_EXPECT_EQ(sb.f_bfree, 12u);
	KT_EXPECT_EQ(sb.f_bavail, 13u);
	KT_EXPECT_EQ(sb.f_bresvd, 14u);
	KT_EXPECT_EQ(sb.f_files, 15u);
	KT_EXPECT_EQ(sb.f_ffree, 16u);
	KT_EXPECT_EQ(sb.f_favail, 17u);
	KT_EXPECT_EQ(sb.f_fresvd, 18u);
	KT_EXPECT_EQ(sb.f_namemax, mp->mnt_stat.f_namemax);	// the mount's own
	KT_EXPECT_STREQ(sb.f_mntonname, "/srv/p");
	KT_EXPECT_EQ(requests, 1);
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = EIO; };
	KT_EXPECT_EQ(puffs_vfsops.vfs_statvfs(mp, &sb), EIO);
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = -3; };
	KT_EXPECT_EQ(puffs_vfsops.vfs_statvfs(mp, &sb), EPROTO);
	KT_ASSERT_EQ(wait_oneway(), 0);
	KT_EXPECT_EQ(((const puffs_error *)seen)->perr_pr.preq_optype, PUFFS_ERR_ERROR);
	KT_EXPECT_STREQ(((const puffs_error *)seen)->perr_str, "puffs_vfsop_statvfs");

	handler = nullptr;
	KT_EXPECT_EQ(puffs_vfsops.vfs_sync(mp, MNT_WAIT, FSCRED), 0);
	const auto *s = (const puffs_vfsmsg_sync *)seen;
	KT_EXPECT_EQ(seen_len, sizeof(puffs_vfsmsg_sync));
	KT_EXPECT_EQ(s->pvfsr_pr.preq_opclass, PUFFSOP_VFS);
	KT_EXPECT_EQ(s->pvfsr_pr.preq_optype, PUFFS_VFS_SYNC);
	KT_EXPECT_EQ(s->pvfsr_waitfor, MNT_WAIT);
	KT_EXPECT_EQ(s->pvfsr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
	KT_EXPECT_EQ(puffs_vfsops.vfs_sync(mp, MNT_NOWAIT, NOCRED), 0);
	KT_EXPECT_EQ(s->pvfsr_waitfor, MNT_NOWAIT);
	KT_EXPECT_EQ(s->pvfsr_cred.pkcr_internal, PUFFCRED_CRED_NOCRED);
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = ENOSPC; };
	KT_EXPECT_EQ(puffs_vfsops.vfs_sync(mp, MNT_WAIT, FSCRED), ENOSPC);
	KT_EXPECT_EQ(requests, 6);

	// Unmount: the request with its flags, answered, and the mount freed.
	handler = unmount_answered;
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, 0), 0);
	const auto *u = (const puffs_vfsmsg_unmount *)seen;
	KT_EXPECT_EQ(seen_len, sizeof(puffs_vfsmsg_unmount));
	KT_EXPECT_EQ(u->pvfsr_pr.preq_opclass, PUFFSOP_VFS);
	KT_EXPECT_EQ(u->pvfsr_pr.preq_optype, PUFFS_VFS_UNMOUNT);
	KT_EXPECT_EQ(u->pvfsr_pr.preq_cookie, 0u);
	KT_EXPECT_EQ(u->pvfsr_flags, 0);
	KT_EXPECT(mp->mnt_data == nullptr);
	sync_wait_all();
}

// An unmount the server refuses stays mounted unless forced; a node in
// use keeps an unforced unmount from asking at all.
KTEST(puffs_vfsops, unmount_refused_forced_and_busy)
{
	real_mount_start();
	handler = [](uint8_t *r, size_t *) {
		if (((puffs_req *)r)->preq_optype == PUFFS_VFS_UNMOUNT)
			((puffs_req *)r)->preq_rv = EBUSY;
	};
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, 0), EBUSY);
	KT_EXPECT_EQ(requests, 1);
	puffs_mount *p = mpuffs();
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(p->pmp_status, PUFFSTAT_RUNNING);
	KT_EXPECT(!p->pmp_unmounting);
	KT_EXPECT_EQ(p->pmp_sopthrcount, 1);
	// An errno out of range refuses it too, reported without a cookie.
	handler = [](uint8_t *r, size_t *) {
		if (((puffs_req *)r)->preq_optype == PUFFS_VFS_UNMOUNT)
			((puffs_req *)r)->preq_rv = 200;
	};
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, 0), EPROTO);
	KT_EXPECT_EQ(requests, 2);
	KT_EXPECT_EQ(p->pmp_status, PUFFSTAT_RUNNING);
	KT_ASSERT_EQ(read_oneway(), 0);
	const auto *perr = (const puffs_error *)seen;
	KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_ERROR);
	KT_EXPECT_EQ(perr->perr_pr.preq_cookie, 0u);
	KT_EXPECT_EQ(perr->perr_error, 200);
	KT_EXPECT_STREQ(perr->perr_str, "puffs_vfsop_unmount");
	// Still answered afterwards.
	handler = nullptr;
	KT_EXPECT_EQ(puffs_vfsops.vfs_sync(mp, MNT_WAIT, FSCRED), 0);
	KT_EXPECT_EQ(requests, 3);

	// A node in use: an unforced unmount fails before any request.
	vnode *vp = nullptr;
	KT_ASSERT_EQ(puffs_vfsops.vfs_root(mp, &vp), 0);
	KT_EXPECT_EQ(VPTOCOOKIE(vp), 1u);
	KT_EXPECT_EQ(vp->v_type, VDIR);
	KT_EXPECT((vp->v_vflag & VV_ROOT) != 0);
	VOP_UNLOCK(vp);
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, 0), EBUSY);
	KT_EXPECT_EQ(requests, 3);
	vrele(vp);

	// Forced, the server's refusal does not keep the mount.
	handler = [](uint8_t *r, size_t *) {
		if (((puffs_req *)r)->preq_optype == PUFFS_VFS_UNMOUNT) {
			((puffs_req *)r)->preq_rv = EBUSY;
			server_stop = true;
		}
	};
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, MNT_FORCE), 0);
	KT_EXPECT_EQ(((const puffs_vfsmsg_unmount *)seen)->pvfsr_flags, MNT_FORCE);
	KT_EXPECT(mp->mnt_data == nullptr);
	sync_wait_all();
}

// File handles: none without a size, the room asked and the size told,
// the server's handle copied after the header; the way back checks the
// length and makes the server's node.
KTEST(puffs_vfsops, file_handles_at_their_sizes)
{
	real_mount_start();
	puffs_mntargs *pa = mpuffs()->pmp_args;
	vnode *vp = nullptr;
	KT_ASSERT_EQ(puffs_cookie2vnode(mp, 0x55, VREG, 10, 0, &vp), 0);
	VOP_UNLOCK(vp);
	static uint32_t give;	// the data length the server answers with
	static int give_rv;
	handler = [](uint8_t *r, size_t *) {
		auto *m = (puffs_vfsmsg_nodetofh *)r;
		if (m->pvfsr_pr.preq_optype != PUFFS_VFS_VPTOFH)
			return;
		for (uint32_t i = 0; i < give && i < FHANDLE_SIZE_MAX; i++)
			m->pvfsr_data[i] = (uint8_t)(0xa0 + i);
		m->pvfsr_dsize = give;
		m->pvfsr_pr.preq_rv = give_rv;
	};
	static const struct {
		uint32_t fhsize, fhflags;
		size_t room;	// the caller's fh_size
		uint32_t give;
		int rv;
		int error;
		bool sent;
		uint32_t ask;
		size_t told;
	} cases[] = {
		{0, 0, 64, 8, 0, EOPNOTSUPP, false, 0, 64},
		{8, 0, 11, 8, 0, E2BIG, false, 0, 12},
		{8, 0, 12, 8, 0, 0, true, 8, 12},
		{8, 0, 40, 8, 0, 0, true, 36, 12},
		{8, 0, 40, 37, 0, EPROTO, true, 36, 40},
		{8, PUFFS_FHFLAG_VARSIZE, 4, 0, 0, 0, true, 0, 4},
		{8, PUFFS_FHFLAG_VARSIZE, 40, 6, 0, 0, true, 36, 10},
		{8, PUFFS_FHFLAG_VARSIZE, 40, 20, E2BIG, E2BIG, true, 36, 24},
		{8, PUFFS_FHFLAG_VARSIZE, 9, 5, 0, 0, true, 5, 9},
		{8, PUFFS_FHFLAG_VARSIZE, 9, 6, 0, EPROTO, true, 5, 9},
		{4, PUFFS_FHFLAG_RAWFID, 16, 16, 0, 0, true, 16, 16},
		{4, PUFFS_FHFLAG_RAWFID, 16, 9, 0, 0, true, 16, 9},
		{1020, 0, 1024, 1020, 0, 0, true, 1020, 1024},
		{1021, 0, 1025, 1021, 0, EPROTO, true, 1021, 0},
		{8, PUFFS_FHFLAG_VARSIZE, 2000, 1020, 0, 0, true, 1024, 1024},
		{8, PUFFS_FHFLAG_VARSIZE, 2000, 1021, 0, EPROTO, true, 1024, 0},
	};
	for (const auto &c : cases) {
		pa->pa_fhsize = c.fhsize;
		pa->pa_fhflags = c.fhflags;
		give = c.give;
		give_rv = c.rv;
		static uint8_t fh[2100];
		memset(fh, 0xee, sizeof(fh));
		size_t sz = c.room;
		const int before = requests;
		KT_EXPECT_EQ(puffs_vfsops.vfs_vptofh(vp, fh, &sz), c.error);
		KT_EXPECT_EQ(requests - before, c.sent ? 1 : 0);
		if (c.sent) {
			const auto *q = (const puffs_vfsmsg_nodetofh *)seen;
			KT_EXPECT_EQ(q->pvfsr_pr.preq_optype, PUFFS_VFS_VPTOFH);
			KT_EXPECT_EQ(q->pvfsr_fhcookie, 0x55u);
			KT_EXPECT_EQ(q->pvfsr_dsize, c.ask);
			KT_EXPECT_EQ(seen_len, sizeof(*q) + c.ask);
		}
		if (c.error == EPROTO) {
			KT_ASSERT_EQ(wait_oneway(), 0);
			KT_EXPECT_EQ(((const puffs_error *)seen)->perr_pr.preq_optype, PUFFS_ERR_VPTOFH);
			KT_EXPECT_STREQ(((const puffs_error *)seen)->perr_str, "file handle too big");
			continue;
		}
		KT_EXPECT_EQ(sz, c.told);
		if (c.error != 0) {
			KT_EXPECT_EQ(fh[0], 0xee);
			continue;
		}
		const bool raw = (c.fhflags & PUFFS_FHFLAG_RAWFID) != 0;
		const size_t hdr = raw ? 0 : 4;
		if (!raw) {
			uint16_t fl;
			memcpy(&fl, fh, 2);
			KT_EXPECT_EQ(fl, (uint16_t)c.told);
			KT_EXPECT_EQ(fh[2], 0);
			KT_EXPECT_EQ(fh[3], 0);
		}
		for (size_t i = 0; i < c.told - hdr; i++)
			KT_EXPECT_EQ(fh[hdr + i], (uint8_t)(0xa0 + i));
		KT_EXPECT_EQ(fh[c.told], 0xee);
	}
	// Only the length asked: no handle written.
	pa->pa_fhsize = 8;
	pa->pa_fhflags = 0;
	give = 8;
	give_rv = 0;
	size_t sz = 64;
	KT_EXPECT_EQ(puffs_vfsops.vfs_vptofh(vp, nullptr, &sz), 0);
	KT_EXPECT_EQ(sz, 12u);

	// Back to a node.
	handler = [](uint8_t *r, size_t *) {
		auto *m = (puffs_vfsmsg_fhtonode *)r;
		m->pvfsr_fhcookie = 0x77;
		m->pvfsr_fhvtype = VREG;
		m->pvfsr_fhsize = 3333;
	};
	static const struct {
		uint32_t fhsize, fhflags;
		uint16_t fidlen;
		int error;
		uint32_t dsize;
	} back[] = {
		{0, 0, 12, EOPNOTSUPP, 0},
		{8, 0, 11, EINVAL, 0},
		{8, 0, 12, 0, 8},
		{8, 0, 13, EINVAL, 0},
		{8, 0, 3, EINVAL, 0},
		{8, PUFFS_FHFLAG_VARSIZE, 12, 0, 8},
		{8, PUFFS_FHFLAG_VARSIZE, 13, EINVAL, 0},
		{8, PUFFS_FHFLAG_VARSIZE, 5, 0, 1},
		{8, PUFFS_FHFLAG_VARSIZE, 0, 0, 0},
		{8, PUFFS_FHFLAG_VARSIZE, 4, 0, 0},
		{8, PUFFS_FHFLAG_VARSIZE, 3, EINVAL, 0},
		{4, PUFFS_FHFLAG_RAWFID, 4, 0, 4},
		{4, PUFFS_FHFLAG_RAWFID, 5, EINVAL, 0},
	};
	for (const auto &c : back) {
		pa->pa_fhsize = c.fhsize;
		pa->pa_fhflags = c.fhflags;
		static uint8_t fh[64];
		for (int i = 0; i < 64; i++)
			fh[i] = (uint8_t)(0x30 + i);
		memcpy(fh, &c.fidlen, 2);
		const int before = requests;
		vnode *got = nullptr;
		KT_EXPECT_EQ(puffs_vfsops.vfs_fhtovp(mp, fh, &got), c.error);
		KT_EXPECT_EQ(requests - before, c.error == 0 ? 1 : 0);
		if (c.error != 0)
			continue;
		const auto *q = (const puffs_vfsmsg_fhtonode *)seen;
		KT_EXPECT_EQ(q->pvfsr_pr.preq_optype, PUFFS_VFS_FHTOVP);
		KT_EXPECT_EQ(q->pvfsr_dsize, c.dsize);
		KT_EXPECT_EQ(seen_len, sizeof(*q) + c.dsize);
		const size_t from = (c.fhflags & PUFFS_FHFLAG_RAWFID) ? 0 : 4;
		for (uint32_t i = 0; i < c.dsize; i++)
			KT_EXPECT_EQ(q->pvfsr_data[i], fh[from + i]);
		KT_ASSERT(got != nullptr);
		KT_EXPECT_EQ(VPTOCOOKIE(got), 0x77u);
		KT_EXPECT_EQ(got->v_size, 3333);
		vput(got);
	}
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = ESTALE; };
	pa->pa_fhsize = 8;
	pa->pa_fhflags = 0;
	static uint8_t fh[16] = {12, 0};
	vnode *got = nullptr;
	KT_EXPECT_EQ(puffs_vfsops.vfs_fhtovp(mp, fh, &got), ESTALE);

	// Extended attribute control: the node's cookie, the name if any.
	handler = nullptr;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(puffs_vfsops.vfs_extattrctl(mp, 3, vp, 2, "user.x"), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(vp), 0);
	const auto *x = (const puffs_vfsmsg_extattrctl *)seen;
	KT_EXPECT_EQ(seen_len, sizeof(*x));
	KT_EXPECT_EQ(x->pvfsr_pr.preq_optype, PUFFS_VFS_EXTATTRCTL);
	KT_EXPECT_EQ(x->pvfsr_pr.preq_cookie, 0x55u);
	KT_EXPECT_EQ(x->pvfsr_cmd, 3);
	KT_EXPECT_EQ(x->pvfsr_attrnamespace, 2);
	KT_EXPECT_EQ(x->pvfsr_flags, 1);
	KT_EXPECT_STREQ(x->pvfsr_attrname, "user.x");
	KT_EXPECT_EQ(puffs_vfsops.vfs_extattrctl(mp, 4, nullptr, 1, nullptr), 0);
	KT_EXPECT_EQ(x->pvfsr_pr.preq_cookie, 0u);
	KT_EXPECT_EQ(x->pvfsr_flags, 0);
	KT_EXPECT_EQ(x->pvfsr_cmd, 4);
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = ENOATTR; };
	KT_EXPECT_EQ(puffs_vfsops.vfs_extattrctl(mp, 4, nullptr, 1, nullptr), ENOATTR);
	// A node of another mount.
	vnode *other = nullptr;
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &other), 0);
	const int before = requests;
	KT_EXPECT_EQ(puffs_vfsops.vfs_extattrctl(mp, 4, other, 1, nullptr), EXDEV);
	KT_EXPECT_EQ(requests, before);
	vput(other);
	vrele(vp);

	handler = unmount_answered;
	KT_EXPECT_EQ(puffs_vfsops.vfs_unmount(mp, MNT_FORCE), 0);
	sync_wait_all();
}

// The server's own requests through the operations thread: flushes by
// operation and node, each answered once.
KTEST(puffs_vfsops, flush_requests_answered_by_the_operations_thread)
{
	real_mount_start();
	server_end();	// the test reads the answers; the thread runs while it sleeps
	vnode *vp = nullptr;
	KT_ASSERT_EQ(puffs_cookie2vnode(mp, 0x66, VDIR, 0, 0, &vp), 0);
	VOP_UNLOCK(vp);
	static const struct {
		int32_t op;
		uint32_t cookie;
		size_t len;
		int rv;
	} cases[] = {
		{PUFFS_FLUSH_DIRNAMES, 0x66, sizeof(puffs_flush), 0},
		{PUFFS_FLUSH_ALLNAMES, 0x66, sizeof(puffs_flush), 0},
		{PUFFS_FLUSH_DROPPAGES, 0x66, sizeof(puffs_flush), 0},
		{PUFFS_FLUSH_WRITEPAGES, 0x66, sizeof(puffs_flush), 0},
		{PUFFS_FLUSH_DIRNAMES - 1, 0x66, sizeof(puffs_flush), EINVAL},
		{PUFFS_FLUSH_WRITEPAGES + 1, 0x66, sizeof(puffs_flush), EINVAL},
		{PUFFS_FLUSH_ALLNAMES, 0x67, sizeof(puffs_flush), ENOENT},
		{PUFFS_FLUSH_ALLNAMES, 0x66, sizeof(puffs_flush) - 1, EINVAL},
		{PUFFS_FLUSH_ALLNAMES, 0x66, sizeof(puffs_flush) + 1, EINVAL},
	};
	const int uses = (int)vp->v_usecount;
	for (const auto &c : cases) {
		static uint8_t frame[sizeof(puffs_flush) + 8];
		memset(frame, 0, sizeof(frame));
		auto *f = (puffs_flush *)frame;
		f->pf_req.preq_pth.pth_framelen = c.len;
		f->pf_req.preq_opclass = PUFFSOP_FLUSH;
		f->pf_req.preq_id = 0x1234567;
		f->pf_cookie = c.cookie;
		f->pf_op = c.op;
		KT_EXPECT_EQ(puffs_msgif_dispatch(srv, (putter_hdr *)frame), 0);
		KT_ASSERT_EQ(wait_oneway(), 0);
		const auto *r = (const puffs_req *)seen;
		KT_EXPECT_EQ(r->preq_opclass, PUFFSOP_FLUSH | PUFFSOPFLAG_ISRESPONSE | PUFFSOPFLAG_ONEWAY);
		KT_EXPECT_EQ(r->preq_id, 0x1234567u);
		KT_EXPECT_EQ(r->preq_rv, c.rv);
		KT_EXPECT_EQ((int)vp->v_usecount, uses);
	}
	vrele(vp);
	unmount_gone();
}

// An unused node's name and its grace: while either lies ahead one look
// is queued, in order of due time; once both are past it is recycled.
KTEST(puffs_vfsops, expiry_queued_by_due_time_or_recycled)
{
	mount_start(0);
	server_end();
	const uint32_t now = (uint32_t)hardclock_ticks;
	static const struct {
		int32_t timeout, grace;	// from now
		int stat;
		int threads;
		bool recycle, queued;
		int32_t at;
	} cases[] = {
		{-5, -5, 0, 1, true, false, 0},
		{-1, -1, 0, 1, true, false, 0},
		{500, -5, 0, 1, false, true, 500},
		{-5, 600, 0, 1, false, true, 600},
		{700, 300, 0, 1, false, true, 700},
		{300, 800, 0, 1, false, true, 800},
		{500, 501, 0, 1, false, true, 501},
		{501, 500, 0, 1, false, true, 501},
		{400, 400, 0, 1, false, true, 400},
		{500, -5, 0, 0, false, false, 0},
		{500, -5, PN_EXPIRE_QUEUED, 1, false, false, 0},
		{-5, -5, PN_EXPIRE_QUEUED, 1, false, false, 0},
		{-5, -5, PN_NOREFS, 1, false, false, 0},
	};
	static puffs_pnode pn;
	for (const auto &c : cases) {
		memset(&pn, 0, sizeof(pn));
		mutex_init(&pn.pn_mtx, MUTEX_DEFAULT, IPL_NONE);
		pn.pn_cookie = 0x99;
		pn.pn_stat = c.stat;
		pn.pn_cn_timeout = now + (uint32_t)c.timeout;
		pn.pn_cn_grace = now + (uint32_t)c.grace;
		pm.pmp_sopthrcount = c.threads;
		KT_EXPECT_EQ(puffs_expire_node(&pm, &pn), c.recycle);
		KT_EXPECT_EQ((pn.pn_stat & PN_DYING) != 0, c.recycle);
		puffs_sopreq *q = TAILQ_FIRST(&pm.pmp_sopnodereqs);
		KT_EXPECT_EQ(q != nullptr, c.queued);
		KT_EXPECT_EQ((pn.pn_stat & PN_EXPIRE_QUEUED) != 0,
		    c.queued || (c.stat & PN_EXPIRE_QUEUED) != 0);
		if (q == nullptr)
			continue;
		KT_EXPECT_EQ(q->psopr_sopreq, PUFFS_SOPREQ_EXPIRE);
		KT_EXPECT_EQ(q->psopr_at, now + (uint32_t)c.at);
		uint32_t cookie;
		memcpy(&cookie, &q->psopr_u, sizeof(cookie));
		KT_EXPECT_EQ(cookie, 0x99u);
		KT_EXPECT(TAILQ_NEXT(q, psopr_entries) == nullptr);
		TAILQ_REMOVE(&pm.pmp_sopnodereqs, q, psopr_entries);
		kmem_free(q, sizeof(*q));
	}
	// Several nodes: the queue stays in order of due time.
	static puffs_pnode many[5];
	static const int32_t due[5] = {400, 101, 300, 100, 100};
	pm.pmp_sopthrcount = 1;
	for (int i = 0; i < 5; i++) {
		memset(&many[i], 0, sizeof(many[i]));
		mutex_init(&many[i].pn_mtx, MUTEX_DEFAULT, IPL_NONE);
		many[i].pn_cookie = (uint32_t)(10 + i);
		many[i].pn_cn_timeout = now + (uint32_t)due[i];
		many[i].pn_cn_grace = now;
		KT_EXPECT(!puffs_expire_node(&pm, &many[i]));
	}
	static const uint32_t order[5] = {13, 14, 11, 12, 10};
	int n = 0;
	puffs_sopreq *q;
	while ((q = TAILQ_FIRST(&pm.pmp_sopnodereqs)) != nullptr) {
		uint32_t cookie;
		memcpy(&cookie, &q->psopr_u, sizeof(cookie));
		KT_EXPECT(n < 5);
		if (n < 5)
			KT_EXPECT_EQ(cookie, order[n]);
		n++;
		TAILQ_REMOVE(&pm.pmp_sopnodereqs, q, psopr_entries);
		kmem_free(q, sizeof(*q));
	}
	KT_EXPECT_EQ(n, 5);
	pm.pmp_sopthrcount = 0;
}

namespace {

componentname mk_cn;

componentname *
cname(const char *name, nameiop op)
{
	memset(&mk_cn, 0, sizeof(mk_cn));
	mk_cn.cn_nameiop = op;
	mk_cn.cn_flags = ISLASTCN;
	mk_cn.cn_cred = FSCRED;
	mk_cn.cn_nameptr = name;
	mk_cn.cn_namelen = strlen(name);
	return &mk_cn;
}

uint32_t mk_cookie;
int mk_rv;

void
make_handler(uint8_t *r, size_t *)
{
	auto *q = (puffs_req *)r;
	q->preq_rv = mk_rv;
	if (q->preq_optype == PUFFS_VN_SYMLINK)
		((puffs_vnmsg_symlink *)r)->pvnr_newnode = mk_cookie;
	else if (q->preq_optype == PUFFS_VN_CREATE || q->preq_optype == PUFFS_VN_MKNOD ||
	    q->preq_optype == PUFFS_VN_MKDIR)
		((puffs_vnmsg_create *)r)->pvnr_newnode = mk_cookie;
}

} // namespace

// create, mknod, mkdir and symlink: the request with the name and the
// attributes, the new node by the server's cookie with one lookup
// counted; a cookie not new refused, and the server told to undo.
KTEST(puffs_vnops, making_nodes_by_operation_with_new_cookies)
{
	mount_start(PUFFS_KFLAG_NONAMECACHE);
	vnode *dvp = node(1, VDIR, 0);
	KT_ASSERT(dvp != nullptr);
	VOP_UNLOCK(dvp);
	handler = make_handler;
	static const struct {
		int code;
		int type;
		const char *name;
		const char *report;
	} cases[] = {
		{PUFFS_VN_CREATE, VREG, "file", "puffs_vnop_create"},
		{PUFFS_VN_MKNOD, VREG, "node", "puffs_vnop_mknod"},
		{PUFFS_VN_MKDIR, VDIR, "dir", "puffs_vnop_mkdir"},
		{PUFFS_VN_SYMLINK, VLNK, "link", "puffs_vnop_symlink"},
	};
	static char target[PUFFS_NAMELEN + 1];
	uint32_t cookie = 200;
	for (const auto &c : cases) {
		vattr va;
		vattr_null(&va);
		va.va_type = (vtype)c.type;
		va.va_mode = 0751;
		mk_cookie = ++cookie;
		mk_rv = 0;
		vnode *vp = nullptr;
		vref(dvp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		componentname *cn = cname(c.name, CREATE);
		int e;
		memset(target, 't', sizeof(target));
		target[PUFFS_NAMELEN - 1] = '\0';
		switch (c.code) {
		case PUFFS_VN_CREATE: e = VOP_CREATE(dvp, &vp, cn, &va); break;
		case PUFFS_VN_MKNOD: e = VOP_MKNOD(dvp, &vp, cn, &va); break;
		case PUFFS_VN_MKDIR: e = VOP_MKDIR(dvp, &vp, cn, &va); break;
		default: e = VOP_SYMLINK(dvp, &vp, cn, &va, target); break;
		}
		KT_ASSERT_EQ(e, 0);
		const auto *q = (const puffs_vnmsg_create *)seen;
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, c.code);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 1u);
		KT_EXPECT_STREQ(q->pvnr_cn.wcn_name, c.name);
		KT_EXPECT_EQ(q->pvnr_cn.wcn_namelen, (uint32_t)strlen(c.name));
		KT_EXPECT_EQ(q->pvnr_va.va_mode, 0751u);
		KT_EXPECT_EQ(q->pvnr_va.va_type, (uint32_t)c.type);
		if (c.code == PUFFS_VN_SYMLINK) {
			KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_symlink));
			KT_EXPECT_EQ(strlen(((const puffs_vnmsg_symlink *)seen)->pvnr_link),
			    (size_t)PUFFS_NAMELEN - 1);
		} else {
			KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_create));
		}
		KT_ASSERT(vp != nullptr);
		KT_EXPECT_EQ(VPTOCOOKIE(vp), cookie);
		KT_EXPECT_EQ(vp->v_type, c.type);
		if (c.type == VREG)
			KT_EXPECT_EQ(vp->v_size, 0);
		KT_EXPECT_EQ(VPTOPP(vp)->pn_lookupcount, 1);
		KT_EXPECT_EQ(VOP_ISLOCKED(dvp), 0);
		vput(vp);
		// An errno out of range refused and reported by the operation's name.
		mk_rv = 300;
		vref(dvp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		cn = cname(c.name, CREATE);
		switch (c.code) {
		case PUFFS_VN_CREATE: e = VOP_CREATE(dvp, &vp, cn, &va); break;
		case PUFFS_VN_MKNOD: e = VOP_MKNOD(dvp, &vp, cn, &va); break;
		case PUFFS_VN_MKDIR: e = VOP_MKDIR(dvp, &vp, cn, &va); break;
		default: e = VOP_SYMLINK(dvp, &vp, cn, &va, target); break;
		}
		KT_EXPECT_EQ(e, EPROTO);
		KT_EXPECT(vp == nullptr);
		KT_ASSERT_EQ(read_oneway(), 0);
		KT_EXPECT_STREQ(((const puffs_error *)seen)->perr_str, c.report);
		KT_EXPECT_EQ(((const puffs_error *)seen)->perr_pr.preq_cookie, 1u);
	}
	// A link target the record cannot hold is refused before asking.
	target[PUFFS_NAMELEN - 1] = 't';
	target[PUFFS_NAMELEN] = '\0';
	vattr va;
	vattr_null(&va);
	vnode *vp = nullptr;
	int before = requests;
	vref(dvp);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_SYMLINK(dvp, &vp, cname("long", CREATE), &va, target), ENAMETOOLONG);
	KT_EXPECT_EQ(requests, before);
	// The server's refusal, its directory's own cookie, a cookie in use.
	static const struct {
		int rv;
		uint32_t cookie;
		int error;
		bool undo;
	} bad[] = {
		{ENOSPC, 300, ENOSPC, false},
		{0, 1, EPROTO, false},
		{0, 201, EPROTO, true},
	};
	for (const auto &b : bad) {
		mk_rv = b.rv;
		mk_cookie = b.cookie;
		before = requests;
		vref(dvp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		vp = nullptr;
		va.va_type = VREG;
		KT_EXPECT_EQ(VOP_CREATE(dvp, &vp, cname("again", CREATE), &va), b.error);
		KT_EXPECT(vp == nullptr);
		KT_EXPECT_EQ(VOP_ISLOCKED(dvp), 0);
		// The undo: the name removed; a cookie the kernel knows is not reclaimed.
		KT_EXPECT_EQ(requests - before, b.undo ? 2 : 1);
		if (b.undo) {
			const auto *r = (const puffs_vnmsg_remove *)seen;
			KT_EXPECT_EQ(r->pvn_pr.preq_optype, PUFFS_VN_REMOVE);
			KT_EXPECT_EQ(r->pvn_pr.preq_cookie, 1u);
			KT_EXPECT_EQ(r->pvnr_cookie_targ, 201u);
			KT_EXPECT_STREQ(r->pvnr_cn.wcn_name, "again");
		}
		if (b.error == EPROTO) {
			KT_ASSERT_EQ(read_oneway(), 0);
			KT_EXPECT_EQ(((const puffs_error *)seen)->perr_pr.preq_optype, PUFFS_ERR_MAKENODE);
		}
		KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
	}
	// A node the kernel cannot take (no type): undone, and a cookie it
	// never knew reclaimed with its one lookup.
	mk_rv = 0;
	mk_cookie = 400;
	before = requests;
	vref(dvp);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	vp = nullptr;
	va.va_type = VNON;
	KT_EXPECT_EQ(VOP_MKNOD(dvp, &vp, cname("odd", CREATE), &va), EPROTO);
	KT_EXPECT(vp == nullptr);
	KT_EXPECT_EQ(requests - before, 2);
	const auto *r = (const puffs_vnmsg_remove *)seen;
	KT_EXPECT_EQ(r->pvn_pr.preq_optype, PUFFS_VN_REMOVE);
	KT_EXPECT_EQ(r->pvnr_cookie_targ, 400u);
	KT_ASSERT_EQ(read_oneway(), 0);
	KT_EXPECT_EQ(((const puffs_error *)seen)->perr_pr.preq_optype, PUFFS_ERR_MAKENODE);
	KT_ASSERT_EQ(read_oneway(), 0);
	const auto *rc = (const puffs_vnmsg_reclaim *)seen;
	KT_EXPECT_EQ(rc->pvn_pr.preq_optype, PUFFS_VN_RECLAIM);
	KT_EXPECT_EQ(rc->pvn_pr.preq_pth.pth_framelen, sizeof(puffs_vnmsg_reclaim));
	KT_EXPECT_EQ(rc->pvn_pr.preq_cookie, 400u);
	KT_EXPECT_EQ(rc->pvnr_nlookup, 1);
	KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
	vrele(dvp);
	server_end();
}

// remove, rmdir, link and rename: both cookies and the name on the wire,
// the vnodes unlocked and released as the callers expect; what is
// refused without asking.
KTEST(puffs_vnops, remove_link_and_rename_requests_and_refusals)
{
	mount_start(PUFFS_KFLAG_NONAMECACHE);
	vnode *dvp = node(1, VDIR, 0);
	vnode *fvp = node(30, VREG, 5);
	vnode *sub = node(31, VDIR, 0);
	KT_ASSERT(dvp != nullptr && fvp != nullptr && sub != nullptr);
	VOP_UNLOCK(dvp);
	VOP_UNLOCK(fvp);
	VOP_UNLOCK(sub);
	const int duse = (int)dvp->v_usecount, fuse = (int)fvp->v_usecount;
	static int rv;
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = rv; };
	static const struct {
		int code;
		int rv;
		int error;
	} cases[] = {
		{PUFFS_VN_REMOVE, 0, 0},
		{PUFFS_VN_REMOVE, EBUSY, EBUSY},
		{PUFFS_VN_RMDIR, 0, 0},
		{PUFFS_VN_RMDIR, ENOTEMPTY, ENOTEMPTY},
		{PUFFS_VN_LINK, 0, 0},
		{PUFFS_VN_LINK, EMLINK, EMLINK},
		{PUFFS_VN_REMOVE, 300, EPROTO},
	};
	for (const auto &c : cases) {
		rv = c.rv;
		vnode *vp = c.code == PUFFS_VN_RMDIR ? sub : fvp;
		vref(dvp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		vref(vp);
		VPTOPP(vp)->pn_stat &= ~PN_LOCAL_CTIME;
		int e;
		if (c.code == PUFFS_VN_LINK) {
			e = VOP_LINK(dvp, vp, cname("nm", CREATE));
		} else {
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			e = c.code == PUFFS_VN_REMOVE ? VOP_REMOVE(dvp, vp, cname("nm", DELETE))
			    : VOP_RMDIR(dvp, vp, cname("nm", DELETE));
		}
		if (c.code == PUFFS_VN_LINK) {
			vrele(vp);	// link leaves the node to its caller
			KT_EXPECT_EQ((VPTOPP(vp)->pn_stat & PN_LOCAL_CTIME) != 0, c.error == 0);
		}
		KT_EXPECT_EQ(e, c.error);
		const auto *q = (const puffs_vnmsg_remove *)seen;
		KT_EXPECT_EQ(seen_len, sizeof(*q));
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, c.code);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 1u);
		KT_EXPECT_EQ(q->pvnr_cookie_targ, VPTOCOOKIE(vp));
		KT_EXPECT_STREQ(q->pvnr_cn.wcn_name, "nm");
		KT_EXPECT_EQ((int)dvp->v_usecount, duse);
		KT_EXPECT_EQ((int)fvp->v_usecount, fuse);
		KT_EXPECT_EQ(VOP_ISLOCKED(dvp), 0);
		KT_EXPECT_EQ(VOP_ISLOCKED(vp), 0);
		if (c.error == EPROTO)
			KT_EXPECT_EQ(read_oneway(), 0);
	}
	// A directory is not removed as a file; nothing is asked.
	int before = requests;
	vref(dvp);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	vref(sub);
	vn_lock(sub, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_REMOVE(dvp, sub, cname("d", DELETE)), EPERM);
	KT_EXPECT_EQ(requests, before);
	KT_EXPECT_EQ((int)dvp->v_usecount, duse);
	// A link across mounts.
	vnode *other = nullptr;
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &other), 0);
	VOP_UNLOCK(other);
	vref(dvp);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_LINK(dvp, other, cname("x", CREATE)), EXDEV);
	KT_EXPECT_EQ(requests, before);
	KT_EXPECT_EQ((int)dvp->v_usecount, duse);

	// rename: source, target directory and target by cookie, both names.
	vnode *tvp = node(32, VREG, 0);
	VOP_UNLOCK(tvp);
	const int tuse = (int)tvp->v_usecount;
	static const struct {
		bool target;
		int rv;
		int error;
	} ren[] = {{false, 0, 0}, {true, 0, 0}, {true, EACCES, EACCES}};
	for (const auto &r : ren) {
		rv = r.rv;
		vref(dvp);	// from directory, released
		vref(fvp);	// from node, released
		vref(sub);	// to directory, locked
		vn_lock(sub, LK_EXCLUSIVE | LK_RETRY);
		vnode *t = nullptr;
		if (r.target) {
			vref(tvp);
			vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY);
			t = tvp;
		}
		VPTOPP(fvp)->pn_stat &= ~PN_LOCAL_CTIME;
		componentname fcn, tcn;
		fcn = *cname("from", DELETE);
		tcn = *cname("to", RENAME);
		KT_EXPECT_EQ(VOP_RENAME(dvp, fvp, &fcn, sub, t, &tcn), r.error);
		const auto *q = (const puffs_vnmsg_rename *)seen;
		KT_EXPECT_EQ(seen_len, sizeof(*q));
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_RENAME);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 1u);
		KT_EXPECT_EQ(q->pvnr_cookie_src, 30u);
		KT_EXPECT_EQ(q->pvnr_cookie_targdir, 31u);
		KT_EXPECT_EQ(q->pvnr_cookie_targ, r.target ? 32u : 0u);
		KT_EXPECT_STREQ(q->pvnr_cn_src.wcn_name, "from");
		KT_EXPECT_STREQ(q->pvnr_cn_targ.wcn_name, "to");
		KT_EXPECT_EQ((int)dvp->v_usecount, duse);
		KT_EXPECT_EQ((int)fvp->v_usecount, fuse);
		KT_EXPECT_EQ((int)tvp->v_usecount, tuse);
		KT_EXPECT_EQ((VPTOPP(fvp)->pn_stat & PN_LOCAL_CTIME) != 0, r.error == 0);
		KT_EXPECT_EQ(VOP_ISLOCKED(sub), 0);
		KT_EXPECT_EQ(VOP_ISLOCKED(tvp), 0);
	}
	// Onto its own target directory, or into itself: refused locally.
	before = requests;
	vref(dvp);
	vref(fvp);
	vref(sub);
	vn_lock(sub, LK_EXCLUSIVE | LK_RETRY);
	vref(sub);
	componentname fcn = *cname("from", DELETE), tcn = *cname("to", RENAME);
	KT_EXPECT_EQ(VOP_RENAME(dvp, fvp, &fcn, sub, sub, &tcn), EINVAL);
	vref(dvp);
	vref(sub);
	vref(sub);
	vn_lock(sub, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_RENAME(dvp, sub, &fcn, sub, nullptr, &tcn), EINVAL);
	// Into another mount.
	vref(dvp);
	vref(fvp);
	vref(other);
	vn_lock(other, LK_EXCLUSIVE | LK_RETRY);
	KT_EXPECT_EQ(VOP_RENAME(dvp, fvp, &fcn, other, nullptr, &tcn), EXDEV);
	KT_EXPECT_EQ(requests, before);
	KT_EXPECT_EQ((int)dvp->v_usecount, duse);
	KT_EXPECT_EQ((int)fvp->v_usecount, fuse);
	vrele(other);
	server_end();
}

// Time-to-live mounts: the server's attributes kept for the time it
// says, in ticks (a fraction of one is one, bounded far ahead), and
// answered from there without asking.
KTEST(puffs_vnops, attribute_time_to_live_in_ticks)
{
	mount_start(PUFFS_KFLAG_FSTTL);
	vnode *vp = node(7, VREG, 100);
	KT_ASSERT(vp != nullptr);
	static int64_t sec;
	static int32_t nsec;
	static uint32_t mode;
	handler = [](uint8_t *r, size_t *) {
		auto *g = (puffs_vnmsg_getattr *)r;
		g->pvnr_va.va_mode = mode;
		g->pvnr_va.va_size = 100;
		g->pvnr_va_ttl.tv_sec = sec;
		g->pvnr_va_ttl.tv_nsec = nsec;
	};
	const uint32_t tick_ns = 1000000000u / (uint32_t)hz;
	const struct {
		int64_t sec;
		int32_t nsec;
		uint32_t ticks;
	} cases[] = {
		{0, 0, 0},
		{0, 1, 1},
		{0, (int32_t)tick_ns - 1, 1},
		{0, (int32_t)tick_ns, 1},
		{0, 2 * (int32_t)tick_ns, 2},
		{2, 0, 2 * (uint32_t)hz},
		{1, 500000000, (uint32_t)hz + (uint32_t)hz / 2},
		{-1, 0, 0},
		{0, -1, 0},
		{-1, 5, 0},
		{1000000000000LL, 0, 0x3fffffff},
		{0x3fffffff / hz, 0, (uint32_t)(0x3fffffff / hz) * (uint32_t)hz},
	};
	for (const auto &c : cases) {
		VPTOPP(vp)->pn_vavalid = false;
		sec = c.sec;
		nsec = c.nsec;
		mode = 0600;
		vattr va;
		const int before = requests;
		const uint32_t t0 = (uint32_t)hardclock_ticks;
		KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
		const uint32_t t1 = (uint32_t)hardclock_ticks;
		KT_EXPECT_EQ(requests - before, 1);
		KT_EXPECT_EQ(va.va_mode, 0600u);
		KT_EXPECT_EQ(VPTOPP(vp)->pn_vavalid, c.ticks != 0);
		if (c.ticks != 0) {
			const uint32_t left = VPTOPP(vp)->pn_va_timeout - t0;
			KT_EXPECT(left >= c.ticks && left <= c.ticks + (t1 - t0));
		}
		// Asked again at once: from the cache while it holds.
		mode = 0644;
		KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
		KT_EXPECT_EQ(requests - before, c.ticks != 0 ? 1 : 2);
		KT_EXPECT_EQ(va.va_mode, c.ticks != 0 ? 0600u : 0644u);
	}
	// Run out: asked again.
	sec = 0;
	nsec = 1;
	VPTOPP(vp)->pn_vavalid = false;
	vattr va;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
	VPTOPP(vp)->pn_va_timeout = (uint32_t)hardclock_ticks;
	const int before = requests;
	mode = 0604;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT_EQ(requests - before, 1);
	KT_EXPECT_EQ(va.va_mode, 0604u);
	VPTOPP(vp)->pn_va_timeout = (uint32_t)hardclock_ticks + 1;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT_EQ(requests - before, 1);
	// Without the flag the server's time-to-live is not taken.
	margs.pa_flags = 0;
	VPTOPP(vp)->pn_vavalid = false;
	sec = 5;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT(!VPTOPP(vp)->pn_vavalid);
	KT_EXPECT_EQ(requests - before, 2);
	VOP_UNLOCK(vp);
	server_end();
}

namespace {

uint32_t xa_left, xa_size;
int xa_rv;

// A get or list answer: the room asked filled but for what is left.
template <typename T>
void
xa_fill(uint8_t *r, size_t *len)
{
	auto *m = (T *)r;
	const uint32_t asked = m->pvnr_resid;
	*len = sizeof(*m) + asked;
	for (uint32_t i = 0; i + xa_left < asked && i < asked; i++)
		m->pvnr_data[i] = (uint8_t)('A' + i % 26);
	m->pvnr_resid = xa_left;
	m->pvnr_datasize = xa_size;
	m->pvn_pr.preq_rv = xa_rv;
}

void
xa_handler(uint8_t *r, size_t *len)
{
	const auto *q = (const puffs_req *)r;
	if (q->preq_optype == PUFFS_VN_GETEXTATTR)
		xa_fill<puffs_vnmsg_getextattr>(r, len);
	else if (q->preq_optype == PUFFS_VN_LISTEXTATTR)
		xa_fill<puffs_vnmsg_listextattr>(r, len);
	else if (q->preq_optype == PUFFS_VN_SETEXTATTR) {
		((puffs_vnmsg_setextattr *)r)->pvnr_resid = xa_left;
		((puffs_req *)r)->preq_rv = xa_rv;
	} else {
		((puffs_req *)r)->preq_rv = xa_rv;
	}
}

} // namespace

// Extended attributes: the transfer bounded by the data room, what the
// server left unused taken off, a grown remainder refused and reported,
// the size asked for only when the caller wants it; names cut to 254.
KTEST(puffs_vnops, extended_attributes_by_room_and_remainder)
{
	mount_start(0);
	pm.pmp_msg_maxsize = PUFFS_MSGSTRUCT_MAX + 1000;	// a data room of 1000
	vnode *vp = node(40, VREG, 0);
	KT_ASSERT(vp != nullptr);
	handler = xa_handler;
	static const struct {
		bool list;
		size_t offer;
		uint32_t left;
		bool size;
		int error;
		size_t got;
	} cases[] = {
		{false, 1000, 0, true, 0, 1000},
		{false, 1000, 400, false, 0, 600},
		{false, 1000, 1000, true, 0, 0},
		{false, 1000, 1001, true, EPROTO, 0},
		{false, 1001, 0, true, E2BIG, 0},
		{false, 999, 999, false, 0, 0},
		{false, 0, 0, true, 0, 0},
		{false, 1, 0, true, 0, 1},
		{true, 1, 0, false, 0, 1},
		{true, 1000, 1, true, 0, 999},
		{true, 1000, 1001, false, EPROTO, 0},
		{true, 1001, 0, false, E2BIG, 0},
	};
	static uint8_t out[1100];
	for (const auto &c : cases) {
		xa_left = c.left;
		xa_size = 77;
		xa_rv = 0;
		memset(out, 0, sizeof(out));
		struct iovec iov = {out, c.offer};
		struct uio uio = {&iov, 1, 0, (int)c.offer, UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		size_t size = 0;
		const int before = requests;
		const int e = c.list ? VOP_LISTEXTATTR(vp, 1, &uio, c.size ? &size : nullptr, 5, FSCRED)
		    : VOP_GETEXTATTR(vp, 1, "user.x", &uio, c.size ? &size : nullptr, FSCRED);
		KT_EXPECT_EQ(e, c.error);
		KT_EXPECT_EQ(requests - before, c.error == E2BIG ? 0 : 1);
		if (c.error == E2BIG)
			continue;
		if (c.list) {
			const auto *q = (const puffs_vnmsg_listextattr *)seen;
			KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_LISTEXTATTR);
			// The data room is the answer's, not sent.
			KT_EXPECT_EQ(seen_len, sizeof(*q));
			KT_EXPECT_EQ(q->pvnr_resid, (uint32_t)c.offer);
			KT_EXPECT_EQ(q->pvnr_datasize, c.size ? 1u : 0u);
			KT_EXPECT_EQ(q->pvnr_flag, 5);
			KT_EXPECT_EQ(q->pvnr_attrnamespace, 1);
			KT_EXPECT_EQ(q->pvnr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
		} else {
			const auto *q = (const puffs_vnmsg_getextattr *)seen;
			KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_GETEXTATTR);
			KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 40u);
			KT_EXPECT_EQ(seen_len, sizeof(*q));
			KT_EXPECT_EQ(q->pvnr_resid, (uint32_t)c.offer);
			KT_EXPECT_EQ(q->pvnr_datasize, c.size ? 1u : 0u);
			KT_EXPECT_EQ(q->pvnr_attrnamespace, 1);
			KT_EXPECT_STREQ(q->pvnr_attrname, "user.x");
			KT_EXPECT_EQ(q->pvnr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
		}
		if (c.error == EPROTO) {
			KT_ASSERT_EQ(read_oneway(), 0);
			const auto *perr = (const puffs_error *)seen;
			KT_EXPECT_EQ(perr->perr_pr.preq_optype,
			    c.list ? PUFFS_ERR_LISTEXTATTR : PUFFS_ERR_GETEXTATTR);
			KT_EXPECT_STREQ(perr->perr_str, "resid grew");
			KT_EXPECT_EQ(perr->perr_pr.preq_cookie, 40u);
			continue;
		}
		KT_EXPECT_EQ(c.offer - (size_t)uio.uio_resid, c.got);
		KT_EXPECT_EQ(size, c.size ? 77u : 0u);
		if (c.got > 0)
			KT_EXPECT_EQ(out[c.got - 1], (uint8_t)('A' + (c.got - 1) % 26));
		KT_EXPECT_EQ(out[c.got], 0);
	}
	// Only the size, no data.
	size_t size = 0;
	KT_EXPECT_EQ(VOP_GETEXTATTR(vp, 1, "user.x", nullptr, &size, FSCRED), 0);
	KT_EXPECT_EQ(size, 77u);
	KT_EXPECT_EQ(((const puffs_vnmsg_getextattr *)seen)->pvnr_resid, 0u);
	// A long name cut to the record's 254 characters and its end.
	static char longname[300];
	memset(longname, 'n', sizeof(longname) - 1);
	KT_EXPECT_EQ(VOP_GETEXTATTR(vp, 1, longname, nullptr, &size, FSCRED), 0);
	KT_EXPECT_EQ(strlen(((const puffs_vnmsg_getextattr *)seen)->pvnr_attrname), 254u);
	// The server's errors as they are.
	xa_rv = ENOATTR;
	KT_EXPECT_EQ(VOP_GETEXTATTR(vp, 1, "user.y", nullptr, &size, FSCRED), ENOATTR);

	// Set: the data on the wire, all of it taken or EIO.
	static const struct {
		size_t len;
		uint32_t left;
		int error;
	} sets[] = {{10, 0, 0}, {10, 3, EIO}, {1000, 0, 0}, {1001, 0, E2BIG}, {0, 0, 0}};
	for (const auto &c : sets) {
		xa_left = c.left;
		xa_rv = 0;
		static uint8_t in[1100];
		for (size_t i = 0; i < sizeof(in); i++)
			in[i] = (uint8_t)(i * 7);
		struct iovec iov = {in, c.len};
		struct uio uio = {&iov, 1, 0, (int)c.len, UIO_WRITE, nullptr};
		uio_setup_sysspace(&uio);
		const int before = requests;
		KT_EXPECT_EQ(VOP_SETEXTATTR(vp, 2, "user.s", &uio, FSCRED), c.error);
		KT_EXPECT_EQ(requests - before, c.error == E2BIG ? 0 : 1);
		if (c.error == E2BIG)
			continue;
		const auto *q = (const puffs_vnmsg_setextattr *)seen;
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_SETEXTATTR);
		KT_EXPECT_EQ(seen_len, sizeof(*q) + c.len);
		KT_EXPECT_EQ(q->pvnr_resid, (uint32_t)c.len);
		KT_EXPECT_EQ(q->pvnr_attrnamespace, 2);
		KT_EXPECT_STREQ(q->pvnr_attrname, "user.s");
		KT_EXPECT_EQ(memcmp(q->pvnr_data, in, c.len), 0);
	}
	// Delete: the name and its space; the server's answer.
	xa_rv = 0;
	KT_EXPECT_EQ(VOP_DELETEEXTATTR(vp, 3, "user.d", FSCRED), 0);
	const auto *d = (const puffs_vnmsg_deleteextattr *)seen;
	KT_EXPECT_EQ(d->pvn_pr.preq_optype, PUFFS_VN_DELETEEXTATTR);
	KT_EXPECT_EQ(seen_len, sizeof(*d));
	KT_EXPECT_EQ(d->pvnr_attrnamespace, 3);
	KT_EXPECT_STREQ(d->pvnr_attrname, "user.d");
	xa_rv = ENOATTR;
	KT_EXPECT_EQ(VOP_DELETEEXTATTR(vp, 3, "user.d", FSCRED), ENOATTR);

	// Not implemented by the server: nothing asked.
	margs.pa_vnopmask[PUFFS_VN_GETEXTATTR] = 0;
	margs.pa_vnopmask[PUFFS_VN_LISTEXTATTR] = 0;
	margs.pa_vnopmask[PUFFS_VN_SETEXTATTR] = 0;
	margs.pa_vnopmask[PUFFS_VN_DELETEEXTATTR] = 0;
	const int before = requests;
	KT_EXPECT_EQ(VOP_GETEXTATTR(vp, 1, "user.x", nullptr, &size, FSCRED), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_LISTEXTATTR(vp, 1, nullptr, &size, 0, FSCRED), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_SETEXTATTR(vp, 1, "user.x", nullptr, FSCRED), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_DELETEEXTATTR(vp, 1, "user.x", FSCRED), EOPNOTSUPP);
	KT_EXPECT_EQ(requests, before);
	VOP_UNLOCK(vp);
	server_end();
}

// A node let go: INACTIVE asked as the server wants it (on demand only
// when marked), then recycled when the server holds no reference, with
// the lookups counted in the one-way RECLAIM.
KTEST(puffs_vnops, inactive_by_demand_and_reclaim_with_lookup_count)
{
	mount_start(0);
	static const struct {
		uint32_t flags;
		bool doinact, implemented;
		bool asked;
	} cases[] = {
		{0, false, true, true},
		{PUFFS_KFLAG_INACTDEMAND, false, true, false},
		{PUFFS_KFLAG_INACTDEMAND, true, true, true},
		{PUFFS_KFLAG_INACTDEMAND | PUFFS_KFLAG_EVERYOP, false, true, true},
		{0, false, false, false},
	};
	for (const auto &c : cases) {
		margs.pa_flags = c.flags;
		margs.pa_vnopmask[PUFFS_VN_INACTIVE] = c.implemented;
		vnode *vp = node(50, VREG, 0);
		KT_ASSERT(vp != nullptr);
		if (c.doinact)
			VPTOPP(vp)->pn_stat |= PN_DOINACT;
		const int before = requests;
		seen_len = 0;
		vput(vp);
		KT_EXPECT_EQ(requests - before, c.asked ? 1 : 0);
		if (c.asked) {
			const auto *q = (const puffs_req *)seen;
			KT_EXPECT_EQ(seen_len, sizeof(puffs_req));
			KT_EXPECT_EQ(q->preq_optype, PUFFS_VN_INACTIVE);
			KT_EXPECT_EQ(q->preq_cookie, 50u);
		}
		KT_EXPECT_EQ(VPTOPP(vp)->pn_stat & PN_DOINACT, 0);
		// Kept: the server still knows it.
		mutex_enter(&pm.pmp_lock);
		KT_EXPECT(puffs_cookie2pnode(&pm, 50) != nullptr);
		mutex_exit(&pm.pmp_lock);
		KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
	}
	margs.pa_flags = 0;
	margs.pa_vnopmask[PUFFS_VN_INACTIVE] = 1;

	// The server holds none: recycled, and told how many lookups it had.
	static const struct {
		bool implemented;
		int lookups;
	} reclaims[] = {{true, 3}, {true, 0}, {false, 2}};
	for (const auto &r : reclaims) {
		margs.pa_vnopmask[PUFFS_VN_RECLAIM] = r.implemented;
		vnode *vp = node(51, VREG, 0);
		KT_ASSERT(vp != nullptr);
		VPTOPP(vp)->pn_lookupcount = r.lookups;
		VPTOPP(vp)->pn_stat |= PN_NOREFS;
		vput(vp);
		mutex_enter(&pm.pmp_lock);
		KT_EXPECT(puffs_cookie2pnode(&pm, 51) == nullptr);
		mutex_exit(&pm.pmp_lock);
		if (!r.implemented) {
			KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
			continue;
		}
		KT_ASSERT_EQ(read_oneway(), 0);
		const auto *q = (const puffs_vnmsg_reclaim *)seen;
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_RECLAIM);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 51u);
		KT_EXPECT_EQ(q->pvn_pr.preq_pth.pth_framelen, sizeof(*q));
		KT_EXPECT_EQ(q->pvnr_nlookup, r.lookups);
	}
	margs.pa_vnopmask[PUFFS_VN_RECLAIM] = 1;
	// The root is not the server's to forget.
	vnode *root = node(1, VDIR, 0);
	KT_ASSERT(root != nullptr);
	KT_EXPECT(pm.pmp_root == root);
	VPTOPP(root)->pn_stat |= PN_NOREFS;
	vput(root);
	KT_EXPECT(pm.pmp_root == nullptr);
	KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
	server_end();
}

namespace {

// What the end of a poll call does: the caller no longer named as the
// node's waiter (no poll call is running here to be woken).
void
unrecord(puffs_pnode *pn)
{
	pn->pn_sel.sel_lwp = nullptr;
	SLIST_INIT(&curlwp->l_selwait);
}

// One request answered by the test itself: the events and errno given.
int
answer_here(int events, int rv)
{
	uint8_t *data;
	size_t len;
	void *tok;
	const int e = puffs_msgif_getout(srv, 65536, 1, &data, &len, &tok);
	if (e != 0)
		return e;
	memcpy(seen, data, MIN(len, sizeof(seen)));
	seen_len = len;
	puffs_msgif_releaseout(srv, tok, 0);
	memcpy(reply, seen, len);
	auto *q = (puffs_vnmsg_poll *)reply;
	q->pvn_pr.preq_rv = rv;
	q->pvnr_events = events;
	q->pvn_pr.preq_pth.pth_framelen = len;
	(void)puffs_msgif_dispatch(srv, (putter_hdr *)reply);
	return 0;
}

} // namespace

// fsync: pending local changes go first, then the request with its range
// and flags, waited for or one way; nothing while reclaiming or when
// the server does not implement it.
KTEST(puffs_vnops, fsync_range_flags_and_pending_changes)
{
	mount_start(0);
	vnode *vp = node(60, VREG, 0);
	KT_ASSERT(vp != nullptr);
	static int rv;
	handler = [](uint8_t *r, size_t *) {
		if (((puffs_req *)r)->preq_optype == PUFFS_VN_FSYNC)
			((puffs_req *)r)->preq_rv = rv;
	};
	static const struct {
		int flags;
		bool implemented, local, dying;
		int rv, error;
		int asked;	// two-way requests
		bool oneway;
	} cases[] = {
		{FSYNC_WAIT, true, false, false, 0, 0, 1, false},
		{FSYNC_WAIT, true, false, false, EIO, EIO, 1, false},
		{FSYNC_WAIT, true, true, false, 0, 0, 2, false},
		{0, true, false, false, 0, 0, 0, true},
		{FSYNC_WAIT | FSYNC_RECLAIM, true, true, false, 0, 0, 0, false},
		{FSYNC_WAIT, false, false, false, 0, 0, 0, false},
		{FSYNC_WAIT, true, true, true, 0, 0, 0, false},
	};
	for (const auto &c : cases) {
		margs.pa_vnopmask[PUFFS_VN_FSYNC] = c.implemented;
		rv = c.rv;
		puffs_pnode *pn = VPTOPP(vp);
		pn->pn_stat &= ~(PN_LOCAL_MTIME | PN_DYING);
		if (c.local)
			pn->pn_stat |= PN_LOCAL_MTIME;
		if (c.dying)
			pn->pn_stat |= PN_DYING;
		const int before = requests;
		KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, c.flags, 10, 5000), c.error);
		KT_EXPECT_EQ(requests - before, c.asked);
		if (c.oneway) {
			KT_ASSERT_EQ(read_oneway(), 0);
		} else {
			KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
		}
		if (c.asked == 0 && !c.oneway)
			continue;
		const auto *q = (const puffs_vnmsg_fsync *)seen;
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, PUFFS_VN_FSYNC);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 60u);
		KT_EXPECT_EQ(q->pvn_pr.preq_pth.pth_framelen, sizeof(*q));
		KT_EXPECT_EQ(q->pvnr_flags, c.flags);
		KT_EXPECT_EQ(q->pvnr_offlo, 10);
		KT_EXPECT_EQ(q->pvnr_offhi, 5000);
		KT_EXPECT_EQ(q->pvnr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
		if (c.local)
			KT_EXPECT_EQ(pn->pn_stat & PN_LOCAL_MTIME, 0);
	}
	VPTOPP(vp)->pn_stat &= ~PN_DYING;
	margs.pa_vnopmask[PUFFS_VN_FSYNC] = 1;
	VOP_UNLOCK(vp);
	server_end();
}

// mmap asks the server with the protection unless pages are off; poll
// asks once and keeps the server's later answer for the next poll;
// abortop and print tell the server when it implements them.
KTEST(puffs_vnops, mmap_poll_abortop_and_print_requests)
{
	mount_start(0);
	vnode *vp = node(61, VREG, 0);
	KT_ASSERT(vp != nullptr);
	static int rv;
	static int revents;
	handler = [](uint8_t *r, size_t *) {
		auto *q = (puffs_req *)r;
		q->preq_rv = rv;
		if (q->preq_optype == PUFFS_VN_POLL)
			((puffs_vnmsg_poll *)r)->pvnr_events = revents;
	};
	rv = 0;
	KT_EXPECT_EQ(VOP_MMAP(vp, VM_PROT_READ | VM_PROT_WRITE, FSCRED), 0);
	const auto *m = (const puffs_vnmsg_mmap *)seen;
	KT_EXPECT_EQ(m->pvn_pr.preq_optype, PUFFS_VN_MMAP);
	KT_EXPECT_EQ(seen_len, sizeof(*m));
	KT_EXPECT_EQ(m->pvnr_prot, VM_PROT_READ | VM_PROT_WRITE);
	KT_EXPECT_EQ(m->pvnr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
	rv = EACCES;
	KT_EXPECT_EQ(VOP_MMAP(vp, VM_PROT_READ, FSCRED), EACCES);
	rv = 0;
	int before = requests;
	margs.pa_vnopmask[PUFFS_VN_MMAP] = 0;
	KT_EXPECT_EQ(VOP_MMAP(vp, VM_PROT_READ, FSCRED), 0);
	margs.pa_flags = PUFFS_KFLAG_NOPAGECACHE;
	margs.pa_vnopmask[PUFFS_VN_MMAP] = 1;
	KT_EXPECT_EQ(VOP_MMAP(vp, VM_PROT_READ, FSCRED), EOPNOTSUPP);
	KT_EXPECT_EQ(requests, before);
	margs.pa_flags = 0;

	// Poll: nothing ready, the question goes; the answer, which comes
	// later, kept. Answered here: the waiting is the caller's.
	server_end();
	puffs_pnode *pn = VPTOPP(vp);
	pn->pn_revents = 0;
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN | POLLOUT), 0);
	unrecord(pn);
	KT_ASSERT_EQ(answer_here(POLLIN, 0), 0);
	const auto *p = (const puffs_vnmsg_poll *)seen;
	KT_EXPECT_EQ(p->pvn_pr.preq_optype, PUFFS_VN_POLL);
	KT_EXPECT_EQ(p->pvn_pr.preq_cookie, 61u);
	KT_EXPECT_EQ(p->pvnr_events, POLLIN | POLLOUT);
	KT_EXPECT_EQ(pn->pn_revents, POLLIN);
	// What is ready is given and taken out; the rest stays.
	pn->pn_revents = POLLIN | POLLPRI;
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN | POLLOUT), POLLIN);
	KT_EXPECT_EQ(pn->pn_revents, POLLPRI);
	KT_EXPECT_EQ(answer_here(0, 0), EWOULDBLOCK);
	// A refused poll marks an error.
	pn->pn_revents = 0;
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN), 0);
	unrecord(pn);
	KT_ASSERT_EQ(answer_here(POLLIN, EIO), 0);
	KT_EXPECT_EQ(pn->pn_revents, POLLERR);
	// Not implemented: the generic answer.
	margs.pa_vnopmask[PUFFS_VN_POLL] = 0;
	KT_EXPECT_EQ(VOP_POLL(vp, POLLIN | POLLPRI), POLLIN);
	KT_EXPECT_EQ(answer_here(0, 0), EWOULDBLOCK);
	margs.pa_vnopmask[PUFFS_VN_POLL] = 1;
	server_start();
	handler = [](uint8_t *r, size_t *) { ((puffs_req *)r)->preq_rv = 0; };

	// print: the server asked to print its node too.
	before = requests;
	KT_EXPECT_EQ(VOP_PRINT(vp), 0);
	KT_EXPECT_EQ(requests - before, 1);
	KT_EXPECT_EQ(((const puffs_req *)seen)->preq_optype, PUFFS_VN_PRINT);
	KT_EXPECT_EQ(((const puffs_req *)seen)->preq_cookie, 61u);
	margs.pa_vnopmask[PUFFS_VN_PRINT] = 0;
	KT_EXPECT_EQ(VOP_PRINT(vp), 0);
	KT_EXPECT_EQ(requests - before, 1);
	VOP_UNLOCK(vp);

	// abortop: one way, with the name.
	vnode *dvp = node(1, VDIR, 0);
	KT_ASSERT(dvp != nullptr);
	static char nm[] = "gone";
	componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameptr = nm;
	cn.cn_namelen = 4;
	cn.cn_cred = FSCRED;
	cn.cn_nameiop = CREATE;
	KT_EXPECT_EQ(VOP_ABORTOP(dvp, &cn), 0);
	KT_ASSERT_EQ(read_oneway(), 0);
	const auto *a = (const puffs_vnmsg_abortop *)seen;
	KT_EXPECT_EQ(a->pvn_pr.preq_optype, PUFFS_VN_ABORTOP);
	KT_EXPECT_EQ(a->pvn_pr.preq_cookie, 1u);
	KT_EXPECT_EQ(a->pvn_pr.preq_pth.pth_framelen, sizeof(*a));
	KT_EXPECT_STREQ(a->pvnr_cn.wcn_name, "gone");
	margs.pa_vnopmask[PUFFS_VN_ABORTOP] = 0;
	KT_EXPECT_EQ(VOP_ABORTOP(dvp, &cn), 0);
	KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
	VOP_UNLOCK(dvp);
	server_end();
}

// A request the server could not read ends with the read's error, and
// the next one goes through.
KTEST(puffs_vnops, a_request_the_server_failed_to_read_ends_with_its_error)
{
	mount_start(0);
	vnode *vp = node(70, VREG, 0);
	KT_ASSERT(vp != nullptr);
	vattr va;
	release_status = EFAULT;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, FSCRED), EFAULT);
	KT_EXPECT_EQ(requests, 1);
	KT_EXPECT_EQ(((const puffs_req *)seen)->preq_optype, PUFFS_VN_GETATTR);
	mutex_enter(&pm.pmp_lock);
	KT_EXPECT(TAILQ_EMPTY(&pm.pmp_msg_replywait));
	mutex_exit(&pm.pmp_lock);
	release_status = 0;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT_EQ(requests, 2);
	VOP_UNLOCK(vp);
	server_end();
}

namespace {

int64_t cn_ttl_sec;

void
cached_lookup_handler(uint8_t *r, size_t *len)
{
	lookup_handler(r, len);
	auto *m = (puffs_vnmsg_lookup *)r;
	m->pvnr_cn_ttl.tv_sec = cn_ttl_sec;
	m->pvnr_cn_ttl.tv_nsec = 0;
}

} // namespace

// With the name cache: a name asked once and then found in the cache,
// only when the caller wants it entered; a name not there remembered as
// such, but not on time-to-live mounts; there a name outliving its time
// is asked again and, still the same node, kept with a grace.
KTEST(puffs_vnops, lookups_through_the_name_cache_and_its_time_to_live)
{
	mount_start(0);
	vnode *dvp = node(1, VDIR, 0);
	KT_ASSERT(dvp != nullptr);
	handler = cached_lookup_handler;
	cn_ttl_sec = 0;
	componentname cn;
	vnode *vp, *vp2;
	answer = {0, 20, 0, VREG, 10};
	KT_ASSERT_EQ(lookup(dvp, "nm", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp, &cn), 0);
	KT_EXPECT_EQ(requests, 1);
	VOP_UNLOCK(vp);
	KT_ASSERT_EQ(lookup(dvp, "nm", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), 0);
	KT_EXPECT(vp2 == vp);
	KT_EXPECT_EQ(requests, 1);
	KT_EXPECT_EQ(VPTOPP(vp)->pn_lookupcount, 1);	// the server saw one
	VOP_UNLOCK(vp2);
	vrele(vp2);
	// Not entered unless asked: asked each time.
	answer = {0, 21, 0, VREG, 10};
	KT_ASSERT_EQ(lookup(dvp, "ab", 2, LOOKUP, ISLASTCN, &vp2, &cn), 0);
	VOP_UNLOCK(vp2);
	KT_ASSERT_EQ(lookup(dvp, "ab", 2, LOOKUP, ISLASTCN, &vp2, &cn), 0);
	VOP_UNLOCK(vp2);
	KT_EXPECT_EQ(requests, 3);
	KT_EXPECT_EQ(VPTOPP(vp2)->pn_lookupcount, 2);
	// A name not there: remembered when the caller wants it entered.
	answer = {ENOENT, 0, 0, VREG, 0};
	KT_EXPECT_EQ(lookup(dvp, "zz", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), ENOENT);
	KT_EXPECT_EQ(lookup(dvp, "zz", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), ENOENT);
	KT_EXPECT_EQ(requests, 4);
	KT_EXPECT_EQ(lookup(dvp, "yy", 2, LOOKUP, ISLASTCN, &vp2, &cn), ENOENT);
	KT_EXPECT_EQ(lookup(dvp, "yy", 2, LOOKUP, ISLASTCN, &vp2, &cn), ENOENT);
	KT_EXPECT_EQ(requests, 6);

	// Time-to-live: names not there are not remembered.
	margs.pa_flags = PUFFS_KFLAG_FSTTL;
	KT_EXPECT_EQ(lookup(dvp, "xx", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), ENOENT);
	KT_EXPECT_EQ(lookup(dvp, "xx", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), ENOENT);
	KT_EXPECT_EQ(requests, 8);
	// A name for two seconds: its deadline, and the cache used meanwhile.
	cn_ttl_sec = 2;
	answer = {0, 22, 0, VREG, 10};
	const uint32_t t0 = (uint32_t)hardclock_ticks;
	KT_ASSERT_EQ(lookup(dvp, "tt", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp, &cn), 0);
	const uint32_t t1 = (uint32_t)hardclock_ticks;
	VOP_UNLOCK(vp);
	puffs_pnode *pn = VPTOPP(vp);
	const uint32_t left = pn->pn_cn_timeout - t0;
	KT_EXPECT(left >= 2 * (uint32_t)hz && left <= 2 * (uint32_t)hz + (t1 - t0));
	KT_EXPECT_EQ(pn->pn_cn_grace, pn->pn_cn_timeout);	// a grace never ends first
	KT_EXPECT_EQ(requests, 9);
	KT_ASSERT_EQ(lookup(dvp, "tt", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), 0);
	KT_EXPECT(vp2 == vp);
	KT_EXPECT_EQ(requests, 9);
	VOP_UNLOCK(vp2);
	vrele(vp2);
	// Run out: asked again; the same node back, its grace ten expiry
	// periods ahead and its lookups counted once more.
	pn->pn_cn_timeout = (uint32_t)hardclock_ticks;
	const int lookups = pn->pn_lookupcount;
	cn_ttl_sec = 0;
	const uint32_t t2 = (uint32_t)hardclock_ticks;
	KT_ASSERT_EQ(lookup(dvp, "tt", 2, LOOKUP, ISLASTCN | MAKEENTRY, &vp2, &cn), 0);
	KT_EXPECT(vp2 == vp);
	KT_EXPECT_EQ(requests, 10);
	const uint32_t grace = pn->pn_cn_grace - t2;
	KT_EXPECT(grace >= 10 * (uint32_t)puffs_sopreq_expire_timeout &&
	    grace <= 10 * (uint32_t)puffs_sopreq_expire_timeout + ((uint32_t)hardclock_ticks - t2));
	KT_EXPECT_EQ(pn->pn_lookupcount, lookups + 1);
	VOP_UNLOCK(vp2);
	vrele(vp2);
	margs.pa_flags = 0;
	VOP_UNLOCK(dvp);
	server_end();
}

namespace {

bool bio_done;
kmutex_t bio_mtx;
kcondvar_t bio_cv;

// The buffer pools, once a program.
void
bio_boot(void)
{
	static bool done;
	if (!done) {
		bufinit();
		mutex_init(&bio_mtx, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&bio_cv, "biotest");
		done = true;
	}
}

void
bio_iodone(buf *)
{
	mutex_enter(&bio_mtx);
	bio_done = true;
	cv_broadcast(&bio_cv);
	mutex_exit(&bio_mtx);
}

constexpr uint32_t GREW = ~0u;	// one more left than asked
uint32_t sg_left;
int sg_rv;

// READ answers byte i of the file as (i & 0xff) and leaves sg_left.
void
strategy_handler(uint8_t *r, size_t *len)
{
	auto *m = (puffs_vnmsg_rw *)r;
	const uint32_t asked = m->pvnr_resid;
	const uint32_t left = sg_left == GREW ? asked + 1 : sg_left;
	m->pvn_pr.preq_rv = sg_rv;
	if (m->pvn_pr.preq_optype == PUFFS_VN_READ) {
		for (uint32_t i = 0; i + left < asked; i++)
			m->pvnr_data[i] = (uint8_t)(m->pvnr_offset + i);
		*len = sizeof(*m) + asked;
	}
	m->pvnr_resid = left;
}

} // namespace

// Buffer I/O of the page cache: one READ or WRITE per buffer at its block
// times 512, at most a data room of it; a read's unsent tail zeroed, a
// write the server did not take whole is EIO; asynchronous buffers end in
// their completion, a grown residue E2BIG there and EPROTO when waited
// for; one-way writes for a node synced without waiting; nothing for a
// dying node or a server without the operation.
KTEST(puffs_vnops, block_io_of_the_page_cache_by_buffer)
{
	mount_start(0);
	bio_boot();
	pm.pmp_msg_maxsize = 8192;	// 4096 bytes of data a message
	vnode *vp = node(40, VREG, 1 << 20);
	KT_ASSERT(vp != nullptr);
	handler = strategy_handler;
	static const struct {
		bool read, async, faf;
		int bcount;
		uint32_t left;
		int rv;
		int ret, error, resid;
		int report;	// the report sent, -1 for none
	} cases[] = {
		{true, false, false, 6000, 100, 0, 0, 0, 6000 - 3996, -1},
		{true, false, false, 1000, 0, 0, 0, 0, 0, -1},
		{true, false, false, 1000, 1, 0, 0, 0, 1, -1},
		{true, false, false, 1000, 1000, 0, 0, 0, 1000, -1},
		{true, false, false, 1000, GREW, 0, EPROTO, EPROTO, 1000, PUFFS_ERR_READ},
		{true, false, false, 1000, 0, EIO, EIO, EIO, 1000, -1},
		{true, true, false, 6000, 100, 0, 0, 0, 6000 - 3996, -1},
		{true, true, false, 1000, GREW, 0, 0, E2BIG, 1000, PUFFS_ERR_READ},
		{true, true, false, 1000, 0, 200, 0, EPROTO, 1000, PUFFS_ERR_ERROR},
		{false, false, false, 4096, 0, 0, 0, 0, 0, -1},
		{false, false, false, 6000, 0, 0, EIO, EIO, 6000, -1},
		{false, false, false, 3000, 10, 0, EIO, EIO, 3000, -1},
		{false, false, false, 3000, GREW, 0, EPROTO, EPROTO, 3000, PUFFS_ERR_WRITE},
		{false, true, false, 3000, 0, 0, 0, 0, 0, -1},
		{false, true, false, 3000, 1, 0, 0, EIO, 3000, -1},
		{false, true, false, 3000, GREW, 0, 0, E2BIG, 3000, PUFFS_ERR_WRITE},
		{false, true, false, 3000, 0, ENOSPC, 0, ENOSPC, 3000, -1},
		{false, true, false, 3000, 0, 200, 0, EPROTO, 3000, PUFFS_ERR_ERROR},
		{false, false, true, 3000, 0, 0, 0, 0, 0, -1},
		{false, true, true, 3000, 0, 0, 0, 0, 0, -1},
		{false, false, true, 6000, 0, 0, EIO, EIO, 6000, -1},
	};
	static uint8_t data[8192];
	for (const auto &c : cases) {
		sg_left = c.left;
		sg_rv = c.rv;
		for (size_t i = 0; i < sizeof(data); i++)
			data[i] = c.read ? 0xee : (uint8_t)(0x40 + i % 50);
		if (c.faf)
			VPTOPP(vp)->pn_stat |= PN_FAFSYNC;
		buf *bp = getiobuf(nullptr, true);
		bp->b_cflags = BC_BUSY | BC_NOCACHE;
		bp->b_flags = (c.read ? B_READ : B_WRITE) | (c.async ? B_ASYNC : 0);
		bp->b_data = data;
		bp->b_blkno = 8;
		bp->b_bufsize = bp->b_bcount = c.bcount;
		bp->b_iodone = c.async ? bio_iodone : nullptr;
		bio_done = false;
		const int before = requests, ow = oneway;
		KT_EXPECT_EQ(VOP_STRATEGY(vp, bp), c.ret);
		if (c.async && !c.faf) {
			// Asleep, the server thread runs and its answer ends the buffer.
			mutex_enter(&bio_mtx);
			while (!bio_done)
				cv_wait(&bio_cv, &bio_mtx);
			mutex_exit(&bio_mtx);
		}
		VPTOPP(vp)->pn_stat &= ~PN_FAFSYNC;
		KT_EXPECT_EQ(bp->b_error, c.error);
		KT_EXPECT_EQ(bp->b_resid, c.resid);
		const size_t tomove = MIN((size_t)c.bcount, (size_t)4096);
		if (c.faf) {
			KT_EXPECT_EQ(requests, before);
			KT_ASSERT_EQ(read_oneway(), 0);
			KT_EXPECT((((const puffs_req *)seen)->preq_opclass & PUFFSOPFLAG_ONEWAY) != 0);
		} else {
			KT_EXPECT_EQ(requests - before, 1);
		}
		const auto *q = (const puffs_vnmsg_rw *)seen;
		KT_EXPECT_EQ(q->pvn_pr.preq_optype, c.read ? PUFFS_VN_READ : PUFFS_VN_WRITE);
		KT_EXPECT_EQ(q->pvn_pr.preq_cookie, 40u);
		KT_EXPECT_EQ(q->pvnr_offset, 8 * 512);
		KT_EXPECT_EQ(q->pvnr_resid, (uint32_t)tomove);
		KT_EXPECT_EQ(q->pvnr_cred.pkcr_internal, PUFFCRED_CRED_FSCRED);
		if (c.read && c.error == 0) {
			const size_t moved = tomove - c.left;
			int wrong = 0;
			for (size_t i = 0; i < moved; i++)
				wrong += data[i] != (uint8_t)(4096 + i);
			for (size_t i = moved; i < (size_t)c.bcount; i++)
				wrong += data[i] != 0;
			wrong += data[c.bcount] != 0xee;
			KT_EXPECT_EQ(wrong, 0);
		}
		if (!c.read) {
			// A one-way frame is kept here only as far as its first kilobyte.
			const size_t shown = c.faf ? MIN(tomove, sizeof(faf[0]) - sizeof(puffs_vnmsg_rw))
			    : tomove;
			if (!c.faf)
				KT_EXPECT_EQ(seen_len, sizeof(puffs_vnmsg_rw) + tomove);
			int wrong = 0;
			for (size_t i = 0; i < shown; i++)
				wrong += q->pvnr_data[i] != (uint8_t)(0x40 + i % 50);
			KT_EXPECT_EQ(wrong, 0);
		}
		if (c.report >= 0) {
			KT_ASSERT_EQ(read_oneway(), 0);
			const auto *perr = (const puffs_error *)seen;
			KT_EXPECT_EQ(perr->perr_pr.preq_optype, c.report);
			KT_EXPECT_EQ(perr->perr_pr.preq_cookie, 40u);
			KT_EXPECT_STREQ(perr->perr_str, c.report == PUFFS_ERR_ERROR ? "puffs_vnop_strategy"
			    : "resid grew");
		}
		KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
		KT_EXPECT_EQ(oneway - ow, (c.faf ? 1 : 0) + (c.report >= 0 ? 1 : 0));
		putiobuf(bp);
	}

	// A dying node's buffers end at once; without the operation, EOPNOTSUPP.
	static const struct {
		bool read, dying;
		int ret, resid;
	} quiet[] = {
		{true, true, 0, 0}, {false, true, 0, 0}, {true, false, EOPNOTSUPP, 512},
		{false, false, EOPNOTSUPP, 512},
	};
	for (const auto &c : quiet) {
		if (c.dying)
			VPTOPP(vp)->pn_stat |= PN_DYING;
		else
			margs.pa_vnopmask[c.read ? PUFFS_VN_READ : PUFFS_VN_WRITE] = 0;
		buf *bp = getiobuf(nullptr, true);
		bp->b_cflags = BC_BUSY | BC_NOCACHE;
		bp->b_flags = c.read ? B_READ : B_WRITE;
		bp->b_data = data;
		bp->b_blkno = 0;
		bp->b_bufsize = bp->b_bcount = 512;
		bp->b_resid = 512;
		const int before = requests;
		KT_EXPECT_EQ(VOP_STRATEGY(vp, bp), c.ret);
		KT_EXPECT_EQ(bp->b_error, c.ret);
		KT_EXPECT_EQ(bp->b_resid, c.resid);
		KT_EXPECT_EQ(requests, before);
		KT_EXPECT_EQ(read_oneway(), EWOULDBLOCK);
		putiobuf(bp);
		VPTOPP(vp)->pn_stat &= ~PN_DYING;
		memset(margs.pa_vnopmask, 1, sizeof(margs.pa_vnopmask));
	}

	// Every block maps to itself, in runs of one data room.
	vnode *bvp = nullptr;
	daddr_t bn = -1;
	int run = -1;
	KT_EXPECT_EQ(VOP_BMAP(vp, 77, &bvp, &bn, &run), 0);
	KT_EXPECT(bvp == vp);
	KT_EXPECT_EQ(bn, 77);
	KT_EXPECT_EQ(run, 4096 / 512 - 1);
	pm.pmp_msg_maxsize = 65536;
	KT_EXPECT_EQ(VOP_BMAP(vp, 3, nullptr, &bn, &run), 0);
	KT_EXPECT_EQ(bn, 3);
	KT_EXPECT_EQ(run, (65536 - 4096) / 512 - 1);
	VOP_UNLOCK(vp);
	server_end();
}

namespace {

// Each request's operation and offset (a SETATTR's size), in order.
int io_ops[16];
int64_t io_offs[16];
size_t io_lens[16];
int nios;

void
io_log_handler(uint8_t *r, size_t *len)
{
	const auto *q = (const puffs_req *)r;
	if (nios < 16) {
		io_ops[nios] = q->preq_optype;
		io_lens[nios] = *len;
		io_offs[nios] = q->preq_optype == PUFFS_VN_SETATTR
		    ? (int64_t)((const puffs_vnmsg_getattr *)r)->pvnr_va.va_size
		    : ((const puffs_vnmsg_rw *)r)->pvnr_offset;
	}
	nios++;
	if (q->preq_optype == PUFFS_VN_READ || q->preq_optype == PUFFS_VN_WRITE)
		strategy_handler(r, len);
}

} // namespace

// A page-in at or past the size the server knows, below the file's,
// sends that size first (and cannot with the object locked); below it
// the page is read at once.
KTEST(puffs_vnops, a_page_in_past_the_servers_size_tells_it_the_size_first)
{
	mount_start(0);
	bio_boot();
	mp->mnt_fs_bshift = DEV_BSHIFT;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	pm.pmp_msg_maxsize = 8192;
	vnode *vp = node(42, VREG, 3 * PAGE_SIZE);
	KT_ASSERT(vp != nullptr);
	handler = io_log_handler;
	sg_left = 0;
	sg_rv = 0;
	puffs_pnode *pn = VPTOPP(vp);
	pn->pn_serversize = 2 * PAGE_SIZE;
	struct vm_page *pgs[1] = {nullptr};
	int count = 1;
	nios = 0;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, 2 * PAGE_SIZE, pgs, &count, 0, VM_PROT_READ, 0, PGO_LOCKED),
	    EBUSY);
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(nios, 0);

	static const struct {
		off_t off;
		uint64_t known;
		bool setattr;
	} cases[] = {
		{2 * PAGE_SIZE, 2 * PAGE_SIZE, true},
		{PAGE_SIZE, 2 * PAGE_SIZE, false},
		{0, 3 * PAGE_SIZE, false},
	};
	for (const auto &c : cases) {
		pn->pn_serversize = c.known;
		pgs[0] = nullptr;
		count = 1;
		nios = 0;
		pn->pn_stat &= ~(PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME);
		mutex_enter(vp->v_interlock);
		const int ge = VOP_GETPAGES(vp, c.off, pgs, &count, 0, VM_PROT_READ, UVM_ADV_RANDOM,
		    PGO_SYNCIO);
		KT_ASSERT_EQ(ge, 0);
		// Read through a mapping: accessed, not modified.
		KT_EXPECT_EQ(pn->pn_stat & (PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME),
		    PN_LOCAL_ATIME);
		KT_ASSERT(pgs[0] != nullptr);
		KT_EXPECT_EQ(pgs[0]->offset, (voff_t)c.off);
		const int first = c.setattr ? 1 : 0;
		KT_ASSERT(nios >= first + 1);
		if (c.setattr) {
			KT_EXPECT_EQ(io_ops[0], PUFFS_VN_SETATTR);
			KT_EXPECT_EQ(io_lens[0], sizeof(puffs_vnmsg_getattr));
			KT_EXPECT_EQ(io_offs[0], 3 * PAGE_SIZE);
		}
		KT_EXPECT_EQ(io_ops[first], PUFFS_VN_READ);
		KT_EXPECT_EQ(io_offs[first], c.off);
		KT_EXPECT_EQ(pn->pn_serversize, c.setattr ? (uint64_t)3 * PAGE_SIZE : c.known);
		mutex_enter(vp->v_interlock);
		uvm_page_unbusy(pgs, 1);
		mutex_exit(vp->v_interlock);
	}
	// For writing: modified and changed as well.
	pn->pn_stat &= ~(PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME);
	pgs[0] = nullptr;
	count = 1;
	mutex_enter(vp->v_interlock);
	KT_ASSERT_EQ(VOP_GETPAGES(vp, 0, pgs, &count, 0, VM_PROT_READ | VM_PROT_WRITE,
	    UVM_ADV_RANDOM, PGO_SYNCIO), 0);
	KT_EXPECT_EQ(pn->pn_stat & (PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME),
	    PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME);
	mutex_enter(vp->v_interlock);
	uvm_page_unbusy(pgs, 1);
	mutex_exit(vp->v_interlock);
	// Without access times only those two.
	mp->mnt_flag |= MNT_NOATIME;
	pn->pn_stat &= ~(PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME);
	pgs[0] = nullptr;
	count = 1;
	mutex_enter(vp->v_interlock);
	KT_ASSERT_EQ(VOP_GETPAGES(vp, 0, pgs, &count, 0, VM_PROT_READ | VM_PROT_WRITE,
	    UVM_ADV_RANDOM, PGO_SYNCIO), 0);
	KT_EXPECT_EQ(pn->pn_stat & (PN_LOCAL_ATIME | PN_LOCAL_MTIME | PN_LOCAL_CTIME),
	    PN_LOCAL_MTIME | PN_LOCAL_CTIME);
	mutex_enter(vp->v_interlock);
	uvm_page_unbusy(pgs, 1);
	mutex_exit(vp->v_interlock);
	mp->mnt_flag &= ~MNT_NOATIME;
	// The server refusing the size: the size it knows stays as it was.
	handler = [](uint8_t *r, size_t *len) {
		io_log_handler(r, len);
		if (((puffs_req *)r)->preq_optype == PUFFS_VN_SETATTR)
			((puffs_req *)r)->preq_rv = ENOSPC;
	};
	uvm_vnp_setsize(vp, 4 * PAGE_SIZE);
	pn->pn_serversize = 3 * PAGE_SIZE;
	pgs[0] = nullptr;
	count = 1;
	nios = 0;
	mutex_enter(vp->v_interlock);
	KT_ASSERT_EQ(VOP_GETPAGES(vp, 3 * PAGE_SIZE, pgs, &count, 0, VM_PROT_READ, UVM_ADV_RANDOM,
	    PGO_SYNCIO), 0);
	KT_EXPECT_EQ(pn->pn_serversize, (uint64_t)3 * PAGE_SIZE);
	KT_EXPECT_EQ(io_ops[0], PUFFS_VN_SETATTR);
	KT_EXPECT_EQ(io_offs[0], 4 * PAGE_SIZE);
	KT_EXPECT_EQ(io_ops[1], PUFFS_VN_READ);
	mutex_enter(vp->v_interlock);
	uvm_page_unbusy(pgs, 1);
	mutex_exit(vp->v_interlock);
	handler = io_log_handler;
	// A server without READ: no page-in, the interlock let go as a
	// page-in lets it go (kept when the object is locked).
	margs.pa_vnopmask[PUFFS_VN_READ] = 0;
	nios = 0;
	count = 1;
	pgs[0] = nullptr;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, 0, pgs, &count, 0, VM_PROT_READ, 0, PGO_SYNCIO), EOPNOTSUPP);
	KT_EXPECT(!mutex_owned(vp->v_interlock));
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(VOP_GETPAGES(vp, 0, pgs, &count, 0, VM_PROT_READ, 0, PGO_LOCKED), EOPNOTSUPP);
	KT_EXPECT(mutex_owned(vp->v_interlock));
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(nios, 0);
	margs.pa_vnopmask[PUFFS_VN_READ] = 1;
	VOP_UNLOCK(vp);
	server_end();
}

// Writes through the page cache: nothing sent while the data stay below
// a 64 KiB block, the size and times kept local; fsync sends the size,
// then the written block, then FSYNC; the data read back from the cache
// without asking; a write that finishes a 64 KiB block puts that block
// before it returns, and an IO_SYNC write its own range.
KTEST(puffs_vnops, cached_writes_reach_the_server_by_block_and_at_fsync)
{
	mount_start(0);
	bio_boot();
	mp->mnt_fs_bshift = DEV_BSHIFT;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	pm.pmp_msg_maxsize = 8192;
	vnode *vp = node(43, VREG, 0);
	KT_ASSERT(vp != nullptr);
	handler = io_log_handler;
	sg_left = 0;
	sg_rv = 0;
	nios = 0;
	size_t done = 0;
	file_end = 1 << 20;
	KT_ASSERT_EQ(rw(vp, true, 0, 100, &done), 0);
	KT_EXPECT_EQ(done, 100u);
	KT_EXPECT_EQ(nios, 0);
	KT_EXPECT_EQ(vp->v_size, 100);
	puffs_pnode *pn = VPTOPP(vp);
	KT_EXPECT((pn->pn_stat & PN_LOCAL_SIZE) != 0);
	KT_EXPECT_EQ(pn->pn_mc_size, 100u);

	KT_ASSERT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, 0, 0), 0);
	KT_ASSERT(nios >= 3);
	KT_EXPECT_EQ(io_ops[0], PUFFS_VN_SETATTR);
	KT_EXPECT_EQ(io_offs[0], 100);
	KT_EXPECT_EQ(io_ops[1], PUFFS_VN_WRITE);
	KT_EXPECT_EQ(io_offs[1], 0);
	KT_EXPECT_EQ(io_ops[nios - 1], PUFFS_VN_FSYNC);
	KT_EXPECT_EQ(pn->pn_stat & PN_LOCAL_SIZE, 0);

	// Read back from the pages, the server not asked.
	nios = 0;
	static uint8_t b[200];
	struct iovec iov = {b, sizeof(b)};
	struct uio uio = {&iov, 1, 0, (int)sizeof(b), UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	memset(b, 0, sizeof(b));
	KT_ASSERT_EQ(VOP_READ(vp, &uio, 0, FSCRED), 0);
	KT_EXPECT_EQ(sizeof(b) - (size_t)uio.uio_resid, 100u);
	KT_EXPECT_EQ(b[0], 0x33);
	KT_EXPECT_EQ(b[99], 0x33);
	KT_EXPECT_EQ(nios, 0);

	// Up to 65536 + 1000: the first block is at the server on return.
	nios = 0;
	static uint8_t big[65536 + 1000];
	memset(big, 0x44, sizeof(big));
	iov = {big, sizeof(big)};
	uio = {&iov, 1, 0, (int)sizeof(big), UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	KT_ASSERT_EQ(VOP_WRITE(vp, &uio, 0, FSCRED), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(vp->v_size, 65536 + 1000);
	KT_ASSERT(nios > 0);
	int writes = 0, past = 0;
	for (int i = 0; i < MIN(nios, 16); i++) {
		writes += io_ops[i] == PUFFS_VN_WRITE;
		past += io_ops[i] == PUFFS_VN_WRITE && io_offs[i] >= 65536;
	}
	KT_EXPECT(writes > 0);
	KT_EXPECT_EQ(past, 0);

	// IO_SYNC: the range written is put before the call returns.
	nios = 0;
	iov = {big, 10};
	uio = {&iov, 1, 65536 + 2000, 10, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	KT_ASSERT_EQ(VOP_WRITE(vp, &uio, IO_SYNC, FSCRED), 0);
	KT_EXPECT_EQ(vp->v_size, 65536 + 2010);
	int at = 0;
	for (int i = 0; i < MIN(nios, 16); i++)
		at += io_ops[i] == PUFFS_VN_WRITE && io_offs[i] >= 65536;
	KT_EXPECT(at > 0);
	// Cut in the middle of a page and grown again: the cut bytes come
	// back as zeros, not as what was written.
	vattr va;
	vattr_null(&va);
	va.va_size = 65536 + 2005;
	KT_ASSERT_EQ(VOP_SETATTR(vp, &va, FSCRED), 0);
	KT_EXPECT_EQ(vp->v_size, 65536 + 2005);
	vattr_null(&va);
	va.va_size = 65536 + 2010;
	KT_ASSERT_EQ(VOP_SETATTR(vp, &va, FSCRED), 0);
	memset(b, 0xee, sizeof(b));
	iov = {b, 10};
	uio = {&iov, 1, 65536 + 2000, 10, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	KT_ASSERT_EQ(VOP_READ(vp, &uio, 0, FSCRED), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(b[4], 0x44);
	KT_EXPECT_EQ(b[5], 0);
	KT_EXPECT_EQ(b[9], 0);

	// Appending goes to the end whatever the offset.
	iov = {big, 6};
	uio = {&iov, 1, 0, 6, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	KT_ASSERT_EQ(VOP_WRITE(vp, &uio, IO_APPEND, FSCRED), 0);
	KT_EXPECT_EQ(vp->v_size, 65536 + 2016);
	KT_EXPECT_EQ(uio.uio_offset, 65536 + 2016);
	VOP_UNLOCK(vp);
	server_end();
}

// Parent-keeping mounts: a lookup or a creation makes the directory the
// node's parent, referenced once however often the name is found; ".."
// from the node is answered here without the server, from a directory
// without a kept parent the server is asked, and what it finds is given
// no parent.
KTEST(puffs_vnops, parent_keeping_mounts_answer_dotdot_themselves)
{
	mount_start(PUFFS_KFLAG_KEEPPARENT | PUFFS_KFLAG_NONAMECACHE);
	vnode *dvp = node(1, VDIR, 0);
	KT_ASSERT(dvp != nullptr);
	handler = lookup_handler;
	componentname cn;
	const int uses = dvp->v_usecount;
	answer = {0, 50, 0, VDIR, 0};
	vnode *vp = nullptr;
	KT_ASSERT_EQ(lookup(dvp, "sub", 3, LOOKUP, ISLASTCN, &vp, &cn), 0);
	KT_EXPECT(VPTOPP(vp)->pn_parent == dvp);
	KT_EXPECT_EQ(dvp->v_usecount, uses + 1);
	VOP_UNLOCK(vp);
	vnode *again = nullptr;
	KT_ASSERT_EQ(lookup(dvp, "sub", 3, LOOKUP, ISLASTCN, &again, &cn), 0);
	KT_EXPECT(again == vp);
	KT_EXPECT_EQ(dvp->v_usecount, uses + 1);
	VOP_UNLOCK(again);
	vrele(again);

	// ".." of the child: the kept parent.
	VOP_UNLOCK(dvp);
	int before = requests;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	vnode *up = nullptr;
	KT_ASSERT_EQ(lookup(vp, "..", 2, LOOKUP, ISLASTCN | ISDOTDOT, &up, &cn), 0);
	KT_EXPECT(up == dvp);
	KT_EXPECT_EQ(requests, before);
	KT_EXPECT_EQ(dvp->v_usecount, uses + 2);
	VOP_UNLOCK(vp);
	VOP_UNLOCK(up);
	vrele(up);

	// ".." of the directory, whose parent is not kept: asked.
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	answer = {0, 60, 0, VDIR, 0};
	before = requests;
	KT_ASSERT_EQ(lookup(dvp, "..", 2, LOOKUP, ISLASTCN | ISDOTDOT, &up, &cn), 0);
	KT_EXPECT_EQ(requests, before + 1);
	KT_EXPECT_EQ(((const puffs_vnmsg_lookup *)seen)->pvnr_cn.wcn_name[0], '.');
	KT_EXPECT_EQ(VPTOCOOKIE(up), 60u);
	KT_EXPECT(VPTOPP(up)->pn_parent == nullptr);
	KT_EXPECT(VPTOPP(dvp)->pn_parent == nullptr);
	VOP_UNLOCK(up);
	vrele(up);

	// A directory made here has it as parent.
	handler = make_handler;
	mk_cookie = 70;
	mk_rv = 0;
	vattr va;
	vattr_null(&va);
	va.va_type = VDIR;
	va.va_mode = 0755;
	vnode *made = nullptr;
	vref(dvp);
	const int uses2 = dvp->v_usecount;
	KT_ASSERT_EQ(VOP_MKDIR(dvp, &made, cname("made", CREATE), &va), 0);
	KT_ASSERT(made != nullptr);
	KT_EXPECT(VPTOPP(made)->pn_parent == dvp);
	// The caller's reference went with the call, the child's stays.
	KT_EXPECT_EQ(dvp->v_usecount, uses2);
	vput(made);
	vrele(vp);
	server_end();
}

// fsync of a range puts the dirty pages of that range alone, after the
// size and before FSYNC, to the end of the file with no end given; a
// page write or a size the server refuses fails it, and FSYNC is not
// sent.
namespace {

int sa_rv;	// the server's answer to SETATTR

} // namespace

KTEST(puffs_vnops, fsync_puts_the_pages_of_its_range)
{
	mount_start(0);
	bio_boot();
	mp->mnt_fs_bshift = DEV_BSHIFT;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	pm.pmp_msg_maxsize = 8192;
	vnode *vp = node(44, VREG, 0);
	KT_ASSERT(vp != nullptr);
	handler = [](uint8_t *r, size_t *len) {
		io_log_handler(r, len);
		if (((puffs_req *)r)->preq_optype == PUFFS_VN_SETATTR)
			((puffs_req *)r)->preq_rv = sa_rv;
	};
	sg_left = 0;
	sg_rv = 0;
	size_t done = 0;
	KT_ASSERT_EQ(rw(vp, true, 0, 100, &done), 0);
	KT_ASSERT_EQ(rw(vp, true, 2 * PAGE_SIZE, 100, &done), 0);
	KT_EXPECT_EQ(vp->v_size, 2 * PAGE_SIZE + 100);
	static const struct {
		bool rewrite;	// page 0 written again first
		off_t lo, hi;
		int64_t at;	// the one page put, -1 none
		int rv, setattr_rv, error;
	} cases[] = {
		{false, 0, 1, 0, 0, 0, 0},
		{false, 2 * PAGE_SIZE, 0, 2 * PAGE_SIZE, 0, 0, 0},
		{true, 0, 0, 0, ENOSPC, 0, ENOSPC},
		{true, 0, 0, 0, 0, EIO, EIO},
	};
	for (const auto &c : cases) {
		if (c.rewrite)
			KT_ASSERT_EQ(rw(vp, true, 0, 100, &done), 0);
		sg_rv = c.rv;
		sa_rv = c.setattr_rv;
		nios = 0;
		KT_EXPECT_EQ(VOP_FSYNC(vp, FSCRED, FSYNC_WAIT, c.lo, c.hi), c.error);
		sg_rv = 0;
		sa_rv = 0;
		int writes = 0;
		bool at = false;
		for (int i = 0; i < MIN(nios, 16); i++) {
			writes += io_ops[i] == PUFFS_VN_WRITE;
			at |= io_ops[i] == PUFFS_VN_WRITE && io_offs[i] == c.at;
		}
		KT_EXPECT_EQ(writes, 1);
		KT_EXPECT(at);
		KT_ASSERT(nios > 0);
		KT_EXPECT_EQ(io_ops[nios - 1] == PUFFS_VN_FSYNC, c.error == 0);
	}
	VOP_UNLOCK(vp);
	server_end();
}
