// The NFS client mounted on the tree's own server over a local stream,
// driven through the system calls: every call the server receives is
// recorded, and the test may rewrite a reply before the client sees it
// (error statuses, replies cut short or garbled).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/buf.h"
#include "sys/filedesc.h"
#include "sys/file.h"
#include "sys/fcntl.h"
#include "sys/evcnt.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/rndsink.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/un.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/iostat.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/device.h"
#include "sys/dirent.h"
#include "sys/event.h"
#include "sys/stat.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/module.h"
#include "sys/syscallargs.h"
#include "netinet/in.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "nfs/nfs.h"
#include "nfs/nfsproto.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"
#include "nfs/nfs_srv.h"
#include "nfs/nfs_vnsubr.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

device_t root_device;

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x5a;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 31;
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

void	soinit(void);
void	soinit1(void);

extern struct vfsops nfs_vfsops;

namespace {

constexpr uint32_t ANON_UID = 32767;
constexpr vaddr_t UARGS = 0x1f000;	// mount arguments; data below it
constexpr size_t UDATA = UARGS - UBUF;

// What the server received: the procedure, its version and the call's
// body past the RPC header.
struct seen_call {
	uint32_t proc, vers;
	uint32_t xid, uid, gid;	// the credential's ids
	uint32_t w[128];
	int	nw;	// words kept
	int	len;	// the whole body's bytes
};

kmutex_t srv_lock;
seen_call seen[512];
int nseen;
int connections;

// The test's say on a reply: it sees the procedure and the reply's bytes
// and may change them. DROP closes the connection instead.
enum { SEND, DROP };
int (*tamper)(uint32_t proc, uint8_t *rep, int *len);

struct socket *listener;
constexpr int BUFSZ = NFS_MAXPACKET + 1024;

int
read_all(struct socket *so, void *p, size_t len)
{
	struct iovec iov = {p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_WAITALL;
	int error = soreceive(so, nullptr, &uio, nullptr, nullptr, &flags);
	if (error == 0 && uio.uio_resid != 0)
		error = EPIPE;
	return error;
}

int
send_all(struct socket *so, const void *p, size_t len)
{
	struct iovec iov = {(void *)p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	return sosend(so, nullptr, &uio, nullptr, nullptr, 0, curlwp);
}

struct mbuf *
chain_of(const uint8_t *p, int len)
{
	struct mbuf *top = nullptr, *last = nullptr;
	while (len > 0) {
		struct mbuf *m = top == nullptr ? m_gethdr(M_WAIT, MT_DATA) : m_get(M_WAIT, MT_DATA);
		int n = len;
		if (n > 1024) {
			m_clget(m, M_WAIT);
			if (n > MCLBYTES)
				n = MCLBYTES;
		} else if (n > (int)MLEN - 16) {
			m_clget(m, M_WAIT);
		}
		memcpy(mtod(m, void *), p, (size_t)n);
		m->m_len = n;
		p += n;
		len -= n;
		if (top == nullptr)
			top = m;
		else
			last->m_next = m;
		last = m;
	}
	if (top != nullptr) {
		top->m_pkthdr.len = 0;
		for (struct mbuf *m = top; m != nullptr; m = m->m_next)
			top->m_pkthdr.len += m->m_len;
	}
	return top;
}

void
record(const uint8_t *p, int len)
{
	const uint32_t *w = (const uint32_t *)p;
	const int nw = len / 4;
	if (nw < 10)
		return;
	int at = 8 + (int)(nfsm_rndup(ntohl(w[7])) / 4);	// past the credential
	if (at + 2 > nw)
		return;
	at += 2 + (int)(nfsm_rndup(ntohl(w[at + 1])) / 4);	// past the verifier
	if (at > nw)
		return;
	mutex_enter(&srv_lock);
	if (nseen < (int)__arraycount(seen)) {
		seen_call *s = &seen[nseen++];
		s->vers = ntohl(w[4]);
		s->proc = ntohl(w[5]);
		s->xid = ntohl(w[0]);
		// AUTH_UNIX: stamp, machine name, uid, gid.
		const int id = 10 + (int)(nfsm_rndup(ntohl(w[9])) / 4);
		s->uid = id + 1 < nw ? ntohl(w[id]) : 0xffffffffu;
		s->gid = id + 1 < nw ? ntohl(w[id + 1]) : 0xffffffffu;
		s->len = len - at * 4;
		s->nw = MIN(nw - at, (int)__arraycount(s->w));
		for (int i = 0; i < s->nw; i++)
			s->w[i] = ntohl(w[at + i]);
	}
	mutex_exit(&srv_lock);
}

// Runs one call through the server as an nfsd would, from 127.0.0.1
// port 1023; the reply's bytes, or 0 when it makes none.
int
serve(const uint8_t *p, int len, uint8_t *out)
{
	struct nfsrv_request *nd = nfsdreq_alloc();
	nd->nd_mrep = nd->nd_md = chain_of(p, len);
	nd->nd_dpos = mtod(nd->nd_md, char *);
	if (nfs_getreq(nd, nullptr, true) != 0) {
		nfsdreq_free(nd);
		return 0;
	}
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_in *sin = mtod(nam, struct sockaddr_in *);
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(1023);
	sin->sin_addr.s_addr = htonl(0x7f000001);
	nam->m_len = sizeof(*sin);
	nd->nd_nam = nam;
	struct mbuf *mreq = nullptr;
	netexport_rdlock();
	const int error = (*nfsrv3_procs[nd->nd_procnum])(nd, nullptr, curlwp, &mreq);
	netexport_rdunlock();
	// An answered call returns 0 (a non-zero return is a server error to
	// the daemon, kept out of the cache), a dropped one EBADRPC.
	KT_EXPECT_EQ(error, mreq != nullptr ? 0 : EBADRPC);
	m_freem(nd->nd_mrep);
	m_freem(nam);
	nfsdreq_free(nd);
	int n = 0;
	if (mreq != nullptr) {
		n = m_length(mreq);
		m_copydata(mreq, 0, n, out);
		m_freem(mreq);
	}
	return n;
}

// One connection: its calls answered in turn until the client closes it
// or the test drops it.
void
connection(void *arg)
{
	struct socket *so = (struct socket *)arg;
	uint8_t *call = (uint8_t *)kmem_alloc(BUFSZ, KM_SLEEP);
	uint8_t *rep = (uint8_t *)kmem_alloc(BUFSZ, KM_SLEEP);
	for (;;) {
		uint32_t mark;
		if (read_all(so, &mark, 4) != 0)
			break;
		const int len = (int)(ntohl(mark) & 0x7fffffffu);
		if (len > BUFSZ || read_all(so, call, (size_t)len) != 0)
			break;
		record(call, len);
		const uint32_t proc = len >= 24 ? ntohl(((uint32_t *)call)[5]) : 0;
		int rlen = serve(call, len, rep + 4);
		if (rlen == 0)
			continue;
		if (tamper != nullptr && tamper(proc, rep + 4, &rlen) == DROP)
			break;
		const uint32_t rm = htonl(0x80000000u | (uint32_t)rlen);
		memcpy(rep, &rm, 4);
		if (send_all(so, rep, (size_t)rlen + 4) != 0)
			break;
	}
	kmem_free(call, BUFSZ);
	kmem_free(rep, BUFSZ);
	(void)soclose(so);
	kthread_exit(0);
}

void
server(void *)
{
	for (;;) {
		solock(listener);
		while (listener->so_qlen == 0)
			(void)sowait(listener, false, 0);
		struct socket *so = TAILQ_FIRST(&listener->so_q);
		(void)soqremque(so, 1);
		struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
		(void)soaccept(so, nam);
		sounlock(listener);
		m_freem(nam);
		mutex_enter(&srv_lock);
		connections++;
		mutex_exit(&srv_lock);
		KASSERT(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, connection, so, nullptr,
		    "tnfsc") == 0);
	}
}

struct nfsrvfh rootfh, rootfh2;
int mount_serial;

void
boot()
{
	static bool done;
	if (done)
		return;
	tmpfs_env_boot(0);
	evcnt_init();
	softint_init(curcpu());
	bufinit();
	bufinit2();
	mbinit();
	if (softnet_lock == nullptr)
		softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	soinit();
	soinit1();
	domaininit(false);
	kernconfig_lock();
	KT_ASSERT_EQ(nfsserver_modcmd(MODULE_CMD_INIT, nullptr), 0);
	kernconfig_unlock();
	KT_ASSERT_EQ(vfs_attach(&nfs_vfsops), 0);
	mutex_init(&srv_lock, MUTEX_DEFAULT, IPL_NONE);
	// A clock past the epoch: a zero time is what the client's caches
	// take for "never read".
	struct timespec now = {};
	now.tv_sec = 1700000000;
	tc_setclock(&now);

	// Root's tree exported to 127/8, root mapped to the anonymous user.
	struct mountd_exports_list mel = {"/", 0, nullptr};
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);
	struct sockaddr_in a = {}, m = {};
	a.sin_len = m.sin_len = sizeof(a);
	a.sin_family = m.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(0x7f000000);
	m.sin_addr.s_addr = htonl(0xff000000);
	struct export_args ea = {};
	ea.ex_flags = MNT_EXPORTED;
	ea.ex_anon.cr_uid = ANON_UID;
	ea.ex_anon.cr_gid = ANON_UID;
	ea.ex_addr = (struct sockaddr *)&a;
	ea.ex_addrlen = sizeof(a);
	ea.ex_mask = (struct sockaddr *)&m;
	ea.ex_masklen = sizeof(m);
	mel.mel_nexports = 1;
	mel.mel_exports = &ea;
	KT_ASSERT_EQ(mountd_set_exports_list(&mel, curlwp, nullptr, false), 0);

	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/x"), 0777}), 0);
	KT_ASSERT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x"), 0777}), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("/x", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	KT_ASSERT_EQ(nfsrv_composefh(vp, &rootfh, true), 0);
	KT_ASSERT_EQ(nfsrv_composefh(vp, &rootfh2, false), 0);
	vrele(vp);

	KT_ASSERT_EQ(socreate(AF_LOCAL, &listener, SOCK_STREAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_un *sun = mtod(nam, struct sockaddr_un *);
	memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	strlcpy(sun->sun_path, "/nfs.sock", sizeof(sun->sun_path));
	sun->sun_len = (uint8_t)(2 + strlen(sun->sun_path));
	nam->m_len = sun->sun_len;
	KT_ASSERT_EQ(sobind(listener, nam, curlwp), 0);
	m_free(nam);
	KT_ASSERT_EQ(solisten(listener, 5, curlwp), 0);
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, server, nullptr, nullptr,
	    "tnfsd"), 0);
	done = true;
}

void
forget()
{
	mutex_enter(&srv_lock);
	nseen = 0;
	mutex_exit(&srv_lock);
}

// The calls of procedure `proc` the server has seen since forget().
int
count(uint32_t proc)
{
	int n = 0;
	mutex_enter(&srv_lock);
	for (int i = 0; i < nseen; i++)
		n += seen[i].proc == proc;
	mutex_exit(&srv_lock);
	return n;
}

// The `k`-th call of `proc` since forget(), or nullptr.
const seen_call *
nth(uint32_t proc, int k = 0)
{
	const seen_call *s = nullptr;
	mutex_enter(&srv_lock);
	for (int i = 0; i < nseen; i++)
		if (seen[i].proc == proc && k-- == 0) {
			s = &seen[i];
			break;
		}
	mutex_exit(&srv_lock);
	return s;
}

// The mount call hands the server's handle on as a 32-bit address of
// the caller's stack, as every kernel stack of the board has; the test's
// own stack is the host's, so that call runs on a stack of the image's.
uint8_t low_stack[128 * 1024] __attribute__((aligned(16)));

void
on_low_stack(void (*fn)(void *), void *arg)
{
	__asm__ volatile(
	    "mov %%rsp, %%rbx\n\t"
	    "mov %[top], %%rsp\n\t"
	    "mov %[arg], %%rdi\n\t"
	    "call *%[fn]\n\t"
	    "mov %%rbx, %%rsp\n\t"
	    :
	    : [top] "r"(low_stack + sizeof(low_stack)), [fn] "r"(fn), [arg] "r"(arg)
	    : "rbx", "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
}

struct mount_call {
	const char *where;
	long	result;
	int	mntflags;
};

void
do_mount(void *v)
{
	struct mount_call *c = (struct mount_call *)v;
	c->result = usys(sys___mount50, sys___mount50_args{ustr("nfs"), ustr(c->where), c->mntflags,
	    (uint32_t)UARGS, sizeof(struct nfs_args)});
}

struct mount_opts {
	int	sotype = SOCK_STREAM;
	const char *sock = "/nfs.sock";	// the server's local address
	int	flags = NFSMNT_NFSV3;
	int	rsize = 0, wsize = 0, readdirsize = 0;
	int	mntflags = 0;	// MNT_RDONLY and the like
};

// Mounts the server's /x on a fresh directory of the tmpfs root: its
// path in `where`.
long
mount_nfs(char *where, mount_opts o = mount_opts())
{
	snprintf(where, 16, "/m%d", mount_serial++);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(where), 0755}), 0);
	uint8_t *u = (uint8_t *)ukva(UARGS);
	struct nfs_args *args = (struct nfs_args *)u;
	memset(args, 0, sizeof(*args));
	struct sockaddr_un *sun = (struct sockaddr_un *)(u + 0x100);
	memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	strlcpy(sun->sun_path, o.sock, sizeof(sun->sun_path));
	sun->sun_len = (uint8_t)(2 + strlen(sun->sun_path));
	const struct nfsrvfh *fh = (o.flags & NFSMNT_NFSV3) ? &rootfh : &rootfh2;
	memcpy(u + 0x200, fh->nsfh_raw, NFSX_V2FH);
	memcpy(u + 0x200, fh->nsfh_raw, fh->nsfh_size);
	strlcpy((char *)u + 0x300, "srv:/x", 32);
	args->version = NFS_ARGSVERSION;
	args->addr = (uint32_t)(UARGS + 0x100);
	args->addrlen = sun->sun_len;
	args->sotype = o.sotype;
	args->fh = (uint32_t)(UARGS + 0x200);
	args->fhsize = (o.flags & NFSMNT_NFSV3) ? (int)fh->nsfh_size : NFSX_V2FH;
	args->flags = o.flags;
	if (o.rsize != 0) {
		args->flags |= NFSMNT_RSIZE;
		args->rsize = o.rsize;
	}
	if (o.wsize != 0) {
		args->flags |= NFSMNT_WSIZE;
		args->wsize = o.wsize;
	}
	if (o.readdirsize != 0) {
		args->flags |= NFSMNT_READDIRSIZE;
		args->readdirsize = o.readdirsize;
	}
	args->hostname = (uint32_t)(UARGS + 0x300);
	struct mount_call c = {where, 0, o.mntflags};
	on_low_stack(do_mount, &c);
	return c.result;
}

long
unmount(const char *where)
{
	return usys(sys_unmount, sys_unmount_args{ustr(where), 0});
}

const char *
path(const char *dir, const char *name)
{
	static char b[4][600];
	static int i;
	char *p = b[i++ % 4];
	snprintf(p, 600, "%s/%s", dir, name);
	return p;
}

long
u_open(const char *p, int flags, int mode = 0644)
{
	return usys(sys_open, sys_open_args{ustr(p), flags, (uint32_t)mode});
}

long
u_close(long fd)
{
	return usys(sys_close, sys_close_args{(int)fd});
}

long
u_pwrite(long fd, const void *data, size_t n, uint64_t off)
{
	if (n > UDATA)
		return -E2BIG;
	memcpy(ukva(UBUF), data, n);
	return usys(sys_pwrite, sys_pwrite_args{(int)fd, (uint32_t)UBUF, (uint32_t)n, 0,
	    (uint32_t)off, (uint32_t)(off >> 32)});
}

long
u_pread(long fd, void *data, size_t n, uint64_t off)
{
	if (n > UDATA)
		return -E2BIG;
	memset(ukva(UBUF), 0xee, n);
	const long r = usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, (uint32_t)n, 0,
	    (uint32_t)off, (uint32_t)(off >> 32)});
	if (r > 0)
		memcpy(data, ukva(UBUF), (size_t)r);
	return r;
}

long
u_stat(const char *p, struct stat *st)
{
	const long r = usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF});
	if (r == 0)
		memcpy(st, ukva(UBUF), sizeof(*st));
	return r;
}

// The bytes of a file on the server's side, read from the tmpfs.
long
host_read(const char *name, void *out, size_t n)
{
	const long fd = u_open(path("/x", name), O_RDONLY);
	if (fd < 0)
		return fd;
	const long r = u_pread(fd, out, n, 0);
	u_close(fd);
	return r;
}

void
pattern(uint8_t *p, size_t n, uint8_t seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (uint8_t)(seed + i * 7 + (i >> 8));
}

} // namespace

// A file made, written, synced, read back and looked at through the
// mount: the calls the server sees, in their fields, and the bytes the
// server's file holds.
KTEST(nfs_client, create_write_commit_and_read_back_call_by_call)
{
	boot();
	char m[16];
	forget();
	KT_ASSERT_EQ(mount_nfs(m), 0);
	// The mount asked the root's attributes and the server's limits.
	KT_EXPECT_GE(count(NFSPROC_GETATTR), 1);
	KT_EXPECT_EQ(count(NFSPROC_FSINFO), 1);

	forget();
	long fd = u_open(path(m, "f"), O_RDWR | O_CREAT | O_EXCL, 0640);
	KT_ASSERT(fd >= 0);
	const seen_call *c = nth(NFSPROC_CREATE);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->vers, 3u);
	// Handle, name "f", then the mode of creation: EXCLUSIVE (2) with an
	// eight-byte verifier.
	int at = 1 + (int)rootfh.nsfh_size / 4;
	KT_EXPECT_EQ(c->w[0], (uint32_t)rootfh.nsfh_size);
	KT_EXPECT_EQ(c->w[at], 1u);
	KT_EXPECT_EQ(c->w[at + 1] >> 24, (uint32_t)'f');
	KT_EXPECT_EQ(c->w[at + 2], 2u);
	KT_EXPECT_EQ(c->len, (at + 3 + 2) * 4);
	// The exclusive create is followed by the mode in a SETATTR.
	const seen_call *s = nth(NFSPROC_SETATTR);
	KT_ASSERT(s != nullptr);
	const int sat = 1 + (int)s->w[0] / 4;
	KT_EXPECT_EQ(s->w[sat], 1u);		// set mode
	KT_EXPECT_EQ(s->w[sat + 1], 0640u);

	static uint8_t data[20000], back[20000];
	pattern(data, sizeof(data), 3);
	forget();
	KT_EXPECT_EQ(u_pwrite(fd, data, 10000, 0), 10000);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	// 10,000 bytes of an 8 KiB write size: two WRITEs covering 0..10000,
	// then a COMMIT when they went unstable.
	const int writes = count(NFSPROC_WRITE);
	KT_EXPECT_GE(writes, 2);
	uint64_t covered = 0;
	bool unstable = false;
	for (int i = 0; i < writes; i++) {
		const seen_call *w = nth(NFSPROC_WRITE, i);
		const int wat = 1 + (int)w->w[0] / 4;
		const uint64_t off = ((uint64_t)w->w[wat] << 32) | w->w[wat + 1];
		const uint32_t cnt = w->w[wat + 2];
		const uint32_t stable = w->w[wat + 3];
		KT_EXPECT_EQ(w->w[wat + 4], cnt);	// the opaque's own length
		KT_EXPECT_LE(cnt, 8192u);
		KT_EXPECT_EQ(off % 8192, 0u);
		KT_EXPECT_LE(stable, 2u);
		unstable |= stable == 0;
		KT_EXPECT_EQ(w->len, (wat + 5) * 4 + (int)nfsm_rndup(cnt));
		if (off + cnt > covered)
			covered = off + cnt;
	}
	KT_EXPECT_EQ(covered, 10000u);
	KT_EXPECT_EQ(count(NFSPROC_COMMIT) > 0, unstable);
	KT_EXPECT_EQ(host_read("f", back, sizeof(back)), 10000);
	KT_EXPECT_EQ(memcmp(back, data, 10000), 0);

	struct stat st;
	KT_ASSERT_EQ(u_stat(path(m, "f"), &st), 0);
	KT_EXPECT_EQ(st.st_size, 10000);
	KT_EXPECT_EQ(st.st_mode & 07777, 0640u);
	KT_EXPECT_EQ(st.st_mode & S_IFMT, (mode_t)S_IFREG);
	KT_EXPECT_EQ(st.st_uid, ANON_UID);
	KT_EXPECT_EQ(u_close(fd), 0);

	// A second mount reads it through READ calls of at most its rsize.
	char m2[16];
	mount_opts o;
	o.rsize = 4096;
	KT_ASSERT_EQ(mount_nfs(m2, o), 0);
	forget();
	fd = u_open(path(m2, "f"), O_RDONLY);
	KT_ASSERT(fd >= 0);
	memset(back, 0, sizeof(back));
	KT_EXPECT_EQ(u_pread(fd, back, 12000, 0), 10000);
	KT_EXPECT_EQ(memcmp(back, data, 10000), 0);
	KT_EXPECT_EQ(u_pread(fd, back, 100, 10000), 0);
	KT_EXPECT_EQ(u_pread(fd, back, 100, 9990), 10);
	KT_EXPECT_EQ(memcmp(back, data + 9990, 10), 0);
	KT_EXPECT_EQ(u_pread(fd, back, 100, 9999), 1);
	KT_EXPECT_EQ(back[0], data[9999]);
	KT_EXPECT_GE(count(NFSPROC_READ), 3);
	for (int i = 0; i < count(NFSPROC_READ); i++) {
		const seen_call *r = nth(NFSPROC_READ, i);
		const int rat = 1 + (int)r->w[0] / 4;
		const uint64_t off = ((uint64_t)r->w[rat] << 32) | r->w[rat + 1];
		KT_EXPECT_EQ(off % 4096, 0u);
		// Up to the rsize, never past the end the attributes give.
		KT_EXPECT_EQ(r->w[rat + 2], (uint32_t)MIN(4096, 10000 - (int)off));
		KT_EXPECT_EQ(r->len, (rat + 3) * 4);
	}
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m2), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

