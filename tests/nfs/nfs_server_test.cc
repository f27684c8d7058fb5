// The NFS server at kernel level over a tmpfs root: call parsing and the
// RPC replies, record marking, the export lists, handles and names, the
// request cache, the procedures of both versions and the nfssvc call,
// with a bounded fuzz of the call path.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/buf.h"
#include "sys/filedesc.h"
#include "sys/file.h"
#include "sys/evcnt.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/rndsink.h"
#include "sys/socket.h"
#include "sys/un.h"
#include "sys/socketvar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/module.h"
#include "sys/syscallargs.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "sys/pool.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/domain.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfs_srv.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"

device_t root_device;

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x33;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 29;
	return len;
}
void
rndsink_attach(struct rndsink *)
{
}
void
rndsink_detach(struct rndsink *)
{
}

namespace {

constexpr uint32_t ANON_UID = 32767;

void
boot()
{
	static bool done;
	if (done)
		return;
	tmpfs_env_boot(0);
	evcnt_init();
	mbinit();
	if (softnet_lock == nullptr)
		softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	kernconfig_lock();
	const int error = nfsserver_modcmd(MODULE_CMD_INIT, nullptr);
	kernconfig_unlock();
	KT_ASSERT_EQ(error, 0);
	done = true;
}

// A call being written: XDR words, opaque bytes.
struct call {
	uint32_t w[20000];
	int	n;
	void word(uint32_t v) { w[n++] = htonl(v); }
	void hyper(uint64_t v) { word((uint32_t)(v >> 32)); word((uint32_t)v); }
	void bytes(const void *p, uint32_t len)
	{
		word(len);
		memset(&w[n], 0, nfsm_rndup(len));
		memcpy(&w[n], p, len);
		n += (int)(nfsm_rndup(len) / 4);
	}
	void str(const char *s) { bytes(s, (uint32_t)strlen(s)); }
	void fh(const struct nfsrvfh *f, bool v3)
	{
		if (v3) {
			bytes(f->nsfh_raw, f->nsfh_size);
		} else {
			memcpy(&w[n], f->nsfh_raw, 32);
			n += 8;
		}
	}
};

uint32_t next_xid = 1000;

// The RPC header of a call with an AUTH_UNIX credential.
void
header(struct call *c, uint32_t vers, uint32_t proc, uint32_t uid = 1000, uint32_t gid = 100,
    uint32_t rpcvers = 2, uint32_t prog = NFS_PROG, uint32_t xid = 0)
{
	c->n = 0;
	c->word(xid != 0 ? xid : next_xid++);
	c->word(0);
	c->word(rpcvers);
	c->word(prog);
	c->word(vers);
	c->word(proc);
	c->word(1);
	c->word(5 * 4 + 4);	// stamp, name "host", uid, gid, no groups
	c->word(7);
	c->str("host");
	c->word(uid);
	c->word(gid);
	c->word(0);
	c->word(0);
	c->word(0);
}

// An mbuf chain of the call, split over small mbufs so that decoding
// crosses their edges.
struct mbuf *
chain_of(const void *p, int len, int piece = 100)
{
	struct mbuf *top = nullptr, *last = nullptr;
	const char *s = (const char *)p;
	do {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		if (len > MLEN)
			m_clget(m, M_WAIT);
		int n = MIN(len, piece);
		memcpy(mtod(m, char *), s, (size_t)n);
		m->m_len = n;
		s += n;
		len -= n;
		if (last != nullptr)
			last->m_next = m;
		else
			top = m;
		last = m;
	} while (len > 0);
	return top;
}

struct mbuf *
sender(uint16_t port, uint32_t addr = 0x7f000001)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in *sin = mtod(m, struct sockaddr_in *);
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(port);
	sin->sin_addr.s_addr = htonl(addr);
	m->m_len = sizeof(*sin);
	return m;
}

// An IPv6 sender: the documentation prefix with `last` as its final byte.
struct mbuf *
sender6(uint16_t port, uint8_t last)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 *sin6 = mtod(m, struct sockaddr_in6 *);
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = htons(port);
	sin6->sin6_addr.s6_addr[0] = 0x20;
	sin6->sin6_addr.s6_addr[1] = 0x01;
	sin6->sin6_addr.s6_addr[2] = 0x0d;
	sin6->sin6_addr.s6_addr[3] = 0xb8;
	sin6->sin6_addr.s6_addr[15] = last;
	m->m_len = sizeof(*sin6);
	return m;
}

// A reply, flattened.
struct reply {
	uint32_t w[20000];
	int	n, pos;
	bool	none;
	uint32_t next() { return pos < n ? ntohl(w[pos++]) : 0xdeadbeef; }
	uint64_t hyper() { uint64_t h = next(); return (h << 32) | next(); }
	void skip(int words) { pos += words; }
	// Past the accepted header: the NFS status.
	uint32_t status()
	{
		pos = 0;
		skip(2);	// xid, reply
		if (next() != 0)
			return 0xffffffff;
		skip(2);	// verifier
		if (next() != 0)
			return 0xfffffffe;
		return next();
	}
	void fattr3() { skip(21); }
	void postop() { if (next()) fattr3(); }
	void wcc() { if (next()) skip(6); postop(); }
	void fh(struct nfsrvfh *f)
	{
		f->nsfh_size = next();
		if (f->nsfh_size > sizeof(f->nsfh_raw))
			f->nsfh_size = 0;
		memcpy(f->nsfh_raw, &w[pos], f->nsfh_size);
		pos += (int)(nfsm_rndup(f->nsfh_size) / 4);
	}
};

// Runs a call as an nfsd would: parse, cache, procedure, cache again.
// The sender defaults to a reserved port; `dgram` gives the call a
// datagram's sender address.
struct run_opts {
	uint16_t port = 1023;
	uint32_t addr = 0x7f000001;
	bool	dgram = true;
	bool	cache = true;
	uint8_t	addr6 = 0;	// non-zero: an IPv6 sender ending in this byte
	const struct sockaddr *sa = nullptr;	// non-null: this sender
};

int
run(struct call *c, struct reply *r, run_opts o = run_opts())
{
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mrep = nd->nd_md = chain_of(c->w, c->n * 4);
	nd->nd_dpos = mtod(nd->nd_md, char *);
	int error = nfs_getreq(nd, nullptr, true);
	if (error) {
		nfsdreq_free(nd);
		r->none = true;
		r->n = r->pos = 0;
		return error;
	}
	struct mbuf *nam = o.addr6 != 0 ? sender6(o.port, o.addr6) : sender(o.port, o.addr);
	if (o.sa != nullptr) {
		memcpy(mtod(nam, void *), o.sa, o.sa->sa_len);
		nam->m_len = o.sa->sa_len;
	}
	if (o.dgram)
		nd->nd_nam2 = nam;
	nd->nd_nam = nam;
	struct mbuf *mreq = nullptr;
	int cr = o.cache ? nfsrv_getcache(nd, nullptr, &mreq) : RC_DOIT;
	if (cr == RC_DOIT) {
		netexport_rdlock();
		error = (*nfsrv3_procs[nd->nd_procnum])(nd, nullptr, curlwp, &mreq);
		netexport_rdunlock();
		// The daemon counts a procedure that answers with a non-zero
		// return as a server error and keeps its reply out of the
		// cache: an answered call returns 0, a dropped one EBADRPC.
		if (mreq != nullptr)
			KT_EXPECT_EQ(error, 0);
		else
			KT_EXPECT_EQ(error, EBADRPC);
		if (o.cache)
			nfsrv_updatecache(nd, mreq != nullptr && error == 0, mreq);
	}
	m_freem(nd->nd_mrep);
	m_freem(nam);
	nfsdreq_free(nd);
	r->pos = 0;
	r->none = mreq == nullptr;
	r->n = 0;
	if (mreq != nullptr) {
		const int len = m_length(mreq);
		KT_EXPECT_LE(len, NFS_MAXRECORD);
		if (len <= (int)sizeof(r->w)) {
			m_copydata(mreq, 0, len, r->w);
			r->n = len / 4;
		}
		m_freem(mreq);
	}
	return cr;
}

struct call C;
struct reply R;

// The exported tmpfs root and its handle.
struct nfsrvfh rootfh2, rootfh3;

void
export_root(int flags, uint32_t net = 0x7f000000, uint32_t mask = 0xff000000,
    uint32_t anon = ANON_UID)
{
	struct mountd_exports_list mel = {"/", 0, nullptr};
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	struct sockaddr_in a = {}, m = {};
	a.sin_len = m.sin_len = sizeof(a);
	a.sin_family = m.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(net);
	m.sin_addr.s_addr = htonl(mask);
	struct export_args ea = {};
	ea.ex_flags = MNT_EXPORTED | flags;
	ea.ex_anon.cr_uid = anon;
	ea.ex_anon.cr_gid = anon;
	ea.ex_addr = (struct sockaddr *)&a;
	ea.ex_addrlen = sizeof(a);
	ea.ex_mask = (struct sockaddr *)&m;
	ea.ex_masklen = sizeof(m);
	mel.mel_nexports = 1;
	mel.mel_exports = &ea;
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	struct vnode *rvp;
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &rvp), 0);
	// Every user of the tests may make names in the root.
	struct vattr va;
	vattr_null(&va);
	va.va_mode = 0777;
	KT_ASSERT_EQ(VOP_SETATTR(rvp, &va, curlwp->l_cred), 0);
	KT_ASSERT_EQ(nfsrv_composefh(rvp, &rootfh2, false), 0);
	KT_ASSERT_EQ(nfsrv_composefh(rvp, &rootfh3, true), 0);
	vput(rvp);
}

void
setup()
{
	boot();
	export_root(0);
}

// LOOKUP of a name in the root: the status and the handle.
uint32_t
lookup(const char *name, struct nfsrvfh *out, bool v3 = true, run_opts o = run_opts())
{
	header(&C, v3 ? 3 : 2, v3 ? 3 : 4);
	C.fh(v3 ? &rootfh3 : &rootfh2, v3);
	C.str(name);
	run(&C, &R, o);
	uint32_t st = R.status();
	if (st == 0 && out != nullptr) {
		if (v3) {
			R.fh(out);
		} else {
			out->nsfh_size = 32;
			memcpy(out->nsfh_raw, &R.w[R.pos], 32);
		}
	}
	return st;
}

// A version-3 unchecked CREATE of a file in the root.
uint32_t
create3(const char *name, struct nfsrvfh *out, uint32_t mode = 0644, uint32_t uid = 1000)
{
	header(&C, 3, 8, uid);
	C.fh(&rootfh3, true);
	C.str(name);
	C.word(0);
	C.word(1);
	C.word(mode);
	C.word(0);
	C.word(0);
	C.word(0);
	C.word(0);
	C.word(0);
	run(&C, &R);
	uint32_t st = R.status();
	if (st == 0 && out != nullptr) {
		KT_EXPECT_EQ(R.next(), 1u);
		R.fh(out);
	}
	return st;
}

uint32_t
write3(const struct nfsrvfh *fh, uint64_t off, const void *data, uint32_t len,
    uint32_t stable = 2)
{
	header(&C, 3, 7);
	C.fh(fh, true);
	C.hyper(off);
	C.word(len);
	C.word(stable);
	C.bytes(data, len);
	run(&C, &R);
	return R.status();
}


// The attributes of a path of the exported tmpfs, as the file system
// itself gives them: what every attribute record of a reply must repeat.
void
attrs_at(const char *path, struct vattr *va)
{
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	vn_lock(vp, LK_SHARED | LK_RETRY);
	KT_EXPECT_EQ(VOP_GETATTR(vp, va, curlwp->l_cred), 0);
	VOP_UNLOCK(vp);
	vrele(vp);
}

void
fh_at(const char *path, struct nfsrvfh *fh, bool v3)
{
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT_EQ(nfsrv_composefh(vp, fh, v3), 0);
	vrele(vp);
}

// The file system's clock moves on by a second and a bit before each
// changing call, so a directory's times before and after differ.
void
clock_step()
{
	struct timespec now;
	getnanotime(&now);
	now.tv_sec += 1;
	now.tv_nsec = (now.tv_nsec + 123457000) % 1000000000;
	tc_setclock(&now);
}

const char *const fattr3_words[21] = {"type", "mode", "nlink", "uid", "gid", "size hi",
    "size lo", "used hi", "used lo", "major", "minor", "fsid hi", "fsid lo", "fileid hi",
    "fileid lo", "atime s", "atime ns", "mtime s", "mtime ns", "ctime s", "ctime ns"};

// A version-3 attribute record at the reply's position, word by word.
void
expect_fattr3(struct reply *r, const struct vattr *va, int line)
{
	static const uint32_t type[9] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
	const uint32_t want[21] = {type[va->va_type], (uint32_t)(va->va_mode & 07777),
	    (uint32_t)va->va_nlink, va->va_uid, va->va_gid, (uint32_t)(va->va_size >> 32),
	    (uint32_t)va->va_size, (uint32_t)(va->va_bytes >> 32), (uint32_t)va->va_bytes,
	    major(va->va_rdev), minor(va->va_rdev), 0, (uint32_t)va->va_fsid,
	    (uint32_t)((uint64_t)va->va_fileid >> 32), (uint32_t)va->va_fileid,
	    (uint32_t)va->va_atime.tv_sec, (uint32_t)va->va_atime.tv_nsec,
	    (uint32_t)va->va_mtime.tv_sec, (uint32_t)va->va_mtime.tv_nsec,
	    (uint32_t)va->va_ctime.tv_sec, (uint32_t)va->va_ctime.tv_nsec};
	for (int i = 0; i < 21; i++) {
		const uint32_t got = r->next();
		if (got != want[i]) {
			char what[80];
			snprintf(what, sizeof(what), "fattr3 %s (checked at line %d)",
			    fattr3_words[i], line);
			ktest_fail_values(__FILE__, __LINE__, what, got, want[i]);
		}
	}
}

// A version-2 attribute record: file type bits in the mode, the block
// size, 512-byte blocks, times in microseconds; a FIFO as a character
// device numbered -1.
void
expect_fattr2(struct reply *r, const struct vattr *va, int line)
{
	static const uint32_t type[9] = {0, 1, 2, 3, 4, 5, 0, 4, 0};
	static const uint32_t fmt[9] = {0, 0100000, 0040000, 0060000, 0020000, 0120000,
	    0140000, 0020000, 0};
	static const char *const words[17] = {"type", "mode", "nlink", "uid", "gid", "size",
	    "blocksize", "rdev", "blocks", "fsid", "fileid", "atime s", "atime us", "mtime s",
	    "mtime us", "ctime s", "ctime us"};
	const uint32_t want[17] = {type[va->va_type],
	    (uint32_t)(va->va_mode & 07777) | fmt[va->va_type], (uint32_t)va->va_nlink,
	    va->va_uid, va->va_gid, (uint32_t)va->va_size, (uint32_t)va->va_blocksize,
	    va->va_type == VFIFO ? 0xffffffffu : (uint32_t)va->va_rdev,
	    (uint32_t)(va->va_bytes / 512), (uint32_t)va->va_fsid, (uint32_t)va->va_fileid,
	    (uint32_t)va->va_atime.tv_sec, (uint32_t)(va->va_atime.tv_nsec / 1000),
	    (uint32_t)va->va_mtime.tv_sec, (uint32_t)(va->va_mtime.tv_nsec / 1000),
	    (uint32_t)va->va_ctime.tv_sec, (uint32_t)(va->va_ctime.tv_nsec / 1000)};
	for (int i = 0; i < 17; i++) {
		const uint32_t got = r->next();
		if (got != want[i]) {
			char what[80];
			snprintf(what, sizeof(what), "fattr2 %s (checked at line %d)", words[i],
			    line);
			ktest_fail_values(__FILE__, __LINE__, what, got, want[i]);
		}
	}
}

void
expect_postop(struct reply *r, const struct vattr *va, int line)
{
	const uint32_t follows = r->next();
	if (follows != 1) {
		ktest_fail_values(__FILE__, line, "post-op attributes follow", follows, 1);
		return;
	}
	expect_fattr3(r, va, line);
}

// wcc_data: size, mtime and ctime before the call, then the attributes after.
void
expect_wcc(struct reply *r, const struct vattr *before, const struct vattr *after, int line)
{
	const uint32_t follows = r->next();
	if (follows != 1) {
		ktest_fail_values(__FILE__, line, "pre-op attributes follow", follows, 1);
		return;
	}
	const uint32_t want[6] = {(uint32_t)(before->va_size >> 32), (uint32_t)before->va_size,
	    (uint32_t)before->va_mtime.tv_sec, (uint32_t)before->va_mtime.tv_nsec,
	    (uint32_t)before->va_ctime.tv_sec, (uint32_t)before->va_ctime.tv_nsec};
	static const char *const words[6] = {"size hi", "size lo", "mtime s", "mtime ns",
	    "ctime s", "ctime ns"};
	for (int i = 0; i < 6; i++) {
		const uint32_t got = r->next();
		if (got != want[i]) {
			char what[80];
			snprintf(what, sizeof(what), "wcc pre-op %s (checked at line %d)",
			    words[i], line);
			ktest_fail_values(__FILE__, __LINE__, what, got, want[i]);
		}
	}
	expect_postop(r, after, line);
}

// A handle at the reply's position, equal to the one of `path`.
void
expect_fh(struct reply *r, const char *path, bool v3, int line)
{
	struct nfsrvfh want, got;
	fh_at(path, &want, v3);
	if (v3) {
		r->fh(&got);
	} else {
		got.nsfh_size = 32;
		memcpy(got.nsfh_raw, &r->w[r->pos], 32);
		r->pos += 8;
	}
	if (got.nsfh_size != want.nsfh_size ||
	    memcmp(got.nsfh_raw, want.nsfh_raw, want.nsfh_size) != 0)
		ktest_fail_values(__FILE__, line, "the handle of the path", got.nsfh_size,
		    want.nsfh_size);
}

void
expect_end(struct reply *r, int line)
{
	if (r->pos != r->n)
		ktest_fail_values(__FILE__, line, "the reply ends here", r->pos, r->n);
}

void
sattr3_none(struct call *c)
{
	for (int i = 0; i < 6; i++)
		c->word(0);
}

// A path whose vnode no call left referenced or locked: only the
// reference taken here.
void
expect_unheld(const char *path, int line)
{
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	if ((vp->v_usecount & VC_MASK) != 1)
		ktest_fail_values(__FILE__, line, path, vp->v_usecount & VC_MASK, 1);
	if (VOP_ISLOCKED(vp) != 0)
		ktest_fail_values(__FILE__, line, path, VOP_ISLOCKED(vp), 0);
	vrele(vp);
}

} // namespace

KTEST(nfs_server, rpc_mismatches_unknown_procedures_and_bad_credentials)
{
	setup();
	// RPC version 3: denied, mismatch 2..2.
	header(&C, 3, 0, 1000, 100, 3);
	run(&C, &R);
	R.pos = 2;
	KT_EXPECT_EQ(R.next(), 1u);	// denied
	KT_EXPECT_EQ(R.next(), 0u);	// mismatch
	KT_EXPECT_EQ(R.next(), 2u);
	KT_EXPECT_EQ(R.next(), 2u);
	// NFS version 4: PROG_MISMATCH 2..3.
	header(&C, 4, 0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0xfffffffeu);
	R.pos = 5;
	KT_EXPECT_EQ(R.next(), 2u);
	KT_EXPECT_EQ(R.next(), 2u);
	KT_EXPECT_EQ(R.next(), 3u);
	// Another program: PROG_UNAVAIL.
	header(&C, 3, 0, 1000, 100, 2, 100005);
	run(&C, &R);
	R.pos = 5;
	KT_EXPECT_EQ(R.next(), 1u);
	// Version 2 procedure 18: PROC_UNAVAIL.
	header(&C, 2, 18);
	run(&C, &R);
	R.pos = 5;
	KT_EXPECT_EQ(R.next(), 3u);
	// NULL: accepted, no status word.
	header(&C, 3, 0);
	run(&C, &R);
	KT_EXPECT_EQ(R.n, 6);
	// 17 groups, or a credential of 401 bytes: no reply at all.
	{
		C.n = 0;
		C.word(next_xid++); C.word(0); C.word(2); C.word(NFS_PROG); C.word(3); C.word(1);
		C.word(1); C.word(5 * 4 + 17 * 4 + 4); C.word(0); C.str("host");
		C.word(0); C.word(0); C.word(17);
		for (int i = 0; i < 17; i++)
			C.word(i);
		C.word(0); C.word(0);
		C.fh(&rootfh3, true);
		KT_EXPECT_EQ(run(&C, &R), EBADRPC);
		KT_EXPECT(R.none);
		C.n = 0;
		C.word(next_xid++); C.word(0); C.word(2); C.word(NFS_PROG); C.word(3); C.word(1);
		C.word(1); C.word(401);
		for (int i = 0; i < 110; i++)
			C.word(0);
		KT_EXPECT_EQ(run(&C, &R), EBADRPC);
	}
	// An unknown flavour: denied, rejected credential.
	header(&C, 3, 1);
	C.w[6] = htonl(9);
	C.fh(&rootfh3, true);
	run(&C, &R);
	R.pos = 2;
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.next(), 1u);	// auth error
	KT_EXPECT_EQ(R.next(), 2u);	// rejected credential
}

KTEST(nfs_server, record_marks_join_fragments_and_close_on_oversized_records)
{
	setup();
	struct nfssvc_sock slp = {};
	auto mark = [](uint32_t len, bool last) {
		uint32_t m = htonl(len | (last ? 0x80000000u : 0));
		struct mbuf *mb = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(mb, void *), &m, 4);
		mb->m_len = 4;
		return mb;
	};
	static uint8_t data[70000];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)i;
	// Two fragments and a 0-length one make one record.
	nfsrv_appendraw(&slp, mark(100, false));
	nfsrv_appendraw(&slp, chain_of(data, 100, 30));
	nfsrv_appendraw(&slp, mark(0, false));
	nfsrv_appendraw(&slp, mark(60, true));
	nfsrv_appendraw(&slp, chain_of(data + 100, 60, 7));
	KT_EXPECT_EQ(nfsrv_getstream(&slp, 1), 0);
	KT_ASSERT(slp.ns_rec != nullptr);
	KT_EXPECT_EQ(m_length(slp.ns_rec), 160);
	uint8_t got[160];
	m_copydata(slp.ns_rec, 0, 160, got);
	KT_EXPECT(memcmp(got, data, 160) == 0);
	m_freem(slp.ns_rec);
	slp = {};
	// A record mark of 65940 is taken, 65941 closes.
	nfsrv_appendraw(&slp, mark(NFS_MAXRECORD, true));
	KT_EXPECT_EQ(nfsrv_getstream(&slp, 1), 0);
	m_freem(slp.ns_raw);
	slp = {};
	nfsrv_appendraw(&slp, mark(NFS_MAXRECORD + 1, true));
	KT_EXPECT_EQ(nfsrv_getstream(&slp, 1), EPERM);
	m_freem(slp.ns_raw);
	slp = {};
	// 70,000 bytes in fragments that never end their record close too.
	int sent = 0, error = 0;
	while (sent < 70000 && error == 0) {
		nfsrv_appendraw(&slp, mark(10000, false));
		nfsrv_appendraw(&slp, chain_of(data + sent, 10000, MCLBYTES));
		sent += 10000;
		error = nfsrv_getstream(&slp, 1);
	}
	KT_EXPECT_EQ(error, EPERM);
	KT_EXPECT_LE(sent, 70000);
	KT_EXPECT(slp.ns_rec == nullptr);
	m_freem(slp.ns_raw);
	m_freem(slp.ns_frag);
}

// A record that ends inside an mbuf is split off; when the split cannot
// have its mbuf without waiting, the stream says EWOULDBLOCK and keeps
// every byte where it was, and the next call takes both records whole.
KTEST(nfs_server, a_record_split_without_an_mbuf_waits_with_the_stream_whole)
{
	setup();
	struct nfssvc_sock slp = {};
	static uint8_t bytes[4 + 100 + 4 + 50];
	const uint32_t m1 = htonl(100 | 0x80000000u), m2 = htonl(50 | 0x80000000u);
	memcpy(bytes, &m1, 4);
	for (int i = 0; i < 100; i++)
		bytes[4 + i] = (uint8_t)i;
	memcpy(bytes + 104, &m2, 4);
	for (int i = 0; i < 50; i++)
		bytes[108 + i] = (uint8_t)(0x80 + i);
	const struct ktest_mem_out before = ktest_mem_out();
	nfsrv_appendraw(&slp, chain_of(bytes, (int)sizeof(bytes), 60));	// the first record ends at 104
	const int cc = slp.ns_cc;
	ktest_allocfail_from(1);
	KT_EXPECT_EQ(nfsrv_getstream(&slp, 0), EWOULDBLOCK);
	KT_EXPECT_GE(ktest_allocfail_off(), 1u);
	KT_EXPECT(slp.ns_rec == nullptr);
	KT_EXPECT_EQ(slp.ns_cc + 4, cc);	// only its mark read
	KT_EXPECT_EQ(m_length(slp.ns_raw), slp.ns_cc);
	KT_EXPECT_EQ(nfsrv_getstream(&slp, 0), 0);
	KT_ASSERT(slp.ns_rec != nullptr);
	KT_ASSERT(slp.ns_rec->m_nextpkt != nullptr);
	uint8_t got[100];
	KT_ASSERT_EQ(m_length(slp.ns_rec), 100);
	m_copydata(slp.ns_rec, 0, 100, got);
	KT_EXPECT(memcmp(got, bytes + 4, 100) == 0);
	KT_ASSERT_EQ(m_length(slp.ns_rec->m_nextpkt), 50);
	m_copydata(slp.ns_rec->m_nextpkt, 0, 50, got);
	KT_EXPECT(memcmp(got, bytes + 108, 50) == 0);
	KT_EXPECT_EQ(slp.ns_cc, 0);
	m_freem(slp.ns_rec->m_nextpkt);
	m_freem(slp.ns_rec);
	m_freem(slp.ns_raw);
	KT_EXPECT_MEM_OUT(before);
}

KTEST(nfs_server, export_entries_duplicates_defaults_ports_and_access)
{
	setup();
	struct sockaddr_in a = {};
	a.sin_len = sizeof(a);
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(0x0a000000);
	struct sockaddr_in m = a;
	m.sin_addr.s_addr = htonl(0xff000000);
	struct export_args ea = {};
	ea.ex_flags = MNT_EXPORTED;
	ea.ex_anon.cr_uid = ANON_UID;
	ea.ex_addr = (struct sockaddr *)&a;
	ea.ex_addrlen = sizeof(a);
	ea.ex_mask = (struct sockaddr *)&m;
	ea.ex_masklen = sizeof(m);
	struct mountd_exports_list mel = {"/", 1, &ea};
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	ea.ex_flags |= MNT_EXRDONLY;
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), EPERM);
	ea.ex_flags &= ~MNT_EXRDONLY;
	// Default entries: one only.
	struct export_args def = {};
	def.ex_flags = MNT_EXPORTED;
	mel.mel_exports = &def;
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), EPERM);
	// A port in the address.
	struct sockaddr_in p = a;
	p.sin_port = htons(2049);
	struct export_args pe = ea;
	pe.ex_addr = (struct sockaddr *)&p;
	mel.mel_exports = &pe;
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), EINVAL);
	// Two entries at once.
	struct export_args two[2] = {ea, ea};
	mel.mel_exports = two;
	mel.mel_nexports = 2;
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), EOPNOTSUPP);
	// The check: longest match, default, none.
	struct mount *mp;
	int flags;
	kauth_cred_t anon;
	struct mbuf *in = sender(700, 0x0a010203), *out = sender(700, 0x0b000001);
	const fsid_t *fsid = &tmpfs_env_rootmount->mnt_stat.f_fsidx;
	KT_EXPECT_EQ(netexport_check(fsid, in, &mp, &flags, &anon), 0);
	KT_EXPECT_EQ(netexport_check(fsid, out, &mp, &flags, &anon), 0);
	mel.mel_nexports = 0;
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	KT_EXPECT_EQ(netexport_check(fsid, in, &mp, &flags, &anon), EACCES);
	m_freem(in);
	m_freem(out);
	// A LOOKUP from outside the mask: NFS3ERR_ACCES.
	export_root(0, 0x0a000000, 0xff000000);
	KT_EXPECT_EQ(lookup("x", nullptr), (uint32_t)EACCES);
	export_root(0);
}

namespace {

// An IPv6 socket address in an mbuf, as a sender's name.
struct mbuf *
name6(const uint8_t *addr)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in6 *sin6 = mtod(m, struct sockaddr_in6 *);
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = htons(700);
	memcpy(&sin6->sin6_addr, addr, 16);
	m->m_len = sizeof(*sin6);
	return m;
}

// One export entry added to the root's list: address, mask (null: a
// host) and the anonymous user that tells the entries apart.
int
add_entry(const struct sockaddr *a, const struct sockaddr *m, int flags, uint32_t anon)
{
	struct export_args ea = {};
	ea.ex_flags = MNT_EXPORTED | flags;
	ea.ex_anon.cr_uid = anon;
	ea.ex_anon.cr_gid = anon;
	ea.ex_addr = (struct sockaddr *)a;
	ea.ex_addrlen = a->sa_len;
	if (m != nullptr) {
		ea.ex_mask = (struct sockaddr *)m;
		ea.ex_masklen = m->sa_len;
	}
	struct mountd_exports_list mel = {"/", 1, &ea};
	return mountd_set_exports_list(&mel, curlwp, nullptr, false);
}

} // namespace