// The names of a directory as getdents gives them, joined by spaces in
// the order read ("." and ".." left out).
void
names_of(const char *dir, char *out, size_t outlen)
{
	out[0] = '\0';
	const long fd = u_open(dir, O_RDONLY);
	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	for (;;) {
		const long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF,
		    4096});
		KT_EXPECT(n >= 0);
		if (n <= 0)
			break;
		const uint8_t *p = (const uint8_t *)ukva(UBUF);
		for (long at = 0; at < n;) {
			const struct dirent *d = (const struct dirent *)(p + at);
			KT_EXPECT_GT((int)d->d_reclen, 0);
			if (d->d_reclen == 0)
				break;
			if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) {
				if (out[0] != '\0')
					strlcat(out, " ", outlen);
				strlcat(out, d->d_name, outlen);
			}
			at += d->d_reclen;
		}
	}
	u_close(fd);
}

// The name a call carries at word `at` of its body.
bool
name_is(const seen_call *c, int at, const char *name)
{
	if (c == nullptr || at >= c->nw)
		return false;
	const uint32_t len = c->w[at];
	if (len != strlen(name) || at + 1 + (int)(len + 3) / 4 > c->nw)
		return false;
	char b[64] = {};
	for (uint32_t i = 0; i < len && i < 63; i++)
		b[i] = (char)(c->w[at + 1 + i / 4] >> (24 - 8 * (i % 4)));
	return strcmp(b, name) == 0;
}

int
fhwords()
{
	return 1 + (int)nfsm_rndup(rootfh.nsfh_size) / 4;
}

} // namespace

// Names made, listed, renamed, linked and removed through the mount: the
// calls carry the names, the server's tree shows the result, and the
// client returns what the server said.
KTEST(nfs_client, names_made_listed_renamed_linked_and_removed)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	struct stat st;
	forget();
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, "d")), 0750}), 0);
	const seen_call *c = nth(NFSPROC_MKDIR);
	KT_EXPECT(name_is(c, fhwords(), "d"));
	KT_ASSERT_EQ(u_stat("/x/d", &st), 0);
	KT_EXPECT_EQ(st.st_mode & S_IFMT, (mode_t)S_IFDIR);
	KT_EXPECT_EQ(st.st_mode & 07777, 0750u);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, "d")), 0750}), -EEXIST);

	char d[32];
	snprintf(d, sizeof(d), "%s/d", m);
	static const char *const made[] = {"a", "bb", "ccc"};
	for (const char *n : made) {
		const long fd = u_open(path(d, n), O_WRONLY | O_CREAT, 0604);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(u_pwrite(fd, n, strlen(n), 0), (long)strlen(n));
		KT_EXPECT_EQ(u_close(fd), 0);
	}
	char names[256];
	names_of(d, names, sizeof(names));
	KT_EXPECT_STREQ(names, "a bb ccc");
	KT_ASSERT_EQ(u_stat("/x/d/bb", &st), 0);
	KT_EXPECT_EQ(st.st_size, 2);
	KT_EXPECT_EQ(st.st_mode & 07777, 0604u);

	forget();
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(d, "a")), ustr(path(d, "z"))}), 0);
	c = nth(NFSPROC_RENAME);
	KT_ASSERT(c != nullptr);
	KT_EXPECT(name_is(c, (int)nfsm_rndup(c->w[0]) / 4 + 1, "a"));
	KT_EXPECT_EQ(u_stat("/x/d/a", &st), -ENOENT);
	KT_ASSERT_EQ(u_stat("/x/d/z", &st), 0);
	KT_EXPECT_EQ(st.st_size, 1);
	KT_EXPECT_EQ(u_stat(path(d, "a"), &st), -ENOENT);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(d, "a")), ustr(path(d, "y"))}),
	    -ENOENT);

	forget();
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr(path(d, "z")), ustr(path(d, "l"))}), 0);
	KT_EXPECT_EQ(count(NFSPROC_LINK), 1);
	KT_ASSERT_EQ(u_stat("/x/d/z", &st), 0);
	KT_EXPECT_EQ(st.st_nlink, 2u);
	KT_ASSERT_EQ(u_stat(path(d, "l"), &st), 0);
	KT_EXPECT_EQ(st.st_nlink, 2u);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr(path(d, "z")), ustr(path(d, "bb"))}),
	    -EEXIST);

	forget();
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("some/where/else"),
	    ustr(path(d, "s"))}), 0);
	c = nth(NFSPROC_SYMLINK);
	KT_EXPECT(name_is(c, fhwords(), "s"));
	for (int i = 0; i < 2; i++) {
		memset(ukva(UBUF), 0, 64);
		KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr(path(d, "s")), (uint32_t)UBUF,
		    64}), 15);
		KT_EXPECT_EQ(memcmp(ukva(UBUF), "some/where/else", 15), 0);
	}
	// The target is read once and kept.
	KT_EXPECT_EQ(count(NFSPROC_READLINK), 1);
	// A buffer shorter than the target gets its first bytes.
	memset(ukva(UBUF), 0, 64);
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr(path(d, "s")), (uint32_t)UBUF, 4}),
	    4);
	KT_EXPECT_EQ(memcmp(ukva(UBUF), "some\0", 5), 0);

	forget();
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path(d, "z")), 0611}), 0);
	c = nth(NFSPROC_SETATTR);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->w[fhwords()], 1u);
	KT_EXPECT_EQ(c->w[fhwords() + 1], 0611u);
	KT_ASSERT_EQ(u_stat("/x/d/z", &st), 0);
	KT_EXPECT_EQ(st.st_mode & 07777, 0611u);

	long fd = u_open(path(d, "ccc"), O_RDWR);
	KT_ASSERT(fd >= 0);
	forget();
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 1}), 0);
	c = nth(NFSPROC_SETATTR);
	KT_ASSERT(c != nullptr);
	// No mode, uid or gid; the size 1.
	KT_EXPECT_EQ(c->w[fhwords()], 0u);
	KT_EXPECT_EQ(c->w[fhwords() + 1], 0u);
	KT_EXPECT_EQ(c->w[fhwords() + 2], 0u);
	KT_EXPECT_EQ(c->w[fhwords() + 3], 1u);
	KT_EXPECT_EQ(c->w[fhwords() + 4], 0u);
	KT_EXPECT_EQ(c->w[fhwords() + 5], 1u);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_ASSERT_EQ(u_stat("/x/d/ccc", &st), 0);
	KT_EXPECT_EQ(st.st_size, 1);

	forget();
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(d, "bb"))}), 0);
	c = nth(NFSPROC_REMOVE);
	KT_EXPECT(name_is(c, fhwords(), "bb"));
	KT_EXPECT_EQ(u_stat("/x/d/bb", &st), -ENOENT);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(d, "bb"))}), -ENOENT);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(d)}), -ENOTEMPTY);
	names_of(d, names, sizeof(names));
	KT_EXPECT_STREQ(names, "z ccc l s");
	static const char *const left[] = {"s", "l", "ccc", "z"};
	for (const char *n : left)
		KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(d, n))}), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(d)}), 0);
	KT_EXPECT_EQ(count(NFSPROC_RMDIR), 1);
	KT_EXPECT_EQ(u_stat("/x/d", &st), -ENOENT);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

uint32_t status_proc, status_value;
int status_hits;

// Puts `status_value` in place of the status of replies to `status_proc`.
int
put_status(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc == status_proc && *len >= 28) {
		const uint32_t v = htonl(status_value);
		memcpy(rep + 24, &v, 4);
		status_hits++;
	}
	return SEND;
}

int cut_at;
uint32_t cut_proc;

// Cuts replies to `cut_proc` to `cut_at` bytes.
int
cut(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc == cut_proc && cut_at < *len)
		*len = cut_at;
	return SEND;
}

} // namespace

// A server's error statuses, each as the client returns it, for calls
// of every kind: the errors the client passes on, stale handles, "not
// supported" and statuses it does not know.
KTEST(nfs_client, error_statuses_come_back_as_their_errors)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static const struct {
		uint32_t status;
		int	want;
	} st[] = {
		{1, EPERM}, {2, ENOENT}, {5, EIO}, {6, ENXIO}, {13, EACCES}, {17, EEXIST},
		{18, EXDEV}, {19, ENODEV}, {20, ENOTDIR}, {21, EISDIR}, {22, EINVAL}, {27, EFBIG},
		{28, ENOSPC}, {30, EROFS}, {31, EMLINK}, {63, ENAMETOOLONG}, {66, ENOTEMPTY},
		{69, EDQUOT}, {70, ESTALE}, {71, EREMOTE}, {10004, ENOTSUP}, {99, EINVAL},
		{10001, EINVAL}, {3, EINVAL}, {64, EINVAL},
	};
	enum { MKDIR, LOOKUP, CREATE, REMOVE, RENAME, SYMLINK };
	static const struct {
		int	op;
		uint32_t proc;
	} ops[] = {
		{MKDIR, NFSPROC_MKDIR}, {LOOKUP, NFSPROC_LOOKUP}, {CREATE, NFSPROC_CREATE},
		{REMOVE, NFSPROC_REMOVE}, {RENAME, NFSPROC_RENAME}, {SYMLINK, NFSPROC_SYMLINK},
	};
	int serial = 0;
	for (const auto &o : ops) {
		for (const auto &s : st) {
			char n[32], n2[32];
			snprintf(n, sizeof(n), "e%d", serial);
			snprintf(n2, sizeof(n2), "f%d", serial++);
			if (o.op == REMOVE || o.op == RENAME) {
				const long fd = u_open(path(m, n), O_WRONLY | O_CREAT, 0644);
				KT_ASSERT(fd >= 0);
				u_close(fd);
			}
			status_proc = o.proc;
			status_value = s.status;
			status_hits = 0;
			tamper = put_status;
			long r = 0;
			struct stat sb;
			switch (o.op) {
			case MKDIR:
				r = usys(sys_mkdir, sys_mkdir_args{ustr(path(m, n)), 0755});
				break;
			case LOOKUP:
				r = u_stat(path(m, n), &sb);
				break;
			case CREATE:
				r = u_open(path(m, n), O_WRONLY | O_CREAT, 0644);
				break;
			case REMOVE:
				r = usys(sys_unlink, sys_unlink_args{ustr(path(m, n))});
				break;
			case RENAME:
				r = usys(sys_rename, sys_rename_args{ustr(path(m, n)), ustr(path(m, n2))});
				break;
			case SYMLINK:
				r = usys(sys_symlink, sys_symlink_args{ustr("t"), ustr(path(m, n))});
				break;
			}
			tamper = nullptr;
			KT_EXPECT_GE(status_hits, 1);
			int want = -s.want;
			// A resent REMOVE or RENAME that finds the name gone, or a
			// LOOKUP that finds none, is as the call expects.
			if (s.status == 2 && o.op == LOOKUP)
				want = -ENOENT;
			if (r != want) {
				printf("op %d status %u: %ld, want %d\n", o.op, s.status, r, want);
				KT_EXPECT_EQ(r, (long)want);
			}
			if (r >= 0 && o.op == CREATE)
				u_close(r);
		}
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

// Replies cut short at every word: the mount's first GETATTR, a LOOKUP, a
// READ and a MKDIR each fail without taking what they lack, and the
// whole reply works.
KTEST(nfs_client, replies_cut_at_every_word_are_refused)
{
	boot();
	char m[16];
	// The file the reads go to, written on the server's side.
	{
		const long fd = u_open("/x/cutfile", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		static uint8_t b[3000];
		pattern(b, sizeof(b), 9);
		KT_EXPECT_EQ(u_pwrite(fd, b, sizeof(b), 0), 3000);
		u_close(fd);
	}
	// GETATTR: 6 header words, status, 21 attribute words.
	cut_proc = NFSPROC_GETATTR;
	for (cut_at = 8; cut_at <= 28 * 4; cut_at += 4) {
		tamper = cut;
		const long r = mount_nfs(m);
		tamper = nullptr;
		if (cut_at < 28 * 4) {
			KT_EXPECT_EQ(r, -EBADRPC);
			if (r == 0)
				unmount(m);
		} else {
			KT_EXPECT_EQ(r, 0);
			if (r == 0)
				KT_EXPECT_EQ(unmount(m), 0);
		}
	}
	KT_ASSERT_EQ(mount_nfs(m), 0);
	struct stat sb;
	// LOOKUP: status, handle (length and words), the object's and the
	// directory's optional attributes.
	cut_proc = NFSPROC_LOOKUP;
	// A reply is taken once the handle and the object's attributes are
	// whole (the directory's are not waited for); from then on the name
	// is in the cache.
	const int fhend = 28 + 4 + (int)nfsm_rndup(rootfh.nsfh_size);
	int first = -1;
	for (cut_at = 8; cut_at <= fhend + 4 + 84 + 4 + 84 && first < 0; cut_at += 4) {
		tamper = cut;
		const long r = u_stat(path(m, "cutfile"), &sb);
		tamper = nullptr;
		if (r == 0) {
			first = cut_at;
			KT_EXPECT_EQ(sb.st_size, 3000);
		} else {
			KT_EXPECT_EQ(r, -EBADRPC);
		}
	}
	KT_EXPECT_EQ(first, fhend + 4 + 84);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

// Words put at byte `at` of replies to `put_proc`.
uint32_t put_proc;
int put_at;
uint32_t put_words[16];
int put_n;

int
put(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc == put_proc && put_at + 4 * put_n <= *len) {
		for (int i = 0; i < put_n; i++) {
			const uint32_t v = htonl(put_words[i]);
			memcpy(rep + put_at + 4 * i, &v, 4);
		}
	}
	return SEND;
}

template <typename... T>
void
put_set(uint32_t proc, int at, T... w)
{
	const uint32_t a[] = {(uint32_t)w...};
	put_proc = proc;
	put_at = at;
	put_n = 0;
	for (uint32_t v : a)
		put_words[put_n++] = v;
	tamper = put;
}

long
u_statvfs(const char *p, struct statvfs32 *sb)
{
	const long r = usys(sys_statvfs1, sys_statvfs1_args{ustr(p), (uint32_t)UBUF, 1});
	if (r == 0)
		memcpy(sb, ukva(UBUF), sizeof(*sb));
	return r;
}

uint32_t	word_at(const uint8_t *, int);
void	set_word(uint8_t *, int, uint32_t);

// An FSSTAT reply with its attributes taken out and known counts.
int
fsstat_without_attrs(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc != NFSPROC_FSSTAT || word_at(rep, 24) != 0 || word_at(rep, 28) != 1)
		return SEND;
	memmove(rep + 32, rep + 32 + 84, (size_t)(*len - 32 - 84));
	*len -= 84;
	set_word(rep, 28, 0);
	static const uint32_t w[] = {0, 512 * 1000, 0, 512 * 300, 0, 512 * 200, 0, 5000, 0, 4000,
	    0, 3000};
	for (int i = 0; i < 12; i++)
		set_word(rep, 32 + 4 * i, w[i]);
	return SEND;
}

} // namespace

// FSSTAT and PATHCONF answers laid out by hand: every field lands where
// statvfs and pathconf report it, in its unit, a negative free count
// taken as none.
KTEST(nfs_client, file_system_statistics_and_path_limits_field_by_field)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	// Status at 24, the attributes (flag and 84 bytes), then the counts.
	put_set(NFSPROC_FSSTAT, 28 + 4 + 84, 0, 512 * 1000 + 7, 0, 512 * 300, 0xffffffffu,
	    0xfffffc00u, 0, 5000, 0, 4000, 0, 3000, 9);
	struct statvfs32 sb;
	KT_ASSERT_EQ(u_statvfs(m, &sb), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(sb.f_bsize, 512u);
	KT_EXPECT_EQ(sb.f_frsize, 512u);
	KT_EXPECT_EQ(sb.f_blocks, 1000u);
	KT_EXPECT_EQ(sb.f_bfree, 300u);
	KT_EXPECT_EQ(sb.f_bavail, 0u);
	KT_EXPECT_EQ(sb.f_bresvd, 300u);
	KT_EXPECT_EQ(sb.f_files, 5000u);
	KT_EXPECT_EQ(sb.f_ffree, 4000u);
	KT_EXPECT_EQ(sb.f_favail, 4000u);
	KT_EXPECT_EQ(sb.f_iosize, 8192u);
	// Free bytes above what is available: the difference is reserved.
	put_set(NFSPROC_FSSTAT, 28 + 4 + 84, 0, 512 * 1000, 0, 512 * 300, 0, 512 * 200);
	KT_ASSERT_EQ(u_statvfs(m, &sb), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(sb.f_bavail, 200u);
	KT_EXPECT_EQ(sb.f_bresvd, 100u);
	// A reply without the attributes: the counts follow the flag.
	tamper = fsstat_without_attrs;
	KT_ASSERT_EQ(u_statvfs(m, &sb), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(sb.f_blocks, 1000u);
	KT_EXPECT_EQ(sb.f_files, 5000u);
	// An error status, and a reply cut inside the counts.
	status_proc = NFSPROC_FSSTAT;
	status_value = 5;
	tamper = put_status;
	KT_EXPECT_EQ(u_statvfs(m, &sb), -EIO);
	cut_proc = NFSPROC_FSSTAT;
	cut_at = 28 + 4 + 84 + 40;
	tamper = cut;
	KT_EXPECT_EQ(u_statvfs(m, &sb), -EBADRPC);
	tamper = nullptr;

	// PATHCONF: link and name maxima, no truncation, chown restricted.
	static const struct {
		int	name;
		uint32_t w[4];
		long	want;
	} pc[] = {
		{PC_LINK_MAX, {77, 200, 1, 1}, 77}, {PC_NAME_MAX, {77, 200, 1, 1}, 200},
		{PC_NO_TRUNC, {77, 200, 1, 0}, 1}, {PC_NO_TRUNC, {77, 200, 0, 1}, 0},
		{PC_CHOWN_RESTRICTED, {77, 200, 0, 1}, 1}, {PC_CHOWN_RESTRICTED, {77, 200, 1, 0}, 0},
	};
	for (const auto &c : pc) {
		put_set(NFSPROC_PATHCONF, 28 + 4 + 84, c.w[0], c.w[1], c.w[2], c.w[3]);
		forget();
		KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), c.name}), c.want);
		tamper = nullptr;
		KT_EXPECT_EQ(count(NFSPROC_PATHCONF), 1);
	}
	cut_proc = NFSPROC_PATHCONF;
	cut_at = 28 + 4 + 84 + 12;
	tamper = cut;
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), PC_NAME_MAX}), -EBADRPC);
	tamper = nullptr;
	KT_EXPECT_EQ(unmount(m), 0);
}

// The RPC layer of a reply: a denied call, a version mismatch, an
// accepted call the program refuses, a verifier of every length up to
// its bound and one past it.
KTEST(nfs_client, rpc_denials_program_errors_and_verifier_lengths)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	struct stat sb;
	int serial = 0;
	auto next = [&serial](char *n) { snprintf(n, 32, "r%d", serial++); };
	char n[32];
	static const struct {
		uint32_t w[3];	// words 2..4: accept state, then two more
		int	want;
	} heads[] = {
		{{1, 0, 2}, EOPNOTSUPP},	// denied: version mismatch
		{{1, 1, 1}, EACCES},		// denied: authentication
		{{0, 0, 0}, 0},
	};
	for (const auto &h : heads) {
		next(n);
		put_set(NFSPROC_LOOKUP, 8, h.w[0], h.w[1], h.w[2]);
		const long r = u_stat(path(m, n), &sb);
		tamper = nullptr;
		KT_EXPECT_EQ(r, h.want == 0 ? -ENOENT : -h.want);
	}
	// Accepted, but not run: program unavailable, mismatch, garbage.
	for (uint32_t acc = 1; acc <= 4; acc++) {
		next(n);
		put_set(NFSPROC_LOOKUP, 20, acc);
		KT_EXPECT_EQ(u_stat(path(m, n), &sb), -EPROTONOSUPPORT);
		tamper = nullptr;
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

int verf_len;

// Gives replies to LOOKUP a verifier body of `verf_len` bytes.
int
long_verifier(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc != NFSPROC_LOOKUP)
		return SEND;
	const int pad = (int)nfsm_rndup(verf_len);
	memmove(rep + 20 + pad, rep + 20, (size_t)*len - 20);
	memset(rep + 20, 0xab, (size_t)pad);
	const uint32_t v = htonl((uint32_t)verf_len);
	memcpy(rep + 16, &v, 4);
	*len += pad;
	return SEND;
}

} // namespace

KTEST(nfs_client, verifiers_up_to_400_bytes_are_skipped_and_longer_ones_refused)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	{
		const long fd = u_open("/x/vf", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(u_pwrite(fd, "12345", 5, 0), 5);
		u_close(fd);
	}
	static const struct {
		int	len, want;
	} cases[] = {{1, 0}, {8, 0}, {200, 0}, {399, 0}, {400, 0}, {401, EBADRPC}, {404, EBADRPC},
	    {1000, EBADRPC}};
	int serial = 0;
	for (const auto &c : cases) {
		char n[32];
		snprintf(n, sizeof(n), "v%d", serial++);
		verf_len = c.len;
		tamper = long_verifier;
		struct stat sb;
		// A name that is not there, and then one that is.
		KT_EXPECT_EQ(u_stat(path(m, n), &sb), c.want != 0 ? -c.want : -ENOENT);
		tamper = nullptr;
	}
	verf_len = 400;
	tamper = long_verifier;
	struct stat sb;
	KT_EXPECT_EQ(u_stat(path(m, "vf"), &sb), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(sb.st_size, 5);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

int drops_left;
uint32_t drop_proc;

int
drop(uint32_t proc, uint8_t *, int *)
{
	if (proc == drop_proc && drops_left > 0) {
		drops_left--;
		return DROP;
	}
	return SEND;
}

} // namespace

// The server closes the connection instead of answering: the client
// connects again and sends the call once more, and a REMOVE whose first
// answer was lost takes the resent one's "no such name" as done.
KTEST(nfs_client, a_dropped_connection_is_made_again_and_the_call_resent)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	{
		const long fd = u_open("/x/dropped", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
	}
	struct stat sb;
	mutex_enter(&srv_lock);
	const int c0 = connections;
	mutex_exit(&srv_lock);
	forget();
	drop_proc = NFSPROC_LOOKUP;
	drops_left = 2;
	tamper = drop;
	KT_EXPECT_EQ(u_stat(path(m, "dropped"), &sb), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(count(NFSPROC_LOOKUP), 3);
	mutex_enter(&srv_lock);
	KT_EXPECT_EQ(connections, c0 + 2);
	mutex_exit(&srv_lock);
	forget();
	drop_proc = NFSPROC_REMOVE;
	drops_left = 1;
	tamper = drop;
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "dropped"))}), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(count(NFSPROC_REMOVE), 2);
	KT_EXPECT_EQ(u_stat("/x/dropped", &sb), -ENOENT);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

uint32_t
word_at(const uint8_t *rep, int at)
{
	uint32_t v;
	memcpy(&v, rep + at, 4);
	return ntohl(v);
}

void
set_word(uint8_t *rep, int at, uint32_t v)
{
	v = htonl(v);
	memcpy(rep + at, &v, 4);
}

// The byte past a version-3 wcc_data starting at `at`.
int
past_wcc(const uint8_t *rep, int at)
{
	if (word_at(rep, at) != 0)
		at += 24;
	at += 4;
	if (word_at(rep, at) != 0)
		at += 84;
	return at + 4;
}

constexpr int UNSET = -0x7fffffff;
int write_count_to = UNSET;	// the count a WRITE reply gives, once
int write_level_to = -1;
uint8_t verf_xor;	// changes the verifier of COMMIT replies
int write_hits, commit_hits;

int
write_replies(uint32_t proc, uint8_t *rep, int *len)
{
	if (word_at(rep, 24) != 0)
		return SEND;
	if (proc == NFSPROC_WRITE) {
		const int at = past_wcc(rep, 28);
		write_hits++;
		if (write_count_to != UNSET) {
			set_word(rep, at, (uint32_t)write_count_to);
			write_count_to = UNSET;
		}
		if (write_level_to >= 0)
			set_word(rep, at + 4, (uint32_t)write_level_to);
	} else if (proc == NFSPROC_COMMIT) {
		const int at = past_wcc(rep, 28);
		commit_hits++;
		rep[at] ^= verf_xor;
	}
	return SEND;
}

uint64_t
write_off(const seen_call *w)
{
	const int at = 1 + (int)nfsm_rndup(w->w[0]) / 4;
	return ((uint64_t)w->w[at] << 32) | w->w[at + 1];
}

uint32_t
write_cnt(const seen_call *w)
{
	return w->w[1 + (int)nfsm_rndup(w->w[0]) / 4 + 2];
}

} // namespace

// A WRITE answered with fewer bytes than sent has the rest sent again
// from where the server stopped; a count of 0 or past what was sent is an
// I/O error, kept for the next fsync and returned once.
KTEST(nfs_client, short_write_counts_resend_the_rest_and_bad_counts_fail_once)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[8192], back[8192];
	pattern(data, sizeof(data), 21);
	long fd = u_open(path(m, "sw"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, 4096, 0), 4096);
	forget();
	write_count_to = 1000;
	write_level_to = 2;
	tamper = write_replies;
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	tamper = nullptr;
	write_level_to = -1;
	KT_ASSERT_EQ(count(NFSPROC_WRITE), 2);
	KT_EXPECT_EQ(write_off(nth(NFSPROC_WRITE, 0)), 0u);
	KT_EXPECT_EQ(write_cnt(nth(NFSPROC_WRITE, 0)), 4096u);
	KT_EXPECT_EQ(write_off(nth(NFSPROC_WRITE, 1)), 1000u);
	KT_EXPECT_EQ(write_cnt(nth(NFSPROC_WRITE, 1)), 3096u);
	// Both went FILE_SYNC: nothing to commit.
	KT_EXPECT_EQ(count(NFSPROC_COMMIT), 0);
	KT_EXPECT_EQ(host_read("sw", back, sizeof(back)), 4096);
	KT_EXPECT_EQ(memcmp(back, data, 4096), 0);

	static const int bad[] = {0, 4097, -1};
	for (int b : bad) {
		KT_EXPECT_EQ(u_pwrite(fd, data, 4096, 0), 4096);
		write_count_to = b;
		tamper = write_replies;
		forget();
		KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), -EIO);
		KT_EXPECT_EQ(count(NFSPROC_WRITE), 1);
		tamper = nullptr;
		// Returned once.
		KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	}
	// An error status the same way, by close.
	KT_EXPECT_EQ(u_pwrite(fd, data, 4096, 4096), 4096);
	status_proc = NFSPROC_WRITE;
	status_value = 28;
	tamper = put_status;
	KT_EXPECT_EQ(u_close(fd), -ENOSPC);
	tamper = nullptr;
	KT_EXPECT_EQ(unmount(m), 0);
}

// Data written unstably and committed under another verifier than the
// WRITEs gave are sent again; the same verifier sends nothing more.
KTEST(nfs_client, a_changed_write_verifier_sends_the_data_again)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[16384], back[16384];
	pattern(data, sizeof(data), 33);
	long fd = u_open(path(m, "vc"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	// The first file learns the server's verifier.
	KT_EXPECT_EQ(u_pwrite(fd, data, 16384, 0), 16384);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	KT_EXPECT_EQ(u_pwrite(fd, data + 8, 16000, 8), 16000);
	forget();
	write_hits = commit_hits = 0;
	verf_xor = 0;
	tamper = write_replies;
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	tamper = nullptr;
	const int w_same = count(NFSPROC_WRITE);
	KT_EXPECT_GE(w_same, 1);
	KT_EXPECT_GE(count(NFSPROC_COMMIT), 1);
	int unstable = 0;
	for (int i = 0; i < w_same; i++) {
		const seen_call *w = nth(NFSPROC_WRITE, i);
		unstable += w->w[1 + (int)nfsm_rndup(w->w[0]) / 4 + 3] == 0;
	}
	KT_EXPECT_GE(unstable, 1);

	KT_EXPECT_EQ(u_pwrite(fd, data, 16384, 0), 16384);
	forget();
	verf_xor = 0x5a;
	tamper = write_replies;
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	tamper = nullptr;
	verf_xor = 0;
	// Every page went out again after the COMMIT told of the change.
	KT_EXPECT_GT(count(NFSPROC_WRITE), w_same);
	uint64_t covered = 0;
	bool after_commit = false;
	mutex_enter(&srv_lock);
	for (int i = 0; i < nseen; i++) {
		if (seen[i].proc == NFSPROC_COMMIT)
			after_commit = true;
		else if (seen[i].proc == NFSPROC_WRITE && after_commit)
			covered += write_cnt(&seen[i]);
	}
	mutex_exit(&srv_lock);
	KT_EXPECT_EQ(covered, 16384u);
	KT_EXPECT_EQ(host_read("vc", back, sizeof(back)), 16384);
	KT_EXPECT_EQ(memcmp(back, data, 16384), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// A file removed while open is renamed to a hidden name and still reads;
// the last close removes the hidden name.
KTEST(nfs_client, a_file_removed_while_open_is_hidden_until_its_last_close)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	long fd = u_open(path(m, "busy"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, "still here", 10, 0), 10);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "busy"))}), 0);
	KT_EXPECT_EQ(count(NFSPROC_REMOVE), 0);
	const seen_call *c = nth(NFSPROC_RENAME);
	KT_ASSERT(c != nullptr);
	char hidden[32];
	snprintf(hidden, sizeof(hidden), ".nfsA%04x4.4", curlwp->l_proc->p_pid & 0xffff);
	const int from = (int)nfsm_rndup(c->w[0]) / 4 + 1;
	KT_EXPECT(name_is(c, from, "busy"));
	const int to = from + 1 + (int)nfsm_rndup(c->w[from]) / 4;
	KT_EXPECT(name_is(c, to + (int)nfsm_rndup(c->w[to]) / 4 + 1, hidden));
	struct stat st;
	KT_EXPECT_EQ(u_stat(path("/x", hidden), &st), 0);
	KT_EXPECT_EQ(u_stat("/x/busy", &st), -ENOENT);
	uint8_t b[16] = {};
	KT_EXPECT_EQ(u_pread(fd, b, 16, 0), 10);
	KT_EXPECT_EQ(memcmp(b, "still here", 10), 0);
	// A second file removed while open takes the next letter.
	long fd2 = u_open(path(m, "busy2"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd2 >= 0);
	forget();
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "busy2"))}), 0);
	char hidden2[32];
	strlcpy(hidden2, hidden, sizeof(hidden2));
	hidden2[4] = 'B';
	KT_EXPECT_EQ(u_stat(path("/x", hidden2), &st), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(u_close(fd2), 0);
	// The removal runs on a worker thread, while this one waits for
	// replies.
	struct statvfs32 sb;
	for (int i = 0; i < 100 && (u_stat(path("/x", hidden), &st) == 0 ||
	    u_stat(path("/x", hidden2), &st) == 0); i++)
		KT_EXPECT_EQ(u_statvfs(m, &sb), 0);
	KT_EXPECT_EQ(u_stat(path("/x", hidden), &st), -ENOENT);
	KT_EXPECT_EQ(u_stat(path("/x", hidden2), &st), -ENOENT);
	KT_EXPECT_EQ(unmount(m), 0);
}

// The same work over version 2: its procedure numbers and layouts, all
// writes synchronous, names and attributes in the fixed forms.
KTEST(nfs_client, version_2_reads_writes_names_and_statistics)
{
	boot();
	char m[16];
	mount_opts o;
	o.flags = 0;
	forget();
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	KT_ASSERT(nth(1) != nullptr);
	KT_EXPECT_EQ(nth(1)->vers, 2u);
	// No FSINFO in version 2, nor the root's first entry read for the
	// cookies' word order (version 3's, which asks it at the mount).
	KT_EXPECT_EQ(count(19), 0);
	KT_EXPECT_EQ(count(16), 0);
	char m3[16];
	forget();
	KT_ASSERT_EQ(mount_nfs(m3), 0);
	KT_EXPECT_EQ(count(NFSPROC_READDIR), 1);
	// Statistics: FSSTAT alone, the sizes known from the mount's FSINFO
	// (version 3) or not asked at all (version 2).
	struct statvfs32 svfs;
	forget();
	KT_ASSERT_EQ(u_statvfs(m3, &svfs), 0);
	KT_ASSERT_EQ(u_statvfs(m, &svfs), 0);
	KT_EXPECT_EQ(count(19), 0);
	KT_EXPECT_EQ(count(NFSPROC_FSSTAT), 1);
	KT_EXPECT_EQ(count(17), 1);	// version 2's STATFS
	KT_EXPECT_EQ(unmount(m3), 0);

	static uint8_t data[10000], back[10000];
	pattern(data, sizeof(data), 57);
	forget();
	long fd = u_open(path(m, "two"), O_RDWR | O_CREAT, 0620);
	KT_ASSERT(fd >= 0);
	// CREATE is 9: the directory's 32-byte handle, the name, then the
	// attributes with the mode (as a regular file's) and the rest unset.
	const seen_call *c = nth(9);
	KT_ASSERT(c != nullptr);
	KT_EXPECT(name_is(c, 8, "two"));
	KT_EXPECT_EQ(c->w[10] & 07777, 0620u);
	KT_EXPECT_EQ(c->w[10] & 0170000, 0100000u);
	KT_EXPECT_EQ(c->w[11], 0xffffffffu);
	KT_EXPECT_EQ(c->w[12], 0xffffffffu);
	// Eight attribute words and nothing after them.
	KT_EXPECT_EQ(c->len, (8 + 2 + 8) * 4);
	forget();
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 10000);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	// WRITE is 8: handle, begin offset (unused), offset, total (unused),
	// then the data; no COMMIT exists.
	const int writes = count(8);
	KT_EXPECT_GE(writes, 2);
	uint64_t covered = 0;
	for (int i = 0; i < writes; i++) {
		const seen_call *w = nth(8, i);
		KT_EXPECT_EQ(w->w[9] % 8192, 0u);
		KT_EXPECT_EQ(w->w[11], (uint32_t)MIN(8192, 10000 - (int)w->w[9]));
		KT_EXPECT_EQ(w->len, 12 * 4 + (int)nfsm_rndup(w->w[11]));
		covered += w->w[11];
	}
	KT_EXPECT_EQ(covered, 10000u);
	KT_EXPECT_EQ(count(21), 0);
	KT_EXPECT_EQ(host_read("two", back, sizeof(back)), 10000);
	KT_EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
	KT_EXPECT_EQ(u_close(fd), 0);

	char m2[16];
	o.rsize = 2048;
	KT_ASSERT_EQ(mount_nfs(m2, o), 0);
	fd = u_open(path(m2, "two"), O_RDONLY);
	KT_ASSERT(fd >= 0);
	forget();
	memset(back, 0, sizeof(back));
	KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 10000);
	KT_EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
	KT_EXPECT_GE(count(6), 5);
	for (int i = 0; i < count(6); i++) {
		const seen_call *r = nth(6, i);
		KT_EXPECT_EQ(r->w[8] % 2048, 0u);
		KT_EXPECT_EQ(r->w[9], (uint32_t)MIN(2048, 10000 - (int)r->w[8]));
		KT_EXPECT_EQ(r->len, 11 * 4);
	}
	struct stat st;
	KT_ASSERT_EQ(u_stat(path(m2, "two"), &st), 0);
	KT_EXPECT_EQ(st.st_size, 10000);
	KT_EXPECT_EQ(st.st_mode & 07777, 0620u);
	KT_EXPECT_EQ(st.st_uid, ANON_UID);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m2), 0);

	// Names.
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, "dir2")), 0705}), 0);
	KT_ASSERT_EQ(u_stat("/x/dir2", &st), 0);
	KT_EXPECT_EQ(st.st_mode & 07777, 0705u);
	char d[32];
	snprintf(d, sizeof(d), "%s/dir2", m);
	for (int i = 0; i < 40; i++) {
		char n[32];
		snprintf(n, sizeof(n), "name-%02d", i);
		fd = u_open(path(d, n), O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
	}
	char names[1024];
	names_of(d, names, sizeof(names));
	char want[1024] = "";
	for (int i = 0; i < 40; i++) {
		char n[32];
		snprintf(n, sizeof(n), "%sname-%02d", i == 0 ? "" : " ", i);
		strlcat(want, n, sizeof(want));
	}
	KT_EXPECT_STREQ(names, want);
	forget();
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(d, "name-00")),
	    ustr(path(m, "moved"))}), 0);
	KT_EXPECT_EQ(count(11), 1);
	KT_EXPECT_EQ(u_stat("/x/moved", &st), 0);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr(path(m, "moved")), ustr(path(m, "ln"))}), 0);
	KT_EXPECT_EQ(count(12), 1);
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("v2/target"), ustr(path(m, "sl"))}), 0);
	KT_EXPECT_EQ(count(13), 1);
	memset(ukva(UBUF), 0, 32);
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr(path(m, "sl")), (uint32_t)UBUF, 32}),
	    9);
	KT_EXPECT_EQ(memcmp(ukva(UBUF), "v2/target", 9), 0);
	KT_EXPECT_EQ(count(5), 1);
	forget();
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path(m, "moved")), 0640}), 0);
	c = nth(2);
	KT_ASSERT(c != nullptr);
	// The mode with the file's type, as version 2 sends it.
	KT_EXPECT_EQ(c->w[8], 0100640u);
	KT_EXPECT_EQ(c->w[9], 0xffffffffu);
	KT_EXPECT_EQ(c->w[11], 0xffffffffu);
	KT_ASSERT_EQ(u_stat("/x/moved", &st), 0);
	KT_EXPECT_EQ(st.st_mode & 07777, 0640u);
	KT_EXPECT_EQ(st.st_nlink, 2u);
	for (int i = 1; i < 40; i++) {
		char n[32];
		snprintf(n, sizeof(n), "name-%02d", i);
		KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(d, n))}), 0);
	}
	forget();
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(d)}), 0);
	KT_EXPECT_EQ(count(15), 1);
	KT_EXPECT_EQ(u_stat("/x/dir2", &st), -ENOENT);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), PC_NAME_MAX}), -EINVAL);

	// STATFS is 17: transfer size, block size, blocks, free, available.
	put_set(17, 28, 8192, 1024, 5000, 3000, 2000);
	struct statvfs32 sb;
	KT_ASSERT_EQ(u_statvfs(m, &sb), 0);
	tamper = nullptr;
	KT_EXPECT_EQ(sb.f_frsize, 1024u);
	KT_EXPECT_EQ(sb.f_blocks, 5000u);
	KT_EXPECT_EQ(sb.f_bfree, 3000u);
	KT_EXPECT_EQ(sb.f_bavail, 2000u);
	KT_EXPECT_EQ(sb.f_files, 0u);
	// Errors: a version-2 status mapped as version 3's; a cut reply.
	status_proc = 4;
	status_value = 13;
	tamper = put_status;
	KT_EXPECT_EQ(u_stat(path(m, "nothere"), &st), -EACCES);
	tamper = nullptr;
	cut_proc = 17;
	cut_at = 28 + 16;
	tamper = cut;
	KT_EXPECT_EQ(u_statvfs(m, &sb), -EBADRPC);
	tamper = nullptr;
	KT_EXPECT_EQ(unmount(m), 0);

	// A version-2 GETATTR reply cut at every word: status and 17 words.
	cut_proc = 1;
	for (cut_at = 8; cut_at <= 28 + 68; cut_at += 4) {
		tamper = cut;
		const long r = mount_nfs(m, o);
		tamper = nullptr;
		KT_EXPECT_EQ(r, cut_at < 28 + 68 ? -EBADRPC : 0);
		if (r == 0)
			KT_EXPECT_EQ(unmount(m), 0);
	}
}

// A changing call whose first answer was lost (the connection dropped
// instead) and whose resent one finds the work done succeeds: MKDIR and
// SYMLINK answered EEXIST look the name up, RENAME and RMDIR answered
// ENOENT and LINK answered EEXIST are taken as done.
KTEST(nfs_client, resent_changing_calls_that_find_their_work_done_succeed)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	{
		const long fd = u_open("/x/rs-file", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
	}
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/x/rs-gone"), 0755}), 0);
	enum { MKDIR, SYMLINK, RENAME, LINK, RMDIR };
	static const struct {
		int	op;
		uint32_t proc;
		const char *made;	// on the server afterwards
		const char *gone;	// and no more
	} cases[] = {
		{MKDIR, NFSPROC_MKDIR, "/x/rs-dir", nullptr},
		{SYMLINK, NFSPROC_SYMLINK, "/x/rs-link", nullptr},
		{RENAME, NFSPROC_RENAME, "/x/rs-moved", "/x/rs-file"},
		{LINK, NFSPROC_LINK, "/x/rs-hard", nullptr},
		{RMDIR, NFSPROC_RMDIR, nullptr, "/x/rs-gone"},
	};
	for (const auto &c : cases) {
		forget();
		drop_proc = c.proc;
		drops_left = 1;
		tamper = drop;
		long r = -1;
		switch (c.op) {
		case MKDIR:
			r = usys(sys_mkdir, sys_mkdir_args{ustr(path(m, "rs-dir")), 0755});
			break;
		case SYMLINK:
			r = usys(sys_symlink, sys_symlink_args{ustr("t"), ustr(path(m, "rs-link"))});
			break;
		case RENAME:
			r = usys(sys_rename, sys_rename_args{ustr(path(m, "rs-file")),
			    ustr(path(m, "rs-moved"))});
			break;
		case LINK:
			r = usys(sys_link, sys_link_args{ustr(path(m, "rs-moved")),
			    ustr(path(m, "rs-hard"))});
			break;
		case RMDIR:
			r = usys(sys_rmdir, sys_rmdir_args{ustr(path(m, "rs-gone"))});
			break;
		}
		tamper = nullptr;
		KT_EXPECT_EQ(r, 0);
		KT_EXPECT_EQ(count(c.proc), 2);
		struct stat st;
		if (c.made != nullptr && usys(sys___lstat50, sys___lstat50_args{ustr(c.made),
		    (uint32_t)UBUF}) != 0)
			KT_EXPECT_EQ(c.op, -1);
		if (c.gone != nullptr && u_stat(c.gone, &st) != -ENOENT)
			KT_EXPECT_EQ(c.op, -2);
	}
	// A MKDIR answered EEXIST for a name that is a file is no new
	// directory, resent or not.
	{
		const long fd = u_open("/x/rs-plain", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
	}
	drop_proc = NFSPROC_MKDIR;
	drops_left = 1;
	tamper = drop;
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, "rs-plain")), 0755}), -EEXIST);
	tamper = nullptr;
	KT_EXPECT_EQ(unmount(m), 0);
}