// Entries of both families side by side: a sender takes the entry of
// the longest mask that matches it byte by byte (a host counts 32 or
// 128 bits), never one of the other family, and none is EACCES; IPv6
// entries with a port, of a short length or with a mask of the other
// family are refused.
KTEST(nfs_server, export_entries_of_both_families_and_the_longest_match)
{
	setup();
	struct mountd_exports_list none = {"/", 0, nullptr};
	KT_ASSERT_EQ(mountd_set_exports_list(&none, curlwp, nullptr, false), 0);
	auto sin = [](uint32_t addr) {
		struct sockaddr_in s = {};
		s.sin_len = sizeof(s);
		s.sin_family = AF_INET;
		s.sin_addr.s_addr = htonl(addr);
		return s;
	};
	auto sin6 = [](const uint8_t *addr) {
		struct sockaddr_in6 s = {};
		s.sin6_len = sizeof(s);
		s.sin6_family = AF_INET6;
		memcpy(&s.sin6_addr, addr, 16);
		return s;
	};
	static const uint8_t net6[16] = {0x20, 0x01, 0x0d, 0xb8};
	static const uint8_t host6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	    0, 5};
	static const uint8_t m32[16] = {0xff, 0xff, 0xff, 0xff};
	static const uint8_t m112[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0xff, 0xff, 0xff, 0xff, 0xff};
	// Entries in an order the match must not depend on.
	struct sockaddr_in a1 = sin(0x0a000000), k1 = sin(0xff000000);
	struct sockaddr_in a2 = sin(0x0a010000), k2 = sin(0xffff0000);
	struct sockaddr_in a3 = sin(0x0a010203);
	struct sockaddr_in6 a4 = sin6(net6), k4 = sin6(m32);
	struct sockaddr_in6 a5 = sin6(host6);
	struct sockaddr_in6 a6 = sin6(net6), k6 = sin6(m112);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a2, (struct sockaddr *)&k2, MNT_EXRDONLY, 1002),
	    0);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a4, (struct sockaddr *)&k4, 0, 1004), 0);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a3, nullptr, 0, 1003), 0);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a5, nullptr, 0, 1005), 0);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a1, (struct sockaddr *)&k1, 0, 1001), 0);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a6, (struct sockaddr *)&k6, 0, 1006), 0);
	// Masks one bit short of a host's, made after the hosts.
	struct sockaddr_in a7 = sin(0x0a010202), k7 = sin(0xfffffffe);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a7, (struct sockaddr *)&k7, 0, 1007), 0);
	static const uint8_t m127[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
	struct sockaddr_in6 a8 = sin6(host6), k8 = sin6(m127);
	a8.sin6_addr.s6_addr[15] = 4;
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a8, (struct sockaddr *)&k8, 0, 1008), 0);
	// The same IPv6 entry again is taken; with other flags it is not.
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a5, nullptr, 0, 1005), 0);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a5, nullptr, MNT_EXRDONLY, 1005), EPERM);
	// Refused IPv6 entries.
	struct sockaddr_in6 bad = a5;
	bad.sin6_port = htons(2049);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&bad, nullptr, 0, 1), EINVAL);
	bad = a5;
	bad.sin6_len = sizeof(bad) - 1;
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&bad, nullptr, 0, 1), EINVAL);
	struct sockaddr_in kv4 = sin(0xffffffff);
	KT_EXPECT_EQ(add_entry((struct sockaddr *)&a4, (struct sockaddr *)&kv4, 0, 1), EINVAL);
	// A path that is not there.
	struct export_args nea = {};
	nea.ex_flags = MNT_EXPORTED;
	struct mountd_exports_list nowhere = {"/no/such/dir", 1, &nea};
	KT_EXPECT_EQ(mountd_set_exports_list(&nowhere, curlwp, nullptr, false), ENOENT);

	struct {
		bool	v6;
		uint32_t addr;		// IPv4
		uint8_t	a6[16];		// IPv6
		uint32_t anon;		// 0: EACCES
		int	rdonly;
	} const cases[] = {
		{false, 0x0a010203, {}, 1003, 0},
		{false, 0x0a010202, {}, 1007, 0},
		{false, 0x0a010204, {}, 1002, MNT_EXRDONLY},
		{false, 0x0a020001, {}, 1001, 0},
		{false, 0x0b010203, {}, 0, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 1005, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}, 1008, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, 1006, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 5}, 1006, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5}, 1004, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb8, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 1004, 0},
		{true, 0, {0x20, 0x01, 0x0d, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 0, 0},
		{true, 0, {0x21, 0x01, 0x0d, 0xb8}, 0, 0},
		// The IPv4 host's bytes at the start of an IPv6 address.
		{true, 0, {0x0a, 0x01, 0x02, 0x03}, 0, 0},
	};
	const fsid_t *fsid = &tmpfs_env_rootmount->mnt_stat.f_fsidx;
	for (const auto &c : cases) {
		struct mbuf *nam = c.v6 ? name6(c.a6) : sender(700, c.addr);
		struct mount *mp = nullptr;
		int flags = -1;
		kauth_cred_t anon = nullptr;
		const int error = netexport_check(fsid, nam, &mp, &flags, &anon);
		m_freem(nam);
		if (c.anon == 0) {
			KT_EXPECT_EQ(error, EACCES);
			continue;
		}
		KT_EXPECT_EQ(error, 0);
		if (error != 0)
			continue;
		KT_EXPECT(mp == tmpfs_env_rootmount);
		KT_EXPECT_EQ(kauth_cred_geteuid(anon), (uid_t)c.anon);
		KT_EXPECT_EQ(flags & MNT_EXRDONLY, c.rdonly);
	}
	KT_EXPECT_EQ(mountd_set_exports_list(&none, curlwp, nullptr, false), 0);
	export_root(0);
}

KTEST(nfs_server, handle_lengths_public_handle_ports_and_names)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("hfile", &f), 0u);
	// Version 3 lengths: 1, 27, 65 and 0xffffffff are garbage; 28 and 64
	// are decoded (and then stale).
	const uint32_t bad[] = {1, 27, 65, 0xffffffff};
	for (uint32_t len : bad) {
		header(&C, 3, 1);
		C.word(len);
		for (int i = 0; i < 17; i++)
			C.word(0);
		run(&C, &R);
		R.pos = 5;
		KT_EXPECT_EQ(R.next(), (uint32_t)RPC_GARBAGE);
	}
	const uint32_t good[] = {28, 64};
	for (uint32_t len : good) {
		struct nfsrvfh g = f;
		g.nsfh_size = len;
		g.nsfh_raw[12] ^= 0x55;
		header(&C, 3, 1);
		C.fh(&g, true);
		run(&C, &R);
		KT_EXPECT_NE(R.status(), 0u);
		KT_EXPECT_NE(R.status(), 0xfffffffeu);
	}
	// The public handle outside LOOKUP: stale.
	struct nfsrvfh z = {};
	header(&C, 3, 1);
	C.fh(&z, true);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ESTALE);
	// A call ending inside its handle gets no reply.
	header(&C, 3, 1);
	C.word(32);
	C.word(0);
	run(&C, &R);
	KT_EXPECT(R.none);
	// Port 1024 is too weak, 1023 passes; an export without the check
	// lets 1024 in.
	header(&C, 3, 1);
	C.fh(&f, true);
	run_opts o;
	o.port = 1024;
	run(&C, &R, o);
	R.pos = 2;
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.next(), (uint32_t)AUTH_TOOWEAK);
	header(&C, 3, 1);
	C.fh(&f, true);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	export_root(MNT_EXNORESPORT);
	header(&C, 3, 1);
	C.fh(&f, true);
	run(&C, &R, o);
	KT_EXPECT_EQ(R.status(), 0u);
	export_root(0);
	// Names: 255 proceeds, 256 is too long (status alone), "/" and an
	// empty name are refused.
	char name[300];
	memset(name, 'n', sizeof(name));
	name[255] = '\0';
	KT_EXPECT_EQ(lookup(name, nullptr), (uint32_t)ENOENT);
	name[255] = 'n';
	name[256] = '\0';
	KT_EXPECT_EQ(lookup(name, nullptr), (uint32_t)ENAMETOOLONG);
	KT_EXPECT_EQ(R.n, 6 + 1 + 1);	// the status and empty directory attributes
	KT_EXPECT_EQ(lookup("a/b", nullptr), (uint32_t)EACCES);
	KT_EXPECT_EQ(lookup("/", nullptr), (uint32_t)EACCES);
	// uid 0 runs as the anonymous user.
	struct nfsrvfh rf;
	KT_ASSERT_EQ(create3("byroot", &rf, 0644, 0), 0u);
	header(&C, 3, 1);
	C.fh(&rf, true);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	R.skip(3);
	KT_EXPECT_EQ(R.next(), ANON_UID);
}

KTEST(nfs_server, the_cache_answers_a_repeated_remove_and_reruns_getattr)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("gone", &f), 0u);
	const uint32_t xid = 77000;
	auto remove = [&](uint32_t vers) {
		header(&C, vers, vers == 3 ? 12 : 10, 1000, 100, 2, NFS_PROG, xid + vers);
		C.fh(vers == 3 ? &rootfh3 : &rootfh2, vers == 3);
		C.str("gone");
		return run(&C, &R);
	};
	KT_EXPECT_EQ(remove(3), RC_DOIT);
	KT_EXPECT_EQ(R.status(), 0u);
	static struct reply first;
	first = R;
	KT_EXPECT_EQ(remove(3), RC_REPLY);
	KT_EXPECT_EQ(R.n, first.n);
	KT_EXPECT(memcmp(R.w, first.w, (size_t)R.n * 4) == 0);
	KT_EXPECT_EQ(lookup("gone", nullptr), (uint32_t)ENOENT);
	// Version 2: the status only.
	KT_ASSERT_EQ(create3("gone", &f), 0u);
	KT_EXPECT_EQ(remove(2), RC_DOIT);
	KT_EXPECT_EQ(R.status(), 0u);
	KT_EXPECT_EQ(remove(2), RC_REPLY);
	KT_EXPECT_EQ(R.n, 7);
	KT_EXPECT_EQ(R.status(), 0u);
	// A name one byte past the longest is an answered error, and the
	// answer is kept for the repeat like any other.
	{
		static char longname[NAME_MAX + 2];
		memset(longname, 'n', NAME_MAX + 1);
		for (int i = 0; i < 2; i++) {
			header(&C, 3, 12, 1000, 100, 2, NFS_PROG, xid + 10);
			C.fh(&rootfh3, true);
			C.str(longname);
			KT_EXPECT_EQ(run(&C, &R), i == 0 ? RC_DOIT : RC_REPLY);
			KT_EXPECT_EQ(R.status(), (uint32_t)ENAMETOOLONG);
		}
	}
	// GETATTR runs again.
	header(&C, 3, 1, 1000, 100, 2, NFS_PROG, 88000);
	C.fh(&rootfh3, true);
	KT_EXPECT_EQ(run(&C, &R), RC_DOIT);
	header(&C, 3, 1, 1000, 100, 2, NFS_PROG, 88000);
	C.fh(&rootfh3, true);
	KT_EXPECT_EQ(run(&C, &R), RC_DOIT);
	// After 64 other calls the REMOVE is forgotten and runs anew.
	for (int i = 0; i < NFSRVCACHE_SIZE; i++) {
		header(&C, 3, 1);
		C.fh(&rootfh3, true);
		run(&C, &R);
	}
	KT_EXPECT_EQ(nfsrv_cachecount(), NFSRVCACHE_SIZE);
	// The entries are the cache pool's, and recycling takes no more.
	KT_EXPECT_STREQ(nfsreqcache_pool.pr_wchan, "nfsreqcachepl");
	KT_EXPECT_EQ(nfsreqcache_pool.pr_nout, (unsigned)NFSRVCACHE_SIZE);
	KT_EXPECT_EQ(remove(3), RC_DOIT);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENOENT);
	KT_EXPECT_EQ(nfsreqcache_pool.pr_nout, (unsigned)NFSRVCACHE_SIZE);
	// An IPv6 client's retransmitted REMOVE is answered from the cache
	// whatever its port; the same xid from another address runs.
	struct {
		uint8_t	addr6;
		uint16_t port;
		int	want;
	} const six[] = {{1, 1023, RC_DOIT}, {1, 1023, RC_REPLY}, {1, 1000, RC_REPLY},
	    {2, 1023, RC_DOIT}};
	static struct reply first6;
	for (const auto &t : six) {
		header(&C, 3, 12, 1000, 100, 2, NFS_PROG, 99000);
		C.fh(&rootfh3, true);
		C.str("gone6");
		run_opts o;
		o.addr6 = t.addr6;
		o.port = t.port;
		KT_EXPECT_EQ(run(&C, &R, o), t.want);
		if (&t == &six[0])
			first6 = R;
		else if (t.want == RC_REPLY)
			KT_EXPECT(R.n == first6.n && memcmp(R.w, first6.w, (size_t)R.n * 4) == 0);
	}
}

KTEST(nfs_server, read_write_setattr_fsinfo_and_the_verifier)
{
	// The write verifier is the boot time's (seconds, microseconds).
	boottime.tv_sec = 1700000123;
	boottime.tv_nsec = 456789000;
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("data", &f), 0u);
	static uint8_t buf[65536];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7 + 3);
	KT_ASSERT_EQ(write3(&f, 0, buf, 65536), 0u);
	R.wcc();
	KT_EXPECT_EQ(R.next(), 65536u);
	KT_EXPECT_EQ(R.next(), 2u);
	const uint32_t v0 = R.next(), v1 = R.next();
	KT_EXPECT_EQ(htonl(v0), 1700000123u);
	KT_EXPECT_EQ(htonl(v1), 456789u);
	// Unstable stays unstable; data sync commits file sync.
	KT_ASSERT_EQ(write3(&f, 65536, buf, 3, 0), 0u);
	R.wcc();
	R.next();
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.next(), v0);
	KT_EXPECT_EQ(R.next(), v1);
	KT_ASSERT_EQ(write3(&f, 65539, buf, 1, 1), 0u);
	R.wcc();
	R.next();
	KT_EXPECT_EQ(R.next(), 2u);
	// A length above the data present: EIO.
	header(&C, 3, 7);
	C.fh(&f, true);
	C.hyper(0);
	C.word(100);
	C.word(2);
	C.word(100);
	C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
	// The count argument is not used: the data length is written and
	// reported, also for no data; bytes past the data are not written.
	struct {
		uint32_t count, len, extra;
	} const counts[] = {{100, 5, 0}, {0, 5, 8}, {7, 0, 4}, {1, 70000, 0}};
	struct nfsrvfh g;
	KT_ASSERT_EQ(create3("counts", &g), 0u);
	for (const auto &t : counts) {
		header(&C, 3, 7);
		C.fh(&g, true);
		C.hyper(200000);
		C.word(t.count);
		C.word(2);
		C.word(t.len);
		for (uint32_t i = 0; i < (t.len + t.extra + 3) / 4 && t.len <= 65536; i++)
			C.word(0x41424344);
		run(&C, &R);
		if (t.len > 65536) {
			KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
			continue;
		}
		KT_ASSERT_EQ(R.status(), 0u);
		R.wcc();
		KT_EXPECT_EQ(R.next(), t.len);
		header(&C, 3, 1);
		C.fh(&g, true);
		run(&C, &R);
		R.status();
		R.skip(5);	// type, mode, links, owner, group: then the size
		KT_EXPECT_EQ(R.hyper(), (uint64_t)(t.len == 0 ? 200005u : 200000u + t.len));
	}
	// COMMIT gives the same verifier.
	header(&C, 3, 21);
	C.fh(&f, true);
	C.hyper(0);
	C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.wcc();
	KT_EXPECT_EQ(R.next(), v0);
	KT_EXPECT_EQ(R.next(), v1);
	// READ: the bytes back, end of file at the end; 3 bytes padded.
	for (int loan = 1; loan >= 0; loan--) {
		nfsd_use_loan = loan != 0;
		header(&C, 3, 6);
		C.fh(&f, true);
		C.hyper(0);
		C.word(65536);
		run_opts o;
		o.dgram = false;
		run(&C, &R, o);
		KT_ASSERT_EQ(R.status(), 0u);
		R.postop();
		KT_EXPECT_EQ(R.next(), 65536u);
		KT_EXPECT_EQ(R.next(), 0u);
		KT_EXPECT_EQ(R.next(), 65536u);
		KT_EXPECT(memcmp(&R.w[R.pos], buf, 65536) == 0);
	}
	nfsd_use_loan = true;
	header(&C, 3, 6);
	C.fh(&f, true);
	C.hyper(65536);
	C.word(100);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.postop();
	KT_EXPECT_EQ(R.next(), 4u);
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.next(), 4u);
	// Over UDP a version-3 read is cut to 61440; version 2 to 8192.
	header(&C, 3, 6);
	C.fh(&f, true);
	C.hyper(0);
	C.word(65536);
	run(&C, &R);
	R.status();
	R.postop();
	KT_EXPECT_EQ(R.next(), 61440u);
	struct nfsrvfh f2;
	KT_ASSERT_EQ(lookup("data", &f2, false), 0u);
	header(&C, 2, 6);
	C.fh(&f2, false);
	C.word(0);
	C.word(65536);
	C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.skip(17);
	KT_EXPECT_EQ(R.next(), 8192u);
	// Execute-only readers can read; the owner of a mode-0 file too.
	header(&C, 3, 2);
	C.fh(&f, true);
	C.word(1); C.word(0111);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	header(&C, 3, 6, 2000, 200);
	C.fh(&f, true);
	C.hyper(0);
	C.word(10);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	// A guard 1 ns off: NOT_SYNC with the pre-operation attributes.
	header(&C, 3, 1);
	C.fh(&f, true);
	run(&C, &R);
	R.status();
	R.skip(19);
	const uint32_t cs = R.next(), cn = R.next();
	header(&C, 3, 2);
	C.fh(&f, true);
	C.word(1); C.word(0644);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.word(1); C.word(cs); C.word(cn + 1);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)NFSERR_NOT_SYNC);
	KT_EXPECT_EQ(R.next(), 1u);
	// A size on a directory: EISDIR, which version 3's map for SETATTR
	// turns into EIO.
	header(&C, 3, 2);
	C.fh(&rootfh3, true);
	C.word(0); C.word(0); C.word(0); C.word(1); C.hyper(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
	// FSINFO: 61440 over datagrams, 65536 over streams, properties 0x1b.
	for (int dg = 1; dg >= 0; dg--) {
		const bool dgram = dg != 0;
		header(&C, 3, 19);
		C.fh(&rootfh3, true);
		run_opts o;
		o.dgram = dgram;
		run(&C, &R, o);
		KT_ASSERT_EQ(R.status(), 0u);
		R.postop();
		const uint32_t want = dgram ? 61440 : 65536;
		KT_EXPECT_EQ(R.next(), want);
		KT_EXPECT_EQ(R.next(), want);
		KT_EXPECT_EQ(R.next(), 512u);
		R.skip(4);
		R.skip(2);
		KT_EXPECT_EQ(R.next(), 0u);
		KT_EXPECT_EQ(R.next(), 1u);
		KT_EXPECT_EQ(R.next(), 0x1bu);
	}
	// READLINK of a regular file: EINVAL (v3), ENXIO (v2).
	header(&C, 3, 5);
	C.fh(&f, true);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EINVAL);
	header(&C, 2, 5);
	C.fh(&f2, false);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENXIO);
}

// Version 2's SETATTR, field by field: -1 leaves a field alone (a mode
// whose low 16 bits are all set too), the mode keeps only its
// permission bits, owner and group apart, the size, the access time to
// the second and the modification time with its microseconds; the reply's
// attributes are the file's.
KTEST(nfs_server, version_2_setattr_sets_each_field_and_leaves_minus_one_alone)
{
	setup();
	constexpr uint32_t N = 0xffffffffu;
	struct {
		uint32_t w[8];	// mode, uid, gid, size, atime (2), mtime (2)
		uint32_t mode, gid;
		uint64_t size;
		int64_t	atime, mtime_s, mtime_ns;	// -1: as before
	} const cases[] = {
		{{N, N, N, N, N, N, N, N}, 0644, 0, 6, -1, -1, -1},
		{{0100640, N, N, N, N, N, N, N}, 0640, 0, 6, -1, -1, -1},
		{{0x1ffff, N, N, N, N, N, N, N}, 0644, 0, 6, -1, -1, -1},
		{{0xffff, N, N, N, N, N, N, N}, 0644, 0, 6, -1, -1, -1},
		{{0x10000, N, N, N, N, N, N, N}, 0, 0, 6, -1, -1, -1},
		{{N, 1000, 100, N, N, N, N, N}, 0644, 100, 6, -1, -1, -1},
		{{N, N, 100, N, N, N, N, N}, 0644, 100, 6, -1, -1, -1},
		{{N, N, N, 3, N, N, N, N}, 0644, 0, 3, -1, -1, -1},
		{{N, N, N, 0, N, N, N, N}, 0644, 0, 0, -1, -1, -1},
		{{N, N, N, N, 5000, 7, N, N}, 0644, 0, 6, 5000, -1, -1},
		{{N, N, N, N, N, N, 6000, 8}, 0644, 0, 6, -1, 6000, 8000},
		{{N, N, N, N, N, N, 6000, N}, 0644, 0, 6, -1, 6000, 0},
	};
	int k = 0;
	for (const auto &c : cases) {
		char name[16], p[20];
		snprintf(name, sizeof(name), "sa2_%d", k++);
		snprintf(p, sizeof(p), "/%s", name);
		struct nfsrvfh fh3, fh2;
		KT_ASSERT_EQ(create3(name, &fh3, 0644, 1000), 0u);
		KT_ASSERT_EQ(write3(&fh3, 0, "abcdef", 6), 0u);
		fh_at(p, &fh2, false);
		struct vattr before;
		attrs_at(p, &before);
		header(&C, 2, NFSPROC_SETATTR, 1000, 100);
		C.fh(&fh2, false);
		for (int i = 0; i < 8; i++)
			C.word(c.w[i]);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), 0u);
		struct vattr va;
		attrs_at(p, &va);
		KT_EXPECT_EQ(va.va_mode, (mode_t)c.mode);
		KT_EXPECT_EQ(va.va_uid, 1000u);
		KT_EXPECT_EQ(va.va_gid, c.gid != 0 ? (gid_t)c.gid : before.va_gid);
		KT_EXPECT_EQ(va.va_size, c.size);
		if (c.atime >= 0) {
			KT_EXPECT_EQ(va.va_atime.tv_sec, c.atime);
			KT_EXPECT_EQ(va.va_atime.tv_nsec, 0);
		}
		if (c.mtime_s >= 0) {
			KT_EXPECT_EQ(va.va_mtime.tv_sec, c.mtime_s);
			KT_EXPECT_EQ(va.va_mtime.tv_nsec, c.mtime_ns);
		} else if (c.size == 6) {
			KT_EXPECT_EQ(va.va_mtime.tv_sec, before.va_mtime.tv_sec);
			KT_EXPECT_EQ(va.va_mtime.tv_nsec, before.va_mtime.tv_nsec);
		}
		// The reply's attributes: type and mode, links, owner, group,
		// size.
		KT_EXPECT_EQ(R.next(), 1u);
		KT_EXPECT_EQ(R.next(), 0100000u | c.mode);
		KT_EXPECT_EQ(R.next(), 1u);
		KT_EXPECT_EQ(R.next(), 1000u);
		KT_EXPECT_EQ(R.next(), (uint32_t)va.va_gid);
		KT_EXPECT_EQ(R.next(), (uint32_t)c.size);
	}
}

// The owner of a file may read and write it whatever its mode says (a
// file made read-only by its own writer), reading also by the execute
// bit; a truncation by SETATTR or by CREATE over the name takes the
// write bit itself, and nobody else gets past the mode.
KTEST(nfs_server, the_owner_reads_and_writes_past_the_mode_but_truncates_only_by_it)
{
	setup();
	struct {
		const char *name;
		uint32_t mode;
		uint32_t proc;		// READ, WRITE, SETATTR or CREATE
		uint32_t uid;		// the caller; the owner is 1000
		uint32_t status;
	} const cases[] = {
		{"own_wo", 0200, NFSPROC_READ, 1000, 0},
		{"own_none", 0000, NFSPROC_READ, 1000, 0},
		{"own_x", 0100, NFSPROC_READ, 1000, 0},
		{"oth_x", 0001, NFSPROC_READ, 1001, 0},
		{"oth_r", 0004, NFSPROC_READ, 1001, 0},
		{"oth_no", 0660, NFSPROC_READ, 1001, EACCES},
		{"own_ro", 0444, NFSPROC_WRITE, 1000, 0},
		{"oth_ro", 0646, NFSPROC_WRITE, 1001, 0},
		{"oth_nw", 0644, NFSPROC_WRITE, 1001, EACCES},
		{"set_ro", 0444, NFSPROC_SETATTR, 1000, EACCES},
		{"set_rw", 0644, NFSPROC_SETATTR, 1000, 0},
		{"set_oth", 0644, NFSPROC_SETATTR, 1001, EACCES},
		{"cr_ro", 0444, NFSPROC_CREATE, 1000, EACCES},
		{"cr_rw", 0644, NFSPROC_CREATE, 1000, 0},
		{"cr_oth", 0646, NFSPROC_CREATE, 1001, 0},
	};
	for (const auto &c : cases) {
		struct nfsrvfh fh;
		KT_ASSERT_EQ(create3(c.name, &fh, 0644, 1000), 0u);
		KT_ASSERT_EQ(write3(&fh, 0, "abcdef", 6), 0u);
		// The mode last, by the owner.
		header(&C, 3, NFSPROC_SETATTR, 1000);
		C.fh(&fh, true);
		C.word(1);
		C.word(c.mode);
		for (int i = 0; i < 6; i++)
			C.word(0);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		header(&C, 3, c.proc, c.uid, 100);
		switch (c.proc) {
		case NFSPROC_READ:
			C.fh(&fh, true);
			C.hyper(0);
			C.word(100);
			break;
		case NFSPROC_WRITE:
			C.fh(&fh, true);
			C.hyper(6);
			C.word(2);
			C.word(2);
			C.bytes("gh", 2);
			break;
		case NFSPROC_SETATTR:
			C.fh(&fh, true);
			for (int i = 0; i < 3; i++)
				C.word(0);
			C.word(1);
			C.hyper(0);
			for (int i = 0; i < 3; i++)
				C.word(0);
			break;
		case NFSPROC_CREATE:
			C.fh(&rootfh3, true);
			C.str(c.name);
			C.word(0);	// unchecked
			for (int i = 0; i < 3; i++)
				C.word(0);
			C.word(1);
			C.hyper(0);
			C.word(0);
			C.word(0);
			break;
		}
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), c.status);
		if (R.status() != c.status)
			KT_EXPECT_EQ(c.name, "");
		// What the file holds after.
		struct vattr va;
		char p[32];
		snprintf(p, sizeof(p), "/%s", c.name);
		attrs_at(p, &va);
		uint64_t want = 6;
		if (c.status == 0 && c.proc == NFSPROC_WRITE)
			want = 8;
		else if (c.status == 0 && (c.proc == NFSPROC_SETATTR || c.proc == NFSPROC_CREATE))
			want = 0;
		KT_EXPECT_EQ(va.va_size, want);
		if (c.status == 0 && c.proc == NFSPROC_READ) {
			R.status();
			R.postop();
			KT_EXPECT_EQ(R.next(), 6u);
			KT_EXPECT_EQ(R.next(), 1u);
			KT_EXPECT_EQ(R.next(), 6u);
			KT_EXPECT_EQ(memcmp(&R.w[R.pos], "abcdef", 6), 0);
		}
	}
}

// ACCESS grants per type and user; version 2 SETATTR's mode word; the
// types a version 2 CREATE takes from its mode; MKNOD's device numbers.
KTEST(nfs_server, access_grants_setattr_modes_and_created_types)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("acc", &f, 0644), 0u);
	struct {
		bool	dir;
		uint32_t uid, want;
	} const acc[] = {
		{false, 1000, 0x0d},	// read, modify, extend; no execute, delete, lookup
		{false, 2000, 0x01},
		{true, 1000, 0x1f},	// the directory: all but execute
		{true, 2000, 0x1f},
	};
	for (const auto &t : acc) {
		header(&C, 3, 4, t.uid);
		C.fh(t.dir ? &rootfh3 : &f, true);
		C.word(0x3f);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		R.postop();
		KT_EXPECT_EQ(R.next(), t.want);
	}
	// Version 2 SETATTR: 0xffff in the mode's low half leaves it alone.
	struct nfsrvfh f2;
	KT_ASSERT_EQ(lookup("acc", &f2, false), 0u);
	struct {
		uint32_t mode, want;
	} const modes[] = {{0xffffffffu, 0644}, {0x0000ffffu, 0644}, {0x123401a4u, 0644},
	    {0xffff0180u, 0600}, {0xabcdffffu, 0600}};
	for (const auto &t : modes) {
		header(&C, 2, 2);
		C.fh(&f2, false);
		C.word(t.mode);
		for (int i = 0; i < 7; i++)
			C.word(0xffffffffu);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		R.next();	// type
		KT_EXPECT_EQ(R.next() & 07777, t.want);
	}
	// Version 2 CREATE: the type from the mode's file-type bits.
	struct {
		const char *name;
		uint32_t mode, size, want, type3;	// type3: GETATTR's type after
	} const made[] = {
		{"fifo", 0020644, 0xffffffffu, 0, 7},	// a character device of -1
		{"chr", 0020644, 5, EPERM, 0},		// a device needs privilege
		{"dir", 0040755, 0xffffffffu, ENXIO, 0},
		{"reg", 0000644, 0xffffffffu, 0, 1},	// no type bits: regular
	};
	for (const auto &t : made) {
		header(&C, 2, 9);
		C.fh(&rootfh2, false);
		C.str(t.name);
		C.word(t.mode);
		C.word(0xffffffffu);
		C.word(0xffffffffu);
		C.word(t.size);
		for (int i = 0; i < 4; i++)
			C.word(0xffffffffu);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), t.want);
		struct nfsrvfh got;
		if (t.want != 0) {
			KT_EXPECT_EQ(R.n, 7);
			KT_EXPECT_EQ(lookup(t.name, nullptr), (uint32_t)ENOENT);
			continue;
		}
		KT_ASSERT_EQ(lookup(t.name, &got), 0u);
		header(&C, 3, 1);
		C.fh(&got, true);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		KT_EXPECT_EQ(R.next(), t.type3);
	}
	// MKNOD of a character device: a major above 0xfff is EINVAL, which
	// version 3 sends as EIO for MKNOD.
	header(&C, 3, 11);
	C.fh(&rootfh3, true);
	C.str("node");
	C.word(4);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.word(0x1000);
	C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
	KT_EXPECT_EQ(lookup("node", nullptr), (uint32_t)ENOENT);
}