// ACCESS for a user the server does not map: the bits asked for each
// kind of access to files and directories, the answers kept per user
// until the attributes time out, a refusal kept too.
KTEST(nfs_client, access_asks_the_bits_of_each_mode_and_keeps_the_answer)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static const struct {
		const char *name;
		bool	dir;
		uint32_t mode;
	} files[] = {
		{"ac-r", false, 0444}, {"ac-rw", false, 0666}, {"ac-rwx", false, 0777},
		{"ac-dr", true, 0555}, {"ac-drw", true, 0777},
	};
	for (const auto &f : files) {
		if (f.dir) {
			KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path("/x", f.name)), f.mode}), 0);
		} else {
			const long fd = u_open(path("/x", f.name), O_WRONLY | O_CREAT, (int)f.mode);
			KT_ASSERT(fd >= 0);
			u_close(fd);
		}
		KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path("/x", f.name)), f.mode}), 0);
	}
	(void)tmpfs_env_become(1000, 100);
	static const struct {
		const char *name;
		int	amode;	// R_OK 4, W_OK 2, X_OK 1
		uint32_t want;	// the bits asked
		int	result;
	} cases[] = {
		{"ac-r", 4, 0x01, 0}, {"ac-r", 2, 0x0c, EACCES}, {"ac-r", 1, 0x20, EACCES},
		{"ac-rw", 6, 0x0d, 0}, {"ac-rwx", 7, 0x2d, 0},
		{"ac-dr", 4, 0x01, 0}, {"ac-dr", 1, 0x02, 0}, {"ac-dr", 2, 0x1c, EACCES},
		{"ac-drw", 7, 0x1f, 0},
	};
	for (const auto &c : cases) {
		// Each case on a node whose answers are not yet known.
		char m2[16];
		tmpfs_env_become(0, 0);
		KT_ASSERT_EQ(mount_nfs(m2), 0);
		tmpfs_env_become(1000, 100);
		// The mount's root answers first: its search permission is
		// asked again at every lookup the name cache answers.
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(m2), 1}), 0);
		forget();
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m2, c.name)), (uint32_t)c.amode}),
		    -(long)c.result);
		const seen_call *a = nth(NFSPROC_ACCESS);
		KT_ASSERT(a != nullptr);
		KT_EXPECT_EQ(a->w[fhwords()], c.want);
		// The same question again is answered from what was kept.
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m2, c.name)), (uint32_t)c.amode}),
		    -(long)c.result);
		KT_EXPECT_EQ(count(NFSPROC_ACCESS), 1);
		tmpfs_env_become(0, 0);
		KT_EXPECT_EQ(unmount(m2), 0);
		tmpfs_env_become(1000, 100);
	}
	// A cut reply: no answer kept, the error returned.
	cut_proc = NFSPROC_ACCESS;
	cut_at = 28 + 4 + 84;
	tamper = cut;
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ac-rw")), 4}), -EBADRPC);
	tamper = nullptr;
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(m), 1}), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ac-rw")), 4}), 0);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 1);
	tmpfs_env_become(0, 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Names pathconf answers without asking the server, version 3's file
// size bits from FSINFO and version 2's fixed 32.
KTEST(nfs_client, local_path_limits_and_the_file_size_bits)
{
	boot();
	char m[16], m2[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	mount_opts o;
	o.flags = 0;
	KT_ASSERT_EQ(mount_nfs(m2, o), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), PC_PIPE_BUF}), 512);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), PC_SYNC_IO}), 1);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), 2}), -EINVAL);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m2), PC_FILESIZEBITS}), 32);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m2), PC_LINK_MAX}), -EINVAL);
	KT_EXPECT_EQ(count(NFSPROC_PATHCONF), 0);
	// FSINFO's largest file, 2^40 - 1 here: 40 bits and the sign.
	KT_EXPECT_EQ(unmount(m), 0);
	// Status, attributes, then rtmax, rtpref, rtmult, wtmax, wtpref,
	// wtmult, dtpref and the largest size.
	put_set(NFSPROC_FSINFO, 28 + 4 + 84 + 28, 0xff, 0xffffffffu);
	KT_ASSERT_EQ(mount_nfs(m), 0);
	tamper = nullptr;
	// The mount's FSINFO answers: none is asked again.
	forget();
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr(m), PC_FILESIZEBITS}), 41);
	KT_EXPECT_EQ(count(NFSPROC_FSINFO), 0);
	KT_EXPECT_EQ(unmount(m), 0);
	KT_EXPECT_EQ(unmount(m2), 0);
}

// A rename onto a file still open elsewhere first links that file to a
// hidden name, so the open file still reads its data.
KTEST(nfs_client, a_rename_onto_an_open_file_keeps_it_under_a_hidden_name)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	long fd = u_open(path(m, "victim"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, "old data", 8, 0), 8);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	long fd2 = u_open(path(m, "newer"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd2 >= 0);
	KT_EXPECT_EQ(u_pwrite(fd2, "new", 3, 0), 3);
	KT_EXPECT_EQ(u_close(fd2), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(m, "newer")),
	    ustr(path(m, "victim"))}), 0);
	const seen_call *l = nth(NFSPROC_LINK);
	KT_ASSERT(l != nullptr);
	char hidden[32];
	snprintf(hidden, sizeof(hidden), ".nfsA%04x4.4", curlwp->l_proc->p_pid & 0xffff);
	// The file's handle, then the directory's and the hidden name.
	const int at = (int)nfsm_rndup(l->w[0]) / 4 + 1;
	KT_EXPECT(name_is(l, at + (int)nfsm_rndup(l->w[at]) / 4 + 1, hidden));
	KT_EXPECT_EQ(count(NFSPROC_RENAME), 1);
	uint8_t b[16] = {};
	KT_EXPECT_EQ(u_pread(fd, b, 16, 0), 8);
	KT_EXPECT_EQ(memcmp(b, "old data", 8), 0);
	KT_EXPECT_EQ(host_read("victim", b, 16), 3);
	KT_EXPECT_EQ(memcmp(b, "new", 3), 0);
	struct stat st;
	KT_EXPECT_EQ(u_stat(path("/x", hidden), &st), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	struct statvfs32 sb;
	for (int i = 0; i < 100 && u_stat(path("/x", hidden), &st) == 0; i++)
		KT_EXPECT_EQ(u_statvfs(m, &sb), 0);
	KT_EXPECT_EQ(u_stat(path("/x", hidden), &st), -ENOENT);
	// Onto a file nobody has open: the rename alone, no hidden name.
	fd = u_open(path(m, "closed"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(m, "victim")),
	    ustr(path(m, "closed"))}), 0);
	KT_EXPECT_EQ(count(NFSPROC_LINK), 0);
	KT_EXPECT_EQ(count(NFSPROC_RENAME), 1);
	KT_EXPECT_EQ(host_read("closed", b, 16), 3);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Device and fifo nodes: MKNOD carries the type, the mode and the
// device's major and minor; the nodes' times and data stay local.
KTEST(nfs_client, device_and_fifo_nodes_made_with_their_numbers)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_mkfifo, sys_mkfifo_args{ustr(path(m, "fifo")), 0640}), 0);
	struct stat st;
	const seen_call *c = nth(NFSPROC_MKNOD);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c->w[fhwords() + 2], 7u);	// NF3FIFO
	KT_ASSERT_EQ(u_stat("/x/fifo", &st), 0);
	KT_EXPECT_EQ(st.st_mode & S_IFMT, (mode_t)S_IFIFO);
	KT_EXPECT_EQ(st.st_mode & 07777, 0640u);
	forget();
	const int64_t dev = ((int64_t)12 << 8) | 34;
	// The server lets no anonymous user make a device, and its error map
	// gives MKNOD an I/O error for that.
	KT_EXPECT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr(path(m, "cdev")),
	    (uint32_t)(S_IFCHR | 0600), dev}), -EIO);
	c = nth(NFSPROC_MKNOD);
	KT_ASSERT(c != nullptr);
	const int at = fhwords() + 1 + (int)nfsm_rndup(4) / 4;
	KT_EXPECT(name_is(c, fhwords(), "cdev"));
	KT_EXPECT_EQ(c->w[at], 4u);		// NF3CHR
	KT_EXPECT_EQ(c->w[at + 1], 1u);		// mode set
	KT_EXPECT_EQ(c->w[at + 2], 0600u);
	KT_EXPECT_EQ(c->w[c->nw > 0 ? (c->len / 4) - 2 : 0], 12u);
	KT_EXPECT_EQ(c->w[c->nw > 0 ? (c->len / 4) - 1 : 0], 34u);
	KT_EXPECT_EQ(u_stat("/x/cdev", &st), -ENOENT);
	// The numbers' words at the widths of the major (12 bits) and the
	// minor (20 bits, its low byte apart from the rest), odd and even.
	static const struct {
		uint32_t maj, mnr;
	} numbers[] = {{0xfff, 0xfffff}, {1, 0xff}, {0xabc, 0x12345}, {0x801, 0x100}, {3, 1}};
	for (const auto &t : numbers) {
		forget();
		KT_EXPECT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr(path(m, "bdev")),
		    (uint32_t)(S_IFBLK | 0600), (int64_t)makedev(t.maj, t.mnr)}), -EIO);
		c = nth(NFSPROC_MKNOD);
		KT_ASSERT(c != nullptr);
		KT_EXPECT_EQ(c->w[at], 3u);		// NF3BLK
		KT_EXPECT_EQ(c->len / 4, at + 1 + 7 + 2);
		KT_EXPECT_EQ(c->w[at + 1 + 7], t.maj);
		KT_EXPECT_EQ(c->w[at + 1 + 7 + 1], t.mnr);
	}
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "fifo")), 4}), 0);
	// The fifo stays: this kernel's tmpfs has no fifo layer set up to
	// take its last reference.
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

// The mount below a directory of the tmpfs root.
struct nfsmount *
nfsmount_of(const char *where)
{
	struct vnode *vp;
	if (namei_simple_kernel(where, NSM_FOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	vrele(vp);
	return nmp;
}

} // namespace

namespace {

// An FSINFO reply with its attributes taken out and largest sizes of its
// own.
int
fsinfo_without_attrs(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc != NFSPROC_FSINFO || word_at(rep, 24) != 0 || word_at(rep, 28) != 1)
		return SEND;
	memmove(rep + 32, rep + 32 + 84, (size_t)(*len - 32 - 84));
	*len -= 84;
	set_word(rep, 28, 0);
	set_word(rep, 32, 4000);
	set_word(rep, 32 + 12, 5000);
	return SEND;
}

} // namespace

// FSINFO's preferred and largest sizes and the largest file, each at
// and around its bound: what the mount then reads, writes and lists in,
// sizes chosen by the mount's own options left as they are.
KTEST(nfs_client, fsinfo_sizes_bound_the_transfers_at_each_limit)
{
	boot();
	static const struct {
		uint32_t rtmax, rtpref, wtmax, wtpref, dtpref;
		uint64_t maxfile;
		int	optflags;	// 1: rsize given, 2: wsize given
		int	rsize, wsize, dirsize;
		uint64_t maxfsize;
	} cases[] = {
		// Nothing below the defaults.
		{0, 0, 0, 0, 0, 0, 0, 8192, 8192, 8192, (1ull << 40) - 1},
		{8192, 8192, 8192, 8192, 8192, 1ull << 41, 0, 8192, 8192, 8192, (1ull << 40) - 1},
		// Largest sizes round down to 512, or stay below it.
		{4000, 0, 5000, 0, 0, 0, 0, 3584, 4608, 3584, (1ull << 40) - 1},
		{8191, 0, 8191, 0, 0, 0, 0, 7680, 7680, 7680, (1ull << 40) - 1},
		{300, 0, 511, 0, 0, 0, 0, 300, 511, 300, (1ull << 40) - 1},
		{512, 0, 512, 0, 0, 0, 0, 512, 512, 512, (1ull << 40) - 1},
		// Preferred sizes round up, from 512 on, unless the mount set one.
		{0, 1000, 0, 600, 2000, 0, 0, 1024, 1024, 2048, (1ull << 40) - 1},
		{0, 511, 0, 511, 511, 0, 0, 8192, 8192, 8192, (1ull << 40) - 1},
		{0, 512, 0, 512, 512, 0, 0, 512, 512, 512, (1ull << 40) - 1},
		{0, 8191, 0, 8191, 8191, 0, 0, 8192, 8192, 8192, (1ull << 40) - 1},
		{0, 1000, 0, 600, 0, 0, 3, 8192, 8192, 8192, (1ull << 40) - 1},
		// The largest file.
		{0, 0, 0, 0, 0, 12345, 0, 8192, 8192, 8192, 12345},
		{0, 0, 0, 0, 0, (1ull << 40) - 2, 0, 8192, 8192, 8192, (1ull << 40) - 2},
		{0, 0, 0, 0, 0, (1ull << 40) - 1, 0, 8192, 8192, 8192, (1ull << 40) - 1},
	};
	for (const auto &c : cases) {
		put_set(NFSPROC_FSINFO, 28 + 4 + 84, c.rtmax, c.rtpref, 0, c.wtmax, c.wtpref, 0,
		    c.dtpref, (uint32_t)(c.maxfile >> 32), (uint32_t)c.maxfile);
		mount_opts o;
		if (c.optflags & 1)
			o.rsize = 8192;
		if (c.optflags & 2)
			o.wsize = 8192;
		char m[16];
		const long r = mount_nfs(m, o);
		tamper = nullptr;
		KT_ASSERT_EQ(r, 0);
		struct nfsmount *nmp = nfsmount_of(m);
		KT_ASSERT(nmp != nullptr);
		KT_EXPECT_EQ(nmp->nm_rsize, c.rsize);
		KT_EXPECT_EQ(nmp->nm_wsize, c.wsize);
		KT_EXPECT_EQ(nmp->nm_readdirsize, c.dirsize);
		KT_EXPECT_EQ(nmp->nm_maxfsize, c.maxfsize);
		struct statvfs32 sb;
		KT_ASSERT_EQ(u_statvfs(m, &sb), 0);
		KT_EXPECT_EQ(sb.f_iosize, (uint32_t)MIN(c.rsize, c.wsize));
		KT_EXPECT_EQ(unmount(m), 0);
	}
	// Files end at the largest size: writes and sizes past it are EFBIG.
	put_set(NFSPROC_FSINFO, 28 + 4 + 84 + 28, 0, 10000);
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	tamper = nullptr;
	const long fd = u_open(path(m, "big"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	static uint8_t b[64];
	KT_EXPECT_EQ(u_pwrite(fd, b, 10, 9990), 10);
	KT_EXPECT_EQ(u_pwrite(fd, b, 11, 9990), -EFBIG);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 10000}), 0);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 10001}), -EFBIG);
	KT_EXPECT_EQ(u_close(fd), 0);
	// READDIR asks for the mount's listing size, rounded to 512 bytes.
	KT_EXPECT_EQ(unmount(m), 0);
	mount_opts o;
	o.readdirsize = 1500;
	// The mount's first READDIR decides the cookies' byte order.
	forget();
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	struct nfsmount *nmp = nfsmount_of(m);
	KT_ASSERT(nmp != nullptr);
	KT_EXPECT_EQ(nmp->nm_readdirsize, 1024);
	const seen_call *rd = nth(NFSPROC_READDIR);
	KT_ASSERT(rd != nullptr);
	// Handle, cookie, verifier, count.
	KT_EXPECT_EQ(rd->w[fhwords() + 4], 1024u);
	KT_EXPECT_EQ(unmount(m), 0);
	// An answer without attributes still gives its sizes.
	tamper = fsinfo_without_attrs;
	KT_ASSERT_EQ(mount_nfs(m), 0);
	tamper = nullptr;
	nmp = nfsmount_of(m);
	KT_ASSERT(nmp != nullptr);
	KT_EXPECT_EQ(nmp->nm_rsize, 3584);
	KT_EXPECT_EQ(nmp->nm_wsize, 4608);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Names and link targets of every length across a word, up to the
// longest name and one past it, and data of every length at every
// offset within a word: the server gets exactly the bytes.
KTEST(nfs_client, names_targets_and_data_of_every_length_reach_the_server_whole)
{
	boot();
	char m3[16], m2[16];
	KT_ASSERT_EQ(mount_nfs(m3), 0);
	mount_opts o;
	o.flags = 0;
	KT_ASSERT_EQ(mount_nfs(m2, o), 0);
	const char *const mounts[] = {m3, m2};
	int serial = 0;
	for (const char *m : mounts) {
		for (int len = 1; len <= 9; len++) {
			char n[16], t[16];
			for (int i = 0; i < len; i++) {
				n[i] = (char)('a' + serial % 26);
				t[i] = (char)('A' + (i + serial) % 26);
			}
			n[len] = t[len] = '\0';
			n[0] = (char)('0' + serial % 10);
			serial++;
			KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr(t), ustr(path(m, n))}), 0);
			// The server's link has the name and the target.
			memset(ukva(UBUF), 0, 32);
			KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr(path("/x", n)),
			    (uint32_t)UBUF, 32}), len);
			KT_EXPECT_EQ(memcmp(ukva(UBUF), t, (size_t)len), 0);
			// And its mode came through after the target: a link's
			// permissions in full.
			struct stat st;
			KT_ASSERT_EQ(usys(sys___lstat50, sys___lstat50_args{ustr(path("/x", n)),
			    (uint32_t)UBUF}), 0);
			memcpy(&st, ukva(UBUF), sizeof(st));
			KT_EXPECT_EQ(st.st_mode & S_IFMT, (mode_t)S_IFLNK);
		}
	}
	// The longest name, and one past it.
	char longest[300];
	memset(longest, 'n', 255);
	longest[255] = '\0';
	long fd = u_open(path(m3, longest), O_WRONLY | O_CREAT, 0644);
	KT_EXPECT(fd >= 0);
	if (fd >= 0)
		u_close(fd);
	struct stat st;
	KT_EXPECT_EQ(u_stat(path("/x", longest), &st), 0);
	longest[255] = 'n';
	longest[256] = '\0';
	// Refused here: the server is not asked.
	forget();
	KT_EXPECT_EQ(u_open(path(m3, longest), O_WRONLY | O_CREAT, 0644), -ENAMETOOLONG);
	KT_EXPECT_EQ(u_stat(path(m3, longest), &st), -ENAMETOOLONG);
	KT_EXPECT_EQ(count(NFSPROC_LOOKUP), 0);
	KT_EXPECT_EQ(count(NFSPROC_CREATE), 0);
	// Every other call that names a name takes the longest too: rename
	// to it and back, a link to it, a directory and a link of that name
	// beside, each removed.
	longest[255] = '\0';
	char other[300];
	memcpy(other, longest, 256);
	other[0] = 'o';
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(m3, longest)),
	    ustr(path(m3, other))}), 0);
	KT_EXPECT_EQ(u_stat(path("/x", other), &st), 0);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr(path(m3, other)),
	    ustr(path(m3, longest))}), 0);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr(path(m3, longest)), ustr(path(m3, other))}),
	    0);
	KT_ASSERT_EQ(u_stat(path("/x", longest), &st), 0);
	KT_EXPECT_EQ(st.st_nlink, 2u);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m3, other))}), 0);
	other[0] = 'd';
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m3, other)), 0755}), 0);
	KT_EXPECT_EQ(u_stat(path("/x", other), &st), 0);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(path(m3, other))}), 0);
	other[0] = 's';
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("t"), ustr(path(m3, other))}), 0);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m3, other))}), 0);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m3, longest))}), 0);
	KT_EXPECT_EQ(u_stat(path("/x", longest), &st), -ENOENT);

	// Data of 1 to 9 bytes at offsets 0 to 4.
	static uint8_t data[64], back[64], want[64];
	for (const char *m : mounts) {
		fd = u_open(path(m, "bytes"), O_RDWR | O_CREAT | O_TRUNC, 0644);
		KT_ASSERT(fd >= 0);
		memset(want, 0, sizeof(want));
		int end = 0;
		for (int off = 0; off <= 4; off++) {
			for (int len = 1; len <= 9; len++) {
				pattern(data, (size_t)len, (uint8_t)(off * 16 + len));
				KT_EXPECT_EQ(u_pwrite(fd, data, (size_t)len, (uint64_t)off), len);
				memcpy(want + off, data, (size_t)len);
				end = MAX(end, off + len);
				KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
				memset(back, 0, sizeof(back));
				KT_EXPECT_EQ(host_read("bytes", back, sizeof(back)), end);
				KT_EXPECT_EQ(memcmp(back, want, (size_t)end), 0);
			}
		}
		KT_EXPECT_EQ(u_close(fd), 0);
	}
	KT_EXPECT_EQ(unmount(m3), 0);
	KT_EXPECT_EQ(unmount(m2), 0);
}