KTEST(nfs_server, names_made_and_taken_away_with_their_errors)
{
	setup();
	struct nfsrvfh f;
	// Guarded create of an existing name; exclusive create replayed.
	KT_ASSERT_EQ(create3("made", &f), 0u);
	header(&C, 3, 8);
	C.fh(&rootfh3, true);
	C.str("made");
	C.word(1);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EEXIST);
	struct nfsrvfh x1, x2;
	for (int i = 0; i < 2; i++) {
		header(&C, 3, 8);
		C.fh(&rootfh3, true);
		C.str("excl");
		C.word(2);
		C.word(0x11223344);
		C.word(0x00055667);
		run(&C, &R, run_opts{.port = 1023, .addr = 0x7f000001, .dgram = true, .cache = false});
		KT_ASSERT_EQ(R.status(), 0u);
		R.next();
		R.fh(i == 0 ? &x1 : &x2);
	}
	KT_EXPECT_EQ(nfsrv_comparefh(&x1, &x2), 0);
	header(&C, 3, 8);
	C.fh(&rootfh3, true);
	C.str("excl");
	C.word(2);
	C.word(1);
	C.word(2);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EEXIST);
	// MKNOD of a regular file type: BADTYPE; MKDIR; RMDIR of a file.
	header(&C, 3, 11);
	C.fh(&rootfh3, true);
	C.str("node");
	C.word(1);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)NFSERR_BADTYPE);
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("dir");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str(".");
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EEXIST);
	header(&C, 3, 13);
	C.fh(&rootfh3, true);
	C.str("made");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENOTDIR);
	// REMOVE of a directory: EPERM, which version 3 maps to NOENT.
	header(&C, 3, 12);
	C.fh(&rootfh3, true);
	C.str("dir");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENOENT);
	header(&C, 2, 10);
	C.fh(&rootfh2, false);
	C.str("dir");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EPERM);
	// SYMLINK: a target the file system takes is made; 1,025 bytes are
	// too long for the server (version 3) or dropped (version 2).
	static char target[1100];
	memset(target, 't', sizeof(target));
	target[1023] = '\0';
	header(&C, 3, 10);
	C.fh(&rootfh3, true);
	C.str("link");
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.str(target);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	target[1023] = 't';
	target[1025] = '\0';
	header(&C, 3, 10);
	C.fh(&rootfh3, true);
	C.str("link2");
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.str(target);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENAMETOOLONG);
	header(&C, 2, 13);
	C.fh(&rootfh2, false);
	C.str("link3");
	C.str(target);
	for (int i = 0; i < 8; i++)
		C.word(0);
	run(&C, &R);
	KT_EXPECT(R.none);
	// READLINK gives the target, its length and zero padding, per version.
	target[1023] = '\0';
	header(&C, 3, 10);
	C.fh(&rootfh3, true);
	C.str("short");
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.str("abcde");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	struct {
		const char *name, *target;
		uint32_t vers;
	} const links[] = {{"short", "abcde", 3}, {"short", "abcde", 2}, {"link", target, 3},
	    {"link", target, 2}};
	for (const auto &t : links) {
		struct nfsrvfh lf;
		KT_ASSERT_EQ(lookup(t.name, &lf, t.vers == 3), 0u);
		header(&C, t.vers, 5);
		C.fh(&lf, t.vers == 3);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		if (t.vers == 3)
			R.postop();
		const uint32_t len = R.next();
		KT_EXPECT_EQ(len, (uint32_t)strlen(t.target));
		KT_EXPECT(memcmp(&R.w[R.pos], t.target, len) == 0);
		for (uint32_t i = len; i < nfsm_rndup(len); i++)
			KT_EXPECT_EQ(((const uint8_t *)&R.w[R.pos])[i], 0);
		KT_EXPECT_EQ(R.n, R.pos + (int)(nfsm_rndup(len) / 4));
	}
	// RENAME: a file over a directory, per version; a plain rename.
	header(&C, 3, 14);
	C.fh(&rootfh3, true);
	C.str("made");
	C.fh(&rootfh3, true);
	C.str("dir");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EEXIST);
	header(&C, 2, 11);
	C.fh(&rootfh2, false);
	C.str("made");
	C.fh(&rootfh2, false);
	C.str("dir");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENOTDIR);
	header(&C, 3, 14);
	C.fh(&rootfh3, true);
	C.str("made");
	C.fh(&rootfh3, true);
	C.str("renamed");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	KT_EXPECT_EQ(lookup("made", nullptr), (uint32_t)ENOENT);
	KT_EXPECT_EQ(lookup("renamed", nullptr), 0u);
	// LINK, then the link count.
	struct nfsrvfh rn;
	KT_ASSERT_EQ(lookup("renamed", &rn), 0u);
	header(&C, 3, 15);
	C.fh(&rn, true);
	C.fh(&rootfh3, true);
	C.str("second");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	header(&C, 3, 1);
	C.fh(&rn, true);
	run(&C, &R);
	R.status();
	R.skip(2);
	KT_EXPECT_EQ(R.next(), 2u);
}

// REMOVE, RMDIR, RENAME and LINK: the status per version and, for
// version 3, which halves of each directory's wcc_data are present.
KTEST(nfs_server, removes_renames_and_links_answer_with_their_statuses_and_wcc_data)
{
	setup();
	struct nfsrvfh f1, d1;
	KT_ASSERT_EQ(create3("wf1", &f1), 0u);
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("wd1");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	KT_ASSERT_EQ(lookup("wd1", &d1), 0u);
	enum { REM, RMD, REN, LNK };
	struct {
		int	op;
		uint32_t vers;
		const char *a, *b;	// the names; LINK: b is the new name of a's file
		uint32_t want;
		int	shape[4];	// version 3: pre, post of each wcc_data (-1 none)
	} const cases[] = {
		{REM, 3, "nope", nullptr, ENOENT, {0, 1, -1, -1}},
		{RMD, 3, "nope", nullptr, ENOENT, {1, 0, -1, -1}},
		{RMD, 3, ".", nullptr, EINVAL, {1, 1, -1, -1}},
		{RMD, 2, ".", nullptr, EIO, {}},	// version 2 has no EINVAL
		{RMD, 3, "wf1", nullptr, ENOTDIR, {1, 1, -1, -1}},
		{REN, 3, "wf1", "wf1", 0, {1, 1, 1, 1}},
		{REN, 3, "wd1", "wf1", EEXIST, {1, 1, 1, 1}},
		{REN, 2, "wd1", "wf1", EISDIR, {}},
		{REN, 3, "nope", "x", ENOENT, {0, 0, 0, 0}},
		{REN, 3, "..", "x", EINVAL, {1, 1, 0, 0}},
		{REN, 3, "wf1", "wd1/..", EACCES, {1, 1, 0, 0}},
		// A directory is refused before any lookup (version 3 maps EPERM
		// to EIO for LINK).
		{LNK, 3, "wd1", "x", EIO, {0, 0, -1, -1}},
		{LNK, 2, "wd1", "x", EPERM, {}},
		{LNK, 3, "wf1", "wd1", EEXIST, {1, 1, -1, -1}},
	};
	for (const auto &t : cases) {
		const bool v3 = t.vers == 3;
		const struct nfsrvfh *root = v3 ? &rootfh3 : &rootfh2;
		static const uint32_t procs[2][4] = {{10, 15, 11, 12}, {12, 13, 14, 15}};
		header(&C, t.vers, procs[v3][t.op]);
		if (t.op == LNK) {
			struct nfsrvfh fh3 = strcmp(t.a, "wd1") == 0 ? d1 : f1;
			struct nfsrvfh fh = fh3;
			if (!v3)
				KT_ASSERT_EQ(lookup(t.a, &fh, false), 0u);
			header(&C, t.vers, procs[v3][t.op]);
			C.fh(&fh, v3);
		}
		C.fh(root, v3);
		C.str(t.op == LNK ? t.b : t.a);
		if (t.op == REN) {
			C.fh(root, v3);
			C.str(t.b);
		}
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), t.want);
		if (!v3) {
			KT_EXPECT_EQ(R.n, 7);	// the status alone
			continue;
		}
		// Every call failed or changed nothing: each record present is
		// the root's as it is now.
		struct vattr ra;
		attrs_at("/", &ra);
		if (t.op == LNK) {
			// The file's attributes, also on error.
			struct vattr fa;
			attrs_at(strcmp(t.a, "wd1") == 0 ? "/wd1" : "/wf1", &fa);
			expect_postop(&R, &fa, __LINE__);
		}
		for (int i = 0; i < 4 && t.shape[i] >= 0; i++) {
			const uint32_t present = R.next();
			KT_EXPECT_EQ(present, (uint32_t)t.shape[i]);
			if (present && i % 2 == 0) {
				KT_EXPECT_EQ(R.hyper(), (uint64_t)ra.va_size);
				KT_EXPECT_EQ(R.next(), (uint32_t)ra.va_mtime.tv_sec);
				KT_EXPECT_EQ(R.next(), (uint32_t)ra.va_mtime.tv_nsec);
				KT_EXPECT_EQ(R.next(), (uint32_t)ra.va_ctime.tv_sec);
				KT_EXPECT_EQ(R.next(), (uint32_t)ra.va_ctime.tv_nsec);
			} else if (present) {
				expect_fattr3(&R, &ra, __LINE__);
			}
		}
		KT_EXPECT_EQ(R.pos, R.n);
	}
	// The rename onto itself changed nothing.
	KT_EXPECT_EQ(lookup("wf1", nullptr), 0u);
	KT_EXPECT_EQ(lookup("wd1", nullptr), 0u);
	// Root runs as the anonymous user in both of RENAME's lookups: into
	// the anonymous user's directory it may, into another user's not.
	auto mkdir3 = [&](const struct nfsrvfh *in, const char *name, uint32_t uid,
	    struct nfsrvfh *out) {
		header(&C, 3, 9, uid);
		C.fh(in, true);
		C.str(name);
		C.word(1); C.word(0755);
		C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
		run(&C, &R);
		const uint32_t st = R.status();
		if (st == 0) {
			R.next();
			R.fh(out);
		}
		return st;
	};
	struct nfsrvfh anond, userd;
	KT_ASSERT_EQ(mkdir3(&rootfh3, "anond", 0, &anond), 0u);
	KT_ASSERT_EQ(mkdir3(&rootfh3, "userd", 1000, &userd), 0u);
	header(&C, 3, 8, 0);
	C.fh(&anond, true);
	C.str("f");
	C.word(0);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	struct {
		const struct nfsrvfh *to;
		const char *from, *name;
		uint32_t want;
	} const byroot[] = {{&userd, "f", "g", EACCES}, {&anond, "f", "g", 0}};
	for (const auto &t : byroot) {
		header(&C, 3, 14, 0);
		C.fh(&anond, true);
		C.str(t.from);
		C.fh(t.to, true);
		C.str(t.name);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), t.want);
	}
}

// A reply head leaves room for the lower layers' headers when the header
// and the body fit behind them in the first buffer, else takes a cluster.
KTEST(nfs_server, reply_heads_take_a_cluster_only_for_bodies_that_do_not_fit)
{
	setup();
	struct {
		int	siz;
		bool	cluster;
	} const cases[] = {{0, false}, {(int)MHLEN - max_hdr - 29, false},
	    {(int)MHLEN - max_hdr - 28, true}, {8192, true}};
	for (const auto &t : cases) {
		struct nfsrv_request *nd = nfsdreq_alloc();
		nd->nd_flag = ND_NFSV3;
		nd->nd_retxid = 5;
		struct mbuf *mreq = nullptr, *mb;
		char *bpos;
		nfs_rephead(t.siz, nd, nullptr, 0, 0, &mreq, &mb, &bpos);
		KT_ASSERT(mreq != nullptr);
		KT_EXPECT_EQ((mreq->m_flags & M_EXT) != 0, t.cluster);
		if (!t.cluster)
			KT_EXPECT_EQ(M_LEADINGSPACE(mreq), max_hdr);
		KT_EXPECT_EQ(mreq->m_len, 28);
		m_freem(mreq);
		nfsdreq_free(nd);
	}
}

KTEST(nfs_server, readdir_stays_within_the_transfer_size_and_plus_is_not_supported_on_tmpfs)
{
	setup();
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("big");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.next();
	struct nfsrvfh dfh;
	R.fh(&dfh);
	for (int i = 0; i < 3000; i++) {
		char nm[8];
		snprintf(nm, sizeof(nm), "%04d", i);
		header(&C, 3, 8);
		C.fh(&dfh, true);
		C.str(nm);
		C.word(0);
		C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
		run(&C, &R, run_opts{.port = 1023, .addr = 0x7f000001, .dgram = true,
		    .cache = false});
		KT_ASSERT_EQ(R.status(), 0u);
	}
	// A count of 1,000,000 is cut to the transfer size: the whole list
	// comes in replies that fit a record, and every name once.
	uint64_t cookie = 0;
	int names = 0, replies = 0;
	bool eof = false;
	while (!eof && replies < 100) {
		header(&C, 3, 16);
		C.fh(&dfh, true);
		C.hyper(cookie);
		C.hyper(0);
		C.word(1000000);
		run_opts o;
		o.dgram = false;
		run(&C, &R, o);
		replies++;
		KT_ASSERT_EQ(R.status(), 0u);
		KT_EXPECT_LE(R.n * 4, 65536 + 200);
		R.postop();
		R.hyper();
		while (R.next() == 1) {
			R.hyper();
			const uint32_t nl = R.next();
			R.skip((int)(nfsm_rndup(nl) / 4));
			cookie = R.hyper();
			names++;
		}
		eof = R.w[R.pos - 1] == 0 && R.next() == 1;
	}
	KT_EXPECT(eof);
	KT_EXPECT_EQ(names, 3002);
	KT_EXPECT_GT(replies, 1);
	// READDIRPLUS: tmpfs cannot turn file numbers into vnodes.
	header(&C, 3, 17);
	C.fh(&dfh, true);
	C.hyper(0);
	C.hyper(0);
	C.word(1000000);
	C.word(1000000);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)NFSERR_NOTSUPP);
	// READDIR of a file: ENOTDIR.
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("plain", &f), 0u);
	header(&C, 3, 16);
	C.fh(&f, true);
	C.hyper(0);
	C.hyper(0);
	C.word(4096);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENOTDIR);
}

// READDIR's byte accounting per version: a count that admits every entry
// ends with end-of-file, one byte less leaves the last entry for the next
// call; at the end nothing comes but end-of-file.
KTEST(nfs_server, readdir_counts_entries_to_the_byte_and_continues_from_the_last_cookie)
{
	setup();
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("small");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.next();
	struct nfsrvfh d3, d2;
	R.fh(&d3);
	KT_ASSERT_EQ(lookup("small", &d2, false), 0u);
	const char *const names[] = {"a", "bb", "ccc"};
	for (const char *nm : names) {
		header(&C, 3, 8);
		C.fh(&d3, true);
		C.str(nm);
		C.word(0);
		C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
	}
	// ".", "..", "a", "bb", "ccc": 12 bytes, then 16 + 4 a name (24 + 4
	// in version 3).
	struct {
		uint32_t vers, count;
		int	first, rest;	// entries of the first call and of the next
		bool	eof1;
	} const cases[] = {
		{3, 12 + 5 * 28, 5, 0, true},
		{3, 12 + 5 * 28 - 1, 4, 1, false},
		{2, 12 + 5 * 20, 5, 0, true},
		{2, 12 + 5 * 20 - 1, 4, 1, false},
		{2, 12 + 2 * 20, 2, 3, false},
	};
	auto call = [&](uint32_t vers, uint64_t cookie, uint32_t count, uint64_t verf,
	    int *entries, bool *eof) -> uint64_t {
		header(&C, vers, 16);
		if (vers == 3) {
			C.fh(&d3, true);
			C.hyper(cookie);
			C.hyper(verf);
		} else {
			C.fh(&d2, false);
			C.word((uint32_t)cookie);
		}
		C.word(count);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), 0u);
		if (vers == 3) {
			R.postop();
			R.hyper();
		}
		*entries = 0;
		while (R.next() == 1) {
			vers == 3 ? (void)R.hyper() : (void)R.next();
			const uint32_t nl = R.next();
			R.skip((int)(nfsm_rndup(nl) / 4));
			cookie = vers == 3 ? R.hyper() : R.next();
			(*entries)++;
		}
		*eof = R.next() == 1;
		KT_EXPECT_EQ(R.pos, R.n);
		return cookie;
	};
	for (const auto &t : cases) {
		int n;
		bool eof;
		// The verifier the client sends is not checked.
		const uint64_t last = call(t.vers, 0, t.count, 0x1234, &n, &eof);
		KT_EXPECT_EQ(n, t.first);
		KT_EXPECT_EQ(eof, t.eof1);
		if (!t.eof1) {
			(void)call(t.vers, last, 4096, 0, &n, &eof);
			KT_EXPECT_EQ(n, t.rest);
			KT_EXPECT(eof);
		}
		// From the last cookie of the whole directory: nothing, end of
		// file.
		uint64_t end = 0;
		for (bool e = false; !e;)
			end = call(t.vers, end, 4096, 0, &n, &e);
		(void)call(t.vers, end, 4096, 0, &n, &eof);
		KT_EXPECT_EQ(n, 0);
		KT_EXPECT(eof);
	}
	// A directory its owner may not search: EACCES.
	header(&C, 3, 2);
	C.fh(&d3, true);
	C.word(1); C.word(0600);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	header(&C, 3, 16);
	C.fh(&d3, true);
	C.hyper(0);
	C.hyper(0);
	C.word(4096);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EACCES);
}

// Unloading the server drops every mount's export list (under the
// mount's busy mark); loaded again it serves what is exported anew.
KTEST(nfs_server, unloading_the_server_drops_every_export_and_a_reload_serves_again)
{
	setup();
	struct mount *mp = tmpfs_env_rootmount;
	KT_EXPECT(mp->mnt_flag & MNT_EXPORTED);
	kernconfig_lock();
	int error = nfsserver_modcmd(MODULE_CMD_FINI, nullptr);
	kernconfig_unlock();
	KT_ASSERT_EQ(error, 0);
	KT_EXPECT(!(mp->mnt_flag & (MNT_EXPORTED | MNT_DEFEXPORTED)));
	// The busy mark was given back: the mount can be busied again.
	KT_EXPECT_EQ(vfs_busy(mp, nullptr), 0);
	vfs_unbusy(mp, false, nullptr);
	kernconfig_lock();
	error = nfsserver_modcmd(MODULE_CMD_INIT, nullptr);
	kernconfig_unlock();
	KT_ASSERT_EQ(error, 0);
	KT_EXPECT_EQ(lookup(".", nullptr), (uint32_t)EACCES);
	export_root(0);
	KT_EXPECT_EQ(lookup(".", nullptr), 0u);
}

KTEST(nfs_server, nfssvc_refuses_users_and_answers_its_flags)
{
	setup();
	struct sys_nfssvc_args a = {NFSSVC_MNTD, 0};
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)ENOSYS);
	// A second UDP socket while the first is in service.
	struct nfssvc_sock *udp = nfs_udpsock;
	KT_ASSERT(udp != nullptr);
	// A user is refused before anything is looked at.
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_t saved = curlwp->l_cred;
	curlwp->l_cred = user;
	a.flag = NFSSVC_ADDSOCK;
	a.argp = 0;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EPERM);
	struct mountd_exports_list mel = {"/", 0, nullptr};
	KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), EPERM);
	curlwp->l_cred = saved;
	kauth_cred_free(user);
	// As root a bad descriptor is the answer.
	a.argp = (uint32_t)UBUF;
	struct nfsd_args32 *na = (struct nfsd_args32 *)ukva(UBUF);
	na->sock = 99;
	na->name = 0;
	na->namelen = 0;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EBADF);
}

KTEST(nfs_server, bounded_fuzz_of_mutated_calls_leaves_nothing_behind)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("fuzz", &f), 0u);
	static struct call base[6];
	header(&base[0], 3, 1); base[0].fh(&f, true);
	header(&base[1], 3, 3); base[1].fh(&rootfh3, true); base[1].str("fuzz");
	header(&base[2], 3, 6); base[2].fh(&f, true); base[2].hyper(0); base[2].word(100);
	header(&base[3], 2, 4); base[3].fh(&rootfh2, false); base[3].str("fuzz");
	header(&base[4], 3, 16); base[4].fh(&rootfh3, true); base[4].hyper(0); base[4].hyper(0);
	base[4].word(4096);
	header(&base[5], 3, 4); base[5].fh(&f, true); base[5].word(0x3f);
	const int mbufs0 = mbstat.m_mtypes[MT_DATA];
	const u_int vnodes0 = numvnodes;
	uint32_t seed = 12345;
	auto rnd = [&]() { seed = seed * 1103515245 + 12345; return seed >> 8; };
	for (int i = 0; i < 3000; i++) {
		C = base[i % 6];
		const int muts = 1 + (int)(rnd() % 3);
		for (int k = 0; k < muts; k++) {
			const int at = (int)(rnd() % (uint32_t)C.n);
			switch (rnd() % 4) {
			case 0: C.w[at] = rnd(); break;
			case 1: C.w[at] ^= htonl(1u << (rnd() % 32)); break;
			case 2: C.n = at > 1 ? at : 2; break;
			default: C.w[at] = htonl(rnd() % 70000); break;
			}
		}
		// Never a procedure that changes the tree.
		if (ntohl(C.w[5]) != 1 && ntohl(C.w[5]) != 3 && ntohl(C.w[5]) != 4 &&
		    ntohl(C.w[5]) != 6 && ntohl(C.w[5]) != 16)
			C.w[5] = htonl(1);
		run(&C, &R, run_opts{.port = 1023, .addr = 0x7f000001, .dgram = true,
		    .cache = false});
	}
	// The same bytes as a stream with mutated record marks: records come
	// out or the connection is refused, and nothing is kept.
	for (int i = 0; i < 500; i++) {
		struct nfssvc_sock slp = {};
		C = base[i % 6];
		int error = 0;
		for (int k = 0; k < 4 && error == 0; k++) {
			uint32_t len = (uint32_t)C.n * 4;
			uint32_t mark = (rnd() % 8 == 0) ? rnd() : (len | (k == 3 ? 0x80000000u : 0));
			if (rnd() % 5 == 0)
				mark ^= 0x80000000u;
			mark = htonl(mark);
			nfsrv_appendraw(&slp, chain_of(&mark, 4));
			nfsrv_appendraw(&slp, chain_of(C.w, (int)len, 1 + (int)(rnd() % 200)));
			error = nfsrv_getstream(&slp, 1);
		}
		while (slp.ns_rec != nullptr) {
			struct mbuf *m = slp.ns_rec;
			slp.ns_rec = m->m_nextpkt;
			m->m_nextpkt = nullptr;
			struct nfsrv_request *nd = nfsdreq_alloc();
			nd->nd_mrep = nd->nd_md = m;
			nd->nd_dpos = mtod(m, char *);
			if (nfs_getreq(nd, nullptr, true) == 0)
				m_freem(nd->nd_mrep);
			nfsdreq_free(nd);
		}
		m_freem(slp.ns_raw);
		m_freem(slp.ns_frag);
	}
	KT_EXPECT_EQ(mbstat.m_mtypes[MT_DATA], mbufs0);
	KT_EXPECT_EQ(numvnodes, vnodes0);
	KT_EXPECT_EQ(lookup("fuzz", nullptr), 0u);
}

KTEST(nfs_server, webnfs_lookups_and_the_last_nfsd_leaving_empties_the_cache)
{
	setup();
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("pub");
	C.word(1); C.word(0777);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.next();
	struct nfsrvfh pubfh, idxfh, got;
	R.fh(&pubfh);
	header(&C, 3, 8);
	C.fh(&pubfh, true);
	C.str("index.html");
	C.word(0);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.next();
	R.fh(&idxfh);
	// The root public, with an index file.
	struct mountd_exports_list mel = {"/", 0, nullptr};
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	struct export_args ea = {};
	ea.ex_flags = MNT_EXPORTED | MNT_EXPUBLIC;
	ea.ex_anon.cr_uid = ANON_UID;
	mel.mel_nexports = 1;
	mel.mel_exports = &ea;
	// Index names: up to 255 bytes, no '/'.
	static char longname[300];
	struct {
		int	len;
		bool	slash;
		int	want;
	} const idx[] = {{255, false, 0}, {256, false, ENAMETOOLONG}, {10, true, EINVAL}};
	for (const auto &t : idx) {
		memset(longname, 'i', sizeof(longname));
		longname[t.len] = '\0';
		if (t.slash)
			longname[4] = '/';
		ea.ex_indexfile = longname;
		mel.mel_nexports = 0;
		KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
		mel.mel_nexports = 1;
		KT_EXPECT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), t.want);
		if (t.want == 0)
			KT_EXPECT_EQ(strlen(nfs_pub.np_index), 255u);
	}
	mel.mel_nexports = 0;
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	mel.mel_nexports = 1;
	char index[] = "index.html";
	ea.ex_indexfile = index;
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	KT_EXPECT(nfs_pub.np_valid);
	// A directory looked up from the public handle gives its index file,
	// also through a %xx escape; a byte 0x81 in front is EIO.
	struct nfsrvfh pub = {};
	const char *names[] = {"pub", "%70ub", "\x80pub"};
	for (const char *nm : names) {
		header(&C, 3, 3);
		C.fh(&pub, true);
		C.str(nm);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		R.fh(&got);
		KT_EXPECT_EQ(nfsrv_comparefh(&got, &idxfh), 0);
	}
	header(&C, 3, 3);
	C.fh(&pub, true);
	C.str("\x81pub");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
	// An escape cut short at the name's end, by one hex digit or both,
	// is no name; a whole one at the end is.
	const struct {
		const char *name;
		uint32_t want;
	} escapes[] = {{"pu%6", ENOENT}, {"pub%", ENOENT}, {"%7", ENOENT}, {"%", ENOENT},
	    {"pub%3", ENOENT},	// not "pub" and a byte decoded from the end
	    {"pu%62", 0}, {"%70%75%62", 0}};
	for (const auto &t : escapes) {
		header(&C, 3, 3);
		C.fh(&pub, true);
		C.str(t.name);
		run(&C, &R);
		const uint32_t st = R.status();
		if (st != t.want)
			ktest_fail_strings(__FILE__, __LINE__, "a WebNFS escape", t.name, "");
		KT_EXPECT_EQ(st, t.want);
	}
	// The public handle in another procedure is still stale.
	header(&C, 3, 1);
	C.fh(&pub, true);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ESTALE);
	// The last nfsd leaving tears the server down, with new nfsds held
	// off from the moment it leaves: the cache is empty and a new UDP
	// socket may be added again.
	KT_EXPECT_GT(nfsrv_cachecount(), 0);
	mutex_enter(&nfsd_lock);
	nfssvc_sockhead_flag |= SLP_INIT;
	mutex_exit(&nfsd_lock);
	nfsrv_init(true);
	KT_EXPECT_EQ(nfssvc_sockhead_flag & SLP_INIT, 0);
	KT_EXPECT_EQ(nfsrv_cachecount(), 0);
	KT_ASSERT(nfs_udpsock != nullptr);
	KT_EXPECT(!(nfs_udpsock->ns_flags & SLP_VALID));
	export_root(0);
}

KTEST(nfs_server, dotdot_at_a_tmpfs_root_that_may_not_be_crossed_is_the_root)
{
	setup();
	// As an exported tmpfs mounted below another file system sees it: a
	// lookup that must stay in the mount asks the root itself for "..".
	struct vnode *rvp, *vp = nullptr;
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &rvp), 0);
	struct componentname cn = {};
	cn.cn_nameiop = LOOKUP;
	cn.cn_flags = ISDOTDOT | ISLASTCN | LOCKLEAF;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = "..";
	cn.cn_namelen = 2;
	KT_EXPECT_EQ(VOP_LOOKUP(rvp, &vp, &cn), 0);
	KT_EXPECT(vp == rvp);
	if (vp != nullptr)
		vrele(vp);
	vput(rvp);
	// And over NFS: ".." and "." of the exported root are the root.
	struct nfsrvfh f;
	KT_EXPECT_EQ(lookup("..", &f), 0u);
	KT_EXPECT_EQ(nfsrv_comparefh(&f, &rootfh3), 0);
	KT_EXPECT_EQ(lookup(".", &f), 0u);
	KT_EXPECT_EQ(nfsrv_comparefh(&f, &rootfh3), 0);
}

namespace {

// A version-2 WRITE taken up for gathering, as an nfsd hands it over.
struct nfsrv_request *
gather_call(const struct nfsrvfh *fh2, uint32_t off, const uint8_t *data, uint32_t len,
    int ngroups = 0, const uint32_t *groups = nullptr)
{
	C.n = 0;
	C.word(next_xid++);
	C.word(0);
	C.word(2);
	C.word(NFS_PROG);
	C.word(2);
	C.word(8);
	C.word(1);
	C.word(5 * 4 + 4 + 4 * (uint32_t)ngroups);
	C.word(7);
	C.str("host");
	C.word(1000);
	C.word(100);
	C.word((uint32_t)ngroups);
	for (int i = 0; i < ngroups; i++)
		C.word(groups[i]);
	C.word(0);
	C.word(0);
	C.fh(fh2, false);
	C.word(0);
	C.word(off);
	C.word(0);
	C.bytes(data, len);
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mrep = nd->nd_md = chain_of(C.w, C.n * 4, 1000);
	nd->nd_dpos = mtod(nd->nd_md, char *);
	KT_EXPECT_EQ(nfs_getreq(nd, nullptr, true), 0);
	nd->nd_nam2 = sender(1023);
	nd->nd_nam = nd->nd_nam2;
	return nd;
}

// Makes every queued write of the socket due now.
void
all_due(struct nfssvc_sock *slp)
{
	mutex_enter(&nfsd_lock);
	struct nfsrv_request *wp;
	LIST_FOREACH(wp, &slp->ns_tq, nd_tq)
		wp->nd_time = 0;
	mutex_exit(&nfsd_lock);
}

// The finished writes of the socket: their v2 statuses and attributes.
int
gather_replies(struct nfssvc_sock *slp, uint32_t *status, uint32_t (*fattr)[17], int max)
{
	int n = 0;
	for (;;) {
		struct nfsrv_request *nd = nullptr;
		struct mbuf *mreq = nullptr;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		if (nd == nullptr) {
			KT_EXPECT(mreq == nullptr);
			return n;
		}
		KT_EXPECT(mreq != nullptr);
		if (mreq == nullptr)
			return -1;
		const int len = m_length(mreq);
		m_copydata(mreq, 0, MIN(len, (int)sizeof(R.w)), R.w);
		R.n = len / 4;
		if (n < max) {
			status[n] = R.status();
			for (int i = 0; i < 17; i++)
				fattr[n][i] = R.next();
		}
		n++;
		m_freem(mreq);
		m_freem(nd->nd_nam2);
		nfsdreq_free(nd);
	}
}

// The file's bytes, read back with version-3 READs.
uint32_t
read_back(const struct nfsrvfh *fh3, uint8_t *out, uint32_t max)
{
	uint32_t got = 0;
	for (;;) {
		header(&C, 3, 6);
		C.fh(fh3, true);
		C.hyper(got);
		C.word(8192);
		run(&C, &R);
		if (R.status() != 0)
			return got;
		R.postop();
		R.next();
		const uint32_t eof = R.next(), n = R.next();
		if (got + n > max)
			return got;
		memcpy(out + got, &R.w[R.pos], n);
		got += n;
		if (eof || n == 0)
			return got;
	}
}

} // namespace

KTEST(nfs_server, version_2_writes_within_the_delay_are_gathered_into_one)
{
	setup();
	struct nfssvc_sock *slp = nfsrv_sockalloc();
	static uint8_t a[16384], b[16384], back[40000];
	for (size_t i = 0; i < sizeof(a); i++) {
		a[i] = (uint8_t)(i * 13 + 1);
		b[i] = (uint8_t)(i * 7 + 5);
	}
	uint32_t st[4], fa[4][17];
	struct {
		const char *name;
		uint32_t off2, len2;
		int groups2;		// groups of the second writer
		uint32_t size;		// file size after both
		uint64_t vops;		// file-system writes
	} cases[] = {
		{"g_adjacent", 8192, 8192, 0, 16384, 1},
		{"g_othergroups", 8192, 8192, 2, 16384, 2},
		{"g_overlap", 4096, 8192, 0, 12288, 1},
		{"g_inside", 1024, 2048, 0, 8192, 1},
	};
	const uint32_t groups[2] = {5, 6};
	for (auto &tc : cases) {
		struct nfsrvfh f3, f2;
		KT_ASSERT_EQ(create3(tc.name, &f3), 0u);
		KT_ASSERT_EQ(lookup(tc.name, &f2, false), 0u);
		const uint64_t before = nfsstats.srvvop_writes;
		struct nfsrv_request *nd = gather_call(&f2, 0, a, 8192);
		struct mbuf *mreq;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		// Held for the delay: no reply yet.
		KT_EXPECT(nd == nullptr && mreq == nullptr);
		nd = gather_call(&f2, tc.off2, b + tc.off2, tc.len2, tc.groups2, groups);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		KT_EXPECT(nd == nullptr && mreq == nullptr);
		KT_EXPECT_EQ(nfsstats.srvvop_writes, before);
		all_due(slp);
		KT_EXPECT_EQ(gather_replies(slp, st, fa, 4), 2);
		KT_EXPECT_EQ(nfsstats.srvvop_writes - before, tc.vops);
		KT_EXPECT_EQ(st[0], 0u);
		KT_EXPECT_EQ(st[1], 0u);
		if (tc.vops == 1) {
			// One file-system write: both replies carry its attributes.
			KT_EXPECT_EQ(memcmp(fa[0], fa[1], sizeof(fa[0])), 0);
			KT_EXPECT_EQ(fa[0][5], tc.size);
		}
		KT_ASSERT_EQ(read_back(&f3, back, sizeof(back)), tc.size);
		// The earlier write keeps the bytes both wrote.
		KT_EXPECT_EQ(memcmp(back, a, 8192), 0);
		if (tc.size > 8192)
			KT_EXPECT_EQ(memcmp(back + 8192, b + 8192, tc.size - 8192), 0);
	}
	// A truncated WRITE is answered EIO at once; nothing stays queued.
	{
		struct nfsrvfh f2;
		KT_ASSERT_EQ(lookup("g_adjacent", &f2, false), 0u);
		struct nfsrv_request *nd = gather_call(&f2, 0, a, 100);
		m_adj(nd->nd_mrep, -60);
		struct mbuf *mreq;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		KT_ASSERT(nd != nullptr && mreq != nullptr);
		m_copydata(mreq, 0, m_length(mreq), R.w);
		R.n = m_length(mreq) / 4;
		KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
		m_freem(mreq);
		m_freem(nd->nd_nam2);
		nfsdreq_free(nd);
		KT_EXPECT(LIST_EMPTY(&slp->ns_tq));
	}
	// Writes still queued when the socket goes are freed with it; the
	// timer asks to run again.
	{
		struct nfsrvfh f2;
		KT_ASSERT_EQ(lookup("g_adjacent", &f2, false), 0u);
		struct nfsrv_request *nd = gather_call(&f2, 0, a, 512);
		struct mbuf *mreq;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		KT_EXPECT(nfsrv_timer());
		nfsrv_freewrites(slp);
		KT_EXPECT(LIST_EMPTY(&slp->ns_tq));
		// Nothing waits: the timer may lapse.
		KT_EXPECT(!nfsrv_timer());
	}
	mutex_enter(&nfsd_lock);
	TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
	mutex_exit(&nfsd_lock);
	mutex_destroy(&slp->ns_lock);
	mutex_destroy(&slp->ns_alock);
	cv_destroy(&slp->ns_cv);
	kmem_free(slp, sizeof(*slp));
}

namespace {

// A version-3 READ run by the procedure: the reply flattened into `r`,
// and how many of its mbufs hold loaned pages.
int
read_reply(const struct nfsrvfh *fh3, uint64_t off, uint32_t cnt, struct reply *r)
{
	header(&C, 3, 6);
	C.fh(fh3, true);
	C.hyper(off);
	C.word(cnt);
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mrep = nd->nd_md = chain_of(C.w, C.n * 4);
	nd->nd_dpos = mtod(nd->nd_md, char *);
	KT_EXPECT_EQ(nfs_getreq(nd, nullptr, true), 0);
	struct mbuf *nam = sender(1023);
	nd->nd_nam = nam;
	struct mbuf *mreq = nullptr;
	netexport_rdlock();
	(void)nfsrv3_procs[nd->nd_procnum](nd, nullptr, curlwp, &mreq);
	netexport_rdunlock();
	m_freem(nd->nd_mrep);
	m_freem(nam);
	nfsdreq_free(nd);
	int loans = 0;
	for (struct mbuf *m = mreq; m != nullptr; m = m->m_next)
		if (m->m_flags & M_EXT_PAGES)
			loans++;
	const int len = m_length(mreq);
	KT_EXPECT_LE(len, (int)sizeof(r->w));
	m_copydata(mreq, 0, MIN(len, (int)sizeof(r->w)), r->w);
	r->n = len / 4;
	m_freem(mreq);
	return loans;
}

struct reply R2;

} // namespace

KTEST(nfs_server, reads_loan_the_file_pages_and_copying_gives_the_same_bytes)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("loaned", &f), 0u);
	static uint8_t buf[65536];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 11 + 7);
	KT_ASSERT_EQ(write3(&f, 0, buf, 65536), 0u);
	KT_ASSERT_EQ(write3(&f, 65536, buf, 4464), 0u);
	const struct {
		uint64_t off;
		uint32_t cnt, want;
	} cases[] = {
		{0, 65536, 65536}, {100, 65536, 65536}, {4095, 3, 3}, {69990, 100, 10},
		{70000, 10, 0},
	};
	for (auto &tc : cases) {
		nfsd_use_loan = true;
		const int loans = read_reply(&f, tc.off, tc.cnt, &R);
		nfsd_use_loan = false;
		KT_EXPECT_EQ(read_reply(&f, tc.off, tc.cnt, &R2), 0);
		KT_EXPECT_EQ(loans, tc.want > 0 ? 1 : 0);
		KT_ASSERT_EQ(R.status(), 0u);
		R.postop();
		KT_EXPECT_EQ(R.next(), tc.want);
		KT_EXPECT_EQ(R.next(), tc.off + tc.want >= 70000 ? 1u : 0u);
		KT_EXPECT_EQ(R.next(), tc.want);
		const uint32_t *p = (const uint32_t *)((const uint8_t *)&R.w[R.pos]);
		const uint64_t src = tc.off % 65536;
		if (tc.want > 0 && tc.off + tc.want <= 65536)
			KT_EXPECT_EQ(memcmp(p, buf + src, tc.want), 0);
		// Both ways give the same count, flag and data, padding included.
		KT_EXPECT_EQ(R.n, R2.n);
		const int from = R.pos - 3;
		KT_EXPECT_EQ(memcmp(&R.w[from], &R2.w[from], (size_t)(R.n - from) * 4), 0);
	}
	nfsd_use_loan = true;
}

namespace {

// A GETATTR of the root with a Kerberos credential: `cred` and `verf`
// words behind the flavour and length words.
uint32_t
kerb_call(struct nfsd *nfsd, const uint32_t *cred, int ncred, uint32_t vflav,
    const uint32_t *verf, int nverf, struct mbuf *from, struct nfsrv_request **out = nullptr)
{
	C.n = 0;
	C.word(next_xid++);
	C.word(0);
	C.word(2);
	C.word(NFS_PROG);
	C.word(3);
	C.word(1);
	C.word(4);
	C.word((uint32_t)ncred * 4);
	for (int i = 0; i < ncred; i++)
		C.word(cred[i]);
	C.word(vflav);
	C.word((uint32_t)nverf * 4);
	for (int i = 0; i < nverf; i++)
		C.word(verf[i]);
	C.fh(&rootfh3, true);
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mrep = nd->nd_md = chain_of(C.w, C.n * 4);
	nd->nd_dpos = mtod(nd->nd_md, char *);
	nd->nd_nam2 = from;
	KT_EXPECT_EQ(nfs_getreq(nd, nfsd, true), 0);
	const uint32_t st = nd->nd_procnum == NFSPROC_NOOP ? (uint32_t)nd->nd_repstat : 0u;
	if (out != nullptr) {
		*out = nd;
	} else {
		m_freem(nd->nd_mrep);
		nfsdreq_free(nd);
	}
	return st;
}

} // namespace

KTEST(nfs_server, kerberos_tickets_go_to_the_daemon_and_nicknames_stand_for_them)
{
	setup();
	struct nfssvc_sock *slp = nfsrv_sockalloc();
	slp->ns_flags = SLP_VALID;
	static struct nfsd nfsd;
	nfsd.nfsd_slp = slp;
	const uint32_t ticket[] = {0, 8, 0x11111111, 0x22222222, 0x33333333};
	const uint32_t verf16[] = {0, 0xa, 0xb, 0xc}, verf16bad[] = {1, 0xa, 0xb, 0xc};
	const uint32_t verf12[] = {0, 0, 0};
	// A full name whose verifier is not 16 bytes, or not a full name.
	KT_EXPECT_EQ(kerb_call(&nfsd, ticket, 5, 4, verf12, 3, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_BADVERF));
	KT_EXPECT_EQ(kerb_call(&nfsd, ticket, 5, 4, verf16bad, 4, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_BADVERF));
	KT_EXPECT_EQ(nfsd.nfsd_flag & NFSD_NEEDAUTH, 0);
	// A good one: the ticket and verifier wait for the daemon.
	struct nfsrv_request *nd;
	KT_EXPECT_EQ(kerb_call(&nfsd, ticket, 5, 4, verf16, 4, sender(1023, 0x0a000005), &nd), 0u);
	KT_EXPECT(nd->nd_flag & ND_KERBFULL);
	KT_EXPECT(nfsd.nfsd_flag & NFSD_NEEDAUTH);
	KT_EXPECT_EQ(nfsd.nfsd_authlen, 16);
	KT_EXPECT_EQ(nfsd.nfsd_verflen, 12);
	KT_EXPECT_EQ(ntohl(((uint32_t *)nfsd.nfsd_authstr)[0]), 8u);
	KT_EXPECT_EQ(ntohl(((uint32_t *)nfsd.nfsd_authstr)[2]), 0x22222222u);
	KT_EXPECT_EQ(ntohl(((uint32_t *)nfsd.nfsd_verfstr)[2]), 0xcu);
	nfsd.nfsd_flag = 0;
	// Nicknames before the daemon vouched for any: refused.
	const uint32_t nick[] = {1, 4321}, nicklong[] = {1, 4321, 0};
	KT_EXPECT_EQ(kerb_call(&nfsd, nick, 2, 4, verf12, 3, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_REJECTCRED));
	KT_EXPECT_EQ(kerb_call(&nfsd, nicklong, 3, 4, verf12, 3, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_BADCRED));
	KT_EXPECT_EQ(kerb_call(&nfsd, nick, 2, 4, verf16, 4, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_BADVERF));
	// The daemon's answer: the credential goes to the call and to a
	// nickname record, whose uid the reply's verifier hands the client.
	struct uucred uc = {};
	uc.cr_uid = 4321;
	uc.cr_gid = 77;
	uc.cr_ngroups = 1;
	uc.cr_groups[0] = 77;
	struct timeval zero = {};
	KT_EXPECT_EQ(nfsrv_nickadd(slp, nd, &uc, &zero, 60, 9), 0);
	KT_EXPECT_EQ(slp->ns_numuids, 1);
	KT_EXPECT_EQ(kauth_cred_geteuid(nd->nd_cr), 4321u);
	struct mbuf *mreq, *mb;
	char *bpos;
	nfs_rephead(0, nd, slp, 0, 0, &mreq, &mb, &bpos);
	m_copydata(mreq, 0, m_length(mreq), R.w);
	R.n = m_length(mreq) / 4;
	R.pos = 3;
	KT_EXPECT_EQ(R.next(), 4u);
	KT_EXPECT_EQ(R.next(), 12u);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.next(), 4321u);
	m_freem(mreq);
	m_freem(nd->nd_mrep);
	m_freem(nd->nd_nam2);
	nfsdreq_free(nd);
	// The nickname from the same address, or with no address, runs as
	// the user; from another address it is refused.
	struct nfsrv_request *nn;
	KT_EXPECT_EQ(kerb_call(&nfsd, nick, 2, 4, verf12, 3, sender(800, 0x0a000005), &nn), 0u);
	KT_EXPECT(nn->nd_flag & ND_KERBNICK);
	KT_EXPECT_EQ(kauth_cred_geteuid(nn->nd_cr), 4321u);
	KT_EXPECT_EQ(kauth_cred_getegid(nn->nd_cr), 77u);
	m_freem(nn->nd_mrep);
	m_freem(nn->nd_nam2);
	nfsdreq_free(nn);
	KT_EXPECT_EQ(kerb_call(&nfsd, nick, 2, 4, verf12, 3, nullptr), 0u);
	struct mbuf *other = sender(800, 0x0a000006);
	KT_EXPECT_EQ(kerb_call(&nfsd, nick, 2, 4, verf12, 3, other),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_REJECTCRED));
	m_freem(other);
	// Expired: refused, and the record stays expired.
	struct nfsuid *nu = nfsrv_nickfind(slp, 4321, nullptr);
	KT_ASSERT(nu != nullptr);
	nu->nu_expire = time_second - 1;
	KT_EXPECT_EQ(kerb_call(&nfsd, nick, 2, 4, verf12, 3, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_REJECTVERF));
	KT_EXPECT_EQ(nu->nu_expire, 0);
	// At most 64 records per socket: the least recently used goes.
	for (uint32_t u = 5000; u < 5070; u++) {
		uc.cr_uid = u;
		KT_EXPECT_EQ(nfsrv_nickadd(slp, nullptr, &uc, &zero, 60, 0), 0);
	}
	KT_EXPECT_EQ(slp->ns_numuids, 64);
	KT_EXPECT(nfsrv_nickfind(slp, 4321, nullptr) == nullptr);
	KT_EXPECT(nfsrv_nickfind(slp, 5069, nullptr) != nullptr);
	nfsrv_nickfree(slp);
	KT_EXPECT_EQ(slp->ns_numuids, 0);
	KT_EXPECT(TAILQ_EMPTY(&slp->ns_uidlruhead));
	// Without an nfsd record no ticket can be handed on.
	KT_EXPECT_EQ(kerb_call(nullptr, ticket, 5, 4, verf16, 4, nullptr),
	    (uint32_t)(NFSERR_AUTHERR | AUTH_REJECTCRED));
	// The daemon names only records that went out to it.
	struct sys_nfssvc_args a = {NFSSVC_NFSD | NFSSVC_AUTHIN, (uint32_t)UBUF};
	struct nfsd_srvargs32 *nsd = (struct nfsd_srvargs32 *)ukva(UBUF);
	memset(nsd, 0, sizeof(*nsd));
	nsd->nsd_nfsd = 0x7777;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EINVAL);
	slp->ns_flags = 0;
	mutex_enter(&nfsd_lock);
	TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
	mutex_exit(&nfsd_lock);
	mutex_destroy(&slp->ns_lock);
	mutex_destroy(&slp->ns_alock);
	cv_destroy(&slp->ns_cv);
	kmem_free(slp, sizeof(*slp));
}

KTEST(nfs_server, credential_fields_at_their_bounds_and_lengths_past_the_call)
{
	setup();
	// An AUTH_UNIX GETATTR of the root whose machine name, groups and
	// verifier are sized by the case; `keep` words of it are sent (all
	// when 0).
	struct {
		uint32_t namelen, ngroups, vlen;
		int	keep;
		bool	answered;
	} const cases[] = {
		{255, 16, 400, 0, true},
		{256, 0, 0, 0, false},
		{4, 17, 0, 0, false},
		{4, 0, 401, 0, false},
		{200, 0, 0, 20, false},	// the name runs past the call
		{4, 0, 40, 17, false},	// the verifier runs past the call
		{4, 3, 0, 15, false},	// the groups run past the call
	};
	static char name[256];
	memset(name, 'm', sizeof(name));
	for (const auto &t : cases) {
		C.n = 0;
		C.word(next_xid++); C.word(0); C.word(2); C.word(NFS_PROG); C.word(3); C.word(1);
		C.word(1);
		C.word(5 * 4 + nfsm_rndup(t.namelen) + 4 * t.ngroups);
		C.word(7);
		C.bytes(name, t.namelen);
		C.word(4001);	// uid and gid differ, the groups differ from both
		C.word(502);
		C.word(t.ngroups);
		for (uint32_t i = 0; i < t.ngroups; i++)
			C.word(600 + i);
		C.word(0);
		C.word(t.vlen);
		for (uint32_t i = 0; i < nfsm_rndup(t.vlen) / 4; i++)
			C.word(0);
		C.fh(&rootfh3, true);
		if (t.keep > 0)
			C.n = t.keep;
		const int error = run(&C, &R);
		KT_EXPECT_EQ(R.none, !t.answered);
		if (t.answered)
			KT_EXPECT_EQ(R.status(), 0u);
		else
			KT_EXPECT_EQ(error, EBADRPC);
	}
}

KTEST(nfs_server, the_request_cache_keeps_the_newest_64_calls_and_a_hit_renews_one)
{
	setup();
	auto getattr = [&]() {
		header(&C, 3, 1);
		C.fh(&rootfh3, true);
		return run(&C, &R);
	};
	// A full cache first, so that every new call recycles the oldest.
	for (int i = 0; i < NFSRVCACHE_SIZE; i++)
		getattr();
	KT_ASSERT_EQ(nfsrv_cachecount(), NFSRVCACHE_SIZE);
	const uint32_t xid = 123000;
	auto remove = [&]() {
		header(&C, 3, 12, 1000, 100, 2, NFS_PROG, xid);
		C.fh(&rootfh3, true);
		C.str("never-there");
		return run(&C, &R);
	};
	KT_EXPECT_EQ(remove(), RC_DOIT);
	KT_EXPECT_EQ(R.status(), (uint32_t)ENOENT);
	// Other calls between the call and its retransmission, and what the
	// retransmission meets.
	struct {
		int	others;
		int	want;
	} const steps[] = {
		{NFSRVCACHE_SIZE - 1, RC_REPLY},	// the oldest entry, still there
		{1, RC_REPLY},			// the hit made it the newest
		{NFSRVCACHE_SIZE - 1, RC_REPLY},
		{NFSRVCACHE_SIZE, RC_DOIT},		// pushed out
	};
	for (const auto &s : steps) {
		for (int i = 0; i < s.others; i++)
			getattr();
		KT_EXPECT_EQ(remove(), s.want);
		KT_EXPECT_EQ(R.status(), (uint32_t)ENOENT);
		KT_EXPECT_EQ(nfsrv_cachecount(), NFSRVCACHE_SIZE);
	}
}

KTEST(nfs_server, write_data_lengths_at_the_call_end_and_the_transfer_limit)
{
	setup();
	static uint8_t data[NFS_MAXDATA + 8];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 7 + 3);
	// The data length a version 3 WRITE declares against the bytes the
	// call carries, at an offset that is no multiple of any block.
	struct {
		uint32_t declared, carried;
		uint64_t off;
		uint32_t status;
	} const cases[] = {
		{100, 100, 5000, 0},
		{101, 100, 5000, (uint32_t)EIO},
		{NFS_MAXDATA, NFS_MAXDATA, 3, 0},
		{NFS_MAXDATA + 1, NFS_MAXDATA + 4, 3, (uint32_t)EIO},
	};
	int i = 0;
	for (const auto &c : cases) {
		char name[16];
		snprintf(name, sizeof(name), "wlen%d", i++);
		struct nfsrvfh f;
		KT_ASSERT_EQ(create3(name, &f), 0u);
		header(&C, 3, 7);
		C.fh(&f, true);
		C.hyper(c.off);
		C.word(c.declared);
		C.word(2);
		C.word(c.declared);
		memset(&C.w[C.n], 0, nfsm_rndup(c.carried));
		memcpy(&C.w[C.n], data, c.carried);
		C.n += (int)(nfsm_rndup(c.carried) / 4);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), c.status);
		// The file's size afterwards: the data's end, or nothing written.
		header(&C, 3, 1);
		C.fh(&f, true);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		R.skip(5);
		KT_EXPECT_EQ(R.hyper(), c.status == 0 ? c.off + c.declared : 0u);
	}
}

// FSSTAT (version 3), STATFS (version 2), PATHCONF and FSINFO: every
// field from the exported file system's own counts and limits, the
// attributes ahead of them, and a stale handle answered with its status
// and no attributes.
namespace {

bool
near(uint64_t a, uint64_t b, uint64_t slack)
{
	return a + slack >= b && b + slack >= a;
}

} // namespace

KTEST(nfs_server, file_system_statistics_path_limits_and_fsinfo_field_by_field)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("counted", &f), 0u);
	static const uint8_t data[3000] = {1};
	KT_ASSERT_EQ(write3(&f, 0, data, sizeof data), 0u);
	struct statvfs sf;
	KT_ASSERT_EQ(VFS_STATVFS(tmpfs_env_rootmount, &sf), 0);
	struct vnode *rvp;
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &rvp), 0);
	// The link, name, owner-change and truncation limits by their numbers.
	register_t linkmax, namemax, chownres, notrunc;
	KT_ASSERT_EQ(VOP_PATHCONF(rvp, 1, &linkmax), 0);
	KT_ASSERT_EQ(VOP_PATHCONF(rvp, 4, &namemax), 0);
	KT_ASSERT_EQ(VOP_PATHCONF(rvp, 7, &chownres), 0);
	KT_ASSERT_EQ(VOP_PATHCONF(rvp, 8, &notrunc), 0);
	struct vattr va;
	KT_ASSERT_EQ(VOP_GETATTR(rvp, &va, curlwp->l_cred), 0);
	vput(rvp);
	KT_ASSERT(sf.f_frsize > 1);

	// FSSTAT: bytes from blocks times the fragment size, then files.
	header(&C, 3, 18);
	C.fh(&rootfh3, true);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.next(), 2u);	// the root is a directory
	R.skip(20);
	// The memory file system's counts move with the call's own memory: the
	// bytes are whole fragments, near the counts, free and available equal.
	const uint64_t tb = R.hyper(), fb = R.hyper(), ab = R.hyper();
	const uint64_t tf = R.hyper(), ff = R.hyper(), af = R.hyper();
	KT_EXPECT_EQ(tb % sf.f_frsize, 0u);
	KT_EXPECT_EQ(fb % sf.f_frsize, 0u);
	KT_EXPECT(near(tb / sf.f_frsize, sf.f_blocks, 8));
	KT_EXPECT(near(fb / sf.f_frsize, sf.f_bfree, 8));
	KT_EXPECT(fb < tb);
	KT_EXPECT_EQ(ab, fb);
	KT_EXPECT(near(tf, sf.f_files, 64));
	KT_EXPECT(near(ff, sf.f_ffree, 64));
	KT_EXPECT(ff < tf);
	KT_EXPECT_EQ(af, ff);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.pos, R.n);

	// STATFS: the transfer size, the block size and the block counts.
	header(&C, 2, 17);
	C.fh(&rootfh2, false);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	KT_EXPECT_EQ(R.next(), 61440u);
	KT_EXPECT_EQ(R.next(), (uint32_t)sf.f_frsize);
	const uint32_t blocks = R.next(), bfree = R.next(), bavail = R.next();
	KT_EXPECT(near(blocks, sf.f_blocks, 8));
	KT_EXPECT(near(bfree, sf.f_bfree, 8));
	KT_EXPECT(bfree < blocks);
	KT_EXPECT_EQ(bavail, bfree);
	KT_EXPECT_EQ(R.pos, R.n);

	// PATHCONF: the four limits in their order, no case folding, case kept.
	header(&C, 3, 20);
	C.fh(&rootfh3, true);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	KT_EXPECT_EQ(R.next(), 1u);
	R.skip(21);
	KT_EXPECT_EQ(R.next(), (uint32_t)linkmax);
	KT_EXPECT_EQ(R.next(), (uint32_t)namemax);
	KT_EXPECT_EQ(R.next(), (uint32_t)notrunc);
	KT_EXPECT_EQ(R.next(), (uint32_t)chownres);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.pos, R.n);

	// FSINFO: preferred sizes, the block multiple, the largest file from
	// the fragment size, the time grain and the properties.
	header(&C, 3, 19);
	C.fh(&rootfh3, true);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	R.postop();
	static const uint32_t sizes[] = {61440, 61440, 512, 61440, 61440, 512, 61440};
	for (uint32_t s : sizes)
		KT_EXPECT_EQ(R.next(), s);
	KT_EXPECT_EQ(R.hyper(), 0x80000000ull * sf.f_frsize - 1);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.next(), 1u);
	KT_EXPECT_EQ(R.next(), 0x1bu);
	KT_EXPECT_EQ(R.pos, R.n);

	// A stale handle: the status, and in version 3 no attributes.
	struct nfsrvfh z = {};
	static const struct {
		uint32_t vers, proc;
	} stale[] = {{3, 18}, {3, 19}, {3, 20}, {2, 17}};
	for (const auto &s : stale) {
		header(&C, s.vers, s.proc);
		C.fh(&z, s.vers == 3);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), (uint32_t)ESTALE);
		if (s.vers == 3)
			KT_EXPECT_EQ(R.next(), 0u);
		KT_EXPECT_EQ(R.pos, R.n);
		// A call that ends inside its handle gets no reply.
		header(&C, s.vers, s.proc);
		C.word(64);
		run(&C, &R);
		KT_EXPECT(R.none);
	}
}

// Calls refused before any name is looked up: a name one past the longest
// answers ENAMETOOLONG with empty attributes in version 3 and nothing
// behind the status in version 2; a call cut inside its handle, after it
// or inside its name gets no reply.
KTEST(nfs_server, names_past_the_longest_and_calls_cut_short_before_a_lookup)
{
	setup();
	static char longest[256], past[257];
	memset(longest, 'n', 255);
	memset(past, 'p', 256);
	static const struct {
		uint32_t vers, proc;
		int empty;	// version 3: empty attribute words after the status
	} procs[] = {
		{3, 3, 1},	// LOOKUP: the directory's post-op attributes
		{2, 4, 0},
		{3, 14, 4},	// RENAME: both directories' wcc_data
		{2, 11, 0},
	};
	for (const auto &p : procs) {
		printf("version %u procedure %u\n", p.vers, p.proc);
		const bool v3 = p.vers == 3;
		const bool rename = p.proc == 14 || p.proc == 11;
		header(&C, p.vers, p.proc);
		C.fh(v3 ? &rootfh3 : &rootfh2, v3);
		C.str(past);
		if (rename) {
			C.fh(v3 ? &rootfh3 : &rootfh2, v3);
			C.str("to");
		}
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), (uint32_t)ENAMETOOLONG);
		for (int i = 0; i < (v3 ? p.empty : 0); i++)
			KT_EXPECT_EQ(R.next(), 0u);
		KT_EXPECT_EQ(R.pos, R.n);
		// The longest name is looked for (and not there).
		header(&C, p.vers, p.proc);
		C.fh(v3 ? &rootfh3 : &rootfh2, v3);
		C.str(longest);
		if (rename) {
			C.fh(v3 ? &rootfh3 : &rootfh2, v3);
			C.str("to");
		}
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), (uint32_t)ENOENT);
		// Cut inside the handle, after it, and inside the name.
		header(&C, p.vers, p.proc);
		C.word(v3 ? 32 : 0x01020304);
		C.word(0x05060708);
		run(&C, &R);
		KT_EXPECT(R.none);
		header(&C, p.vers, p.proc);
		C.fh(v3 ? &rootfh3 : &rootfh2, v3);
		run(&C, &R);
		KT_EXPECT(R.none);
		header(&C, p.vers, p.proc);
		C.fh(v3 ? &rootfh3 : &rootfh2, v3);
		C.word(40);
		C.word(0x61626364);
		run(&C, &R);
		KT_EXPECT(R.none);
	}
}

namespace {

// A version 3 sattr3 with every field set.
void
sattr3_all(struct call *c)
{
	c->word(1); c->word(0644);
	c->word(1); c->word(1000);
	c->word(1); c->word(100);
	c->word(1); c->hyper(0);
	c->word(2); c->word(1560594030); c->word(0);
	c->word(2); c->word(1560594030); c->word(0);
}

// A version 2 sattr: mode, uid, gid, size, atime, mtime; -1 leaves one.
void
sattr2_all(struct call *c)
{
	c->word(0100644);
	c->word(0xffffffff); c->word(0xffffffff); c->word(0xffffffff);
	c->word(1560594030); c->word(0);
	c->word(1560594030); c->word(0);
}

} // namespace