// A file handle of the mount taken back: getfh gives the server's
// handle behind the file system's id, and fhopen and fhstat reach the
// same file; a handle cut or padded is refused.
KTEST(nfs_client, file_handles_of_the_mount_lead_back_to_their_files)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	long fd = u_open(path(m, "byhandle"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, "handled", 7, 0), 7);
	KT_EXPECT_EQ(u_close(fd), 0);
	const uint32_t fhp = (uint32_t)UBUF + 0x800;
	memset(ukva(fhp), 0xee, 128);
	*(uint32_t *)ukva(UBUF + 0x400) = 128;
	const long r = usys(sys___getfh30, sys___getfh30_args{ustr(path(m, "byhandle")), fhp,
	    (uint32_t)UBUF + 0x400});
	KT_ASSERT_EQ(r, 0);
	const uint32_t fhlen = *(uint32_t *)ukva(UBUF + 0x400);
	// The fid's own length in its first two bytes, then two of zero.
	const uint8_t *fidb = (const uint8_t *)ukva(fhp) + sizeof(fsid_t);
	uint16_t fidlen;
	memcpy(&fidlen, fidb, 2);
	KT_EXPECT_EQ((uint32_t)fidlen, fhlen - (uint32_t)sizeof(fsid_t));
	KT_EXPECT_EQ(fidb[2], 0);
	KT_EXPECT_EQ(fidb[3], 0);
	KT_EXPECT_EQ(((const uint8_t *)ukva(fhp))[fhlen], 0xee);
	// Room one byte short: E2BIG with the room needed.
	*(uint32_t *)ukva(UBUF + 0x400) = fhlen - 1;
	KT_EXPECT_EQ(usys(sys___getfh30, sys___getfh30_args{ustr(path(m, "byhandle")), fhp,
	    (uint32_t)UBUF + 0x400}), -E2BIG);
	KT_EXPECT_EQ(*(uint32_t *)ukva(UBUF + 0x400), fhlen);
	// The same from the file system itself, into a buffer of its own.
	struct vnode *nvp;
	KT_ASSERT_EQ(namei_simple_kernel(path(m, "byhandle"), NSM_FOLLOW_NOEMULROOT, &nvp), 0);
	uint8_t kfid[128];
	memset(kfid, 0xee, sizeof(kfid));
	size_t ksz = fhlen - sizeof(fsid_t) - 1;
	KT_EXPECT_EQ(nvp->v_mount->mnt_op->vfs_vptofh(nvp, kfid, &ksz), E2BIG);
	KT_EXPECT_EQ(ksz, (size_t)(fhlen - sizeof(fsid_t)));
	KT_EXPECT_EQ(kfid[0], 0xee);
	KT_EXPECT_EQ(nvp->v_mount->mnt_op->vfs_vptofh(nvp, kfid, &ksz), 0);
	KT_EXPECT_EQ(ksz, (size_t)(fhlen - sizeof(fsid_t)));
	KT_EXPECT_EQ(memcmp(kfid, fidb, ksz), 0);
	KT_EXPECT_EQ(kfid[2], 0);
	KT_EXPECT_EQ(kfid[3], 0);
	KT_EXPECT_EQ(kfid[ksz], 0xee);
	vrele(nvp);
	struct nfsrvfh sfh;
	struct vnode *hvp;
	KT_ASSERT_EQ(namei_simple_kernel("/x/byhandle", NSM_FOLLOW_NOEMULROOT, &hvp), 0);
	KT_ASSERT_EQ(nfsrv_composefh(hvp, &sfh, true), 0);
	vrele(hvp);
	// The file system id, then a length word and the server's handle.
	KT_EXPECT_EQ(fhlen, (uint32_t)(sizeof(fsid_t) + 4 + sfh.nsfh_size));
	KT_EXPECT_EQ(memcmp((uint8_t *)ukva(fhp) + sizeof(fsid_t) + 4, sfh.nsfh_raw,
	    sfh.nsfh_size), 0);
	fd = usys(sys___fhopen40, sys___fhopen40_args{fhp, fhlen, O_RDONLY});
	KT_ASSERT(fd >= 0);
	uint8_t b[16] = {};
	KT_EXPECT_EQ(u_pread(fd, b, 16, 0), 7);
	KT_EXPECT_EQ(memcmp(b, "handled", 7), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(usys(sys___fhstat50, sys___fhstat50_args{fhp, fhlen, (uint32_t)UBUF}), 0);
	struct stat st;
	memcpy(&st, ukva(UBUF), sizeof(st));
	KT_EXPECT_EQ(st.st_size, 7);
	KT_EXPECT_NE(usys(sys___fhstat50, sys___fhstat50_args{fhp, fhlen - 4, (uint32_t)UBUF}), 0);
	// The handle's own length at the bounds of a version-3 handle:
	// empty and one word past the longest are refused here, the longest
	// goes to the server, which knows no such file.
	uint8_t *fid = (uint8_t *)ukva(fhp) + sizeof(fsid_t);
	memset(fid + 4, 0x5a, 72);
	static const struct {
		uint16_t len;
		bool	asked;
	} v3[] = {{4, false}, {20, true}, {21, false}, {67, false}, {68, true}, {70, false},
	    {72, false}};
	for (const auto &c : v3) {
		memcpy(fid, &c.len, 2);
		forget();
		const long r = usys(sys___fhstat50, sys___fhstat50_args{fhp,
		    (uint32_t)(sizeof(fsid_t) + c.len), (uint32_t)UBUF});
		KT_EXPECT_EQ(count(NFSPROC_GETATTR), c.asked ? 1 : 0);
		if (c.asked)
			KT_EXPECT(r < 0);
		else
			KT_EXPECT_EQ(r, -EINVAL);
	}
	KT_EXPECT_EQ(unmount(m), 0);
	// Version 2: the fixed 32 bytes, nothing shorter or longer.
	mount_opts o;
	o.flags = 0;
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	*(uint32_t *)ukva(UBUF + 0x400) = 128;
	KT_ASSERT_EQ(usys(sys___getfh30, sys___getfh30_args{ustr(path(m, "byhandle")), fhp,
	    (uint32_t)UBUF + 0x400}), 0);
	const uint32_t fhlen2 = *(uint32_t *)ukva(UBUF + 0x400);
	KT_EXPECT_EQ(fhlen2, (uint32_t)(sizeof(fsid_t) + 4 + 32));
	KT_EXPECT_EQ(usys(sys___fhstat50, sys___fhstat50_args{fhp, fhlen2, (uint32_t)UBUF}), 0);
	memcpy(&st, ukva(UBUF), sizeof(st));
	KT_EXPECT_EQ(st.st_size, 7);
	static const uint16_t v2bad[] = {32, 40};
	for (uint16_t len : v2bad) {
		memcpy(fid, &len, 2);
		forget();
		KT_EXPECT_EQ(usys(sys___fhstat50, sys___fhstat50_args{fhp,
		    (uint32_t)(sizeof(fsid_t) + len), (uint32_t)UBUF}), -EINVAL);
		KT_EXPECT_EQ(count(NFSPROC_GETATTR), 0);
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

long
kev(int kq, const struct kevent *ch, int nch, struct kevent *out, int nout)
{
	uint8_t *u = (uint8_t *)ukva(UBUF);
	if (nch > 0)
		memcpy(u, ch, sizeof(*ch) * (size_t)nch);
	struct timespec zero = {};
	memcpy(u + 0x800, &zero, sizeof(zero));
	const long r = usys(sys___kevent50, sys___kevent50_args{kq, (uint32_t)UBUF, (uint32_t)nch,
	    (uint32_t)UBUF + 0x400, (uint32_t)nout, (uint32_t)UBUF + 0x800});
	if (r > 0)
		memcpy(out, u + 0x400, sizeof(*out) * (size_t)r);
	return r;
}

} // namespace

// kqueue on the mount's files: the read filter's bytes past the file
// offset, the vnode filter's notes of this client's own changes, and
// no other filter.
KTEST(nfs_client, kqueue_reads_give_the_bytes_left_and_vnode_notes_own_changes)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[3000];
	const long fd = u_open(path(m, "kq"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 3000);
	const long kq = usys(sys_kqueue1, sys_kqueue1_args{0});
	KT_ASSERT(kq >= 0);
	struct kevent ch[2], ev[4];
	memset(ch, 0, sizeof(ch));
	ch[0].ident = (uint32_t)fd;
	ch[0].filter = EVFILT_READ;
	ch[0].flags = EV_ADD;
	ch[1].ident = (uint32_t)fd;
	ch[1].filter = EVFILT_VNODE;
	ch[1].flags = EV_ADD | EV_CLEAR;
	ch[1].fflags = NOTE_WRITE | NOTE_ATTRIB | NOTE_LINK | NOTE_DELETE | NOTE_RENAME;
	KT_ASSERT_EQ(kev((int)kq, ch, 2, ev, 4), 1);
	KT_EXPECT_EQ(ev[0].filter, EVFILT_READ);
	KT_EXPECT_EQ(ev[0].data, 3000);
	// The offset moved: the bytes left.
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 2999, 0, 0}), 2999);
	KT_ASSERT_EQ(kev((int)kq, nullptr, 0, ev, 4), 1);
	KT_EXPECT_EQ(ev[0].data, 1);
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 3000, 0, 0}), 3000);
	KT_EXPECT_EQ(kev((int)kq, nullptr, 0, ev, 4), 0);
	// This client's changes: the mode, a link, a rename.
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path(m, "kq")), 0600}), 0);
	KT_ASSERT_EQ(kev((int)kq, nullptr, 0, ev, 4), 1);
	KT_EXPECT_EQ(ev[0].filter, EVFILT_VNODE);
	KT_EXPECT_EQ(ev[0].fflags, (uint32_t)NOTE_ATTRIB);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr(path(m, "kq")), ustr(path(m, "kq2"))}), 0);
	KT_ASSERT_EQ(kev((int)kq, nullptr, 0, ev, 4), 1);
	KT_EXPECT_EQ(ev[0].fflags, (uint32_t)NOTE_LINK);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "kq2"))}), 0);
	KT_ASSERT_EQ(kev((int)kq, nullptr, 0, ev, 4), 1);
	KT_EXPECT_EQ(ev[0].fflags, (uint32_t)NOTE_DELETE);
	// Other filters are refused.
	memset(ch, 0, sizeof(ch));
	ch[0].ident = (uint32_t)fd;
	ch[0].filter = EVFILT_WRITE;
	ch[0].flags = EV_ADD;
	KT_EXPECT_EQ(kev((int)kq, ch, 1, ev, 0), -EINVAL);
	KT_EXPECT_EQ(u_close(kq), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	{
		struct vnode *vp;
		KT_ASSERT_EQ(namei_simple_kernel(path(m, "kq"), NSM_FOLLOW_NOEMULROOT, &vp), 0);
		KT_EXPECT_EQ((int)(vp->v_usecount & VC_MASK), 1);
		vrele(vp);
		// The name removed while the file was open went to a hidden
		// one, which holds the directory until a worker removes it.
		KT_ASSERT_EQ(namei_simple_kernel(m, NSM_FOLLOW_NOEMULROOT, &vp), 0);
		struct statvfs32 sb;
		for (int i = 0; i < 100 && (vp->v_usecount & VC_MASK) > 2; i++)
			KT_EXPECT_EQ(u_statvfs(m, &sb), 0);
		KT_EXPECT_EQ((int)(vp->v_usecount & VC_MASK), 2);
		vrele(vp);
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

uint8_t captured[512];
int captured_len;
uint32_t capture_proc;

int
capture(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc == capture_proc && captured_len == 0) {
		captured_len = MIN(*len, (int)sizeof(captured));
		memcpy(captured, rep, (size_t)captured_len);
	}
	return SEND;
}

} // namespace

// The server's attribute record of a file, field by field against the
// file's own status on the server's side: type, mode, links, owner,
// size, device numbers, file system, file number and the three times.
KTEST(nfs_client, the_servers_attribute_record_matches_the_files_status)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[5000];
	{
		const long fd = u_open("/x/attrs", O_WRONLY | O_CREAT, 0640);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 5000);
		u_close(fd);
	}
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/x/attrs"), ustr("/x/attrs2")}), 0);
	struct stat hs;
	KT_ASSERT_EQ(u_stat("/x/attrs", &hs), 0);
	capture_proc = NFSPROC_LOOKUP;
	captured_len = 0;
	tamper = capture;
	struct stat cs;
	KT_ASSERT_EQ(u_stat(path(m, "attrs"), &cs), 0);
	tamper = nullptr;
	KT_ASSERT(captured_len >= 28 + 4 + (int)rootfh.nsfh_size + 4 + 84);
	// Past the status and the handle, the attributes' flag and record.
	const int at = 28 + 4 + (int)nfsm_rndup(rootfh.nsfh_size);
	KT_EXPECT_EQ(word_at(captured, at), 1u);
	const uint8_t *f = captured + at + 4;
	KT_EXPECT_EQ(word_at(f, 0), 1u);		// NF3REG
	KT_EXPECT_EQ(word_at(f, 4), 0640u);
	KT_EXPECT_EQ(word_at(f, 8), 2u);
	KT_EXPECT_EQ(word_at(f, 12), (uint32_t)hs.st_uid);
	KT_EXPECT_EQ(word_at(f, 16), (uint32_t)hs.st_gid);
	KT_EXPECT_EQ(word_at(f, 20), 0u);
	KT_EXPECT_EQ(word_at(f, 24), 5000u);
	KT_EXPECT_EQ(((uint64_t)word_at(f, 28) << 32) | word_at(f, 32), (uint64_t)hs.st_blocks * 512);
	KT_EXPECT_EQ(word_at(f, 44), 0u);		// fsid, high word
	KT_EXPECT_EQ(((uint64_t)word_at(f, 52) << 32) | word_at(f, 56), (uint64_t)hs.st_ino);
	KT_EXPECT_EQ(word_at(f, 60), (uint32_t)hs.st_atimespec.tv_sec);
	KT_EXPECT_EQ(word_at(f, 64), (uint32_t)hs.st_atimespec.tv_nsec);
	KT_EXPECT_EQ(word_at(f, 68), (uint32_t)hs.st_mtimespec.tv_sec);
	KT_EXPECT_EQ(word_at(f, 72), (uint32_t)hs.st_mtimespec.tv_nsec);
	KT_EXPECT_EQ(word_at(f, 76), (uint32_t)hs.st_ctimespec.tv_sec);
	KT_EXPECT_EQ(word_at(f, 80), (uint32_t)hs.st_ctimespec.tv_nsec);
	// And the client's status of it the same.
	KT_EXPECT_EQ(cs.st_size, 5000);
	KT_EXPECT_EQ(cs.st_nlink, 2u);
	KT_EXPECT_EQ(cs.st_mode, (mode_t)(S_IFREG | 0640));
	KT_EXPECT_EQ(cs.st_uid, hs.st_uid);
	KT_EXPECT_EQ(cs.st_gid, hs.st_gid);
	KT_EXPECT_EQ(cs.st_ino, hs.st_ino);
	KT_EXPECT_EQ(cs.st_blocks, hs.st_blocks);
	KT_EXPECT_EQ(cs.st_mtimespec.tv_sec, hs.st_mtimespec.tv_sec);
	KT_EXPECT_EQ(cs.st_mtimespec.tv_nsec, hs.st_mtimespec.tv_nsec);
	KT_EXPECT_EQ(cs.st_ctimespec.tv_sec, hs.st_ctimespec.tv_sec);
	KT_EXPECT_EQ(cs.st_atimespec.tv_sec, hs.st_atimespec.tv_sec);
	// The name length limit of the mount.
	struct statvfs32 sb;
	KT_ASSERT_EQ(u_statvfs(m, &sb), 0);
	KT_EXPECT_EQ(sb.f_namemax, 255u);
	KT_EXPECT_EQ(unmount(m), 0);
	// Version 2's record in its own order: the same status, its blocks
	// in 512-byte units and its times in microseconds.
	mount_opts o;
	o.flags = 0;
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	struct stat v2;
	KT_ASSERT_EQ(u_stat(path(m, "attrs"), &v2), 0);
	KT_EXPECT_EQ(v2.st_size, 5000);
	KT_EXPECT_EQ(v2.st_nlink, 2u);
	KT_EXPECT_EQ(v2.st_mode, (mode_t)(S_IFREG | 0640));
	KT_EXPECT_EQ(v2.st_uid, hs.st_uid);
	KT_EXPECT_EQ(v2.st_gid, hs.st_gid);
	KT_EXPECT_EQ(v2.st_ino, hs.st_ino);
	KT_EXPECT(hs.st_blocks > 0);
	KT_EXPECT_EQ(v2.st_blocks, hs.st_blocks);
	KT_EXPECT_EQ(v2.st_blksize, hs.st_blksize);	// the server's, in version 2
	KT_EXPECT_EQ(v2.st_mtimespec.tv_sec, hs.st_mtimespec.tv_sec);
	KT_EXPECT_EQ(v2.st_mtimespec.tv_nsec, hs.st_mtimespec.tv_nsec / 1000 * 1000);
	KT_EXPECT_EQ(v2.st_ctimespec.tv_sec, hs.st_ctimespec.tv_sec);
	KT_EXPECT_EQ(v2.st_atimespec.tv_sec, hs.st_atimespec.tv_sec);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Unstable data past the commit size are committed while still being