// Every procedure's call cut at each word before its end gets no reply
// (and changes nothing a later whole call would see); the whole call gets
// one.
KTEST(nfs_server, every_call_cut_at_any_word_gets_no_reply)
{
	setup();
	ktest_console_to_host();
	struct nfsrvfh f3, f2, d3;
	KT_ASSERT_EQ(create3("cutfile", &f3), 0u);
	static const uint8_t data[16] = {1, 2, 3};
	KT_ASSERT_EQ(write3(&f3, 0, data, sizeof data), 0u);
	KT_ASSERT_EQ(lookup("cutfile", &f2, false), 0u);
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("cutdir");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	KT_ASSERT_EQ(lookup("cutdir", &d3), 0u);
	const struct nfsrvfh *r3 = &rootfh3, *r2 = &rootfh2;
	static const struct {
		uint32_t vers, proc;
		const char *what;
	} procs[] = {
		{3, 1, "getattr"}, {3, 2, "setattr"}, {3, 3, "lookup"}, {3, 4, "access"},
		{3, 5, "readlink"}, {3, 6, "read"}, {3, 7, "write"}, {3, 8, "create"},
		{3, 9, "mkdir"}, {3, 10, "symlink"}, {3, 11, "mknod"}, {3, 12, "remove"},
		{3, 13, "rmdir"}, {3, 14, "rename"}, {3, 15, "link"}, {3, 16, "readdir"},
		{3, 17, "readdirplus"}, {3, 18, "fsstat"}, {3, 19, "fsinfo"}, {3, 20, "pathconf"},
		{3, 21, "commit"},
		{2, 1, "getattr"}, {2, 2, "setattr"}, {2, 4, "lookup"}, {2, 5, "readlink"},
		{2, 6, "read"}, {2, 8, "write"}, {2, 9, "create"}, {2, 10, "remove"},
		{2, 11, "rename"}, {2, 12, "link"}, {2, 13, "symlink"}, {2, 14, "mkdir"},
		{2, 15, "rmdir"}, {2, 16, "readdir"}, {2, 17, "statfs"},
	};
	for (const auto &p : procs) {
		printf("version %u %s\n", p.vers, p.what);
		const bool v3 = p.vers == 3;
		header(&C, p.vers, p.proc);
		const int head = C.n;
		const struct nfsrvfh *fh = v3 ? &f3 : &f2, *dir = v3 ? r3 : r2;
		switch (p.vers * 100 + p.proc) {
		case 301: case 305: case 318: case 319: case 320: case 201: case 205: case 217:
			C.fh(p.proc == 18 || p.proc == 19 || p.proc == 20 || p.proc == 17 ? dir : fh, v3);
			break;
		case 302:
			C.fh(fh, true); sattr3_all(&C); C.word(1); C.word(1560594030); C.word(0);
			break;
		case 202:
			C.fh(fh, false); sattr2_all(&C);
			break;
		case 303: case 204: case 312: case 210: case 313: case 215:
			C.fh(dir, v3); C.str("no-such-name");
			break;
		case 304:
			C.fh(fh, true); C.word(0x3f);
			break;
		case 306:
			C.fh(fh, true); C.hyper(0); C.word(8);
			break;
		case 206:
			C.fh(fh, false); C.word(0); C.word(8); C.word(8);
			break;
		case 307:
			C.fh(fh, true); C.hyper(0); C.word(8); C.word(2); C.bytes(data, 8);
			break;
		case 208:
			C.fh(fh, false); C.word(0); C.word(0); C.word(8); C.bytes(data, 8);
			break;
		case 308:
			C.fh(dir, true); C.str("cut-created"); C.word(0); sattr3_all(&C);
			break;
		case 209: case 214:
			C.fh(dir, false); C.str(p.proc == 9 ? "cut-created2" : "cut-dir2"); sattr2_all(&C);
			break;
		case 309:
			C.fh(dir, true); C.str("cut-dir3"); sattr3_all(&C);
			break;
		case 310:
			C.fh(dir, true); C.str("cut-link3"); sattr3_all(&C); C.str("target");
			break;
		case 213:
			C.fh(dir, false); C.str("cut-link2"); C.str("target"); sattr2_all(&C);
			break;
		case 311:
			// A character device: its numbers follow the attributes.
			C.fh(dir, true); C.str("cut-chr"); C.word(3); sattr3_all(&C); C.word(1); C.word(2);
			break;
		case 314: case 211:
			C.fh(dir, v3); C.str("cutfile"); C.fh(dir, v3); C.str("cutfile");
			break;
		case 315: case 212:
			C.fh(fh, v3); C.fh(dir, v3); C.str(v3 ? "cut-hard3" : "cut-hard2");
			break;
		case 316:
			C.fh(dir, true); C.hyper(0); C.hyper(0); C.word(1024);
			break;
		case 317:
			C.fh(dir, true); C.hyper(0); C.hyper(0); C.word(1024); C.word(4096);
			break;
		case 216:
			C.fh(dir, false); C.word(0); C.word(1024);
			break;
		case 321:
			C.fh(fh, true); C.hyper(0); C.word(16);
			break;
		}
		const int whole = C.n;
		// Words a call may lack and still be answered: a WRITE's data
		// bytes (EIO), version 2 READ's unused total
		// and the version 2 MKDIR attributes past the mode.
		int tail = 0;
		if (p.proc == (v3 ? 7u : 8u))
			tail = 2;
		else if (!v3 && p.proc == 6)
			tail = 1;
		else if (!v3 && p.proc == 14)
			tail = 7;
		run_opts o;
		o.cache = false;
		for (int n = head; n < whole; n++) {
			C.n = n;
			run(&C, &R, o);
			if (n < whole - tail) {
				if (!R.none)
					printf("  cut at word %d of %d answered %u\n", n - head, whole - head,
					    R.status());
				KT_EXPECT(R.none);
			} else if (tail == 2) {
				KT_EXPECT_EQ(R.status(), (uint32_t)EIO);
			}
		}
		C.n = whole;
		run(&C, &R, o);
		KT_EXPECT(!R.none);
		// A name the cut calls carried is still free for the whole one.
		const bool makes = v3 ? (p.proc >= 8 && p.proc <= 10) || p.proc == 15 :
		    p.proc == 9 || p.proc == 12 || p.proc == 13;
		if (makes)
			KT_EXPECT_EQ(R.status(), 0u);
	}
	(void)d3;
	// The whole calls made their names.
	static const char *const made[] = {"cut-created", "cut-created2", "cut-dir3", "cut-link3",
	    "cut-link2", "cut-hard3", "cut-hard2"};
	for (const char *m : made)
		KT_EXPECT_EQ(lookup(m, nullptr), 0u);
}

// Records of a stream taken one by one: each call parsed with its
// procedure, "more" while another waits, the datagram sender's name kept
// with its call, a garbled call refused with nothing kept, nothing left
// at the end; the socket's receive ownership and its flag bits.
KTEST(nfs_server, records_taken_one_by_one_and_the_sockets_receive_ownership)
{
	setup();
	static struct nfssvc_sock slp;
	memset(&slp, 0, sizeof slp);
	mutex_init(&slp.ns_lock, MUTEX_DRIVER, IPL_SOFTNET);
	mutex_init(&slp.ns_alock, MUTEX_DRIVER, IPL_SOFTNET);
	cv_init(&slp.ns_cv, "tnfsd");
	slp.ns_flags = SLP_VALID;
	const struct ktest_mem_out before = ktest_mem_out();
	// GETATTR, a call of RPC version 3 (answered by the no-op with the
	// mismatch), a call cut inside its header, FSINFO, each behind its mark.
	static const uint32_t procs[] = {1, 1, 1, 19};
	for (int i = 0; i < 4; i++) {
		header(&C, 3, procs[i], 1000, 100, i == 1 ? 3 : 2);
		C.fh(&rootfh3, true);
		if (i == 2)
			C.n = 5;
		uint32_t mark = htonl(0x80000000u | (uint32_t)(C.n * 4));
		struct mbuf *mb = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(mb, void *), &mark, 4);
		mb->m_len = 4;
		nfsrv_appendraw(&slp, mb);
		nfsrv_appendraw(&slp, chain_of(C.w, C.n * 4, 20));
	}
	KT_ASSERT_EQ(nfsrv_getstream(&slp, 1), 0);
	static const struct {
		int error;
		bool more;
		uint32_t proc;
	} takes[] = {{0, true, 1}, {0, true, 22}, {EBADRPC, true, 0}, {0, false, 19},
	    {ENOBUFS, false, 0}};
	for (const auto &t : takes) {
		struct nfsrv_request *nd = (struct nfsrv_request *)1;
		bool more = !t.more;
		const int error = nfsrv_dorec(&slp, nullptr, &nd, &more);
		KT_EXPECT_EQ(error, t.error);
		KT_EXPECT_EQ(more, t.more);
		if (error != 0) {
			KT_EXPECT(nd == nullptr);
			continue;
		}
		KT_ASSERT(nd != nullptr);
		KT_EXPECT_EQ((uint32_t)nd->nd_procnum, t.proc);
		KT_EXPECT(nd->nd_nam2 == nullptr);
		m_freem(nd->nd_mrep);
		nfsdreq_free(nd);
	}
	// A datagram's record: the sender's name ahead of the call.
	header(&C, 3, 1);
	C.fh(&rootfh3, true);
	struct mbuf *nam = sender(1023);
	nam->m_next = chain_of(C.w, C.n * 4, 50);
	slp.ns_rec = slp.ns_recend = nam;
	struct nfsrv_request *nd = nullptr;
	bool more = true;
	KT_ASSERT_EQ(nfsrv_dorec(&slp, nullptr, &nd, &more), 0);
	KT_EXPECT(!more);
	KT_EXPECT(nd->nd_nam2 == nam);
	KT_EXPECT(nam->m_next == nullptr);
	KT_EXPECT(slp.ns_rec == nullptr && slp.ns_recend == nullptr);
	m_freem(nd->nd_mrep);
	m_freem(nd->nd_nam2);
	nfsdreq_free(nd);
	KT_EXPECT_MEM_OUT(before);

	// Ownership: taken, refused without waiting while held, refused on a
	// socket no longer valid; a drain of a drained socket refused.
	KT_EXPECT_EQ(nfsdsock_lock(&slp, false), 0);
	KT_EXPECT_EQ(slp.ns_flags & SLP_BUSY, SLP_BUSY);
	KT_EXPECT_EQ(nfsdsock_lock(&slp, false), EWOULDBLOCK);
	nfsdsock_unlock(&slp);
	KT_EXPECT_EQ(slp.ns_flags & SLP_BUSY, 0);
	KT_EXPECT_EQ(nfsdsock_drain(&slp), 0);
	KT_EXPECT_EQ(slp.ns_flags & SLP_VALID, 0);
	KT_EXPECT_EQ(nfsdsock_drain(&slp), EINVAL);
	KT_EXPECT_EQ(nfsdsock_lock(&slp, false), EINVAL);
	KT_EXPECT_EQ(nfsdsock_lock(&slp, true), EINVAL);
	KT_EXPECT_EQ(nfsrv_dorec(&slp, nullptr, &nd, &more), ENOBUFS);
	// The flag bits: set, tested, cleared with the old ones returned.
	nfsdsock_setbits(&slp, SLP_A_NEEDQ);
	KT_EXPECT(nfsdsock_testbits(&slp, SLP_A_NEEDQ));
	KT_EXPECT(!nfsdsock_testbits(&slp, SLP_A_DISCONN));
	nfsdsock_setbits(&slp, SLP_A_DISCONN);
	KT_EXPECT_EQ(nfsdsock_clearbits(&slp, SLP_A_NEEDQ), SLP_A_NEEDQ);
	KT_EXPECT_EQ(nfsdsock_clearbits(&slp, SLP_A_NEEDQ), 0);
	KT_EXPECT_EQ(nfsdsock_clearbits(&slp, SLP_A_NEEDQ | SLP_A_DISCONN), SLP_A_DISCONN);
	KT_EXPECT_EQ(slp.ns_aflags, 0);
	cv_destroy(&slp.ns_cv);
	mutex_destroy(&slp.ns_alock);
	mutex_destroy(&slp.ns_lock);
}

namespace {

int fsyncs, fsync_flags, fsync_error;
off_t fsync_lo, fsync_hi;

int
counting_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	fsyncs++;
	fsync_flags = ap->a_flags;
	fsync_lo = ap->a_offlo;
	fsync_hi = ap->a_offhi;
	return fsync_error;
}

} // namespace

// COMMIT's range as the file system is asked to write it: a count of 0
// to the end, ranges cut at the end and wrapping past it, nothing asked
// at or past the end; the attributes before and after, the write
// verifier, the file system's error, and a stale handle.
KTEST(nfs_server, commit_ranges_as_the_file_system_sees_them)
{
	setup();
	struct nfsrvfh f;
	KT_ASSERT_EQ(create3("committed", &f), 0u);
	static const uint8_t data[3000] = {7};
	KT_ASSERT_EQ(write3(&f, 0, data, sizeof data, 0), 0u);
	struct vnode *rvp;
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &rvp), 0);
	vop_t *const ops = rvp->v_op;
	vput(rvp);
	const vop_t fsync0 = ops[vop_fsync_desc.vdesc_offset];
	ops[vop_fsync_desc.vdesc_offset] = counting_fsync;
	static const struct {
		uint64_t off;
		uint32_t cnt;
		int error;	// the file system's
		bool asked;
		off_t lo, hi;
	} cases[] = {
		{0, 0, 0, true, 0, 3000},
		{100, 50, 0, true, 100, 150},
		{100, 2900, 0, true, 100, 3000},
		{100, 2901, 0, true, 100, 3000},
		{2999, 1, 0, true, 2999, 3000},
		{2999, 0, 0, true, 2999, 3000},
		{3000, 10, 0, false, 0, 0},
		{3001, 0, 0, false, 0, 0},
		{0xffffffffffffff00ull, 0x200, 0, false, 0, 0},
		{0, 10, EIO, true, 0, 10},
	};
	for (const auto &c : cases) {
		printf("commit %llu +%u\n", (unsigned long long)c.off, c.cnt);
		fsyncs = 0;
		fsync_error = c.error;
		header(&C, 3, 21);
		C.fh(&f, true);
		C.hyper(c.off);
		C.word(c.cnt);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), (uint32_t)c.error);
		KT_EXPECT_EQ(fsyncs, c.asked ? 1 : 0);
		if (c.asked) {
			KT_EXPECT_EQ(fsync_lo, c.lo);
			KT_EXPECT_EQ(fsync_hi, c.hi);
			KT_EXPECT_EQ(fsync_flags, FSYNC_WAIT);
		}
		// wcc_data: the size before, then the attributes after.
		KT_EXPECT_EQ(R.next(), 1u);
		KT_EXPECT_EQ(R.hyper(), 3000u);
		R.skip(4);
		KT_EXPECT_EQ(R.next(), 1u);
		KT_EXPECT_EQ(R.next(), 1u);	// a regular file
		R.skip(20);
		if (c.error == 0) {
			KT_EXPECT_EQ(R.w[R.pos], nfsrv_writeverf[0]);
			KT_EXPECT_EQ(R.w[R.pos + 1], nfsrv_writeverf[1]);
			R.skip(2);
		}
		KT_EXPECT_EQ(R.pos, R.n);
	}
	fsync_error = 0;
	ops[vop_fsync_desc.vdesc_offset] = fsync0;
	struct nfsrvfh z = {};
	header(&C, 3, 21);
	C.fh(&z, true);
	C.hyper(0);
	C.word(0);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), (uint32_t)ESTALE);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.next(), 0u);
	KT_EXPECT_EQ(R.pos, R.n);
}

void	soinit(void);
void	soinit1(void);

namespace {

// A local stream pair: the server's end and the client's.
struct socket *
pair_end(int fd)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(fd_getsock((unsigned)fd, &so), 0);
	fd_putsock((unsigned)fd);
	return so;
}

int
send_bytes(struct socket *so, const void *p, size_t len)
{
	struct iovec iov = {(void *)p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	return sosend(so, nullptr, &uio, nullptr, nullptr, 0, curlwp);
}

} // namespace

// The server's receive side on a stream: calls sent in pieces read off
// the socket and split at their record marks, nothing to read asking to
// be queued again, an impossible mark and the peer's close marking the
// socket for disconnection.
KTEST(nfs_server, a_streams_calls_read_off_the_socket_by_their_marks)
{
	setup();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_STREAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct socket *srv = pair_end(fds[0]), *cli = pair_end(fds[1]);
	static struct nfssvc_sock slp;
	memset(&slp, 0, sizeof slp);
	mutex_init(&slp.ns_lock, MUTEX_DRIVER, IPL_SOFTNET);
	mutex_init(&slp.ns_alock, MUTEX_DRIVER, IPL_SOFTNET);
	cv_init(&slp.ns_cv, "tnfsd");
	slp.ns_flags = SLP_VALID;
	slp.ns_so = srv;

	// Nothing sent yet: queue again.
	nfsrv_rcv(&slp);
	KT_EXPECT(nfsdsock_testbits(&slp, SLP_A_NEEDQ));
	KT_EXPECT(!nfsdsock_testbits(&slp, SLP_A_DISCONN));
	KT_EXPECT(slp.ns_rec == nullptr);

	// Two GETATTR calls, the second one's mark and body sent apart.
	static uint8_t bytes[2][512];
	int lens[2];
	for (int i = 0; i < 2; i++) {
		header(&C, 3, 1);
		C.fh(&rootfh3, true);
		const uint32_t mark = htonl(0x80000000u | (uint32_t)(C.n * 4));
		memcpy(bytes[i], &mark, 4);
		memcpy(bytes[i] + 4, C.w, (size_t)C.n * 4);
		lens[i] = 4 + C.n * 4;
	}
	KT_ASSERT_EQ(send_bytes(cli, bytes[0], (size_t)lens[0]), 0);
	KT_ASSERT_EQ(send_bytes(cli, bytes[1], 10), 0);
	nfsrv_rcv(&slp);
	// A read that found data takes the queue request back.
	KT_EXPECT(!nfsdsock_testbits(&slp, SLP_A_NEEDQ));
	KT_EXPECT(!nfsdsock_testbits(&slp, SLP_A_DISCONN));
	KT_ASSERT(slp.ns_rec != nullptr);
	KT_EXPECT(slp.ns_rec->m_nextpkt == nullptr);
	KT_EXPECT_EQ(m_length(slp.ns_rec), lens[0] - 4);
	KT_ASSERT_EQ(send_bytes(cli, bytes[1] + 10, (size_t)lens[1] - 10), 0);
	nfsrv_rcv(&slp);
	KT_ASSERT(slp.ns_rec->m_nextpkt != nullptr);
	KT_EXPECT_EQ(m_length(slp.ns_rec->m_nextpkt), lens[1] - 4);
	for (int i = 0; i < 2; i++) {
		struct nfsrv_request *nd;
		bool more;
		KT_ASSERT_EQ(nfsrv_dorec(&slp, nullptr, &nd, &more), 0);
		KT_EXPECT_EQ(more, i == 0);
		KT_EXPECT_EQ(nd->nd_procnum, 1);
		m_freem(nd->nd_mrep);
		nfsdreq_free(nd);
	}
	// A mark past the largest record: disconnect.
	const uint32_t huge = htonl(0x80000000u | (NFS_MAXRECORD + 1));
	KT_ASSERT_EQ(send_bytes(cli, &huge, 4), 0);
	nfsrv_rcv(&slp);
	KT_EXPECT(nfsdsock_testbits(&slp, SLP_A_DISCONN));
	(void)nfsdsock_clearbits(&slp, SLP_A_DISCONN | SLP_A_NEEDQ);
	m_freem(slp.ns_raw);
	slp.ns_raw = nullptr;
	slp.ns_cc = 0;
	// The peer closes: disconnect.
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[1]}), 0);
	nfsrv_rcv(&slp);
	KT_EXPECT(nfsdsock_testbits(&slp, SLP_A_DISCONN));
	// A socket someone else holds: queued again, nothing read.
	(void)nfsdsock_clearbits(&slp, SLP_A_DISCONN | SLP_A_NEEDQ);
	slp.ns_flags &= ~SLP_VALID;
	nfsrv_rcv(&slp);
	KT_EXPECT(nfsdsock_testbits(&slp, SLP_A_NEEDQ));
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[0]}), 0);
	cv_destroy(&slp.ns_cv);
	mutex_destroy(&slp.ns_alock);
	mutex_destroy(&slp.ns_lock);
}

// The receive side on datagrams: every waiting datagram taken in one
// read, each its own record in the order sent.
KTEST(nfs_server, datagrams_read_off_the_socket_one_record_each)
{
	setup();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_DGRAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct socket *srv = pair_end(fds[0]), *cli = pair_end(fds[1]);
	static struct nfssvc_sock slp;
	memset(&slp, 0, sizeof slp);
	mutex_init(&slp.ns_lock, MUTEX_DRIVER, IPL_SOFTNET);
	mutex_init(&slp.ns_alock, MUTEX_DRIVER, IPL_SOFTNET);
	cv_init(&slp.ns_cv, "tnfsd");
	slp.ns_flags = SLP_VALID;
	slp.ns_so = srv;
	nfsrv_rcv(&slp);
	KT_EXPECT(slp.ns_rec == nullptr);
	KT_EXPECT(!nfsdsock_testbits(&slp, SLP_A_DISCONN));
	static const uint32_t procs[] = {1, 19, 20};
	for (uint32_t p : procs) {
		header(&C, 3, p);
		C.fh(&rootfh3, true);
		KT_ASSERT_EQ(send_bytes(cli, C.w, (size_t)C.n * 4), 0);
	}
	nfsrv_rcv(&slp);
	KT_EXPECT(!nfsdsock_testbits(&slp, SLP_A_DISCONN));
	for (size_t i = 0; i < 3; i++) {
		struct nfsrv_request *nd;
		bool more;
		KT_ASSERT_EQ(nfsrv_dorec(&slp, nullptr, &nd, &more), 0);
		KT_EXPECT_EQ(more, i < 2);
		KT_EXPECT_EQ((uint32_t)nd->nd_procnum, procs[i]);
		m_freem(nd->nd_mrep);
		m_freem(nd->nd_nam2);
		nfsdreq_free(nd);
	}
	struct nfsrv_request *nd;
	bool more;
	KT_EXPECT_EQ(nfsrv_dorec(&slp, nullptr, &nd, &more), ENOBUFS);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[1]}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[0]}), 0);
	cv_destroy(&slp.ns_cv);
	mutex_destroy(&slp.ns_alock);
	mutex_destroy(&slp.ns_lock);
}

namespace {

bool
listed(struct nfssvc_sockhead_t *head, struct nfssvc_sock *slp, bool pending)
{
	struct nfssvc_sock *s;
	bool found = false;
	mutex_enter(&nfsd_lock);
	if (pending) {
		TAILQ_FOREACH(s, head, ns_pending)
			found = found || s == slp;
	} else {
		TAILQ_FOREACH(s, head, ns_chain)
			found = found || s == slp;
	}
	mutex_exit(&nfsd_lock);
	return found;
}

} // namespace

// A stream socket handed to the server: its record, its reference on the
// file, the buffers for the largest record, keep-alives, the receive
// upcall, a wait for an nfsd; taken down again: every one of those undone
// and the record freed once its last reference goes.
KTEST(nfs_server, a_socket_handed_over_and_taken_down_again)
{
	setup();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_STREAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct file *fp = fd_getfile((unsigned)fds[0]);
	KT_ASSERT(fp != nullptr);
	const u_int count = fp->f_count;
	struct socket *so = (struct socket *)fp->f_data;
	KT_ASSERT_EQ(nfssvc_addsock(fp, nullptr), 0);
	fd_putfile((unsigned)fds[0]);
	struct nfssvc_sock *slp = (struct nfssvc_sock *)so->so_upcallarg;
	KT_ASSERT(slp != nullptr);
	KT_EXPECT(so->so_upcall == nfsrv_soupcall);
	KT_EXPECT((so->so_rcv.sb_flags & SB_UPCALL) != 0);
	KT_EXPECT(slp->ns_so == so);
	KT_EXPECT(slp->ns_fp == fp);
	KT_EXPECT_EQ(fp->f_count, count + 1);
	KT_EXPECT_EQ(slp->ns_flags, SLP_VALID);
	KT_EXPECT_EQ(slp->ns_aflags, SLP_A_NEEDQ);
	KT_EXPECT_GE(so->so_rcv.sb_hiwat, (u_long)(NFS_MAXRECORD + NFSX_UNSIGNED));
	KT_EXPECT_GE(so->so_snd.sb_hiwat, (u_long)(NFS_MAXRECORD + NFSX_UNSIGNED));
	KT_EXPECT((so->so_options & SO_KEEPALIVE) != 0);
	KT_EXPECT_EQ(so->so_rcv.sb_timo, 0);
	// No nfsd waits: the socket waits for one.
	KT_EXPECT((slp->ns_gflags & SLP_G_DOREC) != 0);
	KT_EXPECT(listed(&nfssvc_sockpending, slp, true));
	KT_EXPECT(listed(&nfssvc_sockhead, slp, false));
	// A call waiting on the socket is dropped with it.
	header(&C, 3, 1);
	C.fh(&rootfh3, true);
	struct socket *cli = pair_end(fds[1]);
	const uint32_t mark = htonl(0x80000000u | (uint32_t)(C.n * 4));
	KT_ASSERT_EQ(send_bytes(cli, &mark, 4), 0);
	KT_ASSERT_EQ(send_bytes(cli, C.w, (size_t)C.n * 4), 0);
	nfsrv_rcv(slp);
	KT_EXPECT(slp->ns_rec != nullptr);

	slp->ns_sref = 2;	// as two nfsds would hold it
	nfsrv_zapsock(slp);
	KT_EXPECT_EQ(slp->ns_flags & SLP_VALID, 0);
	KT_EXPECT_EQ(slp->ns_gflags & SLP_G_DOREC, 0);
	KT_EXPECT(!listed(&nfssvc_sockpending, slp, true));
	KT_EXPECT(slp->ns_fp == nullptr);
	KT_EXPECT(slp->ns_rec == nullptr && slp->ns_recend == nullptr);
	KT_EXPECT(slp->ns_raw == nullptr);
	KT_EXPECT_EQ(slp->ns_cc, 0);
	KT_EXPECT(so->so_upcall == nullptr);
	KT_EXPECT_EQ(so->so_rcv.sb_flags & SB_UPCALL, 0);
	KT_EXPECT_EQ(fp->f_count, count);
	// A second take-down finds nothing to do.
	nfsrv_zapsock(slp);
	KT_EXPECT(listed(&nfssvc_sockhead, slp, false));
	// The record goes with its last reference, not before.
	nfsrv_slpderef(slp);
	KT_EXPECT(listed(&nfssvc_sockhead, slp, false));
	nfsrv_slpderef(slp);
	KT_EXPECT(!listed(&nfssvc_sockhead, slp, false));
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[1]}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[0]}), 0);
}

// The request trace: one entry a request with its flags by cache answer,
// transport and version, its procedure and IPv4 sender, the ring's
// position wrapping after its last entry.
KTEST(nfs_server, the_request_trace_records_flags_procedure_and_sender)
{
	setup();
	static const struct {
		int sotype, cacherep;
		bool v3;
		uint32_t addr;	// 0: an IPv6 sender
		int flags;
	} cases[] = {
		{SOCK_DGRAM, RC_DOIT, false, 0x0a010203, 0},
		{SOCK_STREAM, RC_DOIT, false, 0x0a010203, DRT_TCP},
		{SOCK_DGRAM, RC_REPLY, true, 0x7f000001, DRT_CACHEREPLY | DRT_NFSV3},
		{SOCK_STREAM, RC_DROPIT, true, 0, DRT_CACHEDROP | DRT_TCP | DRT_NFSV3},
	};
	nfsdrt.pos = 0;
	int proc = 3;
	for (const auto &c : cases) {
		struct nfsrv_request *nd = nfsdreq_alloc();
		nd->nd_flag = c.v3 ? ND_NFSV3 : 0;
		nd->nd_procnum = proc;
		nd->nd_nam = c.addr != 0 ? sender(1023, c.addr) : sender6(1023, 5);
		getmicrotime(&nd->nd_starttime);
		const int pos = nfsdrt.pos;
		nfsd_rt(c.sotype, nd, c.cacherep);
		KT_EXPECT_EQ(nfsdrt.pos, pos + 1);
		const struct nfsdrt_entry *rt = &nfsdrt.drt[pos];
		KT_EXPECT_EQ(rt->flag, c.flags);
		KT_EXPECT_EQ(rt->proc, proc);
		KT_EXPECT_EQ(ntohl(rt->ipadr), c.addr);
		KT_EXPECT_GE(rt->resptime, 0);
		m_freem(nd->nd_nam);
		nfsdreq_free(nd);
		proc++;
	}
	// The last entry, then the first again.
	nfsdrt.pos = (int)__arraycount(nfsdrt.drt) - 1;
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_procnum = 9;
	nfsd_rt(SOCK_DGRAM, nd, RC_DOIT);
	KT_EXPECT_EQ(nfsdrt.drt[__arraycount(nfsdrt.drt) - 1].proc, 9);
	KT_EXPECT_EQ(nfsdrt.drt[__arraycount(nfsdrt.drt) - 1].ipadr, 0u);
	KT_EXPECT_EQ(nfsdrt.pos, 0);
	nfsdreq_free(nd);
}

namespace {

// A reply as the procedures leave it: a packet header mbuf.
struct mbuf *
reply_of(const uint8_t *p, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), p, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

} // namespace

// A reply sent on a stream: its bytes reach the peer whole and the request
// is freed; while another send is under way it waits in the queue, sent
// by nobody else. The receive upcall asks for the socket to be queued.
KTEST(nfs_server, replies_sent_on_a_stream_and_the_receive_upcall)
{
	setup();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_STREAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct socket *srv = pair_end(fds[0]), *cli = pair_end(fds[1]);
	static struct nfssvc_sock slp;
	memset(&slp, 0, sizeof slp);
	mutex_init(&slp.ns_lock, MUTEX_DRIVER, IPL_SOFTNET);
	mutex_init(&slp.ns_alock, MUTEX_DRIVER, IPL_SOFTNET);
	cv_init(&slp.ns_cv, "tnfsd");
	TAILQ_INIT(&slp.ns_sendq);
	slp.ns_flags = SLP_VALID;
	slp.ns_so = srv;
	const struct ktest_mem_out before = ktest_mem_out();
	static const uint8_t bytes[] = "0123456789abcdefghijklmn";
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mreq = reply_of(bytes, 24);
	KT_EXPECT_EQ(nfsdsock_sendreply(&slp, nd), 0);
	KT_EXPECT_EQ(slp.ns_flags & SLP_SENDING, 0);
	uint8_t got[64] = {};
	struct iovec iov = {got, sizeof got};
	struct uio uio = {&iov, 1, 0, (int)sizeof got, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_DONTWAIT;
	KT_EXPECT_EQ(soreceive(cli, nullptr, &uio, nullptr, nullptr, &flags), 0);
	KT_EXPECT_EQ(sizeof got - (size_t)uio.uio_resid, 24u);
	KT_EXPECT(memcmp(got, bytes, 24) == 0);
	// Another send under way: the reply waits its turn.
	slp.ns_flags |= SLP_SENDING;
	nd = nfsdreq_alloc();
	nd->nd_mreq = reply_of(bytes, 24);
	KT_EXPECT_EQ(nfsdsock_sendreply(&slp, nd), 0);
	KT_EXPECT(TAILQ_FIRST(&slp.ns_sendq) == nd);
	TAILQ_REMOVE(&slp.ns_sendq, nd, nd_sendq);
	m_freem(nd->nd_mreq);
	nfsdreq_free(nd);
	slp.ns_flags &= ~SLP_SENDING;
	KT_EXPECT_MEM_OUT(before);
	// The upcall: queue the socket, and with no nfsd idle, wait for one.
	slp.ns_aflags = 0;
	nfsrv_soupcall(srv, &slp, 0, 0);
	KT_EXPECT(nfsdsock_testbits(&slp, SLP_A_NEEDQ));
	KT_EXPECT((slp.ns_gflags & SLP_G_DOREC) != 0);
	KT_EXPECT(listed(&nfssvc_sockpending, &slp, true));
	mutex_enter(&nfsd_lock);
	TAILQ_REMOVE(&nfssvc_sockpending, &slp, ns_pending);
	mutex_exit(&nfsd_lock);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[1]}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[0]}), 0);
	cv_destroy(&slp.ns_cv);
	mutex_destroy(&slp.ns_alock);
	mutex_destroy(&slp.ns_lock);
}

namespace {

// The body after the status, word by word: '0' and '1' the word itself,
// 'F' an attribute record (its type checked), 'W' the six words of the
// attributes before a change; the reply ends there.
void
expect_body(const char *shape, uint32_t want, int line)
{
	const uint32_t st = R.status();
	if (st != want)
		ktest_fail_values(__FILE__, line, "status", st, want);
	for (const char *p = shape; *p != '\0'; p++) {
		switch (*p) {
		case '0':
		case '1': {
			const uint32_t w = R.next();
			if (w != (uint32_t)(*p - '0'))
				ktest_fail_values(__FILE__, line, shape, R.pos, w);
			break;
		}
		case 'F': {
			const uint32_t type = R.next();
			if (type < 1 || type > 7)
				ktest_fail_values(__FILE__, line, "attribute type", R.pos, type);
			R.skip(20);
			break;
		}
		case 'W':
			R.skip(6);
			break;
		}
	}
	if (R.pos != R.n)
		ktest_fail_values(__FILE__, line, shape, R.pos, R.n);
}

// The arguments after the first handle of each procedure, valid enough
// to reach the handle check.
void
args_after_handle(uint32_t vers, uint32_t proc, const struct nfsrvfh *dir)
{
	const bool v3 = vers == 3;
	auto sattr = [&]() {
		for (int i = 0; i < (v3 ? 6 : 8); i++)
			C.word(v3 ? 0 : 0xffffffffu);
	};
	if (v3) {
		switch (proc) {
		case 2: sattr(); C.word(0); break;
		case 3: case 12: case 13: C.str("x"); break;
		case 4: C.word(0x3f); break;
		case 6: C.hyper(0); C.word(16); break;
		case 7: C.hyper(0); C.word(0); C.word(2); C.word(0); break;
		case 8: C.str("x"); C.word(0); sattr(); break;
		case 9: C.str("x"); sattr(); break;
		case 10: C.str("x"); sattr(); C.str("t"); break;
		case 11: C.str("x"); C.word(7); sattr(); break;
		case 14: C.str("x"); C.fh(dir, true); C.str("y"); break;
		case 15: C.fh(dir, true); C.str("x"); break;
		case 16: C.hyper(0); C.hyper(0); C.word(1024); break;
		case 17: C.hyper(0); C.hyper(0); C.word(1024); C.word(4096); break;
		}
		return;
	}
	switch (proc) {
	case 2: sattr(); break;
	case 4: case 10: case 15: C.str("x"); break;
	case 6: C.word(0); C.word(16); C.word(0); break;
	case 8: C.word(0); C.word(0); C.word(0); C.word(0); break;
	case 9: case 14: C.str("x"); sattr(); break;
	case 11: C.str("x"); C.fh(dir, false); C.str("y"); break;
	case 12: C.fh(dir, false); C.str("x"); break;
	case 13: C.str("x"); C.str("t"); sattr(); break;
	case 16: C.word(0); C.word(1024); break;
	}
}

} // namespace

// Every procedure's answer to a handle of no file: the status and, in
// version 3, each attribute and wcc block of its failure arm marked
// absent; version 2 answers with the status alone. Then the wrong kind
// of file for READ, WRITE, READLINK, READDIR, LOOKUP and CREATE, whose
// failure arms carry the attributes the server has.
KTEST(nfs_server, each_procedures_failure_arm_word_by_word)
{
	setup();
	struct nfsrvfh z = {};
	static const struct {
		uint32_t vers, proc;
		const char *shape;
	} stale[] = {
		{3, 1, ""}, {3, 2, "00"}, {3, 3, "0"}, {3, 4, "0"}, {3, 5, "0"}, {3, 6, "0"},
		{3, 7, "00"}, {3, 8, "00"}, {3, 9, "00"}, {3, 10, "00"}, {3, 11, "00"},
		{3, 12, "00"}, {3, 13, "00"}, {3, 14, "0000"}, {3, 15, "000"}, {3, 16, "0"},
		{3, 17, "0"},
		{2, 1, ""}, {2, 2, ""}, {2, 4, ""}, {2, 5, ""}, {2, 6, ""}, {2, 8, ""},
		{2, 9, ""}, {2, 10, ""}, {2, 11, ""}, {2, 12, ""}, {2, 13, ""}, {2, 14, ""},
		{2, 15, ""}, {2, 16, ""},
	};
	for (const auto &t : stale) {
		const bool v3 = t.vers == 3;
		header(&C, t.vers, t.proc);
		C.fh(&z, v3);
		args_after_handle(t.vers, t.proc, v3 ? &rootfh3 : &rootfh2);
		run(&C, &R);
		expect_body(t.shape, ESTALE, (int)(t.vers * 100 + t.proc));
	}
	// The second handle of RENAME and LINK stale: the first one's
	// blocks are filled.
	struct nfsrvfh f3, f2;
	KT_ASSERT_EQ(create3("ef1", &f3), 0u);
	KT_ASSERT_EQ(lookup("ef1", &f2, false), 0u);
	header(&C, 3, 14);
	C.fh(&rootfh3, true);
	C.str("ef1");
	C.fh(&z, true);
	C.str("y");
	run(&C, &R);
	expect_body("1W1F00", ESTALE, __LINE__);
	header(&C, 3, 15);
	C.fh(&f3, true);
	C.fh(&z, true);
	C.str("x");
	run(&C, &R);
	expect_body("1F00", ESTALE, __LINE__);

	static const struct {
		uint32_t vers, proc;
		bool	on_dir;		// the call's handle: the root, or the file
		uint32_t want;
		const char *shape;
	} kind[] = {
		{3, 6, true, EINVAL, "1F"},
		{2, 6, true, EISDIR, ""},
		{3, 7, true, EINVAL, "1W0"},
		{2, 8, true, EISDIR, ""},
		{3, 5, false, EINVAL, "1F"},
		{2, 5, false, ENXIO, ""},
		{3, 16, false, ENOTDIR, "0"},
		{2, 16, false, ENOTDIR, ""},
		{3, 3, false, ENOTDIR, "0"},
		{2, 4, false, ENOTDIR, ""},
		// A name under a file: no directory, so no attributes of it.
		{3, 8, false, ENOTDIR, "00"},
		{3, 9, false, ENOTDIR, "00"},
		{3, 12, false, ENOTDIR, "00"},
	};
	for (const auto &t : kind) {
		const bool v3 = t.vers == 3;
		header(&C, t.vers, t.proc);
		C.fh(t.on_dir ? (v3 ? &rootfh3 : &rootfh2) : (v3 ? &f3 : &f2), v3);
		args_after_handle(t.vers, t.proc, v3 ? &rootfh3 : &rootfh2);
		run(&C, &R);
		expect_body(t.shape, t.want, (int)(t.vers * 100 + t.proc));
	}
}

namespace {

struct nfsrv_request *
gather_call3(const struct nfsrvfh *fh3, uint64_t off, const void *data, uint32_t len,
    uint32_t stable, uint32_t uid = 1000)
{
	header(&C, 3, 7, uid);
	C.fh(fh3, true);
	C.hyper(off);
	C.word(len);
	C.word(stable);
	C.bytes(data, len);
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mrep = nd->nd_md = chain_of(C.w, C.n * 4, 1000);
	nd->nd_dpos = mtod(nd->nd_md, char *);
	KT_EXPECT_EQ(nfs_getreq(nd, nullptr, true), 0);
	nd->nd_nam2 = sender(1023);
	nd->nd_nam = nd->nd_nam2;
	return nd;
}

// The next finished write of the socket into R, or false.
bool
next_gathered(struct nfssvc_sock *slp)
{
	struct nfsrv_request *nd = nullptr;
	struct mbuf *mreq = nullptr;
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	if (nd == nullptr || mreq == nullptr)
		return false;
	const int len = m_length(mreq);
	m_copydata(mreq, 0, MIN(len, (int)sizeof(R.w)), R.w);
	R.n = len / 4;
	m_freem(mreq);
	m_freem(nd->nd_nam2);
	nfsdreq_free(nd);
	return true;
}

} // namespace

// Version-3 writes through the gathering path: each reply's wcc data,
// count, the commitment (an unstable write stays unstable, any other is
// written through to the file) and the write verifier, word by word; a
// cut WRITE answered EIO at once with its wcc data absent.
KTEST(nfs_server, version_3_gathered_writes_answer_with_count_commitment_and_verifier)
{
	setup();
	struct nfssvc_sock *slp = nfsrv_sockalloc();
	static uint8_t a[4096];
	for (size_t i = 0; i < sizeof(a); i++)
		a[i] = (uint8_t)(i * 11 + 3);
	struct nfsrvfh f3;
	KT_ASSERT_EQ(create3("g3", &f3), 0u);
	static const struct {
		uint32_t stable, committed, len, size;
	} cases[] = {{0, 0, 100, 100}, {1, 2, 4096, 4096}, {2, 2, 1, 4096}};
	for (const auto &c : cases) {
		struct nfsrv_request *nd = gather_call3(&f3, 0, a, c.len, c.stable);
		struct mbuf *mreq;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		KT_EXPECT(nd == nullptr && mreq == nullptr);
		all_due(slp);
		KT_ASSERT(next_gathered(slp));
		KT_EXPECT_EQ(R.status(), 0u);
		KT_EXPECT_EQ(R.next(), 1u);	// the attributes before
		R.skip(6);
		KT_EXPECT_EQ(R.next(), 1u);	// and after
		KT_EXPECT_EQ(R.next(), 1u);	// a regular file
		R.skip(4);
		KT_EXPECT_EQ(R.hyper(), c.size);
		R.skip(14);
		KT_EXPECT_EQ(R.next(), c.len);
		KT_EXPECT_EQ(R.next(), c.committed);
		KT_EXPECT_EQ(R.w[R.pos], nfsrv_writeverf[0]);
		KT_EXPECT_EQ(R.w[R.pos + 1], nfsrv_writeverf[1]);
		R.skip(2);
		KT_EXPECT_EQ(R.pos, R.n);
		KT_EXPECT(!next_gathered(slp));
	}
	struct nfsrv_request *nd = gather_call3(&f3, 0, a, 100, 2);
	m_adj(nd->nd_mrep, -60);
	struct mbuf *mreq;
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	KT_ASSERT(nd != nullptr && mreq != nullptr);
	m_copydata(mreq, 0, m_length(mreq), R.w);
	R.n = m_length(mreq) / 4;
	expect_body("00", EIO, __LINE__);
	m_freem(mreq);
	m_freem(nd->nd_nam2);
	nfsdreq_free(nd);
	KT_EXPECT(LIST_EMPTY(&slp->ns_tq));
	mutex_enter(&nfsd_lock);
	TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
	mutex_exit(&nfsd_lock);
	mutex_destroy(&slp->ns_lock);
	mutex_destroy(&slp->ns_alock);
	cv_destroy(&slp->ns_cv);
	kmem_free(slp, sizeof(*slp));
}

namespace {

// An export list for the nfssvc call in user memory: the path, one
// entry of the 32-bit layout for `net`/`mask`, its anonymous user.
void
user_exports(uint32_t nexports, uint32_t net, uint32_t mask, uint32_t anon)
{
	uint8_t *u = (uint8_t *)ukva(UBUF);
	memset(u, 0, 0x400);
	struct mountd_exports_list32 *m = (struct mountd_exports_list32 *)u;
	m->mel_path = (uint32_t)(UBUF + 0x100);
	m->mel_nexports = nexports;
	m->mel_exports = (uint32_t)(UBUF + 0x200);
	strlcpy((char *)u + 0x100, "/", 8);
	struct export_args32 *e = (struct export_args32 *)(u + 0x200);
	e->ex_flags = MNT_EXPORTED;
	e->ex_anon.cr_uid = anon;
	e->ex_anon.cr_gid = anon;
	struct sockaddr_in *a = (struct sockaddr_in *)(u + 0x300);
	struct sockaddr_in *k = (struct sockaddr_in *)(u + 0x340);
	a->sin_len = k->sin_len = sizeof(*a);
	a->sin_family = k->sin_family = AF_INET;
	a->sin_addr.s_addr = htonl(net);
	k->sin_addr.s_addr = htonl(mask);
	e->ex_addr = (uint32_t)(UBUF + 0x300);
	e->ex_addrlen = sizeof(*a);
	e->ex_mask = (uint32_t)(UBUF + 0x340);
	e->ex_masklen = sizeof(*k);
}

} // namespace

// The export list as mountd hands it in through nfssvc, in the 32-bit
// layout: no entry unexports, an entry's network, mask and anonymous
// user take effect field by field, two entries are refused; a socket's
// address longer than an mbuf is refused.
KTEST(nfs_server, exports_through_nfssvc_take_each_field_of_the_32_bit_entry)
{
	setup();
	struct sys_nfssvc_args a = {NFSSVC_SETEXPORTSLIST, (uint32_t)UBUF};
	user_exports(0, 0, 0, 0);
	KT_EXPECT_EQ(usys(sys_nfssvc, a), 0);
	KT_EXPECT_EQ(lookup(".", nullptr), (uint32_t)EACCES);
	// Another network: still refused from the loopback address.
	user_exports(1, 0x0a000000, 0xff000000, 4242);
	KT_EXPECT_EQ(usys(sys_nfssvc, a), 0);
	KT_EXPECT_EQ(lookup(".", nullptr), (uint32_t)EACCES);
	// The loopback network, root mapped to the entry's anonymous user.
	user_exports(1, 0x7f000000, 0xff000000, 4242);
	KT_EXPECT_EQ(usys(sys_nfssvc, a), 0);
	KT_EXPECT_EQ(lookup(".", nullptr), 0u);
	struct nfsrvfh rf;
	KT_ASSERT_EQ(create3("by-anon", &rf, 0644, 0), 0u);
	header(&C, 3, 1);
	C.fh(&rf, true);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	R.skip(3);
	KT_EXPECT_EQ(R.next(), 4242u);
	// A count of two: one entry is copied in, the list is refused
	// whole and the export in place stays.
	user_exports(2, 0x0a000000, 0xff000000, 4242);
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EOPNOTSUPP);
	KT_EXPECT_EQ(lookup(".", nullptr), 0u);
	// A list the call cannot read.
	a.argp = 0x7ff00000;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EFAULT);
	export_root(0);

	// A socket with an address one byte past an mbuf's room, and one
	// the call cannot read.
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_DGRAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	a.flag = NFSSVC_ADDSOCK;
	a.argp = (uint32_t)UBUF;
	struct nfsd_args32 *na = (struct nfsd_args32 *)ukva(UBUF);
	na->sock = fds[0];
	na->name = (uint32_t)(UBUF + 0x100);
	na->namelen = MLEN + 1;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EINVAL);
	na->name = 0x7ff00000;
	na->namelen = 16;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EFAULT);
}

// The daemon over a stream handed in through nfssvc with a call already
// waiting: it takes the socket without sleeping, answers the call on the
// stream behind its record mark, then sleeps for more work and, woken
// by an interruption, leaves as the last one, tearing the server down;
// a daemon word nobody was given is refused, a biod sleeps until
// interrupted.
KTEST(nfs_server, the_daemon_answers_a_waiting_call_and_leaves_when_interrupted)
{
	setup();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_STREAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct socket *cli = pair_end(fds[1]);
	struct nfsrvfh dw;
	KT_ASSERT_EQ(create3("dw", &dw), 0u);
	header(&C, 3, 1);
	C.fh(&rootfh3, true);
	const uint32_t xid = ntohl(C.w[0]);
	const uint32_t mark = htonl(0x80000000u | (uint32_t)(C.n * 4));
	KT_ASSERT_EQ(send_bytes(cli, &mark, 4), 0);
	KT_ASSERT_EQ(send_bytes(cli, C.w, (size_t)C.n * 4), 0);
	// A version-3 WRITE behind it: written at once, not gathered.
	header(&C, 3, 7);
	C.fh(&dw, true);
	C.hyper(0);
	C.word(5);
	C.word(2);
	C.bytes("daemo", 5);
	const uint32_t wxid = ntohl(C.w[0]);
	const uint32_t wmark = htonl(0x80000000u | (uint32_t)(C.n * 4));
	KT_ASSERT_EQ(send_bytes(cli, &wmark, 4), 0);
	KT_ASSERT_EQ(send_bytes(cli, C.w, (size_t)C.n * 4), 0);
	struct sys_nfssvc_args a = {NFSSVC_ADDSOCK, (uint32_t)UBUF};
	struct nfsd_args32 *na = (struct nfsd_args32 *)ukva(UBUF);
	// The peer's address as the daemon hands it in with a connection.
	struct sockaddr_in *peer = (struct sockaddr_in *)ukva(UBUF + 0x100);
	memset(peer, 0, sizeof(*peer));
	peer->sin_family = AF_INET;
	peer->sin_port = htons(1023);
	peer->sin_addr.s_addr = htonl(0x7f000001);
	na->sock = fds[0];
	na->name = (uint32_t)(UBUF + 0x100);
	na->namelen = sizeof(*peer);
	KT_ASSERT_EQ(usys(sys_nfssvc, a), 0);
	const uint32_t served = nfsstats.srvrpccnt[NFSPROC_GETATTR];
	const int nfsds = nfs_numnfsd;
	// The first sleep of the daemon ends at once.
	curlwp->l_flag |= LW_CANCELLED;
	memset(ukva(UBUF), 0, sizeof(struct nfsd_srvargs32));
	a.flag = NFSSVC_NFSD;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), 0);
	KT_EXPECT_EQ(curlwp->l_flag & LW_CANCELLED, 0);
	KT_EXPECT_EQ(nfs_numnfsd, nfsds);
	KT_EXPECT_EQ(nfsstats.srvrpccnt[NFSPROC_GETATTR], served + 1);
	// The reply: its mark, the call's xid, accepted, the root's attributes.
	uint8_t got[512];
	const int first = 4 + 4 * (6 + 1 + 21);
	struct iovec iov = {got, (size_t)first};
	struct uio uio = {&iov, 1, 0, first, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_DONTWAIT;
	KT_EXPECT_EQ(soreceive(cli, nullptr, &uio, nullptr, nullptr, &flags), 0);
	const int n = (int)((size_t)first - (size_t)uio.uio_resid);
	uint32_t w[29];
	memcpy(w, got, sizeof w);
	KT_ASSERT_EQ(n, 4 + 4 * (6 + 1 + 21));
	memcpy(w, got, sizeof w);
	KT_EXPECT_EQ(ntohl(w[0]), 0x80000000u | (uint32_t)(n - 4));
	KT_EXPECT_EQ(ntohl(w[1]), xid);
	KT_EXPECT_EQ(ntohl(w[2]), 1u);	// a reply
	KT_EXPECT_EQ(ntohl(w[3]), 0u);	// accepted
	KT_EXPECT_EQ(ntohl(w[6]), 0u);	// success
	KT_EXPECT_EQ(ntohl(w[7]), 0u);	// NFS status
	KT_EXPECT_EQ(ntohl(w[8]), 2u);	// a directory
	// Then the WRITE's: its xid, success, five bytes written through.
	uint8_t wgot[512];
	struct iovec wiov = {wgot, sizeof wgot};
	struct uio wuio = {&wiov, 1, 0, (int)sizeof wgot, UIO_READ, nullptr};
	uio_setup_sysspace(&wuio);
	flags = MSG_DONTWAIT;
	KT_EXPECT_EQ(soreceive(cli, nullptr, &wuio, nullptr, nullptr, &flags), 0);
	const int wn = (int)(sizeof wgot - (size_t)wuio.uio_resid);
	KT_ASSERT_EQ(wn, 4 + 4 * (6 + 1 + 7 + 22 + 4));
	memcpy(R.w, wgot + 4, (size_t)wn - 4);
	R.n = (wn - 4) / 4;
	R.pos = 0;
	KT_EXPECT_EQ(R.next(), wxid);
	KT_EXPECT_EQ(R.status(), 0u);
	R.skip(7 + 22);
	KT_EXPECT_EQ(R.next(), 5u);
	KT_EXPECT_EQ(R.next(), 2u);
	struct vattr dva;
	attrs_at("/dw", &dva);
	KT_EXPECT_EQ(dva.va_size, 5u);
	// A daemon's word for a record that never went out is refused; a
	// biod sleeps until interrupted.
	struct nfsd_srvargs32 *nsd = (struct nfsd_srvargs32 *)ukva(UBUF);
	memset(nsd, 0, sizeof(*nsd));
	nsd->nsd_nfsd = 0x51;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), -(long)EINVAL);
	curlwp->l_flag |= LW_CANCELLED;
	a.flag = NFSSVC_BIOD;
	KT_EXPECT_EQ(usys(sys_nfssvc, a), 0);
	KT_EXPECT_EQ(curlwp->l_flag & LW_CANCELLED, 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[1]}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[0]}), 0);
}

// Every version-3 procedure answered with success, word by word: each
// attribute record equal to what the file system gives for the object
// it describes, each wcc_data the directory's or file's attributes
// before the call and after it, handles equal to the path's.
KTEST(nfs_server, each_version_3_success_reply_word_by_word_against_the_file_system)
{
	setup();
	struct vattr b, a, b2, a2, va;
	struct nfsrvfh da, db, f, l;
	// MKDIR: the new directory, the root's wcc.
	static const char *const dirs3[] = {"p3a", "p3b"};
	for (const char *name : dirs3) {
		attrs_at("/", &b);
		clock_step();
		header(&C, 3, 9);
		C.fh(&rootfh3, true);
		C.str(name);
		C.word(1); C.word(0750);
		C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		char path[16];
		snprintf(path, sizeof(path), "/%s", name);
		attrs_at("/", &a);
		attrs_at(path, &va);
		KT_EXPECT_EQ(va.va_mode & 07777, 0750u);
		KT_EXPECT_EQ(R.next(), 1u);
		expect_fh(&R, path, true, __LINE__);
		expect_postop(&R, &va, __LINE__);
		expect_wcc(&R, &b, &a, __LINE__);
		expect_end(&R, __LINE__);
	}
	fh_at("/p3a", &da, true);
	fh_at("/p3b", &db, true);
	// CREATE (unchecked, a mode and a size of 0).
	attrs_at("/p3a", &b);
	clock_step();
	header(&C, 3, 8);
	C.fh(&da, true);
	C.str("f");
	C.word(0);
	C.word(1); C.word(0640);
	C.word(0); C.word(0);
	C.word(1); C.hyper(0);
	C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a", &a);
	attrs_at("/p3a/f", &va);
	KT_EXPECT_EQ(va.va_mode & 07777, 0640u);
	KT_EXPECT_EQ(va.va_type, VREG);
	KT_EXPECT_EQ(R.next(), 1u);
	expect_fh(&R, "/p3a/f", true, __LINE__);
	expect_postop(&R, &va, __LINE__);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_end(&R, __LINE__);
	fh_at("/p3a/f", &f, true);
	// WRITE of each stability: the file's wcc, the count, what was
	// committed, the verifier.
	static const uint8_t data[11] = "0123456789";
	const struct {
		uint64_t off;
		uint32_t len, stable, committed;
	} writes[] = {{0, 10, 0, 0}, {10, 1, 1, 2}, {3, 3, 2, 2}};
	for (const auto &t : writes) {
		attrs_at("/p3a/f", &b);
		clock_step();
		KT_ASSERT_EQ(write3(&f, t.off, data, t.len, t.stable), 0u);
		attrs_at("/p3a/f", &a);
		expect_wcc(&R, &b, &a, __LINE__);
		KT_EXPECT_EQ(R.next(), t.len);
		KT_EXPECT_EQ(R.next(), t.committed);
		KT_EXPECT_EQ(R.w[R.pos++], nfsrv_writeverf[0]);
		KT_EXPECT_EQ(R.w[R.pos++], nfsrv_writeverf[1]);
		expect_end(&R, __LINE__);
	}
	KT_EXPECT_EQ(a.va_size, 11u);
	// GETATTR.
	header(&C, 3, 1);
	C.fh(&f, true);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a/f", &va);
	expect_fattr3(&R, &va, __LINE__);
	expect_end(&R, __LINE__);
	// SETATTR of mode, owner's group, size and both times by the
	// client's clock, under a guard that holds.
	attrs_at("/p3a/f", &b);
	clock_step();
	header(&C, 3, 2);
	C.fh(&f, true);
	C.word(1); C.word(0604);
	C.word(0);
	C.word(1); C.word(100);
	C.word(1); C.hyper(7);
	C.word(2); C.word(1234567); C.word(890);
	C.word(2); C.word(2345678); C.word(901);
	C.word(1); C.word((uint32_t)b.va_ctime.tv_sec); C.word((uint32_t)b.va_ctime.tv_nsec);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a/f", &a);
	KT_EXPECT_EQ(a.va_mode & 07777, 0604u);
	KT_EXPECT_EQ(a.va_size, 7u);
	KT_EXPECT_EQ(a.va_gid, 100u);
	KT_EXPECT_EQ(a.va_atime.tv_sec, 1234567);
	KT_EXPECT_EQ(a.va_atime.tv_nsec, 890);
	KT_EXPECT_EQ(a.va_mtime.tv_sec, 2345678);
	KT_EXPECT_EQ(a.va_mtime.tv_nsec, 901);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_end(&R, __LINE__);
	// LOOKUP: the handle, the file's attributes, the directory's.
	header(&C, 3, 3);
	C.fh(&da, true);
	C.str("f");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a/f", &va);
	attrs_at("/p3a", &a);
	expect_fh(&R, "/p3a/f", true, __LINE__);
	expect_postop(&R, &va, __LINE__);
	expect_postop(&R, &a, __LINE__);
	expect_end(&R, __LINE__);
	// ACCESS: the attributes, then the bits granted.
	header(&C, 3, 4);
	C.fh(&f, true);
	C.word(0x3f);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	expect_postop(&R, &va, __LINE__);
	KT_EXPECT_EQ(R.next(), 0x0du);	// read, modify, extend of a 0604 file of its owner
	expect_end(&R, __LINE__);
	// READ at 5 of 100: two bytes, at the end; at 1 of 3: not at the end.
	const struct {
		uint64_t off;
		uint32_t ask, got, eof;
	} reads[] = {{5, 100, 2, 1}, {1, 3, 3, 0}, {7, 10, 0, 1}, {9, 1, 0, 1}};
	for (const auto &t : reads) {
		header(&C, 3, 6);
		C.fh(&f, true);
		C.hyper(t.off);
		C.word(t.ask);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		attrs_at("/p3a/f", &va);
		expect_postop(&R, &va, __LINE__);
		KT_EXPECT_EQ(R.next(), t.got);
		KT_EXPECT_EQ(R.next(), t.eof);
		KT_EXPECT_EQ(R.next(), t.got);
		char want[4] = {};
		if (t.got > 0)
			memcpy(want, "0120126" + t.off, t.got);
		if (t.got > 0) {
			KT_EXPECT_EQ(memcmp(&R.w[R.pos], want, 4), 0);
			R.pos++;
		}
		expect_end(&R, __LINE__);
	}
	// SYMLINK: the link, the directory's wcc.
	attrs_at("/p3a", &b);
	clock_step();
	header(&C, 3, 10);
	C.fh(&da, true);
	C.str("l");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.str("target/x");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a", &a);
	attrs_at("/p3a/l", &va);
	KT_EXPECT_EQ(va.va_type, VLNK);
	KT_EXPECT_EQ(R.next(), 1u);
	expect_fh(&R, "/p3a/l", true, __LINE__);
	expect_postop(&R, &va, __LINE__);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_end(&R, __LINE__);
	fh_at("/p3a/l", &l, true);
	// READLINK: the attributes, the length, the target zero-padded.
	header(&C, 3, 5);
	C.fh(&l, true);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a/l", &va);
	expect_postop(&R, &va, __LINE__);
	KT_EXPECT_EQ(R.next(), 8u);
	KT_EXPECT_EQ(memcmp(&R.w[R.pos], "target/x", 8), 0);
	R.pos += 2;
	expect_end(&R, __LINE__);
	// MKNOD of a FIFO and a socket.
	static const uint32_t nodtypes[] = {7, 6};
	for (const uint32_t type : nodtypes) {
		attrs_at("/p3a", &b);
		clock_step();
		header(&C, 3, 11);
		C.fh(&da, true);
		C.str(type == 7 ? "fifo" : "sock");
		C.word(type);
		// The socket's call sets no mode: it is made with none.
		if (type == 7) {
			C.word(1);
			C.word(0620);
		} else {
			C.word(0);
		}
		C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		attrs_at("/p3a", &a);
		attrs_at(type == 7 ? "/p3a/fifo" : "/p3a/sock", &va);
		KT_EXPECT_EQ(va.va_type, type == 7 ? VFIFO : VSOCK);
		KT_EXPECT_EQ(va.va_mode & 07777, type == 7 ? 0620u : 0u);
		KT_EXPECT_EQ(R.next(), 1u);
		expect_fh(&R, type == 7 ? "/p3a/fifo" : "/p3a/sock", true, __LINE__);
		expect_postop(&R, &va, __LINE__);
		expect_wcc(&R, &b, &a, __LINE__);
		expect_end(&R, __LINE__);
	}
	// LINK of the file into the other directory: the file's attributes
	// (two links now), the other directory's wcc.
	attrs_at("/p3b", &b);
	clock_step();
	header(&C, 3, 15);
	C.fh(&f, true);
	C.fh(&db, true);
	C.str("g");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3b", &a);
	attrs_at("/p3a/f", &va);
	KT_EXPECT_EQ(va.va_nlink, 2u);
	expect_postop(&R, &va, __LINE__);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_end(&R, __LINE__);
	// RENAME across the two directories: the source's wcc, then the
	// target's.
	attrs_at("/p3a", &b);
	attrs_at("/p3b", &b2);
	clock_step();
	header(&C, 3, 14);
	C.fh(&da, true);
	C.str("l");
	C.fh(&db, true);
	C.str("m");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a", &a);
	attrs_at("/p3b", &a2);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_wcc(&R, &b2, &a2, __LINE__);
	expect_end(&R, __LINE__);
	// READDIR of the second directory: its attributes, then each entry's
	// file number and name ("." and ".." and the two names) and the end.
	header(&C, 3, 16);
	C.fh(&db, true);
	C.hyper(0);
	C.hyper(0);
	C.word(4096);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3b", &va);
	expect_postop(&R, &va, __LINE__);
	KT_EXPECT_EQ(R.hyper(), (uint64_t)va.va_filerev);	// the cookie verifier
	struct vattr fa, ma, ra;
	attrs_at("/p3b/g", &fa);
	attrs_at("/p3b/m", &ma);
	attrs_at("/", &ra);
	int seen = 0;
	while (R.next() == 1) {
		const uint64_t fileid = R.hyper();
		const uint32_t len = R.next();
		char name[8] = {};
		if (len < sizeof(name))
			memcpy(name, &R.w[R.pos], len);
		R.pos += (int)(nfsm_rndup(len) / 4);
		R.hyper();	// the cookie
		const struct {
			const char *name;
			uint64_t fileid;
		} want[] = {{".", (uint64_t)va.va_fileid}, {"..", (uint64_t)ra.va_fileid},
		    {"g", (uint64_t)fa.va_fileid}, {"m", (uint64_t)ma.va_fileid}};
		bool found = false;
		for (int i = 0; i < 4; i++) {
			if (strcmp(name, want[i].name) == 0) {
				KT_EXPECT_EQ(fileid, want[i].fileid);
				KT_EXPECT_EQ(seen & (1 << i), 0);
				seen |= 1 << i;
				found = true;
			}
		}
		KT_EXPECT(found);
		if (!found)
			break;
	}
	KT_EXPECT_EQ(seen, 15);
	KT_EXPECT_EQ(R.next(), 1u);	// eof
	expect_end(&R, __LINE__);
	// REMOVE and RMDIR: the directory's wcc.
	attrs_at("/p3b", &b);
	clock_step();
	header(&C, 3, 12);
	C.fh(&db, true);
	C.str("g");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3b", &a);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_end(&R, __LINE__);
	header(&C, 3, 9);
	C.fh(&da, true);
	C.str("e");
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a", &b);
	clock_step();
	header(&C, 3, 13);
	C.fh(&da, true);
	C.str("e");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a", &a);
	expect_wcc(&R, &b, &a, __LINE__);
	expect_end(&R, __LINE__);
	// COMMIT: the file's wcc and the verifier.
	attrs_at("/p3a/f", &b);
	header(&C, 3, 21);
	C.fh(&f, true);
	C.hyper(0);
	C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p3a/f", &a);
	expect_wcc(&R, &b, &a, __LINE__);
	KT_EXPECT_EQ(R.w[R.pos++], nfsrv_writeverf[0]);
	KT_EXPECT_EQ(R.w[R.pos++], nfsrv_writeverf[1]);
	expect_end(&R, __LINE__);
	// FSSTAT, FSINFO and PATHCONF open with the object's attributes.
	static const uint32_t fsprocs[] = {18, 19, 20};
	for (const uint32_t proc : fsprocs) {
		header(&C, 3, proc);
		C.fh(&f, true);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		attrs_at("/p3a/f", &va);
		expect_postop(&R, &va, __LINE__);
	}
	static const char *const held[] = {"/p3a", "/p3b", "/p3a/f", "/p3b/m", "/p3a/fifo",
	    "/p3a/sock"};
	for (const char *path : held)
		expect_unheld(path, __LINE__);
}