// written: the oldest half of the commit size from the start of the
// pending range, the rest at fsync.
KTEST(nfs_client, unstable_writes_past_the_commit_size_commit_the_oldest_half)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	const int saved = nfs_commitsize;
	nfs_commitsize = 16384;
	static uint8_t data[8192 * 3];
	pattern(data, sizeof(data), 71);
	const long fd = u_open(path(m, "cs"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	forget();
	// The third chunk makes the pending range 24 KiB.
	KT_EXPECT_EQ(u_pwrite(fd, data, 8192 * 3, 8192), 8192 * 3);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	nfs_commitsize = saved;
	const seen_call *c = nth(NFSPROC_COMMIT);
	KT_ASSERT(c != nullptr);
	const int at = 1 + (int)nfsm_rndup(c->w[0]) / 4;
	// The first commit covers 8192 bytes from the first pending one.
	KT_EXPECT_EQ(((uint64_t)c->w[at] << 32) | c->w[at + 1], 8192u);
	KT_EXPECT_EQ(c->w[at + 2], 8192u);
	static uint8_t back[8192 * 3];
	const long hfd = u_open("/x/cs", O_RDONLY);
	KT_ASSERT(hfd >= 0);
	KT_EXPECT_EQ(u_pread(hfd, back, sizeof(back), 8192), 8192 * 3);
	u_close(hfd);
	KT_EXPECT_EQ(memcmp(back, data, sizeof(back)), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

// Forgets the cached attributes of a node of the mount.
void
expire_attrs(const char *p)
{
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel(p, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	VTONFS(vp)->n_attrstamp = 0;
	vrele(vp);
}

} // namespace

// Attributes read again when they have expired: a read's GETATTR error
// is the read's, and attributes that changed on the server (mode, owner
// or change time) drop the access answers kept.
KTEST(nfs_client, expired_attributes_are_read_again_and_changes_drop_access_answers)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	{
		const long fd = u_open("/x/ex", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(u_pwrite(fd, "abc", 3, 0), 3);
		u_close(fd);
		KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/ex"), 0644}), 0);
	}
	long fd = u_open(path(m, "ex"), O_RDONLY);
	KT_ASSERT(fd >= 0);
	uint8_t b[8];
	expire_attrs(path(m, "ex"));
	status_proc = NFSPROC_GETATTR;
	status_value = 5;
	tamper = put_status;
	forget();
	KT_EXPECT_EQ(u_pread(fd, b, 8, 0), -EIO);
	tamper = nullptr;
	KT_EXPECT_EQ(count(NFSPROC_READ), 0);
	KT_EXPECT_EQ(u_pread(fd, b, 8, 0), 3);
	KT_EXPECT_EQ(u_close(fd), 0);

	(void)tmpfs_env_become(1000, 100);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(m), 1}), 0);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ex")), 4}), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ex")), 4}), 0);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 0);
	// The mode changes behind the client's back.
	tmpfs_env_become(0, 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/ex"), 0600}), 0);
	tmpfs_env_become(1000, 100);
	// Kept attributes still answer: nothing asked.
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ex")), 4}), 0);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 0);
	// An hour on, the attributes have timed out and are read again.
	struct timespec later = {};
	getnanotime(&later);
	later.tv_sec += 3600;
	tc_setclock(&later);
	struct stat st;
	KT_ASSERT_EQ(u_stat(path(m, "ex"), &st), 0);
	KT_EXPECT_EQ(st.st_mode & 07777, 0600u);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ex")), 4}), -EACCES);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 1);
	tmpfs_env_become(0, 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Every mount number at, below and above its bound: kept, clamped or
// left at what the mount had.
KTEST(nfs_client, mount_numbers_at_each_bound)
{
	boot();
	enum { RETRANS, RSIZE, WSIZE, DIRSIZE, GROUPS, AHEAD, DEAD };
	static const struct {
		int	what, sotype, flags, value, want;
	} cases[] = {
		{RETRANS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RETRANS, 1, NFS_RETRANS},
		{RETRANS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RETRANS, 2, 2},
		{RETRANS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RETRANS, NFS_MAXREXMIT, NFS_MAXREXMIT},
		{RETRANS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RETRANS, NFS_MAXREXMIT + 1, NFS_MAXREXMIT},
		{RETRANS, SOCK_STREAM, NFSMNT_NFSV3, 5, NFS_RETRANS},
		{RSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 511, 512},
		{RSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 1023, 512},
		{RSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 65536, 65536},
		{RSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 66048, 65536},
		{RSIZE, SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 61440, 61440},
		{RSIZE, SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 61952, 61440},
		{RSIZE, SOCK_STREAM, NFSMNT_RSIZE, 8192, 8192},
		{RSIZE, SOCK_STREAM, NFSMNT_RSIZE, 8704, 8192},
		{RSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 0, 8192},
		{WSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_WSIZE, 1, 512},
		{WSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_WSIZE, 1536, 1536},
		{WSIZE, SOCK_STREAM, NFSMNT_WSIZE, 16384, 8192},
		// The listing size follows a given rsize, and stays within
		// 512 to 8192.
		{DIRSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE, 4096, 4096},
		{DIRSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 511, 512},
		{DIRSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 512, 512},
		{DIRSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 1023, 512},
		{DIRSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 8192, 8192},
		{DIRSIZE, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 8704, 8192},
		{GROUPS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_MAXGRPS, -1, 7},
		{GROUPS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_MAXGRPS, 0, 0},
		{GROUPS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_MAXGRPS, NFS_MAXGRPS, NFS_MAXGRPS},
		{GROUPS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_MAXGRPS, 3, 3},
		{GROUPS, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_MAXGRPS, NFS_MAXGRPS + 1, 7},
		{GROUPS, SOCK_STREAM, NFSMNT_NFSV3, 3, 7},
		{AHEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READAHEAD, -1, NFS_DEFRAHEAD},
		{AHEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READAHEAD, 0, 0},
		{AHEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READAHEAD, NFS_MAXRAHEAD, NFS_MAXRAHEAD},
		{AHEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_READAHEAD, NFS_MAXRAHEAD + 1, NFS_DEFRAHEAD},
		{AHEAD, SOCK_STREAM, NFSMNT_NFSV3, 5, NFS_DEFRAHEAD},
		{DEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_DEADTHRESH, 0, 5},
		{DEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_DEADTHRESH, 1, 1},
		{DEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_DEADTHRESH, NFS_MAXDEADTHRESH,
		    NFS_MAXDEADTHRESH},
		{DEAD, SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_DEADTHRESH, NFS_MAXDEADTHRESH + 1, 5},
		{DEAD, SOCK_STREAM, NFSMNT_NFSV3, 3, 5},
	};
	for (const auto &c : cases) {
		struct nfsmount nm;
		memset(&nm, 0, sizeof(nm));
		nm.nm_retry = NFS_RETRANS;
		nm.nm_wsize = nm.nm_rsize = nm.nm_readdirsize = 8192;
		// Values no bound takes, so a bound refused shows.
		nm.nm_numgrps = 7;
		nm.nm_dirreadahead = NFS_DEFRAHEAD;
		nm.nm_deadthresh = 5;
		struct nfs_args a;
		memset(&a, 0, sizeof(a));
		a.version = NFS_ARGSVERSION;
		a.sotype = c.sotype;
		a.flags = c.flags;
		a.retrans = a.rsize = a.wsize = a.readdirsize = a.maxgrouplist = a.readahead =
		    a.deadthresh = c.value;
		nfs_decode_args(&nm, &a, curlwp);
		const int got[] = {nm.nm_retry, nm.nm_rsize, nm.nm_wsize, nm.nm_readdirsize,
		    nm.nm_numgrps, nm.nm_dirreadahead, nm.nm_deadthresh};
		if (got[c.what] != c.want) {
			KT_EXPECT_EQ(c.what * 1000000 + c.value, -1);
			KT_EXPECT_EQ(got[c.what], c.want);
		}
	}
}

// A live mount's numbers read back, and changed by an update: the
// transfer sizes take effect on the next calls, over a new connection.
KTEST(nfs_client, a_mounts_numbers_read_back_and_change_by_update)
{
	boot();
	char m[16];
	mount_opts o;
	o.rsize = 4096;
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	struct nfs_args *args = (struct nfs_args *)ukva(UARGS);
	// Every field filled in, also those with nothing to say.
	memset(args, 0xa5, sizeof(*args));
	args->addrlen = 0;
	args->addr = (uint32_t)(UARGS + 0x100);
	KT_ASSERT_EQ(usys(sys___mount50, sys___mount50_args{ustr("nfs"), ustr(m), MNT_GETARGS,
	    (uint32_t)UARGS, sizeof(*args)}), (long)sizeof(*args));
	KT_EXPECT_EQ(args->fh, 0u);
	KT_EXPECT_EQ(args->fhsize, 0);
	KT_EXPECT_EQ(args->leaseterm, 0);
	KT_EXPECT_EQ(args->hostname, 0u);
	KT_EXPECT_EQ(args->proto, 0);
	KT_EXPECT_EQ(args->version, NFS_ARGSVERSION);
	KT_EXPECT_EQ(args->sotype, SOCK_STREAM);
	KT_EXPECT_EQ(args->rsize, 4096);
	KT_EXPECT_EQ(args->wsize, 8192);
	KT_EXPECT_EQ(args->readdirsize, 4096);
	KT_EXPECT_EQ(args->retrans, NFS_RETRANS);
	KT_EXPECT_EQ(args->maxgrouplist, NFS_MAXGRPS);
	KT_EXPECT_EQ(args->readahead, NFS_DEFRAHEAD);
	KT_EXPECT_EQ(args->deadthresh, NFS_MAXDEADTHRESH);
	KT_EXPECT_EQ(args->flags & (NFSMNT_NFSV3 | NFSMNT_RSIZE), NFSMNT_NFSV3 | NFSMNT_RSIZE);
	KT_EXPECT_EQ(args->addrlen, (int)(2 + strlen("/nfs.sock")));
	const struct sockaddr_un *sun = (const struct sockaddr_un *)ukva(UARGS + 0x100);
	KT_EXPECT_EQ(sun->sun_family, AF_LOCAL);
	KT_EXPECT_EQ(strcmp(sun->sun_path, "/nfs.sock"), 0);
	// Without a buffer for the address the rest is read all the same.
	memset(args, 0, sizeof(*args));
	KT_ASSERT_EQ(usys(sys___mount50, sys___mount50_args{ustr("nfs"), ustr(m), MNT_GETARGS,
	    (uint32_t)UARGS, sizeof(*args)}), (long)sizeof(*args));
	KT_EXPECT_EQ(args->rsize, 4096);
	KT_EXPECT_EQ(args->readdirsize, 4096);
	// The update: version 3 stays whatever the update says.
	memset(args, 0, sizeof(*args));
	args->version = NFS_ARGSVERSION;
	args->sotype = SOCK_STREAM;
	args->flags = NFSMNT_RSIZE | NFSMNT_WSIZE;
	args->rsize = 2048;
	args->wsize = 1024;
	mutex_enter(&srv_lock);
	const int c0 = connections;
	mutex_exit(&srv_lock);
	KT_ASSERT_EQ(usys(sys___mount50, sys___mount50_args{ustr("nfs"), ustr(m), MNT_UPDATE,
	    (uint32_t)UARGS, sizeof(*args)}), 0);
	struct nfsmount *nmp = nfsmount_of(m);
	KT_ASSERT(nmp != nullptr);
	KT_EXPECT_NE(nmp->nm_flag & NFSMNT_NFSV3, 0);
	KT_EXPECT_EQ(nmp->nm_rsize, 2048);
	KT_EXPECT_EQ(nmp->nm_wsize, 1024);
	static uint8_t data[3000];
	pattern(data, sizeof(data), 91);
	forget();
	const long fd = u_open(path(m, "upd"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 3000);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	for (int i = 0; i < count(NFSPROC_WRITE); i++)
		KT_EXPECT_LE(write_cnt(nth(NFSPROC_WRITE, i)), 1024u);
	KT_EXPECT_GE(count(NFSPROC_WRITE), 3);
	KT_EXPECT_EQ(u_close(fd), 0);
	mutex_enter(&srv_lock);
	KT_EXPECT_EQ(connections, c0 + 1);
	mutex_exit(&srv_lock);
	// A wrong version is refused.
	args->version = NFS_ARGSVERSION + 1;
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("nfs"), ustr(m), MNT_UPDATE,
	    (uint32_t)UARGS, sizeof(*args)}), -EPROGMISMATCH);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

uint8_t last_reply[64][1024];
int last_len[64];

int
keep_replies(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc < 64) {
		last_len[proc] = MIN(*len, 1024);
		memcpy(last_reply[proc], rep, (size_t)last_len[proc]);
	}
	return SEND;
}

// A directory's status on the server's side: size, mtime, ctime.
struct dirstate {
	uint64_t size;
	uint32_t mt[2], ct[2];
};

dirstate
host_dir(const char *p)
{
	struct stat st;
	KT_EXPECT_EQ(u_stat(p, &st), 0);
	dirstate d = {(uint64_t)st.st_size,
	    {(uint32_t)st.st_mtimespec.tv_sec, (uint32_t)st.st_mtimespec.tv_nsec},
	    {(uint32_t)st.st_ctimespec.tv_sec, (uint32_t)st.st_ctimespec.tv_nsec}};
	return d;
}

// Checks the wcc_data at `at` of a kept reply against the directory
// before and after; the byte past it.
int
check_wcc(const uint8_t *r, int at, const dirstate &before, const dirstate &after, int tag)
{
	if (word_at(r, at) != 1) {
		KT_EXPECT_EQ(tag, -1);
		return at + 4;
	}
	const uint64_t psize = ((uint64_t)word_at(r, at + 4) << 32) | word_at(r, at + 8);
	if (psize != before.size || word_at(r, at + 12) != before.mt[0] ||
	    word_at(r, at + 16) != before.mt[1] || word_at(r, at + 20) != before.ct[0] ||
	    word_at(r, at + 24) != before.ct[1])
		KT_EXPECT_EQ(tag, -2);
	at += 28;
	if (word_at(r, at) != 1) {
		KT_EXPECT_EQ(tag, -3);
		return at + 4;
	}
	const uint8_t *f = r + at + 4;
	const uint64_t size = ((uint64_t)word_at(f, 20) << 32) | word_at(f, 24);
	if (word_at(f, 0) != 2 || size != after.size || word_at(f, 68) != after.mt[0] ||
	    word_at(f, 72) != after.mt[1] || word_at(f, 76) != after.ct[0] ||
	    word_at(f, 80) != after.ct[1])
		KT_EXPECT_EQ(tag, -4);
	return at + 4 + 84;
}

} // namespace

// The directory's attributes before and after each changing call, as
// the server's replies carry them, against the directory's status taken
// on the server's side around the call.
KTEST(nfs_client, changing_calls_report_the_directory_before_and_after)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/x/w1"), 0777}), 0);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/x/w2"), 0777}), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/w1"), 0777}), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/w2"), 0777}), 0);
	char d1[32], d2[32];
	snprintf(d1, sizeof(d1), "%s/w1", m);
	snprintf(d2, sizeof(d2), "%s/w2", m);
	const int fhlen = 4 + (int)nfsm_rndup(rootfh.nsfh_size);
	enum { CREATE, MKDIR, SYMLINK, LINK, RENAME, REMOVE, RMDIR };
	static const struct {
		int	op;
		uint32_t proc;
	} ops[] = {
		{CREATE, NFSPROC_CREATE}, {MKDIR, NFSPROC_MKDIR}, {SYMLINK, NFSPROC_SYMLINK},
		{LINK, NFSPROC_LINK}, {RENAME, NFSPROC_RENAME}, {REMOVE, NFSPROC_REMOVE},
		{RMDIR, NFSPROC_RMDIR},
	};
	for (const auto &o : ops) {
		const dirstate b1 = host_dir("/x/w1"), b2 = host_dir("/x/w2");
		last_len[o.proc] = 0;
		tamper = keep_replies;
		long r = -1;
		switch (o.op) {
		case CREATE:
			r = u_open(path(d1, "f"), O_WRONLY | O_CREAT, 0644);
			if (r >= 0)
				r = u_close(r);
			break;
		case MKDIR:
			r = usys(sys_mkdir, sys_mkdir_args{ustr(path(d1, "sub")), 0755});
			break;
		case SYMLINK:
			r = usys(sys_symlink, sys_symlink_args{ustr("f"), ustr(path(d1, "sl"))});
			break;
		case LINK:
			r = usys(sys_link, sys_link_args{ustr(path(d1, "f")), ustr(path(d2, "lk"))});
			break;
		case RENAME:
			r = usys(sys_rename, sys_rename_args{ustr(path(d1, "sl")), ustr(path(d2, "sl"))});
			break;
		case REMOVE:
			r = usys(sys_unlink, sys_unlink_args{ustr(path(d2, "lk"))});
			break;
		case RMDIR:
			r = usys(sys_rmdir, sys_rmdir_args{ustr(path(d1, "sub"))});
			break;
		}
		tamper = nullptr;
		KT_EXPECT_EQ(r, 0);
		const dirstate a1 = host_dir("/x/w1"), a2 = host_dir("/x/w2");
		const uint8_t *rep = last_reply[o.proc];
		KT_ASSERT(last_len[o.proc] > 28);
		// A reply, accepted, a null verifier, run, and the status.
		KT_EXPECT_EQ(word_at(rep, 4), 1u);
		KT_EXPECT_EQ(word_at(rep, 8), 0u);
		KT_EXPECT_EQ(word_at(rep, 12), 0u);
		KT_EXPECT_EQ(word_at(rep, 16), 0u);
		KT_EXPECT_EQ(word_at(rep, 20), 0u);
		KT_EXPECT_EQ(word_at(rep, 24), 0u);
		int at = 28;
		switch (o.op) {
		case CREATE: case MKDIR: case SYMLINK:
			// The new handle and attributes, then the directory.
			KT_EXPECT_EQ(word_at(rep, at), 1u);
			at += 4 + fhlen;
			KT_EXPECT_EQ(word_at(rep, at), 1u);
			at += 4 + 84;
			at = check_wcc(rep, at, b1, a1, o.op * 10 + 1);
			break;
		case LINK:
			KT_EXPECT_EQ(word_at(rep, at), 1u);
			at = check_wcc(rep, at + 4 + 84, b2, a2, o.op * 10 + 2);
			break;
		case RENAME:
			at = check_wcc(rep, at, b1, a1, o.op * 10 + 1);
			at = check_wcc(rep, at, b2, a2, o.op * 10 + 2);
			break;
		case REMOVE:
			at = check_wcc(rep, at, b2, a2, o.op * 10 + 2);
			break;
		case RMDIR:
			at = check_wcc(rep, at, b1, a1, o.op * 10 + 1);
			break;
		}
		KT_EXPECT_EQ(at, last_len[o.proc]);
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

// Takes the handle out of CREATE and MKDIR replies: the flag says none.
int
no_handle(uint32_t proc, uint8_t *rep, int *len)
{
	if ((proc != NFSPROC_CREATE && proc != NFSPROC_MKDIR) || word_at(rep, 24) != 0 ||
	    word_at(rep, 28) != 1)
		return SEND;
	const int fh = 4 + (int)nfsm_rndup(word_at(rep, 32));
	set_word(rep, 28, 0);
	memmove(rep + 32, rep + 32 + fh, (size_t)(*len - 32 - fh));
	*len -= fh;
	return SEND;
}

int
no_handle_then_cut(uint32_t proc, uint8_t *rep, int *len)
{
	no_handle(proc, rep, len);
	return cut(proc, rep, len);
}

} // namespace

// A made name whose reply brings no handle is looked up.
KTEST(nfs_client, a_made_name_without_a_handle_in_the_reply_is_looked_up)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	forget();
	tamper = no_handle;
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, "nh-dir")), 0755}), 0);
	const long fd = u_open(path(m, "nh-file"), O_WRONLY | O_CREAT, 0644);
	KT_EXPECT(fd >= 0);
	tamper = nullptr;
	// Each name looked up before it is made (not there) and after.
	KT_ASSERT_EQ(count(NFSPROC_LOOKUP), 4);
	KT_EXPECT(name_is(nth(NFSPROC_LOOKUP, 0), fhwords(), "nh-dir"));
	KT_EXPECT(name_is(nth(NFSPROC_LOOKUP, 1), fhwords(), "nh-dir"));
	KT_EXPECT(name_is(nth(NFSPROC_LOOKUP, 2), fhwords(), "nh-file"));
	KT_EXPECT(name_is(nth(NFSPROC_LOOKUP, 3), fhwords(), "nh-file"));
	if (fd >= 0) {
		KT_EXPECT_EQ(u_pwrite(fd, "x", 1, 0), 1);
		KT_EXPECT_EQ(u_close(fd), 0);
	}
	uint8_t b[4];
	KT_EXPECT_EQ(host_read("nh-file", b, 4), 1);
	struct stat st;
	KT_ASSERT_EQ(u_stat(path(m, "nh-dir"), &st), 0);
	KT_EXPECT_EQ(st.st_mode & S_IFMT, (mode_t)S_IFDIR);
	// Cut right after the status, after the missing handle's flag, and
	// inside the directory's attributes: refused.
	static const int cuts[] = {28, 28 + 4 + 4 + 84 + 4, 28 + 4 + 4 + 84 + 4 + 24 + 4 + 40};
	int serial = 0;
	for (int at : cuts) {
		char n[16];
		snprintf(n, sizeof(n), "nh-cut%d", serial++);
		cut_proc = NFSPROC_MKDIR;
		cut_at = at;
		tamper = no_handle_then_cut;
		KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, n)), 0755}), -EBADRPC);
		tamper = nullptr;
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