// The same for version 2: the status, then the handle and the record,
// or the status alone where the procedure has no more to say.
KTEST(nfs_server, each_version_2_success_reply_word_by_word_against_the_file_system)
{
	setup();
	struct vattr va;
	struct nfsrvfh da, db, f;
	auto sattr2 = [](struct call *c, uint32_t mode, uint32_t size) {
		c->word(mode);
		c->word(0xffffffffu);
		c->word(0xffffffffu);
		c->word(size);
		for (int i = 0; i < 4; i++)
			c->word(0xffffffffu);
	};
	// MKDIR (14): the handle and the record.
	static const char *const dirs2[] = {"p2a", "p2b"};
	for (const char *name : dirs2) {
		clock_step();
		header(&C, 2, 14);
		C.fh(&rootfh2, false);
		C.str(name);
		sattr2(&C, 0751, 0xffffffffu);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		char path[16];
		snprintf(path, sizeof(path), "/%s", name);
		attrs_at(path, &va);
		KT_EXPECT_EQ(va.va_mode & 07777, 0751u);
		expect_fh(&R, path, false, __LINE__);
		expect_fattr2(&R, &va, __LINE__);
		expect_end(&R, __LINE__);
	}
	fh_at("/p2a", &da, false);
	fh_at("/p2b", &db, false);
	// CREATE (9) of a regular file with its size.
	clock_step();
	header(&C, 2, 9);
	C.fh(&da, false);
	C.str("f");
	sattr2(&C, 0100640, 0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p2a/f", &va);
	KT_EXPECT_EQ(va.va_type, VREG);
	KT_EXPECT_EQ(va.va_mode & 07777, 0640u);
	expect_fh(&R, "/p2a/f", false, __LINE__);
	expect_fattr2(&R, &va, __LINE__);
	expect_end(&R, __LINE__);
	fh_at("/p2a/f", &f, false);
	// WRITE (8): the record after the write.
	clock_step();
	header(&C, 2, 8);
	C.fh(&f, false);
	C.word(0);
	C.word(2);
	C.word(0);
	C.bytes("abcde", 5);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p2a/f", &va);
	KT_EXPECT_EQ(va.va_size, 7u);
	expect_fattr2(&R, &va, __LINE__);
	expect_end(&R, __LINE__);
	// GETATTR (1) and SETATTR (2) of the mode and the mtime.
	header(&C, 2, 1);
	C.fh(&f, false);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	expect_fattr2(&R, &va, __LINE__);
	expect_end(&R, __LINE__);
	clock_step();
	header(&C, 2, 2);
	C.fh(&f, false);
	C.word(0604);
	C.word(0xffffffffu);
	C.word(0xffffffffu);
	C.word(0xffffffffu);
	C.word(0xffffffffu); C.word(0xffffffffu);
	C.word(3456789); C.word(250);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	attrs_at("/p2a/f", &va);
	KT_EXPECT_EQ(va.va_mode & 07777, 0604u);
	KT_EXPECT_EQ(va.va_size, 7u);
	KT_EXPECT_EQ(va.va_mtime.tv_sec, 3456789);
	KT_EXPECT_EQ(va.va_mtime.tv_nsec, 250000);
	expect_fattr2(&R, &va, __LINE__);
	expect_end(&R, __LINE__);
	// LOOKUP (4): the handle and the file's record.
	header(&C, 2, 4);
	C.fh(&da, false);
	C.str("f");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	expect_fh(&R, "/p2a/f", false, __LINE__);
	expect_fattr2(&R, &va, __LINE__);
	expect_end(&R, __LINE__);
	// READ (6) at 2 of 4, and of all: the record, the count, the data
	// padded with zeros.
	const struct {
		uint32_t off, ask, got;
	} reads[] = {{2, 4, 4}, {0, 100, 7}, {7, 4, 0}};
	for (const auto &t : reads) {
		header(&C, 2, 6);
		C.fh(&f, false);
		C.word(t.off);
		C.word(t.ask);
		C.word(0);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		attrs_at("/p2a/f", &va);
		expect_fattr2(&R, &va, __LINE__);
		KT_EXPECT_EQ(R.next(), t.got);
		uint8_t want[8] = {};
		if (t.got > 0)
			memcpy(want, "\0\0abcde" + t.off, t.got);
		KT_EXPECT_EQ(memcmp(&R.w[R.pos], want, nfsm_rndup(t.got)), 0);
		R.pos += (int)(nfsm_rndup(t.got) / 4);
		expect_end(&R, __LINE__);
	}
	// CREATE (9) of the file again: the size of its sattr truncates it,
	// a size of -1 leaves it.
	static const uint32_t resizes[] = {3, 0xffffffffu, 7};
	for (const uint32_t size : resizes) {
		header(&C, 2, 9);
		C.fh(&da, false);
		C.str("f");
		sattr2(&C, 0100640, size);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		attrs_at("/p2a/f", &va);
		KT_EXPECT_EQ(va.va_size, size == 0xffffffffu ? 3u : size);
		KT_EXPECT_EQ(va.va_mode & 07777, 0604u);	// an existing file keeps its mode
		expect_fh(&R, "/p2a/f", false, __LINE__);
		expect_fattr2(&R, &va, __LINE__);
		expect_end(&R, __LINE__);
	}
	// CREATE (9) of a FIFO (a character device numbered -1) and of a
	// socket.
	static const uint32_t nodmodes[] = {0020620, 0140600};
	for (const uint32_t mode : nodmodes) {
		clock_step();
		header(&C, 2, 9);
		C.fh(&da, false);
		C.str(mode == 0020620u ? "fifo" : "sock");
		sattr2(&C, mode, 0xffffffffu);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		const char *path = mode == 0020620u ? "/p2a/fifo" : "/p2a/sock";
		attrs_at(path, &va);
		KT_EXPECT_EQ(va.va_type, mode == 0020620u ? VFIFO : VSOCK);
		KT_EXPECT_EQ(va.va_mode & 07777, mode & 07777);
		expect_fh(&R, path, false, __LINE__);
		expect_fattr2(&R, &va, __LINE__);
		expect_end(&R, __LINE__);
	}
	// SYMLINK (13), LINK (12), RENAME (11), REMOVE (10), RMDIR (15):
	// the status alone, the work done.
	header(&C, 2, 13);
	C.fh(&da, false);
	C.str("l");
	C.str("somewhere");
	sattr2(&C, 0755, 0xffffffffu);
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	expect_end(&R, __LINE__);
	attrs_at("/p2a/l", &va);
	KT_EXPECT_EQ(va.va_type, VLNK);
	KT_EXPECT_EQ(va.va_size, 9u);
	struct nfsrvfh lfh;
	fh_at("/p2a/l", &lfh, false);
	header(&C, 2, 5);
	C.fh(&lfh, false);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	KT_EXPECT_EQ(R.next(), 9u);
	KT_EXPECT_EQ(memcmp(&R.w[R.pos], "somewhere\0\0", 12), 0);
	R.pos += 3;
	expect_end(&R, __LINE__);
	header(&C, 2, 12);
	C.fh(&f, false);
	C.fh(&db, false);
	C.str("g");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	expect_end(&R, __LINE__);
	attrs_at("/p2a/f", &va);
	KT_EXPECT_EQ(va.va_nlink, 2u);
	header(&C, 2, 11);
	C.fh(&da, false);
	C.str("l");
	C.fh(&db, false);
	C.str("m");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	expect_end(&R, __LINE__);
	attrs_at("/p2b/m", &va);
	KT_EXPECT_EQ(va.va_type, VLNK);
	// READDIR (16): each entry's 32-bit file number, name and cookie;
	// the listing resumed at the cookie of each entry goes on with the
	// entry after it.
	struct {
		char	name[8];
		uint32_t fileid, cookie;
	} ents[8];
	int nents = 0;
	for (uint32_t cookie = 0;;) {
		header(&C, 2, 16);
		C.fh(&db, false);
		C.word(cookie);
		C.word(4096);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		if (R.next() != 1) {
			KT_EXPECT_EQ(R.next(), 1u);	// eof
			expect_end(&R, __LINE__);
			break;
		}
		KT_ASSERT(nents < 8);
		ents[nents].fileid = R.next();
		const uint32_t len = R.next();
		KT_ASSERT(len < 8);
		memset(ents[nents].name, 0, 8);
		memcpy(ents[nents].name, &R.w[R.pos], len);
		R.pos += (int)(nfsm_rndup(len) / 4);
		ents[nents].cookie = cookie = R.next();
		nents++;
	}
	KT_EXPECT_EQ(nents, 4);
	struct vattr pa, ra, ga, ma;
	attrs_at("/p2b", &pa);
	attrs_at("/", &ra);
	attrs_at("/p2b/g", &ga);
	attrs_at("/p2b/m", &ma);
	const struct {
		const char *name;
		ino_t fileid;
	} want2[] = {{".", pa.va_fileid}, {"..", ra.va_fileid}, {"g", ga.va_fileid},
	    {"m", ma.va_fileid}};
	int seen = 0;
	for (int i = 0; i < nents; i++) {
		for (int j = 0; j < 4; j++) {
			if (strcmp(ents[i].name, want2[j].name) == 0) {
				KT_EXPECT_EQ(ents[i].fileid, (uint32_t)want2[j].fileid);
				seen |= 1 << j;
			}
		}
	}
	KT_EXPECT_EQ(seen, 15);
	header(&C, 2, 10);
	C.fh(&db, false);
	C.str("g");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	expect_end(&R, __LINE__);
	attrs_at("/p2a/f", &va);
	KT_EXPECT_EQ(va.va_nlink, 1u);
	header(&C, 2, 14);
	C.fh(&db, false);
	C.str("e");
	sattr2(&C, 0700, 0xffffffffu);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	header(&C, 2, 15);
	C.fh(&db, false);
	C.str("e");
	run(&C, &R);
	KT_EXPECT_EQ(R.status(), 0u);
	expect_end(&R, __LINE__);
	struct vnode *gone;
	KT_EXPECT_EQ(namei_simple_kernel("/p2b/e", NSM_NOFOLLOW_NOEMULROOT, &gone), ENOENT);
	static const char *const held[] = {"/p2a", "/p2b", "/p2a/f", "/p2b/m", "/p2a/fifo",
	    "/p2a/sock"};
	for (const char *path : held)
		expect_unheld(path, __LINE__);
}

namespace {

constexpr uint32_t NONE = 0xffffffffu;
struct nfsrvfh qdir3, qdir2, qfile3, qfile2, qlink3, qnox3, qsub3, qsub2;
char longname[NAME_MAX + 2];

void
q_dir(struct call *c, bool v3, const char *name)
{
	c->fh(v3 ? &qdir3 : &qdir2, v3);
	c->str(name);
}

} // namespace

// Errors a call can provoke, answered word by word: version 3 with the
// records its procedure keeps on failure (each equal to the object's
// attributes, which the failed call left as they were), version 2 with
// the status alone. Shape: 'A' post-op attributes of the case's next
// path, 'a' absent; 'B' pre-op attributes of the next path, 'b' absent.
KTEST(nfs_server, errors_of_each_procedure_with_the_records_they_keep)
{
	setup();
	memset(longname, 'n', NAME_MAX + 1);
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("q");
	C.word(1); C.word(0777);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	fh_at("/q", &qdir3, true);
	fh_at("/q", &qdir2, false);
	header(&C, 3, 9);
	q_dir(&C, true, "noexec");
	C.word(1); C.word(0600);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	fh_at("/q/noexec", &qnox3, true);
	header(&C, 3, 9);
	q_dir(&C, true, "sub");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	fh_at("/q/sub", &qsub3, true);
	fh_at("/q/sub", &qsub2, false);
	header(&C, 3, 8);
	q_dir(&C, true, "f");
	C.word(0);
	C.word(1); C.word(0600);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	fh_at("/q/f", &qfile3, true);
	fh_at("/q/f", &qfile2, false);
	header(&C, 3, 10);
	q_dir(&C, true, "l");
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	C.str("f");
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	fh_at("/q/l", &qlink3, true);
	struct {
		const char *what;
		uint32_t vers, proc, uid;
		void (*args)(struct call *);
		uint32_t status;	// NONE: dropped
		const char *shape;
		const char *paths[4];
	} const cases[] = {
	    {"guarded create of a name", 3, 8, 1000, [](struct call *c) {
		    q_dir(c, true, "f");
		    c->word(1);
		    sattr3_none(c);
	    }, EEXIST, "BA", {"/q", "/q"}},
	    {"exclusive create, another verifier", 3, 8, 1000, [](struct call *c) {
		    q_dir(c, true, "f");
		    c->word(2);
		    c->word(1);
		    c->word(2);
	    }, EEXIST, "BA", {"/q", "/q"}},
	    {"create of a name too long", 3, 8, 1000, [](struct call *c) {
		    q_dir(c, true, longname);
		    c->word(0);
		    sattr3_none(c);
	    }, ENAMETOOLONG, "ba", {}},
	    {"mkdir of a name", 3, 9, 1000, [](struct call *c) {
		    q_dir(c, true, "f");
		    sattr3_none(c);
	    }, EEXIST, "BA", {"/q", "/q"}},
	    {"mkdir of a name too long", 3, 9, 1000, [](struct call *c) {
		    q_dir(c, true, longname);
		    sattr3_none(c);
	    }, ENAMETOOLONG, "ba", {}},
	    {"symlink over a name", 3, 10, 1000, [](struct call *c) {
		    q_dir(c, true, "f");
		    sattr3_none(c);
		    c->str("x");
	    }, EEXIST, "BA", {"/q", "/q"}},
	    {"mknod of a FIFO over a name", 3, 11, 1000, [](struct call *c) {
		    q_dir(c, true, "f");
		    c->word(7);
		    sattr3_none(c);
	    }, EEXIST, "BA", {"/q", "/q"}},
	    {"mknod of a directory type", 3, 11, 1000, [](struct call *c) {
		    q_dir(c, true, "d");
		    c->word(2);
	    }, NFSERR_BADTYPE, "BA", {"/q", "/q"}},
	    // EPERM is not among MKNOD's statuses.
	    {"mknod of a device by a user", 3, 11, 1000, [](struct call *c) {
		    q_dir(c, true, "c");
		    c->word(4);
		    sattr3_none(c);
		    c->word(1);
		    c->word(2);
	    }, EIO, "BA", {"/q", "/q"}},
	    {"lookup of a missing name", 3, 3, 1000, [](struct call *c) {
		    q_dir(c, true, "missing");
	    }, ENOENT, "A", {"/q"}},
	    {"lookup of a name too long", 3, 3, 1000, [](struct call *c) {
		    q_dir(c, true, longname);
	    }, ENAMETOOLONG, "a", {}},
	    {"read of a directory", 3, 6, 1000, [](struct call *c) {
		    c->fh(&qdir3, true);
		    c->hyper(0);
		    c->word(10);
	    }, EINVAL, "A", {"/q"}},
	    {"read by another user", 3, 6, 1001, [](struct call *c) {
		    c->fh(&qfile3, true);
		    c->hyper(0);
		    c->word(10);
	    }, EACCES, "A", {"/q/f"}},
	    {"write of a directory", 3, 7, 1000, [](struct call *c) {
		    c->fh(&qdir3, true);
		    c->hyper(0);
		    c->word(1);
		    c->word(2);
		    c->bytes("x", 1);
	    }, EINVAL, "Ba", {"/q"}},
	    {"write by another user", 3, 7, 1001, [](struct call *c) {
		    c->fh(&qfile3, true);
		    c->hyper(0);
		    c->word(1);
		    c->word(2);
		    c->bytes("x", 1);
	    }, EACCES, "Ba", {"/q/f"}},
	    {"setattr under a guard that fails", 3, 2, 1000, [](struct call *c) {
		    c->fh(&qfile3, true);
		    c->word(1);
		    c->word(0644);
		    for (int i = 0; i < 5; i++)
			    c->word(0);
		    c->word(1);
		    c->word(1);
		    c->word(2);
	    }, NFSERR_NOT_SYNC, "Ba", {"/q/f"}},
	    {"setattr of a directory's size", 3, 2, 1000, [](struct call *c) {
		    c->fh(&qdir3, true);
		    c->word(0); c->word(0); c->word(0);
		    c->word(1);
		    c->hyper(0);
		    c->word(0); c->word(0);
		    c->word(0);
	    }, EIO, "Ba", {"/q"}},	// EISDIR is not among SETATTR's
	    {"setattr of a mode by another user", 3, 2, 1001, [](struct call *c) {
		    c->fh(&qfile3, true);
		    c->word(1);
		    c->word(0666);
		    for (int i = 0; i < 5; i++)
			    c->word(0);
		    c->word(0);
	    }, EPERM, "BA", {"/q/f", "/q/f"}},
	    {"readdir of a file", 3, 16, 1000, [](struct call *c) {
		    c->fh(&qfile3, true);
		    c->hyper(0);
		    c->hyper(0);
		    c->word(1000);
	    }, ENOTDIR, "a", {}},
	    {"readdir without search permission", 3, 16, 1000, [](struct call *c) {
		    c->fh(&qnox3, true);
		    c->hyper(0);
		    c->hyper(0);
		    c->word(1000);
	    }, EACCES, "A", {"/q/noexec"}},
	    {"readlink of a file", 3, 5, 1000, [](struct call *c) {
		    c->fh(&qfile3, true);
	    }, EINVAL, "A", {"/q/f"}},
	    {"link over a name", 3, 15, 1000, [](struct call *c) {
		    c->fh(&qfile3, true);
		    q_dir(c, true, "l");
	    }, EEXIST, "ABA", {"/q/f", "/q", "/q"}},
	    {"link to a name too long", 3, 15, 1000, [](struct call *c) {
		    c->fh(&qfile3, true);
		    q_dir(c, true, longname);
	    }, ENAMETOOLONG, "aba", {}},
	    {"rename to a name too long", 3, 14, 1000, [](struct call *c) {
		    q_dir(c, true, "f");
		    q_dir(c, true, longname);
	    }, ENAMETOOLONG, "BABa", {"/q", "/q", "/q"}},
	    {"rename of a directory into itself", 3, 14, 1000, [](struct call *c) {
		    q_dir(c, true, "sub");
		    c->fh(&qsub3, true);
		    c->str("x");
	    }, EINVAL, "BABA", {"/q", "/q", "/q/sub", "/q/sub"}},
	    {"v2 rename of a directory into itself", 2, 14, 1000, [](struct call *c) {
		    q_dir(c, false, "sub");
		    c->fh(&qsub2, false);
		    c->str("x");
	    }, ENOTEMPTY, "", {}},
	    {"rename from a name too long", 3, 14, 1000, [](struct call *c) {
		    q_dir(c, true, longname);
		    q_dir(c, true, "g");
	    }, ENAMETOOLONG, "baba", {}},
	    {"remove of a name too long", 3, 12, 1000, [](struct call *c) {
		    q_dir(c, true, longname);
	    }, ENAMETOOLONG, "ba", {}},
	    {"rmdir of a name too long", 3, 13, 1000, [](struct call *c) {
		    q_dir(c, true, longname);
	    }, ENAMETOOLONG, "ba", {}},
	    {"v2 mkdir of a name", 2, 9, 1000, [](struct call *c) {
		    q_dir(c, false, "f");
		    for (int i = 0; i < 8; i++)
			    c->word(0xffffffffu);
	    }, EEXIST, "", {}},
	    {"v2 lookup of a missing name", 2, 3, 1000, [](struct call *c) {
		    q_dir(c, false, "missing");
	    }, ENOENT, "", {}},
	    {"v2 lookup of a name too long", 2, 3, 1000, [](struct call *c) {
		    q_dir(c, false, longname);
	    }, ENAMETOOLONG, "", {}},
	    {"v2 create of a name too long", 2, 8, 1000, [](struct call *c) {
		    q_dir(c, false, longname);
		    for (int i = 0; i < 8; i++)
			    c->word(0xffffffffu);
	    }, ENAMETOOLONG, "", {}},
	    {"v2 mkdir of a name too long", 2, 9, 1000, [](struct call *c) {
		    q_dir(c, false, longname);
		    for (int i = 0; i < 8; i++)
			    c->word(0xffffffffu);
	    }, ENAMETOOLONG, "", {}},
	    {"v2 symlink of a name too long", 2, 10, 1000, [](struct call *c) {
		    q_dir(c, false, longname);
		    c->str("x");
		    for (int i = 0; i < 8; i++)
			    c->word(0xffffffffu);
	    }, ENAMETOOLONG, "", {}},
	    {"v2 link to a name too long", 2, 15, 1000, [](struct call *c) {
		    c->fh(&qfile2, false);
		    q_dir(c, false, longname);
	    }, ENAMETOOLONG, "", {}},
	    {"v2 remove of a name too long", 2, 12, 1000, [](struct call *c) {
		    q_dir(c, false, longname);
	    }, ENAMETOOLONG, "", {}},
	    {"v2 rename from a name too long", 2, 14, 1000, [](struct call *c) {
		    q_dir(c, false, longname);
		    q_dir(c, false, "g");
	    }, ENAMETOOLONG, "", {}},
	    {"v2 rename to a name too long", 2, 14, 1000, [](struct call *c) {
		    q_dir(c, false, "f");
		    q_dir(c, false, longname);
	    }, NONE, "", {}},
	    {"v2 read of a directory", 2, 6, 1000, [](struct call *c) {
		    c->fh(&qdir2, false);
		    c->word(0);
		    c->word(10);
		    c->word(0);
	    }, EISDIR, "", {}},
	    {"v2 write of a directory", 2, 7, 1000, [](struct call *c) {
		    c->fh(&qdir2, false);
		    c->word(0);
		    c->word(0);
		    c->word(0);
		    c->bytes("x", 1);
	    }, EISDIR, "", {}},
	    {"v2 read by another user", 2, 6, 1001, [](struct call *c) {
		    c->fh(&qfile2, false);
		    c->word(0);
		    c->word(10);
		    c->word(0);
	    }, EACCES, "", {}},
	    {"v2 setattr of a mode by another user", 2, 2, 1001, [](struct call *c) {
		    c->fh(&qfile2, false);
		    c->word(0666);
		    for (int i = 0; i < 7; i++)
			    c->word(0xffffffffu);
	    }, EPERM, "", {}},
	    {"v2 readdir of a file", 2, 16, 1000, [](struct call *c) {
		    c->fh(&qfile2, false);
		    c->word(0);
		    c->word(1000);
	    }, ENOTDIR, "", {}},
	    {"v2 readlink of a file", 2, 5, 1000, [](struct call *c) {
		    c->fh(&qfile2, false);
	    }, ENXIO, "", {}},
	};
	for (const auto &t : cases) {
		// The call's procedure in its own version's numbering: the
		// table is in version 3's.
		static const uint32_t v2proc[22] = {0, 1, 2, 4, 0, 5, 6, 8, 9, 14, 13, 0, 10, 15,
		    11, 12, 16, 0, 17, 0, 0, 0};
		const bool failed_before = ktest_failed();
		header(&C, t.vers, t.vers == 3 ? t.proc : v2proc[t.proc], t.uid);
		t.args(&C);
		run(&C, &R);
		if (t.status == NONE) {
			if (!R.none)
				ktest_fail_strings(__FILE__, __LINE__, "dropped", t.what, "");
			continue;
		}
		const uint32_t st = R.status();
		if (st != t.status) {
			ktest_fail_strings(__FILE__, __LINE__, "status", t.what, "");
			KT_EXPECT_EQ(st, t.status);
			continue;
		}
		int p = 0;
		for (const char *sh = t.shape; *sh != '\0'; sh++) {
			const uint32_t follows = R.next();
			const bool present = *sh == 'A' || *sh == 'B';
			if (follows != (present ? 1u : 0u)) {
				ktest_fail_strings(__FILE__, __LINE__, "record present", t.what, t.shape);
				break;
			}
			if (!present)
				continue;
			struct vattr va;
			attrs_at(t.paths[p++], &va);
			if (*sh == 'A') {
				R.pos--;
				expect_postop(&R, &va, __LINE__);
			} else {
				KT_EXPECT_EQ(R.hyper(), (uint64_t)va.va_size);
				KT_EXPECT_EQ(R.next(), (uint32_t)va.va_mtime.tv_sec);
				KT_EXPECT_EQ(R.next(), (uint32_t)va.va_mtime.tv_nsec);
				KT_EXPECT_EQ(R.next(), (uint32_t)va.va_ctime.tv_sec);
				KT_EXPECT_EQ(R.next(), (uint32_t)va.va_ctime.tv_nsec);
			}
		}
		if (R.pos != R.n)
			ktest_fail_strings(__FILE__, __LINE__, "the reply ends", t.what, t.shape);
		if (!failed_before && ktest_failed())
			ktest_fail_strings(__FILE__, __LINE__, "the first case failing", t.what, "");
	}
	// Nothing was made or changed.
	struct vattr va;
	attrs_at("/q/f", &va);
	KT_EXPECT_EQ(va.va_mode & 07777, 0600u);
	KT_EXPECT_EQ(va.va_size, 0u);
	KT_EXPECT_EQ(va.va_nlink, 1u);
	struct vnode *vp;
	KT_EXPECT_EQ(namei_simple_kernel("/q/c", NSM_NOFOLLOW_NOEMULROOT, &vp), ENOENT);
	KT_EXPECT_EQ(namei_simple_kernel("/q/d", NSM_NOFOLLOW_NOEMULROOT, &vp), ENOENT);
	KT_EXPECT_EQ(namei_simple_kernel("/q/g", NSM_NOFOLLOW_NOEMULROOT, &vp), ENOENT);
	static const char *const held[] = {"/q", "/q/f", "/q/l", "/q/noexec"};
	for (const char *path : held)
		expect_unheld(path, __LINE__);
}

// Device nodes made by a root that the export leaves root: version 3's
// major and minor numbers at their widths (12 and 20 bits) and one past
// them, version 2's device number in the size field; each node's number
// as the file system keeps it and as each version's record gives it back.
KTEST(nfs_server, device_nodes_keep_their_numbers_in_both_versions)
{
	setup();
	export_root(0, 0x7f000000, 0xff000000, 0);
	const struct {
		uint32_t type, maj, mnr, status;
	} nodes[] = {
	    {4, 0xfff, 0xfffff, 0}, {3, 1, 2, 0}, {4, 0x123, 0x45678, 0}, {3, 0xabc, 0xff, 0},
	    {4, 0x1000, 0, EIO}, {4, 0, 0x100000, EIO},	// EINVAL is not among MKNOD's
	};
	int i = 0;
	for (const auto &t : nodes) {
		char name[16], path[20];
		snprintf(name, sizeof(name), "dev%d", i++);
		snprintf(path, sizeof(path), "/%s", name);
		struct vattr b, a, va;
		attrs_at("/", &b);
		clock_step();
		header(&C, 3, 11, 0, 0);
		C.fh(&rootfh3, true);
		C.str(name);
		C.word(t.type);
		C.word(1); C.word(0640);
		C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
		C.word(t.maj);
		C.word(t.mnr);
		run(&C, &R);
		KT_EXPECT_EQ(R.status(), t.status);
		attrs_at("/", &a);
		if (t.status != 0) {
			// Refused before anything was made: the root as it was.
			struct vnode *vp;
			KT_EXPECT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), ENOENT);
			expect_wcc(&R, &b, &a, __LINE__);
			expect_end(&R, __LINE__);
			continue;
		}
		attrs_at(path, &va);
		KT_EXPECT_EQ(va.va_type, t.type == 4 ? VCHR : VBLK);
		KT_EXPECT_EQ(va.va_rdev, makedev(t.maj, t.mnr));
		KT_EXPECT_EQ(R.next(), 1u);
		expect_fh(&R, path, true, __LINE__);
		KT_EXPECT_EQ(R.next(), 1u);
		KT_EXPECT_EQ(ntohl(R.w[R.pos + 9]), t.maj);
		KT_EXPECT_EQ(ntohl(R.w[R.pos + 10]), t.mnr);
		expect_fattr3(&R, &va, __LINE__);
		expect_wcc(&R, &b, &a, __LINE__);
		expect_end(&R, __LINE__);
		// GETATTR in version 2: the number whole.
		struct nfsrvfh fh2;
		fh_at(path, &fh2, false);
		header(&C, 2, 1, 0, 0);
		C.fh(&fh2, false);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		KT_EXPECT_EQ(ntohl(R.w[R.pos + 7]), (uint32_t)makedev(t.maj, t.mnr));
		expect_fattr2(&R, &va, __LINE__);
	}
	// Version 2's CREATE of a character and a block device: the number
	// in the size field.
	const struct {
		uint32_t mode, rdev;
		enum vtype type;
	} v2nodes[] = {{0020640, makedev(5, 7), VCHR}, {0060600, makedev(0x801, 0x10203), VBLK}};
	for (const auto &t : v2nodes) {
		char name[16], path[20];
		snprintf(name, sizeof(name), "dev%d", i++);
		snprintf(path, sizeof(path), "/%s", name);
		header(&C, 2, 9, 0, 0);
		C.fh(&rootfh2, false);
		C.str(name);
		C.word(t.mode);
		C.word(0xffffffffu);
		C.word(0xffffffffu);
		C.word(t.rdev);
		for (int k = 0; k < 4; k++)
			C.word(0xffffffffu);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		struct vattr va;
		attrs_at(path, &va);
		KT_EXPECT_EQ(va.va_type, t.type);
		KT_EXPECT_EQ(va.va_rdev, t.rdev);
		KT_EXPECT_EQ(va.va_mode & 07777, t.mode & 07777);
		expect_fh(&R, path, false, __LINE__);
		expect_fattr2(&R, &va, __LINE__);
		expect_end(&R, __LINE__);
	}
	export_root(0);
}

namespace {

void
sock_free(struct nfssvc_sock *slp)
{
	mutex_enter(&nfsd_lock);
	TAILQ_REMOVE(&nfssvc_sockhead, slp, ns_chain);
	mutex_exit(&nfsd_lock);
	mutex_destroy(&slp->ns_lock);
	mutex_destroy(&slp->ns_alock);
	cv_destroy(&slp->ns_cv);
	kmem_free(slp, sizeof(*slp));
}

} // namespace

// Gathered writes: a write falls due ten milliseconds after it came;
// two adjacent version-3 writes become one file-system write whose
// stability is the stronger of the two, and both replies carry the one
// write's wcc data, each with its own count; writes with a gap between
// them, or to another file, stay apart.
KTEST(nfs_server, gathered_writes_fall_due_after_the_delay_and_merge_their_stability)
{
	setup();
	struct nfssvc_sock *slp = nfsrv_sockalloc();
	static uint8_t a[300];
	for (size_t i = 0; i < sizeof(a); i++)
		a[i] = (uint8_t)(i * 5 + 1);
	KT_EXPECT_EQ(nfsrvw_procrastinate, 10000);
	// The clock in microseconds.
	struct timespec t0 = {};
	t0.tv_sec = 1800000000;
	t0.tv_nsec = 500000000;
	tc_setclock(&t0);
	const uint64_t us = nfsrv_now_us();
	KT_EXPECT_GE(us, 1800000000500000ull);
	KT_EXPECT_LT(us, 1800000001500000ull);
	// Due after the delay, not before.
	struct nfsrvfh fd;
	KT_ASSERT_EQ(create3("gd", &fd), 0u);
	const uint64_t before = nfsrv_now_us();
	struct nfsrv_request *nd = gather_call3(&fd, 0, a, 10, 2);
	struct mbuf *mreq;
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	KT_EXPECT(nd == nullptr && mreq == nullptr);
	const uint64_t after = nfsrv_now_us();
	KT_ASSERT(!LIST_EMPTY(&slp->ns_tq));
	const uint64_t due = LIST_FIRST(&slp->ns_tq)->nd_time;
	KT_EXPECT_GE(due, before + 10000);
	KT_EXPECT_LE(due, after + 10000);
	struct timespec t = {};
	t.tv_sec = (time_t)((due - 5000) / 1000000);
	t.tv_nsec = (long)((due - 5000) % 1000000) * 1000;
	tc_setclock(&t);
	mutex_enter(&nfsd_lock);
	KT_EXPECT(!nfsrv_writedue(slp));
	mutex_exit(&nfsd_lock);
	KT_EXPECT(!next_gathered(slp));
	t.tv_sec = (time_t)((due + 1000) / 1000000);
	t.tv_nsec = (long)((due + 1000) % 1000000) * 1000;
	tc_setclock(&t);
	mutex_enter(&nfsd_lock);
	KT_EXPECT(nfsrv_writedue(slp));
	mutex_exit(&nfsd_lock);
	KT_EXPECT(next_gathered(slp));
	KT_EXPECT_EQ(R.status(), 0u);
	KT_EXPECT(LIST_EMPTY(&slp->ns_tq));
	// Two adjacent writes: one file-system write; the stronger stability.
	static const struct {
		uint32_t s1, s2, committed;
	} pairs[] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}, {1, 0, 2}, {2, 0, 2}};
	int k = 0;
	for (const auto &p : pairs) {
		char name[8], path[12];
		snprintf(name, sizeof(name), "gm%d", k++);
		snprintf(path, sizeof(path), "/%s", name);
		struct nfsrvfh f;
		KT_ASSERT_EQ(create3(name, &f), 0u);
		struct vattr b, va;
		attrs_at(path, &b);
		clock_step();
		const uint64_t vops = nfsstats.srvvop_writes;
		nd = gather_call3(&f, 0, a, 100, p.s1);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		nd = gather_call3(&f, 100, a + 100, 60, p.s2);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		KT_EXPECT(nd == nullptr && mreq == nullptr);
		all_due(slp);
		uint32_t counts = 0;
		for (int i = 0; i < 2; i++) {
			KT_ASSERT(next_gathered(slp));
			attrs_at(path, &va);
			KT_EXPECT_EQ(R.status(), 0u);
			expect_wcc(&R, &b, &va, __LINE__);
			const uint32_t count = R.next();
			counts += count * (count == 100 ? 1 : 1000);
			KT_EXPECT_EQ(R.next(), p.committed);
			R.skip(2);
			expect_end(&R, __LINE__);
		}
		KT_EXPECT_EQ(counts, 60100u);	// each its own count
		KT_EXPECT(!next_gathered(slp));
		KT_EXPECT_EQ(nfsstats.srvvop_writes - vops, 1u);
		KT_EXPECT_EQ(va.va_size, 160u);
		static uint8_t back[400];
		KT_EXPECT_EQ(read_back(&f, back, sizeof(back)), 160u);
		KT_EXPECT_EQ(memcmp(back, a, 160), 0);
	}
	// A gap, and another file: three writes.
	struct nfsrvfh f1, f2;
	KT_ASSERT_EQ(create3("gs1", &f1), 0u);
	KT_ASSERT_EQ(create3("gs2", &f2), 0u);
	const uint64_t vops = nfsstats.srvvop_writes;
	nd = gather_call3(&f1, 0, a, 100, 2);
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	nd = gather_call3(&f1, 101, a + 101, 99, 2);
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	nd = gather_call3(&f2, 100, a + 100, 100, 2);
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	all_due(slp);
	int n = 0;
	while (next_gathered(slp))
		n++;
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(nfsstats.srvvop_writes - vops, 3u);
	static uint8_t back[400];
	KT_EXPECT_EQ(read_back(&f1, back, sizeof(back)), 200u);
	KT_EXPECT_EQ(memcmp(back, a, 100), 0);
	KT_EXPECT_EQ(back[100], 0);
	KT_EXPECT_EQ(memcmp(back + 101, a + 101, 99), 0);
	KT_EXPECT_EQ(read_back(&f2, back, sizeof(back)), 200u);
	KT_EXPECT_EQ(memcmp(back + 100, a + 100, 100), 0);
	// Another user's write, or one of as many groups but other ones,
	// stays apart; the same groups merge.
	struct nfsrvfh fu3, fu2;
	KT_ASSERT_EQ(create3("gu", &fu3, 0666), 0u);
	KT_ASSERT_EQ(lookup("gu", &fu2, false), 0u);
	uint64_t v0 = nfsstats.srvvop_writes;
	nd = gather_call3(&fu3, 0, a, 100, 2);
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	nd = gather_call3(&fu3, 100, a + 100, 100, 2, 1001);
	KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
	all_due(slp);
	n = 0;
	while (next_gathered(slp)) {
		KT_EXPECT_EQ(R.status(), 0u);
		n++;
	}
	KT_EXPECT_EQ(n, 2);
	KT_EXPECT_EQ(nfsstats.srvvop_writes - v0, 2u);
	static const uint32_t g56[2] = {5, 6}, g57[2] = {5, 7};
	static const struct {
		const uint32_t *g1, *g2;
		uint64_t vops;
	} groups[] = {{g56, g57, 2}, {g56, g56, 1}};
	for (const auto &t : groups) {
		v0 = nfsstats.srvvop_writes;
		nd = gather_call(&fu2, 0, a, 100, 2, t.g1);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		nd = gather_call(&fu2, 100, a + 100, 100, 2, t.g2);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		all_due(slp);
		uint32_t st[4], fa[4][17];
		KT_EXPECT_EQ(gather_replies(slp, st, fa, 4), 2);
		KT_EXPECT_EQ(st[0], 0u);
		KT_EXPECT_EQ(st[1], 0u);
		KT_EXPECT_EQ(nfsstats.srvvop_writes - v0, t.vops);
	}
	// A write that came on a stream has no sender of its own: the
	// socket's peer stands for it.
	{
		struct nfsrvfh fs2;
		KT_ASSERT_EQ(lookup("gu", &fs2, false), 0u);
		slp->ns_nam = sender(1023);
		nd = gather_call(&fs2, 0, a, 10);
		struct mbuf *own = nd->nd_nam2;
		nd->nd_nam2 = nullptr;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		all_due(slp);
		uint32_t st[4], fa[4][17];
		KT_EXPECT_EQ(gather_replies(slp, st, fa, 4), 1);
		KT_EXPECT_EQ(st[0], 0u);
		m_freem(own);
		m_freem(slp->ns_nam);
		slp->ns_nam = nullptr;
	}
	// A write gathered onto a directory: version 2's EISDIR alone,
	// version 3's EINVAL with the directory's attributes before and after;
	// nothing written.
	{
		header(&C, 3, 9);
		C.fh(&rootfh3, true);
		C.str("gdir");
		sattr3_none(&C);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		struct nfsrvfh gd3, gd2;
		fh_at("/gdir", &gd3, true);
		fh_at("/gdir", &gd2, false);
		v0 = nfsstats.srvvop_writes;
		nd = gather_call(&gd2, 0, a, 100);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		all_due(slp);
		uint32_t st[4], fa[4][17];
		KT_EXPECT_EQ(gather_replies(slp, st, fa, 4), 1);
		KT_EXPECT_EQ(st[0], (uint32_t)EISDIR);
		KT_EXPECT_EQ(R.pos, 7);	// the status alone
		KT_EXPECT_EQ(R.n, 7);
		nd = gather_call3(&gd3, 0, a, 100, 2);
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		all_due(slp);
		KT_ASSERT(next_gathered(slp));
		struct vattr va;
		attrs_at("/gdir", &va);
		KT_EXPECT_EQ(R.status(), (uint32_t)EINVAL);
		expect_wcc(&R, &va, &va, __LINE__);
		expect_end(&R, __LINE__);
		KT_EXPECT_EQ(nfsstats.srvvop_writes, v0);
	}
	// Writes that cannot be decoded are answered EIO at once, their wcc
	// data absent: a handle past 64 bytes, a call cut after its handle,
	// a length past the largest transfer or negative, fewer data bytes
	// than the length says.
	for (int k = 0; k < 5; k++) {
		header(&C, 3, 7);
		if (k == 0) {
			C.word(65);
			for (int i = 0; i < 17; i++)
				C.word(0);
		} else {
			C.fh(&fu3, true);
		}
		if (k != 1) {
			C.hyper(0);
			C.word(k == 2 ? NFS_MAXDATA + 1 : k == 3 ? 0x80000000u : 100);
			C.word(2);
			C.word(k == 2 ? NFS_MAXDATA + 1 : k == 3 ? 0x80000000u : 100);
			for (int i = 0; i < 12; i++)
				C.word(0x61616161);
		}
		nd = nfsdreq_alloc();
		nd->nd_mrep = nd->nd_md = chain_of(C.w, C.n * 4, 1000);
		nd->nd_dpos = mtod(nd->nd_md, char *);
		KT_ASSERT_EQ(nfs_getreq(nd, nullptr, true), 0);
		nd->nd_nam2 = sender(1023);
		nd->nd_nam = nd->nd_nam2;
		v0 = nfsstats.srvvop_writes;
		KT_EXPECT_EQ(nfsrv_writegather(&nd, slp, curlwp, &mreq), 0);
		KT_ASSERT(nd != nullptr && mreq != nullptr);
		m_copydata(mreq, 0, m_length(mreq), R.w);
		R.n = m_length(mreq) / 4;
		expect_body("00", EIO, __LINE__);
		KT_EXPECT_EQ(R.pos, R.n);
		KT_EXPECT_EQ(nfsstats.srvvop_writes, v0);
		m_freem(mreq);
		m_freem(nd->nd_nam2);
		nfsdreq_free(nd);
		KT_EXPECT(LIST_EMPTY(&slp->ns_tq));
	}
	sock_free(slp);
}

namespace {

struct nfsrvfh ex3, ex2;

} // namespace

// Calls that name something that exists, cut at every word past their
// head: no reply, and every vnode the lookups took is given back, locks
// and references, whichever way the lookup left it (the parent alone,
// parent and child, the same vnode twice); the whole call then answers
// as it should.
KTEST(nfs_server, calls_cut_after_an_existing_name_give_back_every_vnode)
{
	setup();
	KT_ASSERT_EQ(create3("cx", &ex3), 0u);
	KT_ASSERT_EQ(lookup("cx", &ex2, false), 0u);
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("cxd");
	sattr3_none(&C);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	struct {
		const char *what;
		uint32_t vers, proc;	// the wire's numbers
		void (*args)(struct call *);
		uint32_t status;	// of the whole call
		int	tail;		// words at the end it may lack and still be answered
	} const cases[] = {
	    {"create unchecked over a file", 3, 8, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cx");
		    c->word(0);
		    c->word(1); c->word(0644);
		    for (int i = 0; i < 5; i++)
			    c->word(0);
	    }, 0, 0},
	    {"create guarded over a file", 3, 8, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cx");
		    c->word(1);
		    sattr3_none(c);
	    }, EEXIST, 6},
	    {"create exclusive over a file", 3, 8, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cx");
		    c->word(2);
		    c->word(7);
		    c->word(8);
	    }, EEXIST, 0},
	    {"create of the directory's own name", 3, 8, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str(".");
		    c->word(0);
		    sattr3_none(c);
	    }, 0, 0},
	    {"mkdir over a directory", 3, 9, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cxd");
		    sattr3_none(c);
	    }, EEXIST, 0},
	    {"symlink over a file", 3, 10, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cx");
		    sattr3_none(c);
		    c->str("t");
	    }, EEXIST, 0},
	    {"mknod over a file", 3, 11, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cx");
		    c->word(7);
		    sattr3_none(c);
	    }, EEXIST, 0},
	    {"link over a file", 3, 15, [](struct call *c) {
		    c->fh(&ex3, true);
		    c->fh(&rootfh3, true);
		    c->str("cxd");
	    }, EEXIST, 0},
	    {"rename onto itself", 3, 14, [](struct call *c) {
		    c->fh(&rootfh3, true);
		    c->str("cx");
		    c->fh(&rootfh3, true);
		    c->str("cx");
	    }, 0, 0},
	    {"v2 create over a file", 2, 9, [](struct call *c) {
		    c->fh(&rootfh2, false);
		    c->str("cx");
		    c->word(0100644);
		    for (int i = 0; i < 7; i++)
			    c->word(0xffffffffu);
	    }, 0, 0},
	    {"v2 mkdir over a directory", 2, 14, [](struct call *c) {
		    c->fh(&rootfh2, false);
		    c->str("cxd");
		    c->word(0755);
		    for (int i = 0; i < 7; i++)
			    c->word(0xffffffffu);
	    }, EEXIST, 7},
	    {"v2 symlink over a file", 2, 13, [](struct call *c) {
		    c->fh(&rootfh2, false);
		    c->str("cx");
		    c->str("t");
		    for (int i = 0; i < 8; i++)
			    c->word(0xffffffffu);
	    }, EEXIST, 0},
	    {"v2 link over a file", 2, 12, [](struct call *c) {
		    c->fh(&ex2, false);
		    c->fh(&rootfh2, false);
		    c->str("cxd");
	    }, EEXIST, 0},
	    {"v2 rename onto itself", 2, 11, [](struct call *c) {
		    c->fh(&rootfh2, false);
		    c->str("cx");
		    c->fh(&rootfh2, false);
		    c->str("cx");
	    }, 0, 0},
	};
	run_opts o;
	o.cache = false;
	for (const auto &t : cases) {
		const bool failed_before = ktest_failed();
		header(&C, t.vers, t.proc);
		const int head = C.n;
		t.args(&C);
		const int whole = C.n;
		for (int n = head; n < whole - t.tail; n++) {
			C.n = n;
			run(&C, &R, o);
			KT_EXPECT(R.none);
			static const char *const held[] = {"/cx", "/cxd"};
			for (const char *path : held)
				expect_unheld(path, __LINE__);
		}
		C.n = whole;
		run(&C, &R, o);
		KT_EXPECT_EQ(R.status(), t.status);
		static const char *const held[] = {"/cx", "/cxd"};
		for (const char *path : held)
			expect_unheld(path, __LINE__);
		if (!failed_before && ktest_failed())
			ktest_fail_strings(__FILE__, __LINE__, "the first case failing", t.what, "");
	}
	struct vattr va;
	attrs_at("/cx", &va);
	KT_EXPECT_EQ(va.va_type, VREG);
	KT_EXPECT_EQ(va.va_nlink, 1u);
	attrs_at("/cxd", &va);
	KT_EXPECT_EQ(va.va_type, VDIR);
}

// ACCESS grants only bits that were asked and that the object's kind
// has: a directory's lookup and delete, a file's execute; read, modify
// and extend by the mode, for the owner and another user.
KTEST(nfs_server, access_answers_only_the_bits_asked_that_the_kind_has)
{
	setup();
	header(&C, 3, 9);
	C.fh(&rootfh3, true);
	C.str("acd");
	C.word(1); C.word(0755);
	C.word(0); C.word(0); C.word(0); C.word(0); C.word(0);
	run(&C, &R);
	KT_ASSERT_EQ(R.status(), 0u);
	struct nfsrvfh f, fx, fw, d;
	KT_ASSERT_EQ(create3("acf", &f, 0644), 0u);
	KT_ASSERT_EQ(create3("acx", &fx, 0755), 0u);
	KT_ASSERT_EQ(create3("acw", &fw, 0200), 0u);
	fh_at("/acd", &d, true);
	enum : uint32_t { RD = 0x1, LK = 0x2, MD = 0x4, EX = 0x8, DL = 0x10, XE = 0x20 };
	const struct {
		const struct nfsrvfh *fh;
		const char *path;
		uint32_t uid, want, got;
	} cases[] = {
	    {&d, "/acd", 1000, RD, RD},
	    {&d, "/acd", 1000, LK, LK},
	    {&d, "/acd", 1000, MD | EX | DL, MD | EX | DL},
	    {&d, "/acd", 1000, XE, 0},
	    {&d, "/acd", 1000, 0x3f, RD | LK | MD | EX | DL},
	    {&d, "/acd", 1000, 0, 0},
	    {&d, "/acd", 1001, 0x3f, RD | LK},
	    {&d, "/acd", 1001, MD, 0},
	    {&f, "/acf", 1000, RD, RD},
	    {&f, "/acf", 1000, LK | DL, 0},
	    {&f, "/acf", 1000, MD, MD},
	    {&f, "/acf", 1000, EX, EX},
	    {&f, "/acf", 1000, XE, 0},
	    {&f, "/acf", 1000, 0x3f, RD | MD | EX},
	    {&f, "/acf", 1001, 0x3f, RD},
	    {&fx, "/acx", 1000, XE, XE},
	    {&fx, "/acx", 1001, XE | RD | LK, XE | RD},
	    {&fx, "/acx", 1001, MD | EX, 0},
	    {&fx, "/acx", 1000, RD, RD},
	    {&fw, "/acw", 1000, RD | MD, MD},
	    {&fw, "/acw", 1000, RD | EX | XE, EX},
	};
	for (const auto &t : cases) {
		header(&C, 3, 4, t.uid);
		C.fh(t.fh, true);
		C.word(t.want);
		run(&C, &R);
		KT_ASSERT_EQ(R.status(), 0u);
		struct vattr va;
		attrs_at(t.path, &va);
		expect_postop(&R, &va, __LINE__);
		const uint32_t got = R.next();
		if (got != t.got)
			ktest_fail_values(__FILE__, __LINE__, t.path, t.want, got);
		KT_EXPECT_EQ(got, t.got);
		expect_end(&R, __LINE__);
	}
}

// The request cache knows a call by its xid and its sender's address,
// not its port: the same xid from another address is another call.
KTEST(nfs_server, the_cache_tells_calls_apart_by_address_and_not_by_port)
{
	setup();
	KT_ASSERT_EQ(create3("rc1", nullptr), 0u);
	const struct {
		uint32_t addr;
		uint16_t port;
		uint32_t want;
	} calls[] = {
	    {0x7f000001, 1023, 0},		// removes the name
	    {0x7f000001, 1023, 0},		// the answer again from the cache
	    {0x7f000001, 900, 0},		// another port: the same call
	    {0x7f000002, 1023, ENOENT},		// another address: run again
	    {0x7f000002, 1023, ENOENT},
	};
	for (const auto &t : calls) {
		header(&C, 3, 12, 1000, 100, 2, NFS_PROG, 0x5eed0001);
		C.fh(&rootfh3, true);
		C.str("rc1");
		run_opts o;
		o.addr = t.addr;
		o.port = t.port;
		run(&C, &R, o);
		const uint32_t st = R.status();
		if (st != t.want)
			ktest_fail_values(__FILE__, __LINE__, "the answer from", t.addr, st);
		KT_EXPECT_EQ(st, t.want);
	}
}

// The cache's senders of other kinds: IPv6 ones by address alone (any
// port), local ones by their whole name, and neither ever the other's or
// an IPv4 sender's.
KTEST(nfs_server, the_cache_tells_ipv6_and_local_senders_apart)
{
	setup();
	struct mountd_exports_list none = {"/", 0, nullptr};
	KT_ASSERT_EQ(mountd_set_exports_list(&none, curlwp, nullptr, false), 0);
	struct export_args def = {};
	def.ex_flags = MNT_EXPORTED;
	def.ex_anon.cr_uid = ANON_UID;
	struct mountd_exports_list mel = {"/", 1, &def};
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	struct sockaddr_in6 a6 = {}, b6, p6;
	a6.sin6_len = sizeof(a6);
	a6.sin6_family = AF_INET6;
	a6.sin6_port = htons(1023);
	a6.sin6_addr.s6_addr[0] = 0x20;
	a6.sin6_addr.s6_addr[15] = 5;
	p6 = a6;
	p6.sin6_port = htons(900);
	b6 = a6;
	b6.sin6_addr.s6_addr[15] = 6;
	struct sockaddr_in v4 = {};
	v4.sin_len = sizeof(v4);
	v4.sin_family = AF_INET;
	memcpy(&v4.sin_addr, &a6.sin6_addr, 4);
	struct sockaddr_un la = {}, lb, lc;
	la.sun_family = AF_LOCAL;
	strlcpy(la.sun_path, "/a.sock", sizeof(la.sun_path));
	la.sun_len = (uint8_t)(offsetof(struct sockaddr_un, sun_path) + 8);
	lb = la;
	lb.sun_path[1] = 'b';
	lc = la;
	strlcpy(lc.sun_path, "/a.sockx", sizeof(lc.sun_path));
	lc.sun_len = (uint8_t)(la.sun_len + 1);
	const struct {
		const char *name;
		const struct sockaddr *sa;
		uint32_t want;
	} calls[] = {
		{"rc6", (struct sockaddr *)&a6, 0},
		{"rc6", (struct sockaddr *)&a6, 0},
		{"rc6", (struct sockaddr *)&p6, 0},
		{"rc6", (struct sockaddr *)&b6, ENOENT},
		{"rc6", (struct sockaddr *)&v4, ENOENT},
		{"rcl", (struct sockaddr *)&la, 0},
		{"rcl", (struct sockaddr *)&la, 0},
		{"rcl", (struct sockaddr *)&lb, ENOENT},
		{"rcl", (struct sockaddr *)&lc, ENOENT},
		{"rcl", (struct sockaddr *)&a6, ENOENT},
		{"rcv", (struct sockaddr *)&v4, 0},
		{"rcv", (struct sockaddr *)&v4, 0},
		{"rcv", (struct sockaddr *)&a6, ENOENT},
	};
	KT_ASSERT_EQ(create3("rc6", nullptr), 0u);
	KT_ASSERT_EQ(create3("rcl", nullptr), 0u);
	KT_ASSERT_EQ(create3("rcv", nullptr), 0u);
	uint32_t xid = 0x5eed6000;
	const char *last = "";
	int k = 0;
	for (const auto &t : calls) {
		if (strcmp(last, t.name) != 0)
			xid++;
		last = t.name;
		header(&C, 3, 12, 1000, 100, 2, NFS_PROG, xid);
		C.fh(&rootfh3, true);
		C.str(t.name);
		run_opts o;
		o.sa = t.sa;
		run(&C, &R, o);
		const uint32_t st = R.status();
		if (st != t.want)
			ktest_fail_values(__FILE__, __LINE__, "call", k, st);
		k++;
	}
	KT_ASSERT_EQ(mountd_set_exports_list(&none, curlwp, nullptr, false), 0);
	export_root(0);
}

// An export entry's address and mask lengths: up to 224 bytes each
// (what the buffer beyond the address holds is not looked at); past
// it, or negative, EINVAL.
KTEST(nfs_server, export_address_and_mask_lengths_at_their_bound)
{
	setup();
	alignas(8) static uint8_t addr[240], mask[240];
	const struct {
		int	addrlen, masklen, want;
	} cases[] = {{16, 16, 0}, {224, 16, 0}, {16, 224, 0}, {224, 224, 0}, {225, 16, EINVAL},
	    {16, 225, EINVAL}, {-1, 16, EINVAL}, {16, -1, EINVAL}};
	for (const auto &t : cases) {
		memset(addr, 0, sizeof(addr));
		memset(mask, 0, sizeof(mask));
		struct sockaddr_in *a = (struct sockaddr_in *)addr, *m = (struct sockaddr_in *)mask;
		a->sin_len = m->sin_len = sizeof(*a);
		a->sin_family = m->sin_family = AF_INET;
		a->sin_addr.s_addr = htonl(0x7f000000);
		m->sin_addr.s_addr = htonl(0xff000000);
		struct mountd_exports_list mel = {"/", 0, nullptr};
		KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
		struct export_args ea = {};
		ea.ex_flags = MNT_EXPORTED;
		ea.ex_anon.cr_uid = ANON_UID;
		ea.ex_anon.cr_gid = ANON_UID;
		ea.ex_addr = (struct sockaddr *)addr;
		ea.ex_addrlen = t.addrlen;
		ea.ex_mask = (struct sockaddr *)mask;
		ea.ex_masklen = t.masklen;
		mel.mel_nexports = 1;
		mel.mel_exports = &ea;
		const int error = mountd_set_exports_list(&mel, curlwp, nullptr, false);
		if (error != t.want)
			ktest_fail_values(__FILE__, __LINE__, "the lengths", t.addrlen * 1000 + t.masklen,
			    error);
		KT_EXPECT_EQ(error, t.want);
		// Taken: the loopback's calls are served; refused: no export.
		KT_EXPECT_EQ(lookup(".", nullptr), t.want == 0 ? 0u : (uint32_t)EACCES);
	}
	export_root(0);
}

// A version-3 handle longer than 64 bytes, or shorter than a handle can
// be, is garbage to every procedure that takes one: the call answered
// "garbage arguments" with nothing after it, nothing done.
KTEST(nfs_server, handles_of_impossible_lengths_are_garbage_to_every_procedure)
{
	setup();
	static const uint32_t lens[] = {65, 68, 4};
	for (uint32_t proc = 1; proc <= 21; proc++) {
		for (const uint32_t len : lens) {
			header(&C, 3, proc);
			C.word(len);
			for (uint32_t i = 0; i < nfsm_rndup(len) / 4; i++)
				C.word(0x01010101u * (i + 1));
			args_after_handle(3, proc, &rootfh3);
			if (proc == 21) {
				C.hyper(0);	// COMMIT's offset and count
				C.word(0);
			}
			run(&C, &R);
			R.pos = 2;
			const uint32_t accepted = R.next();
			R.skip(2);
			const uint32_t stat = R.next();
			if (accepted != 0 || stat != 4 || R.n != 6)
				ktest_fail_values(__FILE__, __LINE__, "garbage arguments of procedure",
				    proc, stat);
		}
	}
}