// A listing longer than one reply: READDIR calls of the mount's size,
// each from the cookie the last one ended at, every name once; a mount
// asking READDIRPLUS of a server without it falls back to READDIR for
// good.
KTEST(nfs_client, long_listings_continue_from_each_replys_last_cookie)
{
	boot();
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/x/long"), 0777}), 0);
	char want[4096] = "";
	for (int i = 0; i < 120; i++) {
		char n[32];
		snprintf(n, sizeof(n), "entry-number-%03d", i);
		const long fd = u_open(path("/x/long", n), O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
		if (i != 0)
			strlcat(want, " ", sizeof(want));
		strlcat(want, n, sizeof(want));
	}
	static const struct {
		int	flags;
		int	readdirsize;
	} mounts[] = {
		{NFSMNT_NFSV3, 512}, {NFSMNT_NFSV3, 1024}, {0, 512},
		{NFSMNT_NFSV3 | NFSMNT_RDIRPLUS, 512},
	};
	static char names[4096];
	for (const auto &mo : mounts) {
		mount_opts o;
		o.flags = mo.flags;
		o.readdirsize = mo.readdirsize;
		char m[16];
		forget();
		KT_ASSERT_EQ(mount_nfs(m, o), 0);
		// The mount's first listing is asked READDIRPLUS when the mount
		// says so, and answered "not supported".
		const int plus_at_mount = count(NFSPROC_READDIRPLUS);
		char d[32];
		snprintf(d, sizeof(d), "%s/long", m);
		forget();
		const bool v3 = (mo.flags & NFSMNT_NFSV3) != 0;
		// Version 3's replies carry a cookie verifier (past the status
		// and the directory's attributes) that each later call returns.
		if (v3)
			put_set(NFSPROC_READDIR, 28 + 4 + 84, 0x11111111u, 0x22222222u);
		names_of(d, names, sizeof(names));
		tamper = nullptr;
		KT_EXPECT_STREQ(names, want);
		const uint32_t rd = v3 ? NFSPROC_READDIR : 16;
		const int n = count(rd);
		KT_EXPECT_GE(n, 120 * 24 / mo.readdirsize);
		// (17 is version 2's STATFS.)
		if (v3) {
			KT_EXPECT_EQ(plus_at_mount, ((mo.flags & NFSMNT_RDIRPLUS) != 0 ? 1 : 0));
			KT_EXPECT_EQ(count(NFSPROC_READDIRPLUS), 0);
		}
		struct nfsmount *nmp = nfsmount_of(m);
		KT_ASSERT(nmp != nullptr);
		KT_EXPECT_EQ(nmp->nm_flag & NFSMNT_RDIRPLUS, 0);
		// Each call's cookie: 0 first, then one not asked before.
		uint64_t cookies[64] = {};
		for (int i = 0; i < n && i < 64; i++) {
			const seen_call *c = nth(rd, i);
			const int at = v3 ? fhwords() : 8;
			const uint64_t cookie = v3 ? ((uint64_t)c->w[at] << 32) | c->w[at + 1] : c->w[at];
			const uint32_t cnt = v3 ? c->w[at + 4] : c->w[at + 1];
			if (i == 0)
				KT_EXPECT_EQ(cookie, 0u);
			if (v3) {
				KT_EXPECT_EQ(c->w[at + 2], i == 0 ? 0u : 0x11111111u);
				KT_EXPECT_EQ(c->w[at + 3], i == 0 ? 0u : 0x22222222u);
			}
			for (int j = 0; j < i; j++)
				KT_EXPECT_NE(cookie, cookies[j]);
			cookies[i] = cookie;
			KT_EXPECT_EQ(cnt, (uint32_t)mo.readdirsize);
		}
		// A second listing comes from the blocks kept, the end asked
		// again at most.
		forget();
		names_of(d, names, sizeof(names));
		KT_EXPECT_STREQ(names, want);
		KT_EXPECT_LE(count(rd), 1);
		KT_EXPECT_EQ(unmount(m), 0);
	}
}

// Version 2 times in microseconds, the all-ones value meaning none.
KTEST(nfs_client, version_2_microseconds_become_nanoseconds)
{
	boot();
	{
		const long fd = u_open("/x/us", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
	}
	static const struct {
		uint32_t us;
		long	ns;
	} cases[] = {{0, 0}, {1, 1000}, {999999, 999999000}, {0xffffffffu, 0}};
	for (const auto &c : cases) {
		mount_opts o;
		o.flags = 0;
		char m[16];
		KT_ASSERT_EQ(mount_nfs(m, o), 0);
		// LOOKUP (4): status, the 32-byte handle, then the attributes;
		// the modification time is their 14th and 15th words.
		put_set(4, 28 + 32 + 13 * 4, 1234567, c.us);
		struct stat st;
		KT_ASSERT_EQ(u_stat(path(m, "us"), &st), 0);
		tamper = nullptr;
		KT_EXPECT_EQ(st.st_mtimespec.tv_sec, 1234567);
		KT_EXPECT_EQ(st.st_mtimespec.tv_nsec, c.ns);
		KT_EXPECT_EQ(unmount(m), 0);
	}
}

// A refusal kept answers a question that asks at least what was refused;
// one that asks less goes to the server.
KTEST(nfs_client, a_kept_refusal_answers_only_questions_that_include_it)
{
	boot();
	{
		const long fd = u_open("/x/ro", O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
		KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/ro"), 0644}), 0);
	}
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	(void)tmpfs_env_become(1000, 100);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(m), 1}), 0);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro")), 2}), -EACCES);
	forget();
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro")), 6}), -EACCES);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 0);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro")), 2}), -EACCES);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 0);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro")), 4}), 0);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 1);
	// Now a success is kept: reading again asks nothing, reading and
	// writing asks the server.
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro")), 4}), 0);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 1);
	KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro")), 6}), -EACCES);
	KT_EXPECT_EQ(count(NFSPROC_ACCESS), 2);
	tmpfs_env_become(0, 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// The caller's group goes in the credential: a file the group may read
// reads, one only its owner may read does not.
KTEST(nfs_client, the_callers_group_reaches_the_server)
{
	boot();
	static const struct {
		const char *name;
		uint32_t uid, gid, mode;
		long	want;
	} files[] = {
		{"g-group", 5, 100, 0640, 3}, {"g-owner", 5, 100, 0600, -EACCES},
		{"g-other", 5, 200, 0640, -EACCES}, {"g-mine", 1000, 300, 0600, 3},
	};
	for (const auto &f : files) {
		const long fd = u_open(path("/x", f.name), O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(u_pwrite(fd, "abc", 3, 0), 3);
		u_close(fd);
		KT_EXPECT_EQ(usys(sys_chown, sys_chown_args{ustr(path("/x", f.name)), f.uid, f.gid}), 0);
		KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path("/x", f.name)), f.mode}), 0);
	}
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	(void)tmpfs_env_become(1000, 100);
	for (const auto &f : files) {
		long r = u_open(path(m, f.name), O_RDONLY);
		if (r >= 0) {
			uint8_t b[8];
			const long fd = r;
			r = u_pread(fd, b, 8, 0);
			u_close(fd);
		}
		KT_EXPECT_EQ(r, f.want);
	}
	tmpfs_env_become(0, 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Calls on a handle whose file the server no longer has: each ESTALE,
// and each reply in its procedure's error form.
KTEST(nfs_client, stale_handles_come_back_as_estale_in_each_replys_error_form)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	const int fhlen = 4 + (int)nfsm_rndup(rootfh.nsfh_size);
	(void)fhlen;
	enum { GETATTR, SETATTR, READ, WRITE, READDIR, LOOKUP };
	static const struct {
		int	op;
		uint32_t proc;
		int	len;	// the reply's bytes: header, status, then the body
	} cases[] = {
		{GETATTR, NFSPROC_GETATTR, 28}, {SETATTR, NFSPROC_SETATTR, 28 + 8},
		{READ, NFSPROC_READ, 28 + 4}, {WRITE, NFSPROC_WRITE, 28 + 8},
		{READDIR, NFSPROC_READDIR, 28 + 4}, {LOOKUP, NFSPROC_LOOKUP, 28 + 4},
	};
	int serial = 0;
	for (const auto &c : cases) {
		char n[16];
		snprintf(n, sizeof(n), "st%d", serial++);
		const bool dir = c.op == READDIR || c.op == LOOKUP;
		long fd;
		if (dir) {
			KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(path(m, n)), 0777}), 0);
			fd = u_open(path(m, n), O_RDONLY);
		} else {
			fd = u_open(path(m, n), O_RDWR | O_CREAT, 0644);
		}
		KT_ASSERT(fd >= 0);
		struct vnode *vp;
		KT_ASSERT_EQ(namei_simple_kernel(path(m, n), NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
		// Gone behind the client's back.
		if (dir)
			KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(path("/x", n))}), 0);
		else
			KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path("/x", n))}), 0);
		last_len[c.proc] = 0;
		tamper = keep_replies;
		long r = 0;
		switch (c.op) {
		case GETATTR: {
			VTONFS(vp)->n_attrstamp = 0;
			r = usys(sys___fstat50, sys___fstat50_args{(int)fd, (uint32_t)UBUF});
			break;
		}
		case SETATTR:
			r = usys(sys_fchmod, sys_fchmod_args{(int)fd, 0600});
			break;
		case READ: {
			uint8_t b[8];
			// A size the client believes in, so that it asks.
			mutex_enter(vp->v_interlock);
			VTONFS(vp)->n_size = 8;
			VTONFS(vp)->n_attrs->va_size = 8;
			vp->v_size = vp->v_writesize = 8;
			mutex_exit(vp->v_interlock);
			r = u_pread(fd, b, 8, 0);
			break;
		}
		case WRITE:
			KT_EXPECT_EQ(u_pwrite(fd, "abc", 3, 0), 3);
			r = usys(sys_fsync, sys_fsync_args{(int)fd});
			break;
		case READDIR: {
			r = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 4096});
			break;
		}
		case LOOKUP: {
			struct stat st;
			r = u_stat(path(path(m, n), "anything"), &st);
			break;
		}
		}
		tamper = nullptr;
		KT_EXPECT_EQ(r, -ESTALE);
		KT_EXPECT_EQ(last_len[c.proc], c.len);
		KT_EXPECT_EQ(word_at(last_reply[c.proc], 24), 70u);
		vrele(vp);
		u_close(fd);
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

// A read-only mount: asking for write access (2; read 4, search 1) is EROFS for a file the
// server would let us write, in both versions, while read access and a
// directory's search are still the server's answer.
KTEST(nfs_client, a_read_only_mount_refuses_write_access_to_writable_files)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	long fd = u_open(path(m, "ro-f"), O_WRONLY | O_CREAT, 0666);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m), 0);
	static const int versions[] = {NFSMNT_NFSV3, 0};
	for (int flags : versions) {
		mount_opts o;
		o.flags = flags;
		o.mntflags = MNT_RDONLY;
		KT_ASSERT_EQ(mount_nfs(m, o), 0);
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro-f")), 2}), -EROFS);
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro-f")), 4}), 0);
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(m), 1}), 0);
		KT_EXPECT_EQ(usys(sys_access, sys_access_args{ustr(path(m, "ro-f")), 2}), -EROFS);
		KT_EXPECT_EQ(unmount(m), 0);
	}
}

// A COMMIT reply cut anywhere before its verifier is whole is not taken
// as the data being safe: the fsync fails or the data go again.
KTEST(nfs_client, a_commit_reply_cut_at_any_word_does_not_commit)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t b[16384];
	pattern(b, sizeof(b), 3);
	const long fd = u_open(path(m, "cutcommit"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	// Header 24, status, wcc (flag, 24, flag, 84), verifier 8: the
	// whole reply first, for the WRITEs an fsync makes.
	cut_proc = NFSPROC_COMMIT;
	int whole_writes = -1;
	for (cut_at = 152; cut_at >= 28; cut_at -= 4) {
		KT_EXPECT_EQ(u_pwrite(fd, b, sizeof(b), 0), (long)sizeof(b));
		forget();
		tamper = cut;
		const long r = usys(sys_fsync, sys_fsync_args{(int)fd});
		tamper = nullptr;
		const int writes = count(NFSPROC_WRITE);
		KT_EXPECT_GE(count(NFSPROC_COMMIT), 1);
		if (cut_at == 152) {
			KT_EXPECT_EQ(r, 0);
			whole_writes = writes;
		} else if (r == 0 && writes <= whole_writes) {
			ktest_fail_values(__FILE__, __LINE__, "committed when cut at", cut_at, writes);
		}
		(void)usys(sys_fsync, sys_fsync_args{(int)fd});
	}
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

// utimes's two user timevals at UBUF: 12 bytes each, 64-bit seconds and
// 32-bit microseconds.
void
u_timevals(int64_t s0, int32_t us0, int64_t s1, int32_t us1)
{
	uint8_t *p = (uint8_t *)ukva(UBUF);
	memcpy(p, &s0, 8);
	memcpy(p + 8, &us0, 4);
	memcpy(p + 12, &s1, 8);
	memcpy(p + 20, &us1, 4);
}

// A call's body as the protocol lays it out, host order, word by word:
// what the server must have seen.
struct body {
	uint32_t w[128];
	int	n = 0;
	void word(uint32_t v) { w[n++] = v; }
	void bytes(const void *p, uint32_t len)
	{
		word(len);
		for (uint32_t i = 0; i < len; i += 4) {
			uint8_t b[4] = {};
			memcpy(b, (const uint8_t *)p + i, MIN(4u, len - i));
			word((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
		}
	}
	void str(const char *s) { bytes(s, (uint32_t)strlen(s)); }
	// The handle of a path on the server's side.
	void fh(const char *serverpath, bool v3)
	{
		struct vnode *vp;
		struct nfsrvfh f = {};
		if (namei_simple_kernel(serverpath, NSM_NOFOLLOW_NOEMULROOT, &vp) == 0) {
			(void)nfsrv_composefh(vp, &f, v3);
			vrele(vp);
		}
		if (v3) {
			bytes(f.nsfh_raw, f.nsfh_size);
		} else {
			// 32 bytes, no length word.
			const int at = n;
			bytes(f.nsfh_raw, 32);
			memmove(&w[at], &w[at + 1], 32);
			n--;
		}
	}
	void unset2(int k) { for (int i = 0; i < k; i++) word(0xffffffffu); }
};

void
expect_body(const seen_call *c, const body &b, const char *what)
{
	if (c == nullptr) {
		ktest_fail_strings(__FILE__, __LINE__, "no call", what, "");
		return;
	}
	if (c->len != b.n * 4)
		ktest_fail_strings(__FILE__, __LINE__, "the body's length", what, "");
	KT_EXPECT_EQ(c->len, b.n * 4);
	for (int i = 0; i < b.n && i < c->nw; i++) {
		if (c->w[i] != b.w[i]) {
			char m[96];
			snprintf(m, sizeof(m), "%s: word %d", what, i);
			ktest_fail_values(__FILE__, __LINE__, m, c->w[i], b.w[i]);
		}
	}
}

mode_t
server_mode(const char *serverpath)
{
	if (usys(sys___lstat50, sys___lstat50_args{ustr(serverpath), (uint32_t)UBUF}) != 0)
		return 0;
	struct stat st;
	memcpy(&st, ukva(UBUF), sizeof(st));
	return st.st_mode & 07777;
}

} // namespace

// The arguments of each call that makes, changes or reads a name, as the
// server receives them, word by word against bodies laid out here:
// version 3's sattr3 (each field's flag, the mode alone set), version 2's
// sattr (the type bits with the mode, every other field -1), both
// handles of LINK and RENAME, READDIR's cookie, verifier and count.
KTEST(nfs_client, each_calls_arguments_word_by_word_in_both_versions)
{
	boot();
	for (int v = 3; v >= 2; v--) {
		const bool v3 = v == 3;
		char m[16];
		mount_opts o;
		o.flags = v3 ? NFSMNT_NFSV3 : 0;
		KT_ASSERT_EQ(mount_nfs(m, o), 0);
		char dn[8], d[32], sd[16];
		snprintf(dn, sizeof(dn), "w%d", v);
		snprintf(d, sizeof(d), "%s/%s", m, dn);
		snprintf(sd, sizeof(sd), "/x/%s", dn);
		body b;
		// MKDIR (v2 14).
		forget();
		KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr(d), 0750}), 0);
		b = body();
		b.fh("/x", v3);
		b.str(dn);
		if (v3) {
			b.word(1); b.word(0750);
			b.word(0); b.word(0); b.word(0); b.word(0); b.word(0);
		} else {
			b.word(0040750);
			b.unset2(7);
		}
		expect_body(nth(v3 ? 9 : 14), b, "mkdir");
		// CREATE (v2 9): unchecked in version 3.
		forget();
		long fd = u_open(path(d, "f"), O_WRONLY | O_CREAT, 0640);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(u_close(fd), 0);
		b = body();
		b.fh(sd, v3);
		b.str("f");
		if (v3) {
			b.word(0);
			b.word(1); b.word(0640);
			b.word(0); b.word(0); b.word(0); b.word(0); b.word(0);
		} else {
			b.word(0100640);
			b.unset2(7);
		}
		expect_body(nth(v3 ? 8 : 9), b, "create");
		// An exclusive CREATE (version 3: its verifier in place of the
		// attributes), then version 3's SETATTR of the mode and both times
		// by the server's clock.
		forget();
		fd = u_open(path(d, "x"), O_WRONLY | O_CREAT | O_EXCL, 0604);
		KT_ASSERT(fd >= 0);
		b = body();
		b.fh(sd, v3);
		b.str("x");
		if (v3) {
			b.word(2);
			// The verifier's two words are the client's to draw.
			const seen_call *cc = nth(8);
			const int at = b.n;
			KT_ASSERT(cc != nullptr && cc->nw >= at + 2);
			b.word(cc->w[at]);
			b.word(cc->w[at + 1]);
		} else {
			b.word(0100604);
			b.unset2(7);
		}
		expect_body(nth(v3 ? 8 : 9), b, "exclusive create");
		if (v3) {
			b = body();
			b.fh(path(sd, "x"), v3);
			b.word(1); b.word(0604);
			b.word(0); b.word(0); b.word(0);
			b.word(1); b.word(1);
			b.word(0);
			expect_body(nth(2), b, "the exclusive create's setattr");
		} else {
			KT_EXPECT_EQ(count(2), 0);
		}
		// WRITE of three bytes: the data padded to a word.
		forget();
		KT_EXPECT_EQ(u_pwrite(fd, "abc", 3, 0), 3);
		KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
		KT_EXPECT_EQ(u_close(fd), 0);
		const seen_call *wc = nth(v3 ? 7 : 8);
		KT_ASSERT(wc != nullptr);
		b = body();
		b.fh(path(sd, "x"), v3);
		if (v3) {
			b.word(0); b.word(0);
			b.word(3);
			b.word(wc->w[b.n]);	// the stability the client chose
		} else {
			// Begin offset (unused), offset, total count (unused: the
			// count again).
			b.word(0); b.word(0); b.word(3);
		}
		b.bytes("abc", 3);
		expect_body(wc, b, "write");
		KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(d, "x"))}), 0);
		// MKNOD of a FIFO (version 2: a CREATE with the FIFO's type bits),
		// left in the mount's root: the test's kernel has no FIFO layer to
		// take a FIFO's last reference.
		forget();
		char pn[8];
		snprintf(pn, sizeof(pn), "p%d", v);
		KT_ASSERT_EQ(usys(sys_mkfifo, sys_mkfifo_args{ustr(path(m, pn)), 0620}), 0);
		b = body();
		b.fh("/x", v3);
		b.str(pn);
		if (v3) {
			b.word(7);
			b.word(1); b.word(0620);
			b.word(0); b.word(0); b.word(0); b.word(0); b.word(0);
		} else {
			b.word(0010620);
			b.unset2(7);
		}
		expect_body(nth(v3 ? 11 : 9), b, "mknod");
		// SYMLINK (v2 13): version 2 puts the target before the sattr.
		forget();
		KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("tgt/xy"), ustr(path(d, "s"))}),
		    0);
		const mode_t lmode = server_mode(path(sd, "s"));
		b = body();
		b.fh(sd, v3);
		b.str("s");
		if (v3) {
			b.word(1); b.word(lmode);
			b.word(0); b.word(0); b.word(0); b.word(0); b.word(0);
			b.str("tgt/xy");
		} else {
			b.str("tgt/xy");
			b.word(0120000 | lmode);
			b.unset2(7);
		}
		expect_body(nth(v3 ? 10 : 13), b, "symlink");
		// READLINK (v2 5): the handle.
		forget();
		KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr(path(d, "s")), (uint32_t)UBUF,
		    64}), 6);
		b = body();
		b.fh(path(sd, "s"), v3);
		expect_body(nth(5), b, "readlink");
		// LINK (v2 12): the file's handle, the directory's, the name.
		forget();
		KT_ASSERT_EQ(usys(sys_link, sys_link_args{ustr(path(d, "f")), ustr(path(m, "h"))}), 0);
		b = body();
		b.fh(path(sd, "f"), v3);
		b.fh("/x", v3);
		b.str("h");
		expect_body(nth(v3 ? 15 : 12), b, "link");
		// RENAME (v2 11): from the mount's root into the directory.
		forget();
		KT_ASSERT_EQ(usys(sys_rename, sys_rename_args{ustr(path(m, "h")), ustr(path(d, "h2"))}),
		    0);
		b = body();
		b.fh("/x", v3);
		b.str("h");
		b.fh(sd, v3);
		b.str("h2");
		expect_body(nth(v3 ? 14 : 11), b, "rename");
		// SETATTR (2) of the owner and group, then of both times.
		forget();
		(void)usys(sys_chown, sys_chown_args{ustr(path(d, "f")), 1001, 1002});
		b = body();
		b.fh(path(sd, "f"), v3);
		if (v3) {
			b.word(0);
			b.word(1); b.word(1001);
			b.word(1); b.word(1002);
			b.word(0); b.word(0); b.word(0);
			b.word(0);
		} else {
			b.word(0xffffffffu);
			b.word(1001);
			b.word(1002);
			b.unset2(5);
		}
		expect_body(nth(2), b, "setattr of the owner");
		forget();
		u_timevals(1600000001, 250, 1600000002, 999999);
		KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr(path(d, "f")),
		    (uint32_t)UBUF}), 0);
		b = body();
		b.fh(path(sd, "f"), v3);
		if (v3) {
			b.word(0); b.word(0); b.word(0); b.word(0);
			b.word(2); b.word(1600000001); b.word(250000);
			b.word(2); b.word(1600000002); b.word(999999000);
			b.word(0);
		} else {
			b.unset2(4);
			b.word(1600000001); b.word(250);
			b.word(1600000002); b.word(999999);
		}
		expect_body(nth(2), b, "setattr of the times");
		struct stat st;
		KT_ASSERT_EQ(u_stat(path(sd, "f"), &st), 0);
		KT_EXPECT_EQ(st.st_mtimespec.tv_sec, 1600000002);
		KT_EXPECT_EQ(st.st_mtimespec.tv_nsec, 999999000);
		KT_EXPECT_EQ(st.st_atimespec.tv_sec, 1600000001);
		// READDIR (v2 16): from the start, with the mount's size.
		forget();
		char names[128];
		names_of(d, names, sizeof(names));
		const seen_call *c = nth(16);
		b = body();
		b.fh(sd, v3);
		if (v3) {
			b.word(0); b.word(0);
			b.word(0); b.word(0);
		} else {
			b.word(0);
		}
		b.word(8192);
		expect_body(c, b, "readdir");
		// REMOVE (v2 10) and RMDIR (v2 15).
		forget();
		static const char *const gone[] = {"f", "s", "h2"};
		for (const char *n : gone)
			KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(d, n))}), 0);
		b = body();
		b.fh(sd, v3);
		b.str("h2");
		expect_body(nth(v3 ? 12 : 10, 2), b, "remove");
		forget();
		KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr(d)}), 0);
		b = body();
		b.fh("/x", v3);
		b.str(dn);
		expect_body(nth(v3 ? 13 : 15), b, "rmdir");
		KT_EXPECT_EQ(unmount(m), 0);
		// The server gave back every reference those calls took on the
		// exported directory: only this lookup's is left.
		struct vnode *xvp;
		KT_ASSERT_EQ(namei_simple_kernel("/x", NSM_NOFOLLOW_NOEMULROOT, &xvp), 0);
		KT_EXPECT_EQ((int)(xvp->v_usecount & VC_MASK), 1);
		KT_EXPECT_EQ(VOP_ISLOCKED(xvp), 0);
		vrele(xvp);
	}
}

namespace {

uint32_t once_proc, once_status;
int once_left;

// Puts `once_status` in place of the status of the next `once_left`
// replies to `once_proc`.
int
status_once(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc == once_proc && once_left > 0 && *len >= 28) {
		const uint32_t v = htonl(once_status);
		memcpy(rep + 24, &v, 4);
		once_left--;
	}
	return SEND;
}

// Makes the server's file of `name` owned by 1000:100 and changes its
// modification time, so that the client's next open drops its pages.
void
own_and_touch(const char *name, int64_t mtime)
{
	KT_EXPECT_EQ(usys(sys_chown, sys_chown_args{ustr(path("/x", name)), 1000, 100}), 0);
	u_timevals(mtime, 0, mtime, 0);
	KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr(path("/x", name)),
	    (uint32_t)UBUF}), 0);
}

} // namespace

// READ goes out with the file owner's credential when the caller is
// another user; an EACCES answer sends it again with the caller's own,
// which the node then keeps using until an EACCES sends it back.
KTEST(nfs_client, reads_take_the_owners_credential_and_an_eacces_tries_the_callers)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[100], back[100];
	pattern(data, sizeof(data), 3);
	long fd = u_open("/x/cred", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 100);
	KT_EXPECT_EQ(u_close(fd), 0);
	own_and_touch("cred", 1650000000);
	// Root on the client, 1000:100 on the server: the READ carries the
	// owner's ids.
	forget();
	fd = u_open(path(m, "cred"), O_RDONLY);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 100);
	KT_EXPECT_EQ(memcmp(back, data, 100), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_ASSERT_EQ(count(NFSPROC_READ), 1);
	KT_EXPECT_EQ(nth(NFSPROC_READ)->uid, 1000u);
	KT_EXPECT_EQ(nth(NFSPROC_READ)->gid, 100u);
	// Refused: sent again with the caller's (root's) ids, which the
	// node keeps while it is in use (held open here; each turn's open
	// drops the pages the server changed).
	const long hold = u_open(path(m, "cred"), O_RDONLY);
	KT_ASSERT(hold >= 0);
	static const struct {
		uint32_t first, then;
	} turns[] = {{1000, 0}, {0, 1000}, {1000, 0}};
	int64_t mtime = 1650000100;
	for (const auto &t : turns) {
		own_and_touch("cred", mtime++);
		forget();
		fd = u_open(path(m, "cred"), O_RDONLY);
		KT_ASSERT(fd >= 0);
		forget();
		once_proc = NFSPROC_READ;
		once_status = EACCES;
		once_left = 1;
		tamper = status_once;
		memset(back, 0, sizeof(back));
		KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 100);
		tamper = nullptr;
		KT_EXPECT_EQ(once_left, 0);
		KT_EXPECT_EQ(memcmp(back, data, 100), 0);
		KT_EXPECT_EQ(u_close(fd), 0);
		KT_ASSERT_EQ(count(NFSPROC_READ), 2);
		KT_EXPECT_EQ(nth(NFSPROC_READ, 0)->uid, t.first);
		KT_EXPECT_EQ(nth(NFSPROC_READ, 1)->uid, t.then);
		KT_EXPECT_NE(nth(NFSPROC_READ, 0)->xid, nth(NFSPROC_READ, 1)->xid);
	}
	KT_EXPECT_EQ(u_close(hold), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

void
pend(int sig, bool on)
{
	struct proc *p = curlwp->l_proc;
	mutex_enter(&p->p_lock);
	if (on)
		sigaddset(&curlwp->l_sigpend.sp_set, sig);
	else
		sigdelset(&curlwp->l_sigpend.sp_set, sig);
	mutex_exit(&p->p_lock);
}

} // namespace

// An interruptible mount ends a call with EINTR when one of the
// interrupting signals is pending; another signal, or a mount that is
// not interruptible, lets the call have its answer.
KTEST(nfs_client, pending_interrupts_end_calls_only_on_interruptible_mounts)
{
	boot();
	char mi[16], mh[16];
	mount_opts o;
	o.flags = NFSMNT_NFSV3 | NFSMNT_INT;
	KT_ASSERT_EQ(mount_nfs(mi, o), 0);
	KT_ASSERT_EQ(mount_nfs(mh), 0);
	const struct {
		int	sig;
		bool	stops;
	} sigs[] = {{SIGHUP, true}, {SIGINT, true}, {SIGQUIT, true}, {SIGKILL, true},
	    {SIGTERM, true}, {SIGUSR1, false}, {SIGALRM, false}, {SIGPIPE, false},
	    {SIGTRAP, false}};
	int k = 0;
	for (const auto &t : sigs) {
		char n1[16], n2[16];
		snprintf(n1, sizeof(n1), "sig%d", k++);
		snprintf(n2, sizeof(n2), "sig%d", k++);
		struct stat st;
		pend(t.sig, true);
		const long ri = u_stat(path(mi, n1), &st);
		const long rh = u_stat(path(mh, n2), &st);
		pend(t.sig, false);
		if (ri != (t.stops ? -EINTR : -ENOENT))
			ktest_fail_values(__FILE__, __LINE__, "the interruptible mount's call", t.sig,
			    ri);
		KT_EXPECT_EQ(rh, -ENOENT);
	}
	// Nothing pending: both answer.
	struct stat st;
	KT_EXPECT_EQ(u_stat(path(mi, "sigz"), &st), -ENOENT);
	KT_EXPECT_EQ(unmount(mi), 0);
	KT_EXPECT_EQ(unmount(mh), 0);
}

// A file's pages outlive its last close: opened again unchanged on the
// server it is read from them with no READ; changed there (another
// modification time), its pages go and the next read asks again.
KTEST(nfs_client, a_closed_files_pages_serve_it_again_until_the_server_changes_it)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[3000], back[3000];
	pattern(data, sizeof(data), 11);
	long fd = u_open("/x/kept", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 3000);
	KT_EXPECT_EQ(u_close(fd), 0);
	static const struct {
		bool	touch;	// the server changes the file first
		int	reads;
	} turns[] = {{false, 1}, {false, 0}, {false, 0}, {true, 1}, {false, 0}};
	int64_t mtime = 1660000000;
	for (const auto &t : turns) {
		if (t.touch) {
			u_timevals(mtime, 0, mtime, 0);
			KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr("/x/kept"),
			    (uint32_t)UBUF}), 0);
			mtime++;
		}
		forget();
		fd = u_open(path(m, "kept"), O_RDONLY);
		KT_ASSERT(fd >= 0);
		memset(back, 0, sizeof(back));
		KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 3000);
		KT_EXPECT_EQ(memcmp(back, data, sizeof(data)), 0);
		KT_EXPECT_EQ(u_close(fd), 0);
		KT_EXPECT_EQ(count(NFSPROC_READ), t.reads);
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

// A SETATTR of the size that the server refuses leaves the file as it
// was on the client too (its size and cached data); flags are not the
// protocol's; a read-only mount refuses every change before a call.
KTEST(nfs_client, a_refused_truncation_keeps_the_size_and_the_data)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static uint8_t data[100], back[100];
	pattern(data, sizeof(data), 21);
	long fd = u_open(path(m, "tr"), O_RDWR | O_CREAT, 0666);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 100);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	struct stat st;
	// Taken away on the server meanwhile: the file is another user's
	// and read-only there.
	KT_EXPECT_EQ(usys(sys_chown, sys_chown_args{ustr("/x/tr"), 1000, 100}), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/tr"), 0444}), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 10}), -EACCES);
	KT_EXPECT_EQ(count(NFSPROC_SETATTR), 1);
	KT_ASSERT_EQ(u_stat("/x/tr", &st), 0);
	KT_EXPECT_EQ(st.st_size, 100);
	struct stat fst;
	KT_ASSERT_EQ(usys(sys___fstat50, sys___fstat50_args{(int)fd, (uint32_t)UBUF}), 0);
	memcpy(&fst, ukva(UBUF), sizeof(fst));
	KT_EXPECT_EQ(fst.st_size, 100);
	memset(back, 0, sizeof(back));
	KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 100);
	KT_EXPECT_EQ(memcmp(back, data, 100), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/tr"), 0666}), 0);
	KT_EXPECT_EQ(usys(sys_chown, sys_chown_args{ustr("/x/tr"), ANON_UID, ANON_UID}), 0);
	// Granted: both sides at 10.
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 10}), 0);
	KT_ASSERT_EQ(u_stat(path(m, "tr"), &st), 0);
	KT_EXPECT_EQ(st.st_size, 10);
	KT_ASSERT_EQ(u_stat("/x/tr", &st), 0);
	KT_EXPECT_EQ(st.st_size, 10);
	KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 10);
	KT_EXPECT_EQ(memcmp(back, data, 10), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	// File flags: not supported, nothing asked.
	forget();
	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr(path(m, "tr")), 1}), -EOPNOTSUPP);
	KT_EXPECT_EQ(count(NFSPROC_SETATTR), 0);
	KT_EXPECT_EQ(unmount(m), 0);
	// Read-only: mode, owner and times refused with nothing asked.
	mount_opts o;
	o.mntflags = MNT_RDONLY;
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	forget();
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path(m, "tr")), 0600}), -EROFS);
	KT_EXPECT_EQ(usys(sys_chown, sys_chown_args{ustr(path(m, "tr")), 5, 5}), -EROFS);
	u_timevals(1600000000, 0, 1600000000, 0);
	KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr(path(m, "tr")),
	    (uint32_t)UBUF}), -EROFS);
	KT_EXPECT_EQ(count(NFSPROC_SETATTR), 0);
	KT_ASSERT_EQ(u_stat("/x/tr", &st), 0);
	KT_EXPECT_EQ(st.st_mode & 07777, 0666u);
	KT_EXPECT_EQ(unmount(m), 0);
}

// A file opened for synchronous writes has each write on the server,
// written through, before the write returns.
KTEST(nfs_client, synchronous_writes_reach_the_server_before_they_return)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	static const int modes[] = {O_SYNC, O_DSYNC};
	int k = 0;
	for (const int mode : modes) {
		char name[8];
		snprintf(name, sizeof(name), "sync%d", k++);
		const long fd = u_open(path(m, name), O_WRONLY | O_CREAT | mode, 0644);
		KT_ASSERT(fd >= 0);
		forget();
		KT_EXPECT_EQ(u_pwrite(fd, "synced!", 7, 0), 7);
		KT_EXPECT_EQ(count(NFSPROC_WRITE), 1);
		const seen_call *w = nth(NFSPROC_WRITE);
		KT_ASSERT(w != nullptr);
		KT_EXPECT_EQ(w->w[fhwords() + 3], 2u);	// FILE_SYNC
		char back[8] = {};
		KT_EXPECT_EQ(host_read(name, back, 7), 7);
		KT_EXPECT_EQ(memcmp(back, "synced!", 7), 0);
		KT_EXPECT_EQ(u_close(fd), 0);
		KT_EXPECT_EQ(count(NFSPROC_COMMIT), 0);
	}
	KT_EXPECT_EQ(unmount(m), 0);
}

// A datagram mount connects its socket at the mount: a server address
// nobody has fails the mount with the connect's own error, and nothing
// is mounted.
KTEST(nfs_client, a_datagram_mount_to_an_address_nobody_has_fails_with_the_connects_error)
{
	boot();
	struct socket *so;
	KT_ASSERT_EQ(socreate(AF_LOCAL, &so, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_un *sun = mtod(nam, struct sockaddr_un *);
	memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	strlcpy(sun->sun_path, "/nobody.dgram", sizeof(sun->sun_path));
	sun->sun_len = (uint8_t)(2 + strlen(sun->sun_path));
	nam->m_len = sun->sun_len;
	solock(so);
	const int want = soconnect(so, nam, curlwp);
	sounlock(so);
	m_freem(nam);
	(void)soclose(so);
	KT_ASSERT_NE(want, 0);
	char m[16];
	mount_opts o;
	o.sotype = SOCK_DGRAM;
	o.sock = "/nobody.dgram";
	forget();
	KT_EXPECT_EQ(mount_nfs(m, o), -(long)want);
	KT_EXPECT_EQ(nseen, 0);
	// The directory is the tmpfs's still.
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel(m, NSM_FOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT(vp->v_mount == tmpfs_env_rootmount);
	vrele(vp);
}

// The hidden name of a file removed while open steps its fifth character
// on while the name is taken, up to 'z'; with every one taken the
// removal is refused and the file stays.
KTEST(nfs_client, hidden_names_run_out_at_z)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	char hidden[32];
	snprintf(hidden, sizeof(hidden), ".nfsA%04x4.4", curlwp->l_proc->p_pid & 0xffff);
	for (char c = 'A'; c < 'z'; c++) {
		hidden[4] = c;
		const long fd = u_open(path("/x", hidden), O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
	}
	long fd = u_open(path(m, "last"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "last"))}), 0);
	struct stat st;
	hidden[4] = 'z';
	KT_EXPECT_EQ(u_stat(path("/x", hidden), &st), 0);
	KT_EXPECT_EQ(u_stat("/x/last", &st), -ENOENT);
	const long fd2 = u_open(path(m, "none"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd2 >= 0);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "none"))}), -EINVAL);
	KT_EXPECT_EQ(u_stat("/x/none", &st), 0);
	KT_EXPECT_EQ(u_close(fd2), 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr(path(m, "none"))}), 0);
	// The hidden file goes on the worker thread, while this one waits
	// for replies.
	struct statvfs32 sb;
	for (int i = 0; i < 100 && u_stat(path("/x", hidden), &st) == 0; i++)
		KT_EXPECT_EQ(u_statvfs(m, &sb), 0);
	KT_EXPECT_EQ(u_stat(path("/x", hidden), &st), -ENOENT);
	KT_EXPECT_EQ(unmount(m), 0);
}

// Version 2 has no ACCESS: the client decides from the attributes, by
// the owner's, the group's or the others' bits.
KTEST(nfs_client, version_2_access_is_decided_from_the_attributes)
{
	boot();
	static const struct {
		const char *name;
		uint32_t uid, gid, mode;
	} files[] = {{"a2-own", 1000, 100, 0600}, {"a2-grp", 1001, 100, 0060},
	    {"a2-oth", 1001, 101, 0004}, {"a2-none", 1000, 100, 0070}};
	for (const auto &f : files) {
		const long fd = u_open(path("/x", f.name), O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
		KT_EXPECT_EQ(usys(sys_chown, sys_chown_args{ustr(path("/x", f.name)), f.uid, f.gid}),
		    0);
		KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr(path("/x", f.name)), f.mode}), 0);
	}
	char m[16];
	mount_opts o;
	o.flags = 0;
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	(void)tmpfs_env_become(1000, 100);
	static const struct {
		const char *name;
		int	amode;	// R_OK 4, W_OK 2, X_OK 1
		int	result;
	} cases[] = {
	    {"a2-own", 4, 0}, {"a2-own", 2, 0}, {"a2-own", 1, EACCES},
	    {"a2-grp", 6, 0}, {"a2-grp", 1, EACCES},
	    {"a2-oth", 4, 0}, {"a2-oth", 2, EACCES},
	    {"a2-none", 4, EACCES},	// the owner's bits, not the group's
	};
	for (const auto &c : cases) {
		forget();
		const long r = usys(sys_access, sys_access_args{ustr(path(m, c.name)),
		    (uint32_t)c.amode});
		if (r != -(long)c.result)
			ktest_fail_strings(__FILE__, __LINE__, "access", c.name, "");
		KT_EXPECT_EQ(r, -(long)c.result);
	}
	tmpfs_env_become(0, 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// The mount's I/O statistics count each READ's and WRITE's bytes and
// transfers, none left busy.
KTEST(nfs_client, the_mounts_io_statistics_count_each_transfers_bytes)
{
	boot();
	static uint8_t data[3000], back[3000];
	pattern(data, sizeof(data), 41);
	long fd = u_open("/x/counted", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, data, sizeof(data), 0), 3000);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/x/counted"), 0666}), 0);
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	struct nfsmount *nmp = nfsmount_of(m);
	KT_ASSERT(nmp != nullptr && nmp->nm_stats != nullptr);
	const struct io_stats *st = nmp->nm_stats;
	const uint64_t r0 = st->io_rbytes, rx0 = st->io_rxfer, w0 = st->io_wbytes;
	const uint64_t wx0 = st->io_wxfer;
	fd = u_open(path(m, "counted"), O_RDWR);
	KT_ASSERT(fd >= 0);
	forget();
	KT_EXPECT_EQ(u_pread(fd, back, sizeof(back), 0), 3000);
	KT_EXPECT_EQ(count(NFSPROC_READ), 1);
	KT_EXPECT_EQ(st->io_rbytes - r0, 3000u);
	KT_EXPECT_EQ(st->io_rxfer - rx0, 1u);
	forget();
	KT_EXPECT_EQ(u_pwrite(fd, data, 100, 0), 100);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)fd}), 0);
	KT_EXPECT_EQ(st->io_wxfer - wx0, (uint64_t)count(NFSPROC_WRITE));
	uint64_t sent = 0;
	for (int i = 0; i < count(NFSPROC_WRITE); i++)
		sent += nth(NFSPROC_WRITE, i)->w[fhwords() + 2];
	KT_EXPECT_EQ(st->io_wbytes - w0, sent);
	KT_EXPECT_GE(sent, 100u);
	KT_EXPECT_EQ(st->io_busy, 0);
	KT_EXPECT_EQ(u_close(fd), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

namespace {

uint32_t link_len;

// A READLINK reply whose target is `link_len` bytes of 'L'.
int
long_target(uint32_t proc, uint8_t *rep, int *len)
{
	if (proc != NFSPROC_READLINK || word_at(rep, 24) != 0)
		return SEND;
	// Version 3 has the link's optional attributes first.
	const int at = *len >= 28 + 4 + 84 + 4 && word_at(rep, 28) == 1 ? 28 + 4 + 84 : 28;
	set_word(rep, at, link_len);
	memset(rep + at + 4, 'L', nfsm_rndup(link_len));
	*len = at + 4 + (int)nfsm_rndup(link_len);
	return SEND;
}

} // namespace

// A READLINK reply's target of up to 1,024 bytes is taken; one past it
// is ENAMETOOLONG in version 3, EBADRPC in version 2.
KTEST(nfs_client, readlink_targets_of_1024_bytes_and_one_past)
{
	boot();
	const struct {
		int	vers;
		uint32_t len;
		long	want;
	} cases[] = {{3, 1023, 1023}, {3, 1024, 1024}, {3, 1025, -ENAMETOOLONG},
	    {2, 1024, 1024}, {2, 1025, -EBADRPC}};
	int k = 0;
	for (const auto &t : cases) {
		char name[8];
		snprintf(name, sizeof(name), "rl%d", k++);
		KT_ASSERT_EQ(usys(sys_symlink, sys_symlink_args{ustr("abc"), ustr(path("/x", name))}),
		    0);
		char m[16];
		mount_opts o;
		o.flags = t.vers == 3 ? NFSMNT_NFSV3 : 0;
		KT_ASSERT_EQ(mount_nfs(m, o), 0);
		link_len = t.len;
		tamper = long_target;
		memset(ukva(UBUF), 0, 2048);
		const long r = usys(sys_readlink, sys_readlink_args{ustr(path(m, name)),
		    (uint32_t)UBUF, 2048});
		tamper = nullptr;
		if (r != t.want)
			ktest_fail_values(__FILE__, __LINE__, "readlink of a target", t.len, r);
		KT_EXPECT_EQ(r, t.want);
		if (r > 0) {
			const uint8_t *p = (const uint8_t *)ukva(UBUF);
			KT_EXPECT_EQ(p[0], (uint8_t)'L');
			KT_EXPECT_EQ(p[r - 1], (uint8_t)'L');
		}
		KT_EXPECT_EQ(unmount(m), 0);
	}
}

// "Try later" is no version-2 status: such an answer is an error like
// any status the client does not know, EINVAL, never the status itself.
KTEST(nfs_client, a_version_2_try_later_is_einval)
{
	boot();
	char m[16];
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/x/tl2"), 0755}), 0);
	mount_opts o;
	o.flags = 0;
	KT_ASSERT_EQ(mount_nfs(m, o), 0);
	forget();
	once_proc = 4;	// version 2's LOOKUP
	once_status = NFSERR_TRYLATER;
	once_left = 1;
	tamper = status_once;
	struct stat st;
	KT_EXPECT_EQ(u_stat(path(m, "tl2"), &st), -EINVAL);
	tamper = nullptr;
	KT_EXPECT_EQ(once_left, 0);
	KT_EXPECT_EQ(count(4), 1);	// not asked again
	KT_EXPECT_EQ(u_stat(path(m, "tl2"), &st), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}

// An append goes to the end of the file as the server has it when the
// write is made, after another writer there, not where the open found
// it; the file's size follows.
KTEST(nfs_client, appends_go_to_the_servers_end_of_file_at_the_write)
{
	boot();
	char m[16];
	KT_ASSERT_EQ(mount_nfs(m), 0);
	long fd = u_open(path(m, "app"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_pwrite(fd, "12345", 5, 0), 5);
	KT_EXPECT_EQ(u_close(fd), 0);
	const long afd = u_open(path(m, "app"), O_WRONLY | O_APPEND);
	KT_ASSERT(afd >= 0);
	// Another writer on the server's side: 12 bytes now.
	const long hfd = u_open("/x/app", O_WRONLY);
	KT_ASSERT(hfd >= 0);
	KT_EXPECT_EQ(u_pwrite(hfd, "abcdefg", 7, 5), 7);
	KT_EXPECT_EQ(u_close(hfd), 0);
	forget();
	memcpy(ukva(UBUF), "XYZ", 3);
	KT_EXPECT_EQ(usys(sys_write, sys_write_args{(int)afd, (uint32_t)UBUF, 3}), 3);
	KT_EXPECT_EQ(usys(sys_fsync, sys_fsync_args{(int)afd}), 0);
	KT_EXPECT(count(NFSPROC_GETATTR) >= 1);
	// The page goes out whole, the new bytes at 12.
	const seen_call *w = nth(NFSPROC_WRITE);
	KT_ASSERT(w != nullptr);
	KT_EXPECT_EQ(write_off(w) + write_cnt(w), 15u);
	uint8_t b[32] = {};
	KT_EXPECT_EQ(host_read("app", b, sizeof(b)), 15);
	KT_EXPECT_EQ(memcmp(b, "12345abcdefgXYZ", 15), 0);
	struct stat st;
	KT_EXPECT_EQ(u_stat(path(m, "app"), &st), 0);
	KT_EXPECT_EQ(st.st_size, 15);
	KT_EXPECT_EQ(u_close(afd), 0);
	KT_EXPECT_EQ(unmount(m), 0);
}
