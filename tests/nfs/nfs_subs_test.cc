// The NFS message layer, the kernel RPC client's helpers and reply check,
// the DHCP reply check and extraction, the mount bounds and the attribute
// time-outs at kernel level, directory blocks, the directory-cookie cache
// and nicknames, with bounded fuzzes of the reply parsers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/evcnt.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/rndsink.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/timevar.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "sys/dirent.h"
#include "sys/buf.h"
#include "sys/cpu.h"
#include "sys/intr.h"
#include "sys/namei.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/syscallargs.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/un.h"
#include "netinet/in.h"
#include "tests/arch/arm/panic_catch.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfs_vnsubr.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_vnops.h"
#include "nfs/nfsdiskless.h"
#include "tests/support/tsup_fs.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

// No root device here: the diskless boot is not run.
device_t root_device;

uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x5a;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 37;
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

void
boot()
{
	static bool done;
	if (done)
		return;
	tmpfs_env_boot(0);
	evcnt_init();
	// Directory blocks live in the buffer cache.
	softint_init(curcpu());
	bufinit();
	bufinit2();
	mbinit();
	if (softnet_lock == nullptr)
		softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	nfs_init();
	done = true;
}

// A plain mbuf whose data start so that `space` bytes of trailing space
// are left.
struct mbuf *
mbuf_with_space(int space)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	m->m_len = 0;
	m->m_data = (char *)m->m_data + (MLEN - space);
	return m;
}

// `n` bytes spread over mbufs of the given sizes (then full mbufs).
struct mbuf *
chain_of(const uint8_t *p, int n, const int *sizes, int nsizes)
{
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA), *m = top;
	top->m_len = 0;
	int done = 0;
	for (int i = 0; done < n; i++) {
		const int k = MIN(i < nsizes - 1 ? sizes[i] : MLEN, n - done);
		if (i > 0) {
			m->m_next = m_get(M_WAIT, MT_DATA);
			m = m->m_next;
			m->m_len = 0;
		}
		memcpy(mtod(m, uint8_t *), p + done, (size_t)k);
		m->m_len = k;
		done += k;
	}
	top->m_pkthdr.len = n;
	return top;
}

} // namespace

KTEST(nfs_xdr, xids_skip_zero_when_the_counter_wraps)
{
	boot();
	nfs_xid = 0xfffffffeu;
	KT_EXPECT_EQ(ntohl(nfs_getxid()), 0xffffffffu);
	KT_EXPECT_EQ(ntohl(nfs_getxid()), 1u);
	KT_EXPECT_EQ(ntohl(nfs_getxid()), 2u);
}

KTEST(nfs_xdr, counted_names_across_mbufs_and_inline)
{
	boot();
	// Six bytes with eight bytes of room: the length word and four bytes
	// fill the buffer, the rest and two zeros go to a new mbuf.
	struct mbuf *m = mbuf_with_space(8);
	char *bpos = mtod(m, char *);
	struct mbuf *mb = m;
	KT_ASSERT_EQ(nfsm_strtom(&mb, &bpos, "abcdef", 6, 255), 0);
	KT_EXPECT_EQ(m->m_len, 8);
	KT_EXPECT_EQ(ntohl(*mtod(m, uint32_t *)), 6u);
	KT_EXPECT_EQ(memcmp(mtod(m, char *) + 4, "abcd", 4), 0);
	KT_ASSERT(m->m_next != nullptr && mb == m->m_next);
	KT_EXPECT_EQ(mb->m_len, 4);
	KT_EXPECT_EQ(memcmp(mtod(mb, char *), "ef\0\0", 4), 0);
	KT_EXPECT_EQ(bpos, mtod(mb, char *) + 4);
	m_freem(m);
	// Exactly filling the room: inline, no new buffer.
	m = mbuf_with_space(12);
	bpos = mtod(m, char *);
	mb = m;
	KT_ASSERT_EQ(nfsm_strtom(&mb, &bpos, "abcdef", 6, 255), 0);
	KT_EXPECT(mb == m && m->m_next == nullptr);
	KT_EXPECT_EQ(m->m_len, 12);
	KT_EXPECT_EQ(memcmp(mtod(m, char *) + 4, "abcdef\0\0", 8), 0);
	m_freem(m);
	// Longer than a plain mbuf: a cluster, padding zeroed.
	char big[301];
	memset(big, 'x', sizeof(big));
	m = mbuf_with_space(0);
	bpos = mtod(m, char *);
	mb = m;
	KT_ASSERT_EQ(nfsm_strtom(&mb, &bpos, big, 301, 1024), 0);
	KT_EXPECT_EQ(m_length(m), 4 + 304);
	uint8_t tail[3];
	m_copydata(m, 4 + 301, 3, tail);
	KT_EXPECT(tail[0] == 0 && tail[1] == 0 && tail[2] == 0);
	KT_EXPECT_EQ(nfsm_strtom(&mb, &bpos, big, 301, 255), ENAMETOOLONG);
	m_freem(m);
	// A short string with room to spare takes its own bytes and padding
	// only; a length word that does not fit goes whole to a new mbuf.
	struct {
		int space;
		int first_len, next_len;
	} cases[] = {{100, 8, -1}, {2, 0, 8}, {6, 6, 2}};
	for (auto &t : cases) {
		m = mbuf_with_space(t.space);
		memset(mtod(m, char *), 0x5a, (size_t)t.space);
		bpos = mtod(m, char *);
		mb = m;
		KT_ASSERT_EQ(nfsm_strtmbuf(&mb, &bpos, "abc", 3), 0);
		KT_EXPECT_EQ(m->m_len, t.first_len);
		KT_EXPECT_EQ(m->m_next == nullptr ? -1 : m->m_next->m_len, t.next_len);
		KT_EXPECT_EQ(m_length(m), 8);
		uint8_t out[8];
		m_copydata(m, 0, 8, out);
		KT_EXPECT_EQ(memcmp(out, "\0\0\0\3abc\0", 8), 0);
		KT_EXPECT_EQ(bpos, mtod(mb, char *) + mb->m_len);
		m_freem(m);
	}
}

KTEST(nfs_xdr, read_results_skip_their_padding_also_in_the_next_mbuf)
{
	boot();
	// Three data bytes, one padding byte, then a marker word; the padding
	// lies in the next mbuf.
	const uint8_t bytes[] = {'a', 'b', 'c', 0, 0x11, 0x22, 0x33, 0x44};
	const int sizes[] = {3, 5};
	struct mbuf *m = chain_of(bytes, 8, sizes, 2);
	char buf[8] = {};
	struct iovec iov = {buf, 3};
	struct uio uio = {&iov, 1, 0, 3, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	struct mbuf *md = m;
	char *dpos = mtod(m, char *);
	KT_ASSERT_EQ(nfsm_mbuftouio(&md, &uio, 3, &dpos), 0);
	KT_EXPECT_EQ(memcmp(buf, "abc", 3), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	uint32_t w;
	memcpy(&w, dpos, 4);
	KT_EXPECT_EQ(ntohl(w), 0x11223344u);
	m_freem(m);
	// A uio without room: EFBIG; a short chain: EBADRPC.
	m = chain_of(bytes, 8, sizes, 2);
	struct uio none = {nullptr, 0, 0, 0, UIO_READ, nullptr};
	md = m;
	dpos = mtod(m, char *);
	KT_EXPECT_EQ(nfsm_mbuftouio(&md, &none, 3, &dpos), EFBIG);
	char big[16];
	struct iovec iov2 = {big, 16};
	struct uio uio2 = {&iov2, 1, 0, 16, UIO_READ, nullptr};
	uio_setup_sysspace(&uio2);
	md = m;
	dpos = mtod(m, char *);
	KT_EXPECT_EQ(nfsm_mbuftouio(&md, &uio2, 12, &dpos), EBADRPC);
	m_freem(m);
}

KTEST(nfs_xdr, contiguous_words_from_cluster_storage_and_from_short_mbufs)
{
	boot();
	// Three bytes left in a cluster mbuf with no previous mbuf: they move
	// to a new mbuf and five more are pulled from the next.
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m_clget(m, M_WAIT);
	memcpy(mtod(m, char *), "0123456789", 10);
	m->m_len = 10;
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	memcpy(mtod(n, char *), "abcdefgh", 8);
	n->m_len = 8;
	m->m_next = n;
	struct mbuf *md = m;
	char *dpos = mtod(m, char *) + 7;
	char *p = (char *)nfsm_dissect(&md, &dpos, 8);
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(memcmp(p, "789abcde", 8), 0);
	KT_EXPECT(md != m && md != n);
	KT_EXPECT_EQ(m_length(m), 18);
	// The parse continues behind the eight bytes.
	p = (char *)nfsm_dissect(&md, &dpos, 3);
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(memcmp(p, "fgh", 3), 0);
	// The end of the chain: EBADRPC.
	KT_EXPECT(nfsm_dissect(&md, &dpos, 4) == nullptr);
	m_freem(m);
	// Skipping across mbufs.
	const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	const int sizes[] = {5, 7};
	m = chain_of(bytes, 12, sizes, 2);
	md = m;
	dpos = mtod(m, char *);
	KT_ASSERT_EQ(nfs_adv(&md, &dpos, 9, 5), 0);
	KT_EXPECT_EQ(*(uint8_t *)dpos, 10);
	KT_EXPECT_EQ(nfs_adv(&md, &dpos, 9, 3), EBADRPC);
	m_freem(m);
}

KTEST(nfs_xdr, contiguous_words_gathered_behind_the_used_up_mbuf)
{
	boot();
	// A used-up mbuf, then three bytes in a cluster and five in a plain
	// mbuf. With room behind the used-up mbuf's data the eight bytes are
	// gathered there; without, in one new mbuf between the two.
	for (int full = 0; full < 2; full++) {
		struct mbuf *a = m_gethdr(M_WAIT, MT_DATA);
		a->m_len = full ? MHLEN : 4;
		memset(mtod(a, char *), 'x', (size_t)a->m_len);
		struct mbuf *c = m_get(M_WAIT, MT_DATA);
		m_clget(c, M_WAIT);
		memcpy(mtod(c, char *), "abc", 3);
		c->m_len = 3;
		struct mbuf *d = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(d, char *), "defghijk", 8);
		d->m_len = 8;
		a->m_next = c;
		c->m_next = d;
		const int total = a->m_pkthdr.len = a->m_len + 11;
		struct mbuf *md = a;
		char *dpos = mtod(a, char *) + a->m_len;
		char *p = (char *)nfsm_dissect(&md, &dpos, 8);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(memcmp(p, "abcdefgh", 8), 0);
		KT_EXPECT_EQ(((uintptr_t)p & 3), 0u);
		if (!full) {
			KT_EXPECT(md == a);
			KT_EXPECT(p == mtod(a, char *) + 4);
			// The emptied cluster mbuf left the chain.
			KT_EXPECT(a->m_next == d);
		} else {
			KT_EXPECT(md == a->m_next);
			KT_EXPECT(md != c && md != d);
			KT_EXPECT_EQ(md->m_flags & M_EXT, 0);
		}
		KT_EXPECT_EQ(m_length(a), total);
		p = (char *)nfsm_dissect(&md, &dpos, 3);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(memcmp(p, "ijk", 3), 0);
		m_freem(a);
	}
}

KTEST(nfs_xdr, trimming_and_padding_a_chain)
{
	boot();
	const uint8_t bytes[20] = {};
	const int sizes[] = {6, 14};
	struct mbuf *m = chain_of(bytes, 20, sizes, 2);
	nfs_zeropad(m, 16, 2);
	KT_EXPECT_EQ(m_length(m), 6);
	m_freem(m);
}

KTEST(nfs_xdr, error_maps_and_server_attributes)
{
	boot();
	struct nfsrv_descript v3 = {ND_NFSV3, NFSPROC_READ}, v2 = {0, NFSPROC_READ};
	KT_EXPECT_EQ(nfsrv_errmap(&v3, ENOSPC), 5);
	v3.nd_procnum = NFSPROC_WRITE;
	KT_EXPECT_EQ(nfsrv_errmap(&v3, ENOSPC), ENOSPC);
	v3.nd_procnum = NFSPROC_LOOKUP;
	KT_EXPECT_EQ(nfsrv_errmap(&v3, EIO), EIO);
	KT_EXPECT_EQ(nfsrv_errmap(&v3, EPERM), ENOENT);
	v3.nd_procnum = 30;
	KT_EXPECT_EQ(nfsrv_errmap(&v3, 0x12345), 0x2345);
	KT_EXPECT_EQ(nfsrv_errmap(&v2, 84), 5);
	KT_EXPECT_EQ(nfsrv_errmap(&v2, ESTALE), ESTALE);
	KT_EXPECT_EQ(nfsrv_errmap(&v2, 200), 5);
	KT_EXPECT_EQ(nfsv3_procid[17], NFSPROC_FSSTAT);
	KT_EXPECT_EQ(nfsv2_procid[NFSPROC_READDIRPLUS], 3);

	struct vattr va;
	memset(&va, 0, sizeof(va));
	va.va_type = VFIFO;
	va.va_mode = 0644;
	va.va_rdev = 5;
	uint32_t f[21];
	nfsm_srvfattr(&v2, &va, f);
	KT_EXPECT_EQ(ntohl(f[0]), 4u);
	KT_EXPECT_EQ(ntohl(f[1]), 0x2000u | 0644);
	KT_EXPECT_EQ(f[7], 0xffffffffu);
	va.va_type = VREG;
	va.va_size = (4ull << 30) + 1;
	nfsm_srvfattr(&v3, &va, f);
	KT_EXPECT_EQ(ntohl(f[5]), 1u);
	KT_EXPECT_EQ(ntohl(f[6]), 1u);
}

KTEST(nfs_xdr, the_call_header_and_its_auth_unix_credential)
{
	boot();
	kauth_cred_t cr = kauth_cred_alloc();
	kauth_cred_seteuid(cr, 1000);
	kauth_cred_setegid(cr, 100);
	struct mbuf *args = m_get(M_WAIT, MT_DATA);
	args->m_len = 8;
	memset(mtod(args, char *), 0xab, 8);
	struct mbuf *last;
	uint32_t xid;
	nfs_xid = 41;
	struct mbuf *m = nfsm_rpchead(cr, NFSMNT_NFSV3, NFSPROC_GETATTR, RPCAUTH_UNIX, 20, nullptr,
	    0, nullptr, args, 8, &last, &xid);
	KT_EXPECT_EQ(ntohl(xid), 42u);
	KT_EXPECT_EQ(m->m_pkthdr.len, 20 + 40 + 8);
	KT_EXPECT_EQ(m_length(m), 68);
	// The header ends at the end of the packet-header buffer, leaving room
	// in front for the lower layers.
	KT_EXPECT_EQ(M_LEADINGSPACE(m), MHLEN - 60);
	uint32_t w[17];
	m_copydata(m, 0, 68, w);
	const uint32_t want[15] = {42, 0, 2, 100003, 3, 1, 1, 20, 0, 0, 1000, 100, 0, 0, 0};
	for (int i = 0; i < 15; i++)
		KT_EXPECT_EQ(ntohl(w[i]), want[i]);
	m_freem(m);
	// Version 2 sends the mapped procedure number.
	args = m_get(M_WAIT, MT_DATA);
	args->m_len = 0;
	m = nfsm_rpchead(cr, 0, NFSPROC_LOOKUP, RPCAUTH_UNIX, 20, nullptr, 0, nullptr, args, 0,
	    &last, &xid);
	m_copydata(m, 16, 8, w);
	KT_EXPECT_EQ(ntohl(w[0]), 2u);
	KT_EXPECT_EQ(ntohl(w[1]), 4u);
	m_freem(m);
	kauth_cred_free(cr);
}

namespace {

int
copy_out(const void *from, void *to, size_t len)
{
	memcpy(to, from, len);
	return 0;
}

// The count of the counter group/name as the export shows it, or -1.
int64_t
exported(const char *group, const char *name)
{
	static uint8_t buf[16384];
	size_t len = sizeof(buf);
	if (evcnt_export(EVCNT_TYPE_ANY, 0, buf, &len, copy_out) != 0)
		return -1;
	for (size_t at = 0; at < len;) {
		const auto *r = (const struct evcnt_sysctl *)(buf + at);
		if (r->ev_len == 0)
			break;
		if (strcmp(r->ev_strings, group) == 0 &&
		    strcmp(r->ev_strings + r->ev_grouplen + 1, name) == 0)
			return (int64_t)r->ev_count;
		at += (size_t)r->ev_len * 8;
	}
	return -1;
}

} // namespace

// A Kerberos call header: the ticket as opaque bytes padded to a word,
// then the verifier's flavor, length and padded bytes, then the
// arguments; the header's buffer sized by the ticket (room in front when
// it fits the packet header, a cluster past MINCLSIZE, and the ticket
// running on into further buffers between the two); an AUTH_UNIX
// credential carries the caller's groups up to its length.
KTEST(nfs_xdr, kerberos_tickets_and_verifiers_and_unix_groups_in_the_call_header)
{
	boot();
	kauth_cred_t cr = kauth_cred_alloc();
	kauth_cred_seteuid(cr, 1000);
	kauth_cred_setegid(cr, 100);
	static char ticket[400];
	for (int i = 0; i < (int)sizeof(ticket); i++)
		ticket[i] = (char)(i * 7 + 1);
	static const struct {
		int	auth_len, verf_len;
		int	lead;		// leading space, -1: a cluster
	} cases[] = {
		{5, 6, MHLEN - 48},
		{8, 1, MHLEN - 48},
		{MHLEN - 40 - 1, 12, MHLEN - 32},
		{MHLEN - 40, 12, MHLEN - 32},
		{MINCLSIZE - 40 - 4, 3, MHLEN - 32},
		{MINCLSIZE - 40, 8, -1},
		{400, 8, -1},
	};
	for (const auto &c : cases) {
		const int authsiz = (c.auth_len + 3) & ~3;
		const int verfsiz = (c.verf_len + 3) & ~3;
		const char verf[12] = {'v', 'e', 'r', 'i', 'f', 'y', 'i', 'n', 'g', '!', '!', '!'};
		struct mbuf *args = m_get(M_WAIT, MT_DATA);
		args->m_len = 4;
		memset(mtod(args, char *), 0xab, 4);
		struct mbuf *last;
		uint32_t xid;
		nfs_xid = 90;
		struct mbuf *m = nfsm_rpchead(cr, NFSMNT_NFSV3, NFSPROC_READ, RPCAUTH_KERB4,
		    c.auth_len, ticket, c.verf_len, verf, args, 4, &last, &xid);
		const int len = 8 * 4 + authsiz + 8 + verfsiz + 4;
		KT_EXPECT_EQ(m->m_pkthdr.len, len);
		KT_EXPECT_EQ(m_length(m), len);
		if (c.lead < 0)
			KT_EXPECT((m->m_flags & M_EXT) != 0);
		else
			KT_EXPECT_EQ(M_LEADINGSPACE(m), c.lead);
		static uint8_t b[1024];
		memset(b, 0xee, sizeof(b));
		m_copydata(m, 0, len, b);
		auto word = [](int at) { return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 |
		    (uint32_t)b[at + 2] << 8 | b[at + 3]; };
		const uint32_t head[8] = {91, 0, 2, 100003, 3, NFSPROC_READ, 4, (uint32_t)authsiz};
		for (int i = 0; i < 8; i++)
			KT_EXPECT_EQ(word(4 * i), head[i]);
		KT_EXPECT_EQ(memcmp(b + 32, ticket, (size_t)c.auth_len), 0);
		for (int i = c.auth_len; i < authsiz; i++)
			KT_EXPECT_EQ(b[32 + i], 0);
		const int v = 32 + authsiz;
		KT_EXPECT_EQ(word(v), 4u);
		KT_EXPECT_EQ(word(v + 4), (uint32_t)c.verf_len);
		KT_EXPECT_EQ(memcmp(b + v + 8, verf, (size_t)c.verf_len), 0);
		for (int i = c.verf_len; i < verfsiz; i++)
			KT_EXPECT_EQ(b[v + 8 + i], 0);
		KT_EXPECT_EQ(word(v + 8 + verfsiz), 0xababababu);
		m_freem(m);
	}
	// AUTH_UNIX with room for two groups: the first two of three.
	const gid_t groups[3] = {7, 8, 9};
	KT_ASSERT_EQ(kauth_cred_setgroups(cr, groups, 3, (uid_t)-1, UIO_SYSSPACE), 0);
	struct mbuf *args = m_get(M_WAIT, MT_DATA);
	args->m_len = 0;
	struct mbuf *last;
	uint32_t xid;
	struct mbuf *m = nfsm_rpchead(cr, NFSMNT_NFSV3, NFSPROC_GETATTR, RPCAUTH_UNIX, 28, nullptr,
	    0, nullptr, args, 0, &last, &xid);
	KT_EXPECT_EQ(m->m_pkthdr.len, 28 + 40);
	uint32_t w[17];
	m_copydata(m, 0, 68, w);
	const uint32_t want[17] = {0, 0, 2, 100003, 3, 1, 1, 28, 0, 0, 1000, 100, 2, 7, 8, 0, 0};
	for (int i = 1; i < 17; i++)
		KT_EXPECT_EQ(ntohl(w[i]), want[i]);
	m_freem(m);
	kauth_cred_free(cr);
}

// With nothing outstanding a run of the timer lets it lapse; a start
// schedules it again. Each is counted where the event counters show.
KTEST(nfs_transport, the_timer_counts_runs_starts_and_lapses_as_event_counters)
{
	boot();
	static const char *const names[] = {"timer", "timer start", "timer stop"};
	int64_t before[3];
	for (int i = 0; i < 3; i++) {
		before[i] = exported("nfs", names[i]);
		KT_EXPECT(before[i] >= 0);
	}
	nfs_timer(nullptr);
	nfs_timer_start();
	static const int64_t added[3] = {1, 1, 1};
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(exported("nfs", names[i]), before[i] + added[i]);
}

KTEST(nfs_transport, record_marks_and_the_retransmission_time_out)
{
	boot();
	KT_EXPECT_EQ(nfs_rm_check(htonl(0x80000000u | 65940), "s:/p"), 0);
	KT_EXPECT_EQ(nfs_rm_check(htonl(0x80000000u | 65941), "s:/p"), EFBIG);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	MH_ALIGN(m, 40);
	m->m_len = m->m_pkthdr.len = 40;
	m = nfs_rm_prepend(m);
	uint32_t mark;
	m_copydata(m, 0, 4, &mark);
	KT_EXPECT_EQ(ntohl(mark), 0x80000000u | 40);
	KT_EXPECT_EQ(m->m_pkthdr.len, 44);
	m_freem(m);

	struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	const int tps = hz / nfs_ticks;
	nm.nm_timeo = 3 * tps;
	for (int i = 0; i < 4; i++)
		nm.nm_srtt[i] = 3 * 8 * tps;
	// Class 0 uses the mount's time-out; eight time-outs back off by 256
	// but never beyond 60 seconds.
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_SETATTR), 3 * tps);
	nm.nm_timeouts = 1;
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_SETATTR), 6 * tps);
	nm.nm_timeouts = 8;
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_SETATTR), 60 * tps);
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_READ), 60 * tps);
	nm.nm_timeouts = 0;
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_READ), ((3 * 8 * tps + 7) >> 3) + 1);
}

KTEST(krpc, xdr_strings_addresses_and_the_reply_check)
{
	boot();
	char s[2046];
	memset(s, 'q', sizeof(s));
	struct mbuf *m = xdr_string_encode(s, 2044);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_len, 2048);
	m_freem(m);
	KT_EXPECT(xdr_string_encode(s, 2045) == nullptr);
	m = xdr_string_encode("hello", 5);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_len, 12);
	KT_EXPECT_EQ(memcmp(mtod(m, char *), "\0\0\0\5hello\0\0\0", 12), 0);
	m_freem(m);
	// 300 bytes into a 256-byte buffer: 255 copied, 304 consumed.
	m = xdr_string_encode(s, 300);
	struct mbuf *tail = m_get(M_WAIT, MT_DATA);
	tail->m_len = 4;
	memcpy(mtod(tail, char *), "TAIL", 4);
	m->m_next = tail;
	char buf[256];
	int len = 255;
	m = xdr_string_decode(m, buf, &len);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(len, 255);
	KT_EXPECT_EQ(buf[255], '\0');
	KT_EXPECT_EQ(m_length(m), 4);
	m_freem(m);
	struct in_addr ia = {htonl(0x0a000102)};
	m = xdr_inaddr_encode(&ia);
	KT_EXPECT_EQ(m->m_len, 20);
	mtod(m, uint32_t *)[0] = htonl(2);
	struct in_addr out = {1};
	m = xdr_inaddr_decode(m, &out);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(out.s_addr, 0u);
	KT_EXPECT_EQ(m_length(m), 0);
	m_freem(m);

	// Only a reply to the call in progress: consecutive calls, the first
	// one's late reply is ignored.
	uint32_t cur = 0xffffff02u;
	uint32_t r[6] = {htonl(0xffffff01u), htonl(1), 0, 0, 0, 0};
	const int one[] = {24};
	m = chain_of((const uint8_t *)r, 24, one, 1);
	KT_EXPECT_EQ(krpccheck(m, &cur), -1);
	m_freem(m);
	r[0] = htonl(cur);
	m = chain_of((const uint8_t *)r, 24, one, 1);
	KT_EXPECT_EQ(krpccheck(m, &cur), 0);
	m_freem(m);
	r[1] = 0;
	m = chain_of((const uint8_t *)r, 24, one, 1);
	KT_EXPECT_EQ(krpccheck(m, &cur), -1);
	m_freem(m);
	m = chain_of((const uint8_t *)r, 12, one, 1);
	KT_EXPECT_EQ(krpccheck(m, &cur), -1);
	m_freem(m);
}

// The XDR string and address decoders at their bounds: a length word
// alone, a string one byte past what the record holds, its padding cut,
// the largest length taken; an address one word short, and one of
// another family.
KTEST(krpc, xdr_decoders_at_the_record_bounds)
{
	boot();
	static const struct {
		uint32_t slen;		// the length word
		int carried;		// bytes after it
		int room;		// the caller's buffer
		bool ok;
		int copied, left;	// the string's length, the record after it
	} strs[] = {
		{0, 0, 10, true, 0, 0},
		{0, 4, 10, true, 0, 4},
		{1, 4, 10, true, 1, 0},
		{4, 4, 10, true, 4, 0},
		{5, 4, 10, false, 0, 0},
		{5, 7, 10, false, 0, 0},
		{5, 8, 10, true, 5, 0},
		{5, 8, 3, true, 3, 0},
		{8, 12, 8, true, 8, 4},
		{(uint32_t)MCLBYTES * 64 + 1, 16, 10, false, 0, 0},
	};
	for (const auto &c : strs) {
		printf("string of %u, %d carried\n", c.slen, c.carried);
		uint8_t rec[32] = {};
		const uint32_t w = htonl(c.slen);
		memcpy(rec, &w, 4);
		for (int i = 0; i < c.carried; i++)
			rec[4 + i] = (uint8_t)('a' + i);
		const int one[] = {4 + c.carried};
		struct mbuf *m = chain_of(rec, 4 + c.carried, one, 1);
		char buf[16];
		memset(buf, 'x', sizeof buf);
		int len = c.room;
		m = xdr_string_decode(m, buf, &len);
		KT_EXPECT_EQ(m != nullptr, c.ok);
		if (m == nullptr)
			continue;
		KT_EXPECT_EQ(len, c.copied);
		KT_EXPECT_EQ(buf[c.copied], '\0');
		KT_EXPECT_EQ(memcmp(buf, "abcdefgh", (size_t)c.copied), 0);
		KT_EXPECT_EQ(m_length(m), c.left);
		m_freem(m);
	}
	// Short records fail whole.
	for (int n = 0; n < 4; n++) {
		uint8_t rec[4] = {};
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(m, char *), rec, 4);
		m->m_len = n;
		char buf[4];
		int len = 3;
		KT_EXPECT(xdr_string_decode(m, buf, &len) == nullptr);
	}
	static const struct {
		int words;
		uint32_t family;
		bool ok;
		uint32_t addr;
	} addrs[] = {
		{4, 1, false, 0},
		{5, 1, true, 0x0a000102},
		{6, 1, true, 0x0a000102},
		{5, 0, true, 0},
		{5, 2, true, 0},
	};
	for (const auto &a : addrs) {
		const uint32_t rec[6] = {htonl(a.family), htonl(10), htonl(0), htonl(1), htonl(2), htonl(9)};
		const int one[] = {a.words * 4};
		struct mbuf *m = chain_of((const uint8_t *)rec, a.words * 4, one, 1);
		struct in_addr out = {0xffffffff};
		m = xdr_inaddr_decode(m, &out);
		KT_EXPECT_EQ(m != nullptr, a.ok);
		if (m == nullptr)
			continue;
		KT_EXPECT_EQ(ntohl(out.s_addr), a.addr);
		KT_EXPECT_EQ(m_length(m), (a.words - 5) * 4);
		m_freem(m);
	}
}

KTEST(krpc, a_reply_shorter_than_its_six_header_words_is_not_taken)
{
	boot();
	uint32_t cur = 0x5150a0b1u;
	const uint32_t r[8] = {htonl(cur), htonl(1), 0, 0, 0, 0, 0, 0};
	const struct {
		int	len;
		int	want;
	} cases[] = {{16, -1}, {20, -1}, {23, -1}, {24, 0}, {32, 0}};
	for (const auto &c : cases) {
		const int sizes[] = {7, 5};
		struct mbuf *m = chain_of((const uint8_t *)r, c.len, sizes, 2);
		KT_EXPECT_EQ(krpccheck(m, &cur), c.want);
		m_freem(m);
	}
}

namespace {

const uint8_t MAC[6] = {0x02, 0x5a, 0x56, 0, 0, 1};
constexpr uint32_t XID = 0xFFFFFF01u;

// A BOOTP reply of `len` bytes with the given options after the cookie.
struct mbuf *
dhcp_reply(int len, const uint8_t *opts, int optlen, uint32_t yiaddr = htonl(0x0a4d0033))
{
	alignas(4) uint8_t p[600];
	memset(p, 0, sizeof(p));
	p[0] = 2;
	p[1] = 1;
	p[2] = 6;
	memcpy(p + 4, &XID, 4);
	memcpy(p + 16, &yiaddr, 4);
	const uint32_t si = htonl(0x0a4d0001);
	memcpy(p + 20, &si, 4);
	memcpy(p + 28, MAC, 6);
	const uint8_t cookie[4] = {99, 130, 83, 99};
	memcpy(p + 236, cookie, 4);
	memcpy(p + 240, opts, (size_t)optlen);
	const int sizes[] = {44, 100};
	return chain_of(p, len, sizes, 2);
}

struct bootp_ctx
ctx(uint8_t *buf)
{
	struct bootp_ctx c = {};
	c.xid = XID;
	c.hwaddr = MAC;
	c.hwlen = 6;
	c.reply = buf;
	c.expected_type = 2;
	return c;
}

} // namespace

KTEST(bootp, the_reply_check_refuses_what_is_not_ours)
{
	boot();
	alignas(4) uint8_t buf[548];
	const uint8_t offer[] = {53, 1, 2, 54, 4, 10, 77, 0, 1, 255};
	struct {
		int len;
		int byte;
		uint8_t value;
		int want;
		uint8_t seen;
	} cases[] = {
		{300, -1, 0, 0, 1}, {548, -1, 0, 0, 1}, {299, -1, 0, -1, 0}, {549, -1, 0, -1, 0},
		{300, 0, 1, -1, 0},	// op 1
		{300, 4, 0x02, -1, 0},	// another xid
		{300, 33, 0x07, -1, 0},	// another chaddr
		{300, 242, 6, -1, 0},	// a negative acknowledgement
	};
	for (auto &t : cases) {
		struct mbuf *m = dhcp_reply(t.len, offer, sizeof(offer));
		if (t.byte >= 0)
			m_copyback(m, t.byte, 1, &t.value);
		struct bootp_ctx c = ctx(buf);
		KT_EXPECT_EQ(bootpcheck(m, &c), t.want);
		KT_EXPECT_EQ(c.dhcp_seen, t.seen);
		if (t.want == 0)
			KT_EXPECT_EQ(c.server_id.s_addr, htonl(0x0a4d0001));
		m_freem(m);
	}
	// Without option 53 it is a BOOTP reply.
	const uint8_t plain[] = {1, 4, 255, 255, 255, 0, 255};
	struct mbuf *m = dhcp_reply(300, plain, sizeof(plain));
	struct bootp_ctx c = ctx(buf);
	KT_EXPECT_EQ(bootpcheck(m, &c), 0);
	KT_EXPECT_EQ(c.dhcp_seen, 0);
	m_freem(m);
	m = dhcp_reply(300, plain, sizeof(plain), 0xffffffffu);
	KT_EXPECT_EQ(bootpcheck(m, &c), -1);
	m_freem(m);
	// An option running past the end of the reply.
	uint8_t longopt[60];
	memset(longopt, 0, sizeof(longopt));
	longopt[0] = 17;
	longopt[1] = 200;
	m = dhcp_reply(300, longopt, sizeof(longopt));
	KT_EXPECT_EQ(bootpcheck(m, &c), -1);
	m_freem(m);
}

KTEST(bootp, extraction_of_mask_router_mtu_swap_server_and_root_path)
{
	boot();
	alignas(4) uint8_t buf[548];
	struct {
		uint8_t opts[120];
		int optlen;
		int flags;
		const char *host;
		int mtu;
		uint32_t gateway;
	} cases[] = {
		{{1, 4, 255, 255, 255, 0, 3, 4, 10, 77, 0, 1, 17, 4, '/', 'e', 'x', 'p', 26, 2, 2, 0x40,
		  255},
		 23, NFSBOOT_ALLINFO, "10.77.0.1:/exp", 576, htonl(0x0a4d0001)},
		{{26, 2, 2, 0x3f, 255}, 5, NFSBOOT_ALLINFO & ~NFSBOOT_HAVE_ROOTPATH, "10.77.0.1", 0, 0},
		{{16, 4, 10, 77, 0, 9, 17, 2, '/', 'r', 255}, 11, NFSBOOT_ALLINFO, "10.77.0.9:/r", 0, 0},
	};
	for (auto &t : cases) {
		struct mbuf *m = dhcp_reply(300, t.opts, t.optlen);
		struct bootp_ctx c = ctx(buf);
		KT_ASSERT_EQ(bootpcheck(m, &c), 0);
		m_freem(m);
		struct nfs_diskless nd;
		memset(&nd, 0, sizeof(nd));
		int flags = 0;
		bootp_extract(c.reply, c.reply_len, &nd, &flags);
		KT_EXPECT_EQ(flags, t.flags);
		KT_EXPECT_STREQ(nd.root.host, t.host);
		KT_EXPECT_EQ(nd.mtu, t.mtu);
		KT_EXPECT_EQ(nd.gateway.s_addr, t.gateway);
		KT_EXPECT_EQ(nd.my_addr.s_addr, htonl(0x0a4d0033));
	}
	// A root path of 80 bytes is refused; 79 is taken.
	const int lens[] = {79, 80};
	for (int len : lens) {
		uint8_t opts[90];
		opts[0] = 17;
		opts[1] = (uint8_t)len;
		memset(opts + 2, 'p', (size_t)len);
		opts[2 + len] = 255;
		struct mbuf *m = dhcp_reply(400, opts, len + 3);
		struct bootp_ctx c = ctx(buf);
		KT_ASSERT_EQ(bootpcheck(m, &c), 0);
		m_freem(m);
		struct nfs_diskless nd;
		memset(&nd, 0, sizeof(nd));
		int flags = 0;
		bootp_extract(c.reply, c.reply_len, &nd, &flags);
		KT_EXPECT_EQ((flags & NFSBOOT_HAVE_ROOTPATH) != 0, len == 79);
	}
	// With the reply's own server name of 20 bytes: the 90-byte host
	// string holds it, ':', a path of 68 and the NUL; a path of 69 is
	// refused and the name stands alone.
	const int plens[] = {67, 68, 69};
	for (int len : plens) {
		uint8_t opts[90];
		opts[0] = 17;
		opts[1] = (uint8_t)len;
		memset(opts + 2, 'p', (size_t)len);
		opts[2 + len] = 255;
		struct mbuf *m = dhcp_reply(400, opts, len + 3);
		struct bootp_ctx c = ctx(buf);
		KT_ASSERT_EQ(bootpcheck(m, &c), 0);
		m_freem(m);
		memset(buf + 44, 'n', 20);	// the server name field
		struct nfs_diskless nd;
		memset(&nd, 0, sizeof(nd));
		int flags = 0;
		bootp_extract(c.reply, c.reply_len, &nd, &flags);
		KT_EXPECT_EQ((flags & NFSBOOT_HAVE_ROOTPATH) != 0, len <= 68);
		char want[96];
		memset(want, 'n', 20);
		want[20] = '\0';
		if (len <= 68) {
			want[20] = ':';
			memset(want + 21, 'p', (size_t)len);
			want[21 + len] = '\0';
		}
		KT_EXPECT_STREQ(nd.root.host, want);
	}
}

KTEST(bootp, options_that_end_at_the_last_byte_and_one_past_it)
{
	boot();
	alignas(4) uint8_t buf[548];
	// 300-byte replies: the options take bytes 240..299, these at `at`
	// in them behind pads.
	struct {
		int	at;
		uint8_t opts[10];
		int	optlen;
		int	want;
		uint32_t server_id;
	} const cases[] = {
		// A host name whose last byte is the reply's last.
		{0, {12, 58}, 2, 0, 0},
		{0, {12, 59}, 2, -1, 0},
		// A tag in the last byte with no room for its length.
		{59, {12}, 1, -1, 0},
		{59, {0}, 1, 0, 0},
		// A zero-length option leaves the next one whole.
		{0, {12, 0, 54, 4, 10, 77, 0, 9, 255}, 9, 0, htonl(0x0a4d0009)},
		// A message type with no byte, a server id one byte short.
		{0, {53, 0, 255}, 3, -1, 0},
		{0, {54, 3, 10, 77, 0, 255}, 6, 0, 0},
		// A server id whose last byte is the reply's last.
		{54, {54, 4, 10, 77, 0, 7}, 6, 0, htonl(0x0a4d0007)},
	};
	for (const auto &t : cases) {
		uint8_t area[60];
		memset(area, 0, sizeof(area));
		memcpy(area + t.at, t.opts, (size_t)t.optlen);
		struct mbuf *m = dhcp_reply(300, area, sizeof(area));
		struct bootp_ctx c = ctx(buf);
		KT_EXPECT_EQ(bootpcheck(m, &c), t.want);
		if (t.want == 0)
			KT_EXPECT_EQ(c.server_id.s_addr, t.server_id);
		m_freem(m);
	}
	// A root path that ends at the last byte is taken whole; the subnet
	// mask and router one byte short are not.
	uint8_t opts[60];
	const uint8_t head[] = {1, 3, 255, 255, 0, 3, 3, 10, 77, 0, 17, 48};
	memcpy(opts, head, sizeof(head));
	memset(opts + sizeof(head), 'r', 48);
	opts[sizeof(head)] = '/';
	struct mbuf *m = dhcp_reply(300, opts, sizeof(opts));
	struct bootp_ctx c = ctx(buf);
	KT_ASSERT_EQ(bootpcheck(m, &c), 0);
	m_freem(m);
	struct nfs_diskless nd;
	memset(&nd, 0xa5, sizeof(nd));
	int flags = 0;
	bootp_extract(c.reply, c.reply_len, &nd, &flags);
	KT_EXPECT_EQ(flags, NFSBOOT_ALLINFO);
	char want[80];
	snprintf(want, sizeof(want), "10.77.0.1:/%.47s", "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr");
	KT_EXPECT_STREQ(nd.root.host, want);
	KT_EXPECT_EQ(nd.my_mask.s_addr, 0u);
	KT_EXPECT_EQ(nd.gateway.s_addr, 0u);
}

KTEST(bootp, the_discover_vendor_area)
{
	uint8_t area[80];
	memset(area, 0xee, sizeof(area));
	uint8_t *end = bootp_addvend(area);
	const uint8_t want[] = {55, 7, 1, 3, 12, 15, 17, 16, 26, 60, 26};
	KT_EXPECT_EQ(memcmp(area, want, sizeof(want)), 0);
	KT_EXPECT_EQ(memcmp(area + 11, "Zorvex:brimos:kernel:6.1.5", 26), 0);
	KT_EXPECT_EQ(area[37], 255);
	KT_EXPECT_EQ(end, area + 38);
}

KTEST(nfs_fuzz, mutated_dhcp_and_rpc_replies_never_fault)
{
	boot();
	alignas(4) uint8_t buf[548];
	const uint8_t offer[] = {53, 1, 2, 54, 4, 10, 77, 0, 1, 1, 4, 255, 255, 255, 0, 3, 4, 10,
	    77, 0, 1, 17, 3, '/', 'x', 'y', 26, 2, 5, 220, 255};
	uint32_t x = 2463534242u;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	for (int round = 0; round < 2000; round++) {
		struct mbuf *m = dhcp_reply(300 + (int)(rnd() % 249), offer, sizeof(offer));
		const int flips = 1 + (int)(rnd() % 6);
		for (int i = 0; i < flips; i++) {
			// Mostly the option area, sometimes the fixed fields.
			const int off = (rnd() & 3) ? 240 + (int)(rnd() % 60) : (int)(rnd() % 44);
			const uint8_t v = (uint8_t)rnd();
			if (off < m->m_pkthdr.len)
				m_copyback(m, off, 1, &v);
		}
		struct bootp_ctx c = ctx(buf);
		if (bootpcheck(m, &c) == 0) {
			struct nfs_diskless nd;
			memset(&nd, 0, sizeof(nd));
			int flags = 0;
			bootp_extract(c.reply, c.reply_len, &nd, &flags);
			KT_EXPECT(strlen(nd.root.host) < sizeof(nd.root.host));
		}
		m_freem(m);
	}
	// RPC replies: the kernel RPC check and the message layer's parse of
	// the reply header must stop at the chain's end.
	for (int round = 0; round < 2000; round++) {
		uint32_t r[12];
		for (auto &w : r)
			w = rnd();
		r[1] = htonl(1);
		if (rnd() & 1)
			r[3] = htonl(rnd() % 8);
		const int n = 4 * (int)(rnd() % 13);
		if (n == 0)
			continue;
		const int sizes[] = {1 + (int)(rnd() % 7), 3, 5};
		struct mbuf *m = chain_of((const uint8_t *)r, n, sizes, 3);
		uint32_t cur = ntohl(r[0]);
		(void)krpccheck(m, &cur);
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		uint32_t *tl = (uint32_t *)nfsm_dissect(&md, &dpos, 3 * NFSX_UNSIGNED);
		if (tl != nullptr) {
			const uint32_t vlen = ntohl(tl[2]) & 0x3ff;
			(void)nfs_adv(&md, &dpos, (int)nfsm_rndup(vlen),
			    (int)(mtod(md, char *) + md->m_len - dpos));
		}
		m_freem(m);
	}
}

KTEST(nfs_mount, argument_bounds)
{
	boot();
	const int tps = hz / nfs_ticks;
	struct {
		int sotype, flags, timeo, wsize, readdirsize;
		int want_timeo, want_wsize, want_readdirsize;
	} cases[] = {
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_TIMEO, 0, 0, 0, 3 * tps, 8192, 8192},
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_TIMEO, 1, 0, 0, 1 * tps, 8192, 8192},
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_TIMEO, 1000, 0, 0, 60 * tps, 8192, 8192},
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_WSIZE, 0, 1000, 0, 3 * tps, 512, 8192},
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_WSIZE, 0, 100000, 0, 3 * tps, 61440, 8192},
		{SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_WSIZE, 0, 100000, 0, 3 * tps, 65536, 8192},
		{SOCK_DGRAM, NFSMNT_WSIZE, 0, 100000, 0, 3 * tps, 8192, 8192},
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 0, 0, 100, 3 * tps, 8192, 512},
		{SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_READDIRSIZE, 0, 0, 100000, 3 * tps, 8192, 8192},
	};
	for (auto &t : cases) {
		struct nfsmount nm;
		memset(&nm, 0, sizeof(nm));
		nm.nm_timeo = 3 * tps;
		nm.nm_wsize = nm.nm_rsize = nm.nm_readdirsize = 8192;
		struct nfs_args a;
		memset(&a, 0, sizeof(a));
		a.version = 3;
		a.sotype = t.sotype;
		a.flags = t.flags;
		a.timeo = t.timeo;
		a.wsize = t.wsize;
		a.readdirsize = t.readdirsize;
		nfs_decode_args(&nm, &a, curlwp);
		KT_EXPECT_EQ(nm.nm_timeo, t.want_timeo);
		KT_EXPECT_EQ(nm.nm_wsize, t.want_wsize);
		KT_EXPECT_EQ(nm.nm_readdirsize, t.want_readdirsize);
	}
	// The time-out reads back in tenths of a second, as it was given.
	static const int tenths_cases[] = {10, 15, 35, 600};
	for (int tenths : tenths_cases) {
		struct nfsmount nm;
		memset(&nm, 0, sizeof(nm));
		struct nfs_args a, back;
		memset(&a, 0, sizeof(a));
		a.sotype = SOCK_DGRAM;
		a.flags = NFSMNT_NFSV3 | NFSMNT_TIMEO;
		a.timeo = tenths;
		nfs_decode_args(&nm, &a, curlwp);
		memset(&back, 0, sizeof(back));
		nfs_getargs(&nm, &back);
		KT_EXPECT_EQ(back.timeo, tenths);
	}
	// A stream mount loses "no connect".
	struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	struct nfs_args a;
	memset(&a, 0, sizeof(a));
	a.sotype = SOCK_STREAM;
	a.flags = NFSMNT_NOCONN | NFSMNT_NFSV3;
	nfs_decode_args(&nm, &a, curlwp);
	KT_EXPECT_EQ(nm.nm_flag & NFSMNT_NOCONN, 0);
}

extern struct vfsops nfs_vfsops;

// A mount's handle and address lengths are checked before either is
// read: one past each bound is EINVAL, the bound itself goes on to read
// them (from a null address here: EFAULT).
KTEST(nfs_mount, handle_and_address_lengths_at_their_bounds)
{
	boot();
	static const struct {
		int fhsize, addrlen, want;
	} cases[] = {
		{-1, 16, EINVAL}, {0, 16, EFAULT}, {NFSX_V3FHMAX, 16, EFAULT},
		{NFSX_V3FHMAX + 1, 16, EINVAL}, {0, 1, EINVAL}, {0, 2, EFAULT},
		{0, MLEN, EFAULT}, {0, MLEN + 1, EINVAL},
	};
	for (const auto &c : cases) {
		struct mount mp;
		memset(&mp, 0, sizeof(mp));
		struct nfs_args a;
		memset(&a, 0, sizeof(a));
		a.version = NFS_ARGSVERSION;
		a.sotype = SOCK_DGRAM;
		a.flags = NFSMNT_NFSV3;
		a.fhsize = c.fhsize;
		a.addrlen = c.addrlen;
		size_t len = sizeof(a);
		KT_EXPECT_EQ(nfs_vfsops.vfs_mount(&mp, nullptr, &a, &len), c.want);
	}
}

KTEST(nfs_node, attribute_time_outs_by_the_age_of_the_change)
{
	boot();
	struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	struct nfsnode np;
	memset(&np, 0, sizeof(np));
	time_second = 100000;
	struct {
		int64_t age;
		uint16_t flags;
		int mflag;
		u_int want;
	} cases[] = {
		{30, 0, 0, 5}, {200, 0, 0, 20}, {3600, 0, 0, 60}, {-50, 0, 0, 60},
		{3600, NFSN_MODIFIED, 0, 5}, {3600, 0, NFSMNT_NOAC, 0},
	};
	for (auto &t : cases) {
		np.n_lastmtime.tv_sec = time_second - t.age;
		np.n_flags = t.flags;
		nm.nm_flag = t.mflag;
		KT_EXPECT_EQ(nfs_attrtimeo(&nm, &np), t.want);
	}
}

extern struct vfsops nfs_vfsops;

namespace {

int
nfs_sysctl(int node, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	int name[3] = {CTL_VFS, 2, node};
	return old_sysctl(name, 3, old, oldlen, const_cast<void *>(nw), newlen, nullptr);
}

} // namespace

KTEST(nfs_module, the_command_attaches_the_type_with_its_nodes_and_removes_them)
{
	boot();
	KT_ASSERT_EQ(nfs_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(nfs_modcmd(0, nullptr), EEXIST);
	struct nfsstats st;
	size_t len = sizeof(st);
	nfsstats.rpccnt[NFSPROC_GETATTR] = 7;
	KT_ASSERT_EQ(nfs_sysctl(1, &st, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, (size_t)332);
	KT_EXPECT_EQ(st.rpccnt[NFSPROC_GETATTR], 7u);
	// Writable, so that the counters can be reset.
	memset(&st, 0, sizeof(st));
	KT_EXPECT_EQ(nfs_sysctl(1, nullptr, nullptr, &st, sizeof(st)), 0);
	KT_EXPECT_EQ(nfsstats.rpccnt[NFSPROC_GETATTR], 0u);
	int saved = nfs_niothreads;
	int v = 0;
	len = sizeof(v);
	KT_ASSERT_EQ(nfs_sysctl(2, &v, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(v, saved);
	const int wants[][2] = {{6, 6}, {200, 128}, {-1, 128}, {0, 0}};
	for (const auto &w : wants) {
		KT_EXPECT_EQ(nfs_sysctl(2, nullptr, nullptr, &w[0], sizeof(int)), 0);
		len = sizeof(v);
		KT_EXPECT_EQ(nfs_sysctl(2, &v, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(v, w[1]);
	}
	nfs_niothreads = saved;
	KT_EXPECT_EQ(nfs_modcmd(2, nullptr), ENOTTY);
	KT_EXPECT_EQ(nfs_modcmd(1, nullptr), 0);
	len = sizeof(v);
	KT_EXPECT(nfs_sysctl(2, &v, &len, nullptr, 0) != 0);
	KT_EXPECT(vfs_getopsbyname("nfs") == nullptr);
}

namespace {

// A version-3 attribute record: a regular file of `size` bytes modified
// at `mtime`.
void
v3attrs(uint32_t *f, uint64_t size, uint32_t mtime)
{
	memset(f, 0, 84);
	f[0] = htonl(1);
	f[1] = htonl(0644);
	f[2] = htonl(1);
	f[5] = htonl((uint32_t)(size >> 32));
	f[6] = htonl((uint32_t)size);
	f[17] = htonl(mtime);
	f[19] = htonl(mtime);
}

struct mount *
nfs_test_mount()
{
	static struct mount *mp;
	if (mp != nullptr)
		return mp;
	KT_EXPECT_EQ(vfs_attach(&nfs_vfsops), 0);
	mp = vfs_mountalloc(&nfs_vfsops, nullptr);
	struct nfsmount *nmp = (struct nfsmount *)kmem_zalloc(sizeof(*nmp), KM_SLEEP);
	mutex_init(&nmp->nm_lock, MUTEX_DEFAULT, IPL_NONE);
	rw_init(&nmp->nm_nodetreelock);
	nfs_rbtinit(nmp);
	nmp->nm_flag = NFSMNT_NFSV3;
	nmp->nm_maxfsize = 1000;
	nmp->nm_mountp = mp;
	strlcpy(mp->mnt_stat.f_mntfromname, "srv:/x", sizeof(mp->mnt_stat.f_mntfromname));
	mp->mnt_data = nmp;
	return mp;
}

} // namespace

KTEST(nfs_node, one_vnode_per_handle_and_sizes_beyond_the_maximum)
{
	boot();
	struct mount *mp = nfs_test_mount();
	const uint8_t fh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	struct nfsnode *np1, *np2, *np3;
	KT_ASSERT_EQ(nfs_nget1(mp, fh, 8, &np1, 0), 0);
	VOP_UNLOCK(NFSTOV(np1));
	KT_ASSERT_EQ(nfs_nget1(mp, fh, 8, &np2, 0), 0);
	KT_EXPECT(np1 == np2);
	VOP_UNLOCK(NFSTOV(np2));
	const uint8_t other[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	KT_ASSERT_EQ(nfs_nget1(mp, other, 9, &np3, 0), 0);
	KT_EXPECT(np3 != np1);
	struct vnode *vp = NFSTOV(np1);
	uint32_t f[21];
	time_second = 200000;
	v3attrs(f, 2000, 199900);
	KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), EFBIG);
	KT_EXPECT_EQ(np1->n_attrstamp, 0);
	KT_EXPECT_EQ(vp->v_type, VREG);
	v3attrs(f, 500, 199900);
	struct vattr va;
	KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, &va, 0), 0);
	KT_EXPECT_EQ(np1->n_attrstamp, 200000);
	KT_EXPECT_EQ(va.va_size, 500u);
	KT_EXPECT_EQ(nfs_getattrcache(vp, &va), 0);
	// A change 112 seconds old: trusted for 11 seconds.
	time_second = 200012;
	KT_EXPECT_EQ(nfs_getattrcache(vp, &va), ENOENT);

	// Weak cache consistency: a post-operation time not later than the
	// pre-operation one is distrusted, again after 86400 seconds when
	// the data is good.
	struct nfsmount *nmp = VFSTONFS(mp);
	struct timespec pre = {};
	pre.tv_sec = 199900;
	KT_EXPECT_EQ(nfs_check_wccdata(np1, &pre, &pre, true), EINVAL);
	KT_EXPECT((nmp->nm_iflag & NFSMNT_WCCDISTRUST) != 0);
	KT_EXPECT_EQ(nfs_check_wccdata(np1, &pre, &pre, false), 0);
	pre.tv_sec = 100;
	KT_EXPECT_EQ(nfs_check_wccdata(np1, &pre, &pre, true), EPERM);
	time_second = 200012 + 86400;
	KT_EXPECT_EQ(nfs_check_wccdata(np1, &pre, &pre, true), 0);
	KT_EXPECT_EQ(nmp->nm_iflag & NFSMNT_WCCDISTRUST, 0);
	vput(NFSTOV(np3));
	vrele(NFSTOV(np1));
	vrele(NFSTOV(np1));
}

namespace {

struct span {
	int64_t lo, hi;
};

span
committed_of(struct nfsnode *np)
{
	if ((np->n_commitflags & NFS_COMMIT_DONE_VALID) == 0)
		return {0, 0};
	return {(int64_t)np->n_committedlo, (int64_t)np->n_committedhi};
}

} // namespace

KTEST(nfs_commit, range_deletion_keeps_the_shorter_piece_and_adds_never_bridge_a_gap)
{
	boot();
	struct mount *mp = nfs_test_mount();
	const uint8_t fh[8] = {9, 2, 3, 4, 5, 6, 7, 1};
	struct nfsnode *np;
	KT_ASSERT_EQ(nfs_nget1(mp, fh, 8, &np, 0), 0);
	struct vnode *vp = NFSTOV(np);
	// Deletions from [lo, hi): what is left.
	const struct {
		int64_t lo, hi, dlo, dhi, wlo, whi;
	} cases[] = {
		{0, 1000, 100, 200, 0, 100},	// inside, the piece before is shorter
		{0, 1000, 700, 800, 800, 1000},	// inside, the piece after is shorter
		{100, 200, 0, 50, 100, 200},	// before it: nothing
		{100, 200, 50, 150, 150, 200},	// over its start
		{100, 200, 150, 250, 100, 150},	// over its end
		{100, 200, 0, 300, 0, 0},	// all of it
	};
	for (const auto &c : cases) {
		np->n_commitflags = 0;
		nfs_add_committed_range(vp, c.lo, c.hi - c.lo);
		nfs_del_committed_range(vp, c.dlo, c.dhi - c.dlo);
		const span got = committed_of(np);
		KT_EXPECT_EQ(got.lo, c.wlo);
		KT_EXPECT_EQ(got.hi, c.whi);
	}
	// The committed range claims only bytes committed: an add across a
	// gap keeps the larger piece; touching pieces join.
	np->n_commitflags = 0;
	nfs_add_committed_range(vp, 0, 100);
	nfs_add_committed_range(vp, 300, 50);
	KT_EXPECT_EQ(committed_of(np).lo, 0);
	KT_EXPECT_EQ(committed_of(np).hi, 100);
	nfs_add_committed_range(vp, 500, 1000);
	KT_EXPECT_EQ(committed_of(np).lo, 500);
	nfs_add_committed_range(vp, 1500, 10);
	KT_EXPECT_EQ(committed_of(np).hi, 1510);
	KT_EXPECT(nfs_in_committed_range(vp, 600, 900));
	KT_EXPECT(!nfs_in_committed_range(vp, 400, 200));
	// The pending range may be wider than what was written: a COMMIT
	// of more is harmless.
	np->n_commitflags = 0;
	nfs_add_tobecommitted_range(vp, 0, 100);
	nfs_add_tobecommitted_range(vp, 300, 50);
	KT_EXPECT(nfs_in_tobecommitted_range(vp, 0, 350));
	nfs_merge_commit_ranges(vp);
	KT_EXPECT(!nfs_in_tobecommitted_range(vp, 0, 1));
	KT_EXPECT(nfs_in_committed_range(vp, 0, 350));

	// [0, 64 KiB) committed, then [16, 32 KiB) written again unstably:
	// the commit-only path of that buffer sends a COMMIT (of the pending
	// range), and of a buffer outside both ranges a COMMIT of its own.
	np->n_commitflags = 0;
	nfs_add_committed_range(vp, 0, 65536);
	nfs_del_committed_range(vp, 16384, 16384);
	nfs_add_tobecommitted_range(vp, 16384, 16384);
	off_t coff = -1, clen = -1;
	KT_EXPECT_EQ(nfs_commitonly_choice(vp, 16384, 16384, &coff, &clen), NFS_COMMIT_PENDING);
	KT_EXPECT_EQ(coff, 16384);
	KT_EXPECT_EQ(clen, 16384);
	// Even when the committed range still claims it (as an add that
	// bridged gaps would have made it do), the pending range wins.
	nfs_add_committed_range(vp, 0, 65536);
	KT_EXPECT_EQ(nfs_commitonly_choice(vp, 16384, 16384, &coff, &clen), NFS_COMMIT_PENDING);
	nfs_merge_commit_ranges(vp);
	KT_EXPECT_EQ(nfs_commitonly_choice(vp, 16384, 16384, &coff, &clen), NFS_COMMIT_NONE);
	KT_EXPECT_EQ(nfs_commitonly_choice(vp, 65536, 4096, &coff, &clen), NFS_COMMIT_BUFFER);
	KT_EXPECT_EQ(coff, 65536);
	KT_EXPECT_EQ(clen, 4096);

	// No verifier on the mount yet: nothing was written unstably, and
	// a COMMIT is not sent.
	const uint32_t sent = nfsstats.rpccnt[NFSPROC_COMMIT];
	KT_EXPECT_EQ(nfs_commit(vp, 0, 100, curlwp), 0);
	KT_EXPECT_EQ(nfsstats.rpccnt[NFSPROC_COMMIT], sent);
	np->n_commitflags = 0;
	vrele(vp);
}

KTEST(nfs_fuzz, mutated_attribute_records_load_or_fail_cleanly)
{
	boot();
	struct mount *mp = nfs_test_mount();
	struct nfsnode *nodes[8];
	for (int i = 0; i < 8; i++) {
		const uint8_t fh[6] = {0xfa, 0x22, 0, 0, 0, (uint8_t)i};
		KT_ASSERT_EQ(nfs_nget1(mp, fh, 6, &nodes[i], 0), 0);
		VOP_UNLOCK(NFSTOV(nodes[i]));
	}
	uint32_t x = 88172645u;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	time_second = 300000;
	for (int round = 0; round < 3000; round++) {
		uint32_t f[21];
		v3attrs(f, rnd() % 1200, 299000 + rnd() % 1000);
		const int flips = 1 + (int)(rnd() % 5);
		for (int i = 0; i < flips; i++)
			f[rnd() % 21] = (rnd() & 1) ? rnd() : htonl(rnd() % 12);
		// Cut short now and then: the parse must stop at the chain's end.
		const int n = (rnd() % 8) == 0 ? 4 * (int)(rnd() % 21) : 84;
		if (n == 0)
			continue;
		const int sizes[] = {4 * (1 + (int)(rnd() % 6)), 8, 12};
		struct mbuf *m = chain_of((const uint8_t *)f, n, sizes, 3);
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		struct vnode *vp = NFSTOV(nodes[round % 8]);
		struct vattr va;
		const int error = nfsm_loadattrcache(&vp, &md, &dpos, &va, 0);
		KT_EXPECT(error == 0 || error == EBADRPC || error == EFBIG);
		if (error == 0)
			KT_EXPECT(va.va_size <= 1000u);
		m_freem(m);
	}
	for (struct nfsnode *np : nodes)
		vrele(NFSTOV(np));
}

namespace {

// A directory node of the test mount with attributes loaded (modified at
// `mtime`), unlocked and referenced.
struct vnode *
test_dir(uint8_t id, uint32_t mtime)
{
	struct mount *mp = nfs_test_mount();
	const uint8_t fh[6] = {0xd1, 0x4e, 0, 0, 0, id};
	struct nfsnode *np;
	KT_EXPECT_EQ(nfs_nget1(mp, fh, 6, &np, 0), 0);
	struct vnode *vp = NFSTOV(np);
	uint32_t f[21];
	v3attrs(f, 512, mtime);
	f[0] = htonl(2);
	KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
	VOP_UNLOCK(vp);
	return vp;
}

// Words of a reply, as a chain cut into small mbufs.
struct words {
	uint32_t *w = (uint32_t *)kmem_zalloc(4096 * sizeof(uint32_t), KM_SLEEP);
	int n = 0;
	words() = default;
	words(const words &) = delete;
	~words() { kmem_free(w, 4096 * sizeof(uint32_t)); }
	void put(uint32_t v) { w[n++] = htonl(v); }
	void put64(uint64_t v)
	{
		put((uint32_t)(v >> 32));
		put((uint32_t)v);
	}
	void name(const char *s, int len)
	{
		put((uint32_t)len);
		memset(&w[n], 0, (size_t)(len + 3) / 4 * 4);
		memcpy(&w[n], s, (size_t)len);
		n += (len + 3) / 4;
	}
	void raw(const void *p, int bytes)
	{
		memcpy(&w[n], p, (size_t)bytes);
		n += bytes / 4;
	}
	struct mbuf *chain(int cut = 20) const
	{
		const int sizes[] = {cut, 8, 12};
		return chain_of((const uint8_t *)w, n * 4, sizes, 3);
	}
};

// A version-3 READDIR reply body: no directory attributes, a verifier,
// the entries (name lengths given, names of 'a' + index), the end flag.
void
readdir_reply(words &r, const int *namlens, int n, bool eof, uint64_t cookie0 = 100)
{
	r.put(0);
	r.put64(0x1122334455667788ull);
	for (int i = 0; i < n; i++) {
		char name[300];
		memset(name, 'a' + i % 26, sizeof(name));
		r.put(1);
		r.put64(5000 + (uint64_t)i);
		r.name(name, namlens[i]);
		r.put64(cookie0 + (uint64_t)i);
	}
	r.put(0);
	r.put(eof ? 1 : 0);
}

int
parse(struct vnode *vp, struct nfs_dirfill *f, const words &r, bool plus, bool *more)
{
	struct mbuf *m = r.chain();
	struct mbuf *md = m;
	char *dpos = mtod(m, char *);
	const int error = nfs_readdir_reply(vp, f, &md, &dpos, plus, more);
	m_freem(m);
	return error;
}

void
fill_init(struct nfs_dirfill *f, char *block)
{
	memset(block, 0x77, NFSDIR_BLOCKSIZE);
	f->base = block;
	f->size = NFSDIR_BLOCKSIZE;
	f->pos = 0;
	f->last = -1;
	f->full = false;
	f->off = 0;
}

const struct dirent *
rec_at(const char *block, int off)
{
	return (const struct dirent *)(block + off);
}

} // namespace

KTEST(nfs_dir, records_fragments_and_the_cookie_at_each_record_end)
{
	boot();
	struct vnode *vp = test_dir(1, 400000);
	char *block = (char *)kmem_alloc(NFSDIR_BLOCKSIZE, KM_SLEEP);
	struct nfs_dirfill f;
	bool more;
	// A 1-byte name is a 32-byte record, 255 bytes a 288-byte one; the
	// offset after each entry sits in its last 8 bytes.
	{
		fill_init(&f, block);
		words r;
		const int lens[] = {1, 255};
		readdir_reply(r, lens, 2, false);
		KT_ASSERT_EQ(parse(vp, &f, r, false, &more), 0);
		KT_EXPECT(more);
		KT_EXPECT_EQ(rec_at(block, 0)->d_reclen, 32);
		KT_EXPECT_EQ(rec_at(block, 0)->d_namlen, 1);
		KT_EXPECT_EQ(rec_at(block, 0)->d_fileno, 5000u);
		KT_EXPECT_EQ(rec_at(block, 0)->d_type, DT_UNKNOWN);
		KT_EXPECT_EQ(rec_at(block, 0)->d_name[1], '\0');
		KT_EXPECT_EQ(rec_at(block, 32)->d_reclen, 288);
		KT_EXPECT_EQ(rec_at(block, 32)->d_name[255], '\0');
		KT_EXPECT_EQ(f.pos, 320);
		KT_EXPECT_EQ(f.last, 32);
		KT_EXPECT_EQ(VTONFS(vp)->n_dirverf[0], 0x11);
		// The cookie as its 8 bytes stand on the wire, first four high.
		uint32_t w[2] = {htonl(0), htonl(101)};
		const off_t want = (off_t)((uint64_t)w[0] << 32 | w[1]);
		KT_EXPECT_EQ(nfs_dirent_cookie(rec_at(block, 32)), want);
		KT_EXPECT_EQ(f.off, want);
	}
	// 40 bytes left in a fragment: a 48-byte record goes to the next
	// one, and the record before grows by 40 with its cookie at the end.
	{
		fill_init(&f, block);
		words r;
		// 13 records of 32 and one of 56: 472 bytes.
		int lens[15];
		for (int i = 0; i < 13; i++)
			lens[i] = 1;
		lens[13] = 25;	// 56 bytes
		lens[14] = 17;	// 48 bytes
		readdir_reply(r, lens, 15, true);
		KT_ASSERT_EQ(parse(vp, &f, r, false, &more), 0);
		KT_EXPECT(!more);
		KT_EXPECT_EQ(rec_at(block, 13 * 32)->d_reclen, 56 + 40);
		KT_EXPECT_EQ(nfs_dirent_cookie(rec_at(block, 13 * 32)),
		    (off_t)((uint64_t)htonl(0) << 32 | htonl(113)));
		KT_EXPECT_EQ(rec_at(block, 512)->d_reclen, 48);
		KT_EXPECT_EQ(rec_at(block, 512)->d_namlen, 17);
		KT_EXPECT_EQ(f.pos, 560);
		// Closing the block's last fragment extends its last record.
		nfs_dirfill_close(&f);
		KT_EXPECT_EQ(f.pos, 1024);
		KT_EXPECT_EQ(rec_at(block, 512)->d_reclen, 512);
		KT_EXPECT_EQ(nfs_dirent_cookie(rec_at(block, 512)),
		    (off_t)((uint64_t)htonl(0) << 32 | htonl(114)));
	}
	// No entries and no end flag into an empty block: the reading ends.
	{
		fill_init(&f, block);
		words r;
		readdir_reply(r, nullptr, 0, false);
		KT_ASSERT_EQ(parse(vp, &f, r, false, &more), 0);
		KT_EXPECT(!more);
		KT_EXPECT_EQ(f.pos, 0);
	}
	// A full block keeps no later entry, and the cookie stays the last
	// stored one's.
	{
		fill_init(&f, block);
		f.size = 512;
		words r;
		int lens[20];
		for (int i = 0; i < 20; i++)
			lens[i] = 1;
		readdir_reply(r, lens, 20, false);
		KT_ASSERT_EQ(parse(vp, &f, r, false, &more), 0);
		KT_EXPECT(f.full);
		KT_EXPECT_EQ(f.pos, 512);
		KT_EXPECT_EQ(f.off, (off_t)((uint64_t)htonl(0) << 32 | htonl(115)));
	}
	// Names of 0 and 256 bytes are malformed.
	static const int bad_lens[] = {0, 256};
	for (int bad : bad_lens) {
		fill_init(&f, block);
		words r;
		readdir_reply(r, &bad, 1, true);
		KT_EXPECT_EQ(parse(vp, &f, r, false, &more), EBADRPC);
	}
	kmem_free(block, NFSDIR_BLOCKSIZE);
	vrele(vp);
}

KTEST(nfs_dir, readdirplus_entries_load_nodes_types_and_names)
{
	boot();
	struct vnode *dvp = test_dir(2, 400000);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	struct nfsnode *dnp = VTONFS(dvp);
	char *block = (char *)kmem_alloc(NFSDIR_BLOCKSIZE, KM_SLEEP);
	struct nfs_dirfill f;
	fill_init(&f, block);
	words r;
	r.put(0);
	r.put64(1);
	uint32_t fa[21];
	const uint8_t fh[8] = {0xd1, 0x4e, 0xee, 0, 0, 0, 0, 1};
	// "." with the directory's own handle; "file" with attributes and
	// a handle; "noattr": a handle but no attributes, skipped; "nohandle":
	// attributes only (typed, no node); "lnk": a link.
	auto entry = [&](const char *name, uint64_t cookie) {
		r.put(1);
		r.put64(cookie);
		r.name(name, (int)strlen(name));
		r.put64(cookie);
	};
	entry(".", 1);
	r.put(1);
	v3attrs(fa, 512, 400000);
	fa[0] = htonl(2);
	r.raw(fa, 84);
	r.put(1);
	r.put((uint32_t)dnp->n_handlelen);
	r.raw(dnp->n_handle, 8);	// 6 bytes and padding
	entry("file", 2);
	r.put(1);
	v3attrs(fa, 77, 400000);
	r.raw(fa, 84);
	r.put(1);
	r.put(8);
	r.raw(fh, 8);
	entry("noattr", 3);
	r.put(0);
	r.put(1);
	r.put(12);
	const uint8_t skipme[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
	r.raw(skipme, 12);
	entry("nohandle", 4);
	r.put(1);
	v3attrs(fa, 5, 400000);
	r.raw(fa, 84);
	r.put(0);
	entry("lnk", 5);
	r.put(1);
	v3attrs(fa, 5, 400000);
	fa[0] = htonl(5);
	r.raw(fa, 84);
	r.put(1);
	r.put(8);
	uint8_t fh2[8];
	memcpy(fh2, fh, 8);
	fh2[7] = 2;
	r.raw(fh2, 8);
	// "twin": a handle as long as the directory's, not its own.
	entry("twin", 6);
	r.put(1);
	v3attrs(fa, 99, 400000);
	r.raw(fa, 84);
	r.put(1);
	r.put(6);
	const uint8_t twinfh[8] = {0xd1, 0x4e, 0, 0, 0x77, 2};
	r.raw(twinfh, 8);
	r.put(0);
	r.put(1);
	bool more;
	const int dcount0 = (int)dvp->v_usecount;
	KT_ASSERT_EQ(parse(dvp, &f, r, true, &more), 0);
	KT_EXPECT(!more);
	KT_EXPECT_EQ((int)dvp->v_usecount, dcount0);
	int off = 0;
	const uint8_t want[] = {DT_DIR, DT_REG, DT_UNKNOWN, DT_REG, DT_LNK, DT_REG};
	for (uint8_t t : want) {
		KT_EXPECT_EQ(rec_at(block, off)->d_type, t);
		off += rec_at(block, off)->d_reclen;
	}
	KT_EXPECT_EQ(off, f.pos);
	// The file's node holds its attributes, and its name is cached.
	struct nfsnode *np;
	KT_ASSERT_EQ(nfs_nget1(dvp->v_mount, fh, 8, &np, 0), 0);
	KT_EXPECT_EQ(NFSTOV(np)->v_type, VREG);
	KT_EXPECT_EQ(np->n_attrs->va_size, 77u);
	VOP_UNLOCK(NFSTOV(np));
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	cn.cn_nameptr = "file";
	cn.cn_namelen = 4;
	const char *ep = nullptr;
	cn.cn_hash = namei_hash("file", &ep);
	struct vnode *hit = nullptr;
	KT_EXPECT_EQ(cache_lookup_raw(dvp, &hit, &cn), 0);
	KT_EXPECT(hit == NFSTOV(np));
	if (hit != nullptr)
		vrele(hit);
	vrele(NFSTOV(np));
	// The twin's record went to its own node, not the directory's.
	KT_EXPECT_EQ(dnp->n_attrs->va_type, VDIR);
	KT_EXPECT_EQ(dnp->n_attrs->va_size, 512u);
	KT_ASSERT_EQ(nfs_nget1(dvp->v_mount, twinfh, 6, &np, 0), 0);
	KT_EXPECT_EQ(np->n_attrs->va_size, 99u);
	vput(NFSTOV(np));
	cache_purge(dvp);
	// A handle of 65 bytes with attributes is malformed.
	fill_init(&f, block);
	words b;
	b.put(0);
	b.put64(1);
	b.put(1);
	b.put64(9);
	b.name("x", 1);
	b.put64(9);
	b.put(1);
	b.raw(fa, 84);
	b.put(1);
	b.put(65);
	KT_EXPECT_EQ(parse(dvp, &f, b, true, &more), EBADRPC);
	VOP_UNLOCK(dvp);
	kmem_free(block, NFSDIR_BLOCKSIZE);
	vrele(dvp);
}

// A read-ahead block is parsed by an I/O thread without the directory's
// lock: records and types are built, a child is loaded, but the
// directory's attributes and names stay as they were.
KTEST(nfs_dir, readdirplus_read_ahead_leaves_the_unlocked_directory_alone)
{
	boot();
	time_second = 420000;
	struct vnode *dvp = test_dir(8, 410000);
	struct nfsnode *dnp = VTONFS(dvp);
	char *block = (char *)kmem_alloc(NFSDIR_BLOCKSIZE, KM_SLEEP);
	struct nfs_dirfill f;
	fill_init(&f, block);
	uint32_t fa[21];
	words r;
	r.put(1);
	v3attrs(fa, 999, 419000);
	fa[0] = htonl(2);
	r.raw(fa, 84);
	const uint8_t verf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	r.raw(verf, 8);
	r.put(1);
	r.put64(1);
	r.name(".", 1);
	r.put64(1);
	r.put(1);
	v3attrs(fa, 4321, 419000);
	fa[0] = htonl(2);
	r.raw(fa, 84);
	r.put(1);
	r.put((uint32_t)dnp->n_handlelen);
	r.raw(dnp->n_handle, 8);
	r.put(1);
	r.put64(2);
	r.name("sub", 3);
	r.put64(2);
	r.put(1);
	v3attrs(fa, 55, 419000);
	r.raw(fa, 84);
	r.put(1);
	r.put(8);
	const uint8_t fh[8] = {0xd1, 0x4e, 0xee, 0, 0, 0, 8, 1};
	r.raw(fh, 8);
	r.put(0);
	r.put(1);
	struct mbuf *m = r.chain();
	struct mbuf *md = m;
	char *dpos = mtod(m, char *);
	bool more = true;
	KT_ASSERT_EQ(nfs_readdir_reply(dvp, &f, &md, &dpos, true, &more, true), 0);
	m_freem(m);
	KT_EXPECT(!more);
	KT_EXPECT_EQ(rec_at(block, 0)->d_type, DT_DIR);
	KT_EXPECT_EQ(rec_at(block, rec_at(block, 0)->d_reclen)->d_type, DT_REG);
	KT_EXPECT_EQ(dnp->n_attrs->va_size, 512u);
	KT_EXPECT_EQ(memcmp(dnp->n_dirverf, verf, 8), 0);
	struct nfsnode *np;
	KT_ASSERT_EQ(nfs_nget1(dvp->v_mount, fh, 8, &np, 0), 0);
	KT_EXPECT_EQ(np->n_attrs->va_size, 55u);
	VOP_UNLOCK(NFSTOV(np));
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = LOOKUP;
	cn.cn_nameptr = "sub";
	cn.cn_namelen = 3;
	const char *ep = nullptr;
	cn.cn_hash = namei_hash("sub", &ep);
	struct vnode *hit = nullptr;
	KT_EXPECT_LT(cache_lookup_raw(dvp, &hit, &cn), 0);
	if (hit != nullptr)
		vrele(hit);
	vrele(NFSTOV(np));
	kmem_free(block, NFSDIR_BLOCKSIZE);
	vrele(dvp);
}

KTEST(nfs_dircache, the_newest_585_offsets_and_translated_cookies)
{
	boot();
	struct vnode *vp = test_dir(3, 400000);
	struct nfsnode *np = VTONFS(vp);
	// Offset 0 is the static entry, never linked.
	KT_EXPECT(nfs_searchdircache(vp, 0, 0, nullptr) == &dzero);
	KT_EXPECT(nfs_enterdircache(vp, 0, 0, 0) == &dzero);
	KT_EXPECT(np->n_dirhash == nullptr);
	// 586 offsets: the first goes.
	for (int i = 1; i <= 586; i++)
		nfs_putdircache(np, nfs_enterdircache(vp, i * 1000, 0, i));
	KT_EXPECT_EQ(np->n_dircount, 585);
	KT_EXPECT(nfs_searchdircache(vp, 1000, 0, nullptr) == nullptr);
	struct nfsdircache *e = nfs_searchdircache(vp, 2000, 0, nullptr);
	KT_ASSERT(e != nullptr);
	KT_EXPECT_EQ(e->dc_entnum, 2);
	// Entered again the same: the same entry; elsewhere: a new one, while
	// a holder of the old keeps it until it lets go.
	struct nfsdircache *same = nfs_enterdircache(vp, 2000, 0, 2);
	KT_EXPECT(same == e);
	KT_EXPECT_EQ(e->dc_refcnt, 3);
	nfs_putdircache(np, same);
	struct nfsdircache *moved = nfs_enterdircache(vp, 2000, 8192, 0);
	KT_EXPECT(moved != e);
	KT_EXPECT_EQ(e->dc_refcnt, 1);
	KT_EXPECT_EQ(e->dc_entnum, 2);
	nfs_putdircache(np, e);
	nfs_putdircache(np, moved);
	KT_EXPECT_EQ(np->n_dircount, 585);
	// The bucket is the byte sum of the offset.
	int bucket = -1;
	e = nfs_searchdircache(vp, 586000, 0, &bucket);
	off_t o = 586000;
	const uint8_t *ob = (const uint8_t *)&o;
	int sum = 0;
	for (int i = 0; i < 8; i++)
		sum += ob[i];
	KT_EXPECT_EQ(bucket, sum & 63);
	nfs_putdircache(np, e);
	nfs_invaldircache(vp, 0);
	KT_EXPECT_EQ(np->n_dircount, 0);
	KT_EXPECT(nfs_searchdircache(vp, 586000, 0, nullptr) == nullptr);

	// Translation: bucket 5's counter wraps past 0, and its low 24 bits
	// make the cookie.
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	nmp->nm_flag |= NFSMNT_XLATECOOKIE;
	nfs_initdirxlatecookie(vp);
	KT_ASSERT(np->n_dirgens != nullptr);
	np->n_dirgens[5] = 0xffffffffu;
	e = nfs_enterdircache(vp, 5, 0, 1);
	KT_EXPECT_EQ(e->dc_xlatecookie, 0x05000001u);
	nfs_putdircache(np, e);
	np->n_dirgens[5] = 0x00ffffffu;
	e = nfs_enterdircache(vp, (off_t)5 << 56, 0, 2);	// also sums to 5
	KT_EXPECT_EQ(e->dc_xlatecookie, 0x05000000u);
	nfs_putdircache(np, e);
	e = nfs_searchdircache(vp, 0x05000001, 1, nullptr);
	KT_ASSERT(e != nullptr);
	KT_EXPECT_EQ(e->dc_offset, 5);
	nfs_putdircache(np, e);
	KT_EXPECT(nfs_searchdircache(vp, 0x40000001, 1, nullptr) == nullptr);
	// Invalidated under translation the cookies still resolve, each as
	// the start of a block at its own offset.
	nfs_invaldircache(vp, 0);
	e = nfs_searchdircache(vp, 0x05000001, 1, nullptr);
	KT_ASSERT(e != nullptr);
	KT_EXPECT_EQ(e->dc_blkcookie, 5);
	KT_EXPECT_EQ(e->dc_entnum, 0);
	KT_EXPECT_EQ(e->dc_state & DC_STALE, 0);
	nfs_putdircache(np, e);
	// A stale entry entered again keeps its cookie.
	nfs_invaldircache(vp, 0);
	e = nfs_enterdircache(vp, (off_t)5 << 56, 4096, 3);
	KT_EXPECT_EQ(e->dc_xlatecookie, 0x05000000u);
	KT_EXPECT_EQ(e->dc_blkcookie, 4096);
	nfs_putdircache(np, e);
	nfs_invaldircache(vp, DCINVAL_FORCE);
	KT_EXPECT(np->n_dirgens == nullptr);
	KT_EXPECT(nfs_searchdircache(vp, 0x05000001, 1, nullptr) == nullptr);
	nmp->nm_flag &= ~NFSMNT_XLATECOOKIE;
	vrele(vp);
}

namespace {

struct put_call {
	struct nfsnode *np;
	struct nfsdircache *ndp;
};

void
put_unlocked(void *arg)
{
	auto *c = (struct put_call *)arg;
	nfs_putdircache_unlocked(c->np, c->ndp);
}

} // namespace

// Dropping a reference needs the node's interlock and a reference to drop.
KTEST(nfs_dircache, a_reference_is_dropped_only_under_the_interlock)
{
	boot();
	struct vnode *vp = test_dir(4, 400000);
	struct nfsnode *np = VTONFS(vp);
	const struct {
		bool locked;
		int refs;
		const char *stop;	// null: no stop, one reference less
	} cases[] = {
	    {false, 2, "mutex_owned(_NFSDC_MTX(np))"},
	    {true, 0, "ndp->dc_refcnt > 0"},
	    {true, 2, nullptr},
	};
	for (const auto &c : cases) {
		struct nfsdircache entry;
		memset(&entry, 0, sizeof(entry));
		entry.dc_refcnt = c.refs;
		struct put_call call = {np, &entry};
		if (c.locked)
			mutex_enter(vp->v_interlock);
		const char *said = panic_catch(put_unlocked, &call);
		if (c.locked)
			mutex_exit(vp->v_interlock);
		if (c.stop == nullptr) {
			KT_EXPECT(said == nullptr);
			KT_EXPECT_EQ(entry.dc_refcnt, c.refs - 1);
		} else {
			KT_ASSERT(said != nullptr);
			KT_EXPECT(strstr(said, c.stop) != nullptr);
		}
	}
	vrele(vp);
}

namespace {

// Block 0 of a directory in the buffer cache, built from one READDIR
// reply of `n` one-byte names with cookies 100...; the end of the
// directory is known.
void
cached_dir_block(struct vnode *vp, int n, uint64_t cookie0 = 100)
{
	struct buf *bp = getblk(vp, 0, NFSDIR_BLOCKSIZE, 0, 0);
	KT_ASSERT(bp != nullptr);
	struct nfs_dirfill f;
	f.base = (char *)bp->b_data;
	f.size = NFSDIR_BLOCKSIZE;
	f.pos = 0;
	f.last = -1;
	f.full = false;
	f.off = 0;
	words r;
	int lens[200];
	for (int i = 0; i < n; i++)
		lens[i] = 1;
	readdir_reply(r, lens, n, true, cookie0);
	bool more;
	KT_ASSERT_EQ(parse(vp, &f, r, false, &more), 0);
	nfs_dirfill_close(&f);
	bp->b_dcookie = f.off;
	bp->b_resid = NFSDIR_BLOCKSIZE - f.pos;
	bp->b_flags |= B_READ;
	biodone(bp);
	brelse(bp, 0);
	VTONFS(vp)->n_direof = (uint64_t)f.off;
	VTONFS(vp)->n_flags |= NFSN_EOFVALID;
}

int
readdir_at(struct vnode *vp, off_t *off, char *buf, int len, off_t **cookies, int *ncookies,
    int *eof)
{
	size_t got;
	const int error = tsup_readdir(vp, buf, (size_t)len, off, &got, eof, cookies, ncookies);
	return error == 0 ? (int)got : -error;
}

} // namespace

KTEST(nfs_dir, reading_whole_fragments_with_a_cookie_for_every_record)
{
	boot();
	static const bool xlates[] = {false, true};
	for (bool xlate : xlates) {
		time_second = 500000;
		struct vnode *vp = test_dir(xlate ? 6 : 5, 499000);
		struct nfsmount *nmp = VFSTONFS(vp->v_mount);
		if (xlate)
			nmp->nm_flag |= NFSMNT_XLATECOOKIE;
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		cached_dir_block(vp, 40);
		char *buf = (char *)kmem_alloc(1000, KM_SLEEP);
		// 1000 bytes asked: one fragment of 16 records, each with its cookie.
		off_t off = 0, *cookies = nullptr;
		int ncookies = -1, eof = -1;
		KT_EXPECT_EQ(readdir_at(vp, &off, buf, 1000, &cookies, &ncookies, &eof), 512);
		KT_EXPECT_EQ(ncookies, 16);
		KT_EXPECT_EQ(eof, 0);
		KT_ASSERT(cookies != nullptr);
		KT_EXPECT_EQ(off, cookies[15]);
		for (int i = 0; i < 16; i++) {
			const struct dirent *dp = (const struct dirent *)(buf + 32 * i);
			KT_EXPECT_EQ(dp->d_reclen, 32);
			KT_EXPECT_EQ(dp->d_fileno, 5000u + (unsigned)i);
			if (xlate)
				KT_EXPECT_LT((uint64_t)cookies[i], 0x40000000ull);
			else
				KT_EXPECT_EQ(cookies[i], (off_t)((uint64_t)htonl(0) << 32 |
				    htonl(100 + (uint32_t)i)));
		}
		// Reading on from a record's cookie starts at the record after it.
		off_t at = cookies[4];
		kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
		cookies = nullptr;
		KT_EXPECT_EQ(readdir_at(vp, &at, buf, 512, &cookies, &ncookies, &eof), 512);
		KT_EXPECT_EQ(((const struct dirent *)buf)->d_fileno, 5005u);
		KT_EXPECT_EQ(ncookies, 16);
		kmem_free(cookies, (size_t)ncookies * sizeof(off_t));
		cookies = nullptr;
		// The rest from the first read's end: 24 records, the last one
		// padded to its fragment's end; then the known end answers nothing
		// without a call.
		char *big = (char *)kmem_alloc(4096, KM_SLEEP);
		KT_EXPECT_EQ(readdir_at(vp, &off, big, 4096, nullptr, nullptr, &eof), 1024);
		KT_EXPECT_EQ(((const struct dirent *)big)->d_fileno, 5016u);
		KT_EXPECT_EQ(((const struct dirent *)(big + 23 * 32))->d_reclen, 288);
		kmem_free(big, 4096);
		const uint32_t misses = nfsstats.direofcache_hits;
		KT_EXPECT_EQ(readdir_at(vp, &off, buf, 512, nullptr, nullptr, &eof), 0);
		KT_EXPECT_EQ(eof, 1);
		KT_EXPECT_EQ(nfsstats.direofcache_hits, misses + 1);
		// Less than a fragment: EINVAL; an unknown translated cookie: EINVAL.
		off = 0;
		KT_EXPECT_EQ(readdir_at(vp, &off, buf, 511, nullptr, nullptr, &eof), -EINVAL);
		if (xlate) {
			off = 0x41000001;
			KT_EXPECT_EQ(readdir_at(vp, &off, buf, 512, nullptr, nullptr, &eof), -EINVAL);
			nmp->nm_flag &= ~NFSMNT_XLATECOOKIE;
		}
		kmem_free(buf, 1000);
		nfs_invaldircache(vp, DCINVAL_FORCE);
		(void)vinvalbuf(vp, 0, kauth_cred_get(), curlwp, false, 0);
		VOP_UNLOCK(vp);
		vrele(vp);
	}
}

KTEST(nfs_fuzz, mutated_readdir_and_readdirplus_replies_build_sound_blocks)
{
	boot();
	time_second = 600000;
	struct vnode *dvp = test_dir(7, 599000);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	char *block = (char *)kmem_alloc(NFSDIR_BLOCKSIZE, KM_SLEEP);
	uint32_t x = 2463534242u;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	const int usecount0 = (int)dvp->v_usecount;
	for (int round = 0; round < 1500; round++) {
		const bool plus = (round & 1) != 0;
		words r;
		r.put(0);
		r.put64(rnd());
		const int n = (int)(rnd() % 24);
		for (int i = 0; i < n; i++) {
			char name[256];
			const int len = 1 + (int)(rnd() % 255);
			memset(name, 'a' + (int)(rnd() % 26), sizeof(name));
			r.put(1);
			r.put64(rnd() % 64);
			r.name(name, len);
			r.put64(rnd());
			if (plus) {
				const bool attrs = rnd() & 1, handle = rnd() & 1;
				r.put(attrs);
				if (attrs) {
					uint32_t fa[21];
					v3attrs(fa, rnd() % 900, 599000);
					fa[0] = htonl(1 + rnd() % 7);
					r.raw(fa, 84);
				}
				r.put(handle);
				if (handle) {
					uint8_t fh[8] = {0xf0, 0x22, 0, 0, 0, 0, 0, (uint8_t)(rnd() % 16)};
					r.put(8);
					r.raw(fh, 8);
				}
			}
		}
		r.put(0);
		r.put(rnd() & 1);
		// Flip words, or cut the reply short.
		const int flips = (int)(rnd() % 4);
		for (int i = 0; i < flips && r.n > 0; i++)
			r.w[rnd() % (uint32_t)r.n] = (rnd() & 1) ? rnd() : htonl(rnd() % 300);
		if ((rnd() % 6) == 0 && r.n > 1)
			r.n = 1 + (int)(rnd() % (uint32_t)(r.n - 1));
		struct nfs_dirfill f;
		fill_init(&f, block);
		f.size = (rnd() & 1) ? NFSDIR_BLOCKSIZE : 1024;
		bool more;
		const int error = parse(dvp, &f, r, plus, &more);
		KT_EXPECT(error == 0 || error == EBADRPC || error == EFBIG);
		nfs_dirfill_close(&f);
		// Whatever was stored is a chain of whole records inside their
		// fragments, each with a name of its stated length.
		KT_EXPECT(f.pos <= f.size);
		int off = 0;
		while (off < f.pos) {
			const struct dirent *dp = rec_at(block, off);
			KT_ASSERT(dp->d_reclen >= 32 && (dp->d_reclen & 7) == 0);
			KT_EXPECT(dp->d_namlen >= 1 && dp->d_namlen <= 255);
			KT_EXPECT(dp->d_reclen >= NFS_DIRENTSIZ(dp->d_namlen));
			KT_EXPECT_EQ(off / NFSDIR_FRAGSIZE,
			    (off + dp->d_reclen - 1) / NFSDIR_FRAGSIZE);
			KT_EXPECT_EQ(dp->d_name[dp->d_namlen], '\0');
			off += dp->d_reclen;
		}
		KT_EXPECT_EQ(off, f.pos);
		KT_EXPECT_EQ((int)dvp->v_usecount, usecount0);
	}
	cache_purge(dvp);
	VOP_UNLOCK(dvp);
	kmem_free(block, NFSDIR_BLOCKSIZE);
	vrele(dvp);
}

KTEST(nfs_nick, nicknames_expire_the_least_recent_goes_and_the_daemon_area)
{
	boot();
	struct nfsmount *nmp = (struct nfsmount *)kmem_zalloc(sizeof(*nmp), KM_SLEEP);
	mutex_init(&nmp->nm_lock, MUTEX_DEFAULT, IPL_NONE);
	nfs_nickinit(nmp);
	KT_EXPECT((nmp->nm_iflag & NFSMNT_AUTHIDLE) != 0);
	// The server's timestamp is not deciphered and counts as 0: a
	// nickname is recorded only within 300 seconds of it.
	time_second = 100;
	kauth_cred_t creds[65];
	const uint8_t key[2] = {7, 9};
	for (int i = 0; i < 65; i++) {
		creds[i] = kauth_cred_alloc();
		kauth_cred_seteuid(creds[i], (uid_t)(1000 + i));
		const uint32_t verf[3] = {htonl(11), htonl(22), htonl(0x5000u + (uint32_t)i)};
		struct mbuf *m = chain_of((const uint8_t *)verf, 12, nullptr, 0);
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		KT_ASSERT_EQ(nfs_savenickauth(nmp, creds[i], 12, key, &md, &dpos, m), 0);
		KT_EXPECT_EQ(dpos, mtod(m, char *) + 12);
		m_freem(m);
	}
	// 64 at most: the first user's nickname went.
	KT_EXPECT_EQ(nmp->nm_nickcount, 64);
	char *auth = nullptr;
	int alen = 0;
	uint32_t vbuf[4];
	KT_EXPECT_EQ(nfs_getnickauth(nmp, creds[0], &auth, &alen, (char *)vbuf, 16), EACCES);
	KT_ASSERT_EQ(nfs_getnickauth(nmp, creds[5], &auth, &alen, (char *)vbuf, 16), 0);
	KT_EXPECT_EQ(alen, 8);
	KT_EXPECT_EQ(ntohl(((uint32_t *)auth)[0]), 1u);
	KT_EXPECT_EQ(ntohl(((uint32_t *)auth)[1]), 0x5005u);
	KT_EXPECT_EQ(ntohl(vbuf[0]), 1u);
	KT_EXPECT(vbuf[1] == 0 && vbuf[2] == 0 && vbuf[3] == 0);
	kmem_free(auth, 8);
	// Used last, so the next one in goes over user 1's, not user 5's.
	{
		kauth_cred_t c = kauth_cred_alloc();
		kauth_cred_seteuid(c, 2000);
		const uint32_t verf[3] = {0, 0, htonl(0x6000)};
		struct mbuf *m = chain_of((const uint8_t *)verf, 12, nullptr, 0);
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		KT_ASSERT_EQ(nfs_savenickauth(nmp, c, 12, key, &md, &dpos, m), 0);
		m_freem(m);
		kauth_cred_free(c);
		KT_EXPECT_EQ(nfs_getnickauth(nmp, creds[1], &auth, &alen, (char *)vbuf, 16), EACCES);
		KT_ASSERT_EQ(nfs_getnickauth(nmp, creds[5], &auth, &alen, (char *)vbuf, 16), 0);
		kmem_free(auth, 8);
		KT_EXPECT_EQ(nmp->nm_nickcount, 64);
	}
	// Another verifier length is skipped; a reply too short fails.
	const uint32_t other[5] = {1, 2, 3, 4, 5};
	struct mbuf *m = chain_of((const uint8_t *)other, 20, nullptr, 0);
	struct mbuf *md = m;
	char *dpos = mtod(m, char *);
	KT_EXPECT_EQ(nfs_savenickauth(nmp, creds[0], 6, key, &md, &dpos, m), 0);
	KT_EXPECT_EQ(dpos, mtod(m, char *) + 8);
	m_freem(m);
	m = chain_of((const uint8_t *)other, 8, nullptr, 0);
	md = m;
	dpos = mtod(m, char *);
	KT_EXPECT_EQ(nfs_savenickauth(nmp, creds[0], 12, key, &md, &dpos, m), EBADRPC);
	// Past 1800 seconds the nickname is not used; far from the server's
	// timestamp none is recorded.
	time_second = 100 + 1801;
	KT_EXPECT_EQ(nfs_getnickauth(nmp, creds[5], &auth, &alen, (char *)vbuf, 16), EACCES);
	const int count = nmp->nm_nickcount;
	const uint32_t verf[3] = {0, 0, htonl(77)};
	m = chain_of((const uint8_t *)verf, 12, nullptr, 0);
	md = m;
	dpos = mtod(m, char *);
	KT_EXPECT_EQ(nfs_savenickauth(nmp, creds[0], 12, key, &md, &dpos, m), 0);
	KT_EXPECT_EQ(nmp->nm_nickcount, count);
	KT_EXPECT_EQ(nfs_getnickauth(nmp, creds[0], &auth, &alen, (char *)vbuf, 16), EACCES);
	m_freem(m);

	// The daemon's area: a failure it reports is EAUTH; an answer gives
	// its lengths and key. Either way the area is free again.
	char *a = nullptr;
	int al = 0, vl = 12;
	uint8_t k[2] = {0, 0};
	char vs[12];
	nmp->nm_iflag |= NFSMNT_AUTHREADY | NFSMNT_AUTHFAILED;
	KT_EXPECT_EQ(nfs_getauth(nmp, nullptr, creds[3], &a, &al, vs, &vl, k), EAUTH);
	KT_EXPECT(a == nullptr);
	KT_EXPECT_EQ(nmp->nm_iflag & (NFSMNT_AUTHREADY | NFSMNT_AUTHFAILED | NFSMNT_AUTHIDLE),
	    NFSMNT_AUTHIDLE);
	nmp->nm_iflag |= NFSMNT_AUTHREADY;
	nmp->nm_authkey[0] = 3;
	nmp->nm_authkey[1] = 4;
	KT_EXPECT_EQ(nfs_getauth(nmp, nullptr, creds[3], &a, &al, vs, &vl, k), 0);
	KT_EXPECT_EQ(nmp->nm_authuid, 1003u);
	KT_EXPECT_EQ(al, 400);
	KT_EXPECT_EQ(vl, 12);
	KT_EXPECT(k[0] == 3 && k[1] == 4);
	KT_EXPECT_EQ(nmp->nm_iflag & (NFSMNT_AUTHREADY | NFSMNT_AUTHIDLE), NFSMNT_AUTHIDLE);
	kmem_free(a, 400);

	nfs_nickfree(nmp);
	cv_destroy(&nmp->nm_authcv);
	mutex_destroy(&nmp->nm_lock);
	kmem_free(nmp, sizeof(*nmp));
	for (kauth_cred_t c : creds)
		kauth_cred_free(c);
}

KTEST(nfs_dir, a_first_cookie_in_the_high_half_swaps_the_halves)
{
	boot();
	time_second = 700000;
	// The first four bytes on the wire non-zero, the last four zero: the
	// mount exchanges the halves; ordinary cookies leave it alone.
	static const uint64_t firsts[] = {1ull << 32, 100};
	for (uint64_t first : firsts) {
		struct vnode *vp = test_dir(first == 100 ? 9 : 8, 699000);
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		cached_dir_block(vp, 3, first);
		int flags = 0;
		KT_EXPECT_EQ(nfs_cookieheuristic(vp, &flags, curlwp, kauth_cred_get()), 0);
		KT_EXPECT_EQ(flags & NFSMNT_COOKIESWAP, first == 100 ? 0 : NFSMNT_COOKIESWAP);
		// Swapped, the blocks read with the old order are gone.
		mutex_enter(&bufcache_lock);
		const bool gone = incore(vp, 0) == nullptr;
		mutex_exit(&bufcache_lock);
		KT_EXPECT_EQ(gone, first != 100);
		nfs_invaldircache(vp, DCINVAL_FORCE);
		(void)vinvalbuf(vp, 0, kauth_cred_get(), curlwp, false, 0);
		VOP_UNLOCK(vp);
		vrele(vp);
	}
}

// Lookups whose reply the test hands in, with the directory's access
// check and the attribute fetch answered by the test.
namespace {

int getattr_calls, getattr_result;

int
test_access(void *)
{
	return 0;
}

int
test_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	getattr_calls++;
	if (getattr_result == 0)
		ap->a_vp->v_type = VREG;
	return getattr_result;
}

struct componentname
lookup_cn(const char *name, enum nameiop op, bool last)
{
	struct componentname cn;
	memset(&cn, 0, sizeof(cn));
	cn.cn_nameiop = op;
	cn.cn_flags = last ? ISLASTCN : 0;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	const char *ep = nullptr;
	cn.cn_hash = namei_hash(name, &ep);
	return cn;
}

// A version 3 LOOKUP reply body: the handle, then the object's and the
// directory's optional attributes (absent).
int
lookup_reply(struct vnode *dvp, struct componentname *cn, const uint8_t *fh, int fhlen,
    struct vnode **vpp)
{
	words r;
	r.put((uint32_t)fhlen);
	uint8_t pad[64] = {};
	memcpy(pad, fh, (size_t)fhlen);
	r.raw(pad, (fhlen + 3) & ~3);
	r.put(0);
	r.put(0);
	struct mbuf *m = r.chain();
	struct mbuf *md = m;
	char *dpos = mtod(m, char *);
	const int error = nfs_lookup_reply(dvp, cn, &md, &dpos, vpp);
	m_freem(m);
	return error;
}

} // namespace

KTEST(nfs_lookup, dot_and_the_directorys_own_handle_are_no_rename_target)
{
	boot();
	struct vnode *dvp = test_dir(3, 400000);
	vop_t *const ops = dvp->v_op;
	const vop_t access0 = ops[vop_access_desc.vdesc_offset];
	ops[vop_access_desc.vdesc_offset] = test_access;
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	const int use0 = (int)dvp->v_usecount;
	struct vnode *vp = nullptr;
	struct componentname cn = lookup_cn(".", RENAME, true);
	KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), EISDIR);
	KT_EXPECT(vp == nullptr);
	cn = lookup_cn(".", LOOKUP, true);
	KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
	KT_EXPECT(vp == dvp);
	if (vp != nullptr)
		vrele(vp);
	// The server names the directory itself.
	struct nfsnode *dnp = VTONFS(dvp);
	cn = lookup_cn("self", RENAME, true);
	vp = nullptr;
	KT_EXPECT_EQ(lookup_reply(dvp, &cn, dnp->n_handle, dnp->n_handlelen, &vp), EISDIR);
	KT_EXPECT(vp == nullptr);
	cn = lookup_cn("self", LOOKUP, true);
	KT_EXPECT_EQ(lookup_reply(dvp, &cn, dnp->n_handle, dnp->n_handlelen, &vp), 0);
	KT_EXPECT(vp == dvp);
	if (vp != nullptr)
		vrele(vp);
	KT_EXPECT_EQ((int)dvp->v_usecount, use0);
	ops[vop_access_desc.vdesc_offset] = access0;
	VOP_UNLOCK(dvp);
	vrele(dvp);
}

KTEST(nfs_lookup, a_reply_without_attributes_is_followed_by_a_getattr)
{
	boot();
	struct vnode *dvp = test_dir(4, 400000);
	vop_t *const ops = dvp->v_op;
	const vop_t getattr0 = ops[vop_getattr_desc.vdesc_offset];
	ops[vop_getattr_desc.vdesc_offset] = test_getattr;
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	static const struct {
		int result;
		uint8_t id;
	} cases[] = {{EIO, 1}, {0, 2}};
	for (const auto &c : cases) {
		const uint8_t fh[8] = {0x10, 0x0c, 0, 0, 0, 0, 0, c.id};
		struct componentname cn = lookup_cn("x", LOOKUP, true);
		getattr_calls = 0;
		getattr_result = c.result;
		struct vnode *vp = nullptr;
		KT_EXPECT_EQ(lookup_reply(dvp, &cn, fh, 8, &vp), c.result);
		KT_EXPECT_EQ(getattr_calls, 1);
		if (c.result != 0) {
			KT_EXPECT(vp == nullptr);
			continue;
		}
		KT_ASSERT(vp != nullptr);
		KT_EXPECT_EQ(vp->v_type, VREG);
		vput(vp);
	}
	ops[vop_getattr_desc.vdesc_offset] = getattr0;
	VOP_UNLOCK(dvp);
	vrele(dvp);
}

// The checks ahead of any request, and a negative entry answered from the
// cache: the search permission is asked only where no server will check
// it ("." and cache hits), and a read-only mount refuses a delete or
// rename before the directory's type is looked at.
namespace {

int access_calls, access_result;

int
counting_access(void *)
{
	access_calls++;
	return access_result;
}

int
cached_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	*ap->a_vap = *VTONFS(ap->a_vp)->n_attrs;
	return 0;
}

} // namespace

KTEST(nfs_lookup, checks_before_a_request_and_negative_entries_from_the_cache)
{
	boot();
	struct vnode *dvp = test_dir(5, 400000);
	vop_t *const ops = dvp->v_op;
	const vop_t access0 = ops[vop_access_desc.vdesc_offset];
	const vop_t getattr0 = ops[vop_getattr_desc.vdesc_offset];
	ops[vop_access_desc.vdesc_offset] = counting_access;
	ops[vop_getattr_desc.vdesc_offset] = cached_getattr;
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	struct mount *mp = dvp->v_mount;
	const int mflag0 = mp->mnt_flag;
	// The name "gone" is known not to exist.
	struct componentname enter = lookup_cn("gone", LOOKUP, true);
	enter.cn_flags |= MAKEENTRY;
	nfs_cache_enter(dvp, nullptr, &enter);
	static const struct {
		const char *name;
		enum nameiop op;
		bool rdonly, notdir;
		int access;
		int want, accesses;
	} cases[] = {
	    // Read-only before the type of the directory.
	    {"x", DELETE, true, true, 0, EROFS, 0},
	    {"x", RENAME, true, true, 0, EROFS, 0},
	    {"x", LOOKUP, true, true, 0, ENOTDIR, 0},
	    {"x", CREATE, false, true, 0, ENOTDIR, 0},
	    // "." is checked here.
	    {".", LOOKUP, false, false, EACCES, EACCES, 1},
	    {".", RENAME, false, false, EACCES, EACCES, 1},
	    {".", RENAME, false, false, 0, EISDIR, 1},
	    // A negative hit, with the directory unchanged.
	    {"gone", LOOKUP, false, false, 0, ENOENT, 1},
	    {"gone", LOOKUP, false, false, EACCES, EACCES, 1},
	    {"gone", CREATE, false, false, 0, EJUSTRETURN, 1},
	    {"gone", CREATE, true, false, 0, EROFS, 1},
	    {"gone", RENAME, false, false, 0, EJUSTRETURN, 1},
	};
	for (const auto &c : cases) {
		mp->mnt_flag = c.rdonly ? (mflag0 | MNT_RDONLY) : (mflag0 & ~MNT_RDONLY);
		dvp->v_type = c.notdir ? VREG : VDIR;
		access_calls = 0;
		access_result = c.access;
		const uint32_t misses = nfsstats.lookupcache_misses;
		struct vnode *vp = nullptr;
		struct componentname cn = lookup_cn(c.name, c.op, true);
		cn.cn_flags |= MAKEENTRY;
		KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), c.want);
		KT_EXPECT_EQ(access_calls, c.accesses);
		KT_EXPECT_EQ(nfsstats.lookupcache_misses, misses);
		KT_EXPECT(vp == nullptr);
	}
	dvp->v_type = VDIR;
	mp->mnt_flag = mflag0;
	cache_purge(dvp);
	ops[vop_access_desc.vdesc_offset] = access0;
	ops[vop_getattr_desc.vdesc_offset] = getattr0;
	VOP_UNLOCK(dvp);
	vrele(dvp);
}

// A LOOKUP answered for a node the caller holds (a file just given a
// hidden name): the node takes the handle the server reports, moving in
// the mount's node tree, and the reply's attributes when there are any.
KTEST(nfs_lookup, a_held_node_takes_the_reported_handle_and_attributes)
{
	boot();
	struct vnode *dvp = test_dir(6, 400000);
	struct mount *mp = dvp->v_mount;
	time_second = 400100;
	const uint8_t old_fh[8] = {0x5e, 0x11, 0, 0, 0, 0, 0, 1};
	const uint8_t other_fh[8] = {0x5e, 0x11, 0, 0, 0, 0, 0, 9};
	struct nfsnode *np, *op;
	KT_ASSERT_EQ(nfs_nget1(mp, old_fh, 8, &np, 0), 0);
	KT_ASSERT_EQ(nfs_nget1(mp, other_fh, 8, &op, 0), 0);
	VOP_UNLOCK(NFSTOV(op));
	static const struct {
		int fhlen;
		uint8_t last;	// the handle's last byte
		bool attrs;
		int want;
		uint8_t holds;	// the node's last handle byte afterwards
		uint64_t size;
	} cases[] = {
	    {8, 2, true, 0, 2, 300},	// a new handle and attributes
	    {12, 3, false, 0, 3, 300},	// another length, no attributes
	    {0, 4, true, EBADRPC, 3, 300},
	    {65, 5, true, EBADRPC, 3, 300},
	    {8, 9, true, 0, 3, 400},	// another node's handle: all kept
	};
	for (const auto &c : cases) {
		words r;
		r.put((uint32_t)c.fhlen);
		uint8_t fh[68] = {0x5e, 0x11};
		const int n = c.fhlen > 0 && c.fhlen <= 64 ? c.fhlen : 8;
		fh[n - 1] = c.last;
		r.raw(fh, (n + 3) & ~3);
		if (c.attrs) {
			uint32_t f[21];
			v3attrs(f, c.size, 400050);
			r.put(1);
			r.raw(f, 84);
		} else {
			r.put(0);
		}
		r.put(0);
		struct mbuf *m = r.chain();
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		KT_EXPECT_EQ(nfs_lookitup_node_reply(dvp, np, &md, &dpos), c.want);
		m_freem(m);
		KT_EXPECT_EQ(np->n_handle[np->n_handlelen - 1], c.holds);
		KT_EXPECT_EQ(np->n_attrs->va_size, 300u);
		// The tree finds the node (locked here) under the handle it holds.
		struct nfsnode *q = nullptr;
		KT_EXPECT_EQ(nfs_nget1(mp, np->n_handle, np->n_handlelen, &q, LK_NOWAIT), EBUSY);
	}
	// The first handle names no node any more: asked for, it makes one.
	struct nfsnode *q = nullptr;
	KT_ASSERT_EQ(nfs_nget1(mp, old_fh, 8, &q, LK_NOWAIT), 0);
	KT_EXPECT(q != np && q != op);
	vput(NFSTOV(q));
	VOP_UNLOCK(NFSTOV(np));
	vrele(NFSTOV(np));
	vrele(NFSTOV(op));
	vrele(dvp);
}

KTEST(nfs_lookup, handles_of_64_bytes_are_taken_65_and_a_cut_handle_are_not)
{
	boot();
	struct vnode *dvp = test_dir(5, 400000);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	// The handle's length word, its bytes (cut to `sent` words when
	// non-zero), then the object's attributes.
	struct {
		uint32_t len;
		int	sent;
		int	want;
	} const cases[] = {
		{64, 0, 0},
		{65, 0, EBADRPC},
		{0, 0, EBADRPC},
		{64, 15, EBADRPC},
		{1, 0, 0},
	};
	for (const auto &c : cases) {
		words r;
		r.put(c.len);
		uint8_t fh[68];
		for (int i = 0; i < (int)sizeof(fh); i++)
			fh[i] = (uint8_t)(0x40 + i + c.len);
		const int fhwords = (int)nfsm_rndup(c.len) / 4;
		r.raw(fh, (c.sent > 0 ? c.sent : fhwords) * 4);
		if (c.sent == 0) {
			r.put(1);
			uint32_t f[21];
			v3attrs(f, 999, 399000);
			r.raw(f, sizeof(f));
			r.put(0);
		}
		struct mbuf *m = r.chain();
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		struct componentname cn = lookup_cn("h", LOOKUP, true);
		struct vnode *vp = nullptr;
		KT_EXPECT_EQ(nfs_lookup_reply(dvp, &cn, &md, &dpos, &vp), c.want);
		m_freem(m);
		if (c.want != 0) {
			KT_EXPECT(vp == nullptr);
			continue;
		}
		KT_ASSERT(vp != nullptr);
		struct nfsnode *np = VTONFS(vp);
		KT_EXPECT_EQ(np->n_handlelen, (int)c.len);
		KT_EXPECT_EQ(memcmp(np->n_handle, fh, c.len), 0);
		KT_EXPECT_EQ(np->n_size, 999u);
		vput(vp);
	}
	VOP_UNLOCK(dvp);
	vrele(dvp);
}

KTEST(nfs_node, cached_attributes_answer_until_their_period_ends_and_not_after)
{
	boot();
	struct mount *mp = nfs_test_mount();
	// A node whose attributes are loaded at `now` with a change `age`
	// seconds old: answered from the cache through `last` seconds later,
	// asked again one second after.
	struct {
		uint32_t age;
		uint16_t flags;
		int64_t last;
	} const cases[] = {
		// A tenth of the change's age when asked: at 110 seconds 11
		// are trusted, at 111 no more.
		{100, 0, 10},
		{109, 0, 11},
		{20, 0, 4},		// never under 5 seconds
		{6000, 0, 59},		// never over 60
		{6000, NFSN_MODIFIED, 4},	// changed here: 5 seconds
	};
	uint8_t id = 0;
	for (const auto &c : cases) {
		const int64_t now = 500000 + 1000 * id;
		const uint8_t fh[7] = {0xac, 0x0e, 0, 0, 0, 0, ++id};
		struct nfsnode *np;
		KT_ASSERT_EQ(nfs_nget1(mp, fh, sizeof(fh), &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		time_second = now;
		uint32_t f[21];
		v3attrs(f, 300, (uint32_t)(now - c.age));
		KT_ASSERT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
		np->n_flags |= c.flags;
		struct vattr va;
		time_second = now + c.last;
		KT_EXPECT_EQ(nfs_getattrcache(vp, &va), 0);
		KT_EXPECT_EQ(va.va_size, 300u);
		time_second = now + c.last + 1;
		KT_EXPECT_EQ(nfs_getattrcache(vp, &va), ENOENT);
		np->n_flags &= ~c.flags;
		vput(vp);
	}
}

KTEST(nfs_node, an_attribute_record_loads_field_by_field_and_a_cut_one_loads_nothing)
{
	boot();
	struct mount *mp = nfs_test_mount();
	const uint8_t fh[6] = {0xa7, 0x7e, 0, 0, 0, 1};
	struct nfsnode *np;
	KT_ASSERT_EQ(nfs_nget1(mp, fh, sizeof(fh), &np, 0), 0);
	struct vnode *vp = NFSTOV(np);
	time_second = 700000;
	// Every field its own value: type, mode, links, owner, group, size,
	// bytes used, device, file system, file id, access, change and
	// status-change times.
	const uint32_t words[21] = {1, 0640, 3, 1001, 2002, 0, 700, 0, 4096, 0, 0, 0, 77,
	    0x12, 0x3456789a, 699100, 5, 699200, 7, 699300, 9};
	uint32_t f[21];
	for (int i = 0; i < 21; i++)
		f[i] = htonl(words[i]);
	// A record cut anywhere short of its 84 bytes is refused and leaves
	// nothing of itself behind.
	const int cuts[] = {4, 44, 80, 83, 84};
	for (int n : cuts) {
		const int sizes[] = {12, 8};
		struct mbuf *m = chain_of((const uint8_t *)f, n, sizes, 2);
		struct mbuf *md = m;
		char *dpos = mtod(m, char *);
		struct vattr va;
		memset(&va, 0, sizeof(va));
		KT_EXPECT_EQ(nfsm_loadattrcache(&vp, &md, &dpos, &va, 0), n == 84 ? 0 : EBADRPC);
		KT_EXPECT_EQ(np->n_attrstamp, n == 84 ? 700000 : 0);
		KT_EXPECT_EQ(np->n_size, n == 84 ? 700u : 0u);
		m_freem(m);
		if (n != 84)
			continue;
		KT_EXPECT_EQ(va.va_type, VREG);
		KT_EXPECT_EQ(va.va_mode, 0640u);
		KT_EXPECT_EQ(va.va_nlink, 3u);
		KT_EXPECT_EQ(va.va_uid, 1001u);
		KT_EXPECT_EQ(va.va_gid, 2002u);
		KT_EXPECT_EQ(va.va_size, 700u);
		KT_EXPECT_EQ(va.va_bytes, 4096u);
		KT_EXPECT_EQ((uint64_t)va.va_fileid, 0x123456789aull);
		KT_EXPECT_EQ(va.va_atime.tv_sec, 699100);
		KT_EXPECT_EQ(va.va_atime.tv_nsec, 5);
		KT_EXPECT_EQ(va.va_mtime.tv_sec, 699200);
		KT_EXPECT_EQ(va.va_mtime.tv_nsec, 7);
		KT_EXPECT_EQ(va.va_ctime.tv_sec, 699300);
		KT_EXPECT_EQ(va.va_ctime.tv_nsec, 9);
	}
	vput(vp);
}

namespace {

// One attribute record of either version, the words as the wire has them.
struct attr_case {
	bool	v3;
	uint32_t w[21];
	enum vtype type;
	uint32_t mode;
	uint64_t rdev;
	long	blocksize;
	uint32_t nlink;
	uint64_t size, bytes;
	int64_t	fileid;
	int64_t	atime_s, atime_ns, mtime_s, mtime_ns, ctime_s, ctime_ns;
	uint32_t gen;
};

} // namespace

// Every file type of both versions: the type from its number (version 2
// also from the mode's type bits, and a character device numbered -1 as
// a FIFO), the permission bits alone, links in 16 bits, version 3's
// device words packed into the device number, the block size by type,
// version 2's blocks of 512 bytes, file numbers widened by sign and its
// times in microseconds; a new vnode takes the type and its vector.
KTEST(nfs_node, every_type_of_both_versions_loads_its_fields)
{
	boot();
	struct mount *mp = nfs_test_mount();
	struct nfsmount *nmp = VFSTONFS(mp);
	const auto saved_iosize = mp->mnt_stat.f_iosize;
	const auto saved_fsid = mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_iosize = 4096;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = 0x5151;
	static const attr_case cases[] = {
		// Version 3: type, mode, links, uid, gid, size (2), used (2),
		// major, minor, fsid (2), file id (2), three times (2 each).
		{true, {3, 0xfff1a4, 0x10003, 5, 6, 0, 0, 0, 1024, 0xfabd, 0x123456, 0, 9, 1, 2, 10,
		    11, 12, 13, 14, 15}, VBLK, 0x1a4 & 07777, 0x234abd56, 2048, 3, 0, 1024,
		    0x100000002ll, 10, 11, 12, 13, 14, 15, 0},
		{true, {4, 020600, 1, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0},
		    VCHR, 0600, 0x102, 65536, 1, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0},
		{true, {2, 040755, 2, 0, 0, 0, 512, 0, 512, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0},
		    VDIR, 0755, 0, 512, 2, 512, 512, 8, 0, 0, 0, 0, 0, 0, 0},
		{true, {5, 0777, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0},
		    VLNK, 0777, 0, 4096, 1, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0},
		{true, {6, 0644, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0},
		    VSOCK, 0644, 0, 4096, 1, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0},
		{true, {7, 0644, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0},
		    VFIFO, 0644, 0, 4096, 1, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0},
		{true, {8, 0644, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0},
		    VNON, 0644, 0, 4096, 1, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0},
		// Version 2: type, mode, links, uid, gid, size, block size,
		// rdev, blocks, fsid, file id, three times (seconds and
		// microseconds).
		{false, {1, 0100640, 0x20004, 5, 6, 300, 8192, 0, 3, 77, 0x80000001u, 20, 21, 22, 23,
		    24, 25}, VREG, 0640, 0, 8192, 4, 300, 1536, -0x7fffffffll, 20, 21000, 22, 23000,
		    24, 0, 25},
		// Type "none" and "regular" take the mode's type bits.
		{false, {0, 0010644, 1, 0, 0, 0, 4096, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0}, VFIFO, 0644,
		    0, 4096, 1, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0},
		{false, {1, 0060600, 1, 0, 0, 0, 4096, 0x0105, 0, 0, 31, 0, 0, 0, 0, 0, 0}, VBLK,
		    0600, 0x105, 2048, 1, 0, 0, 31, 0, 0, 0, 0, 0, 0, 0},
		{false, {0, 0140600, 1, 0, 0, 0, 1024, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0}, VSOCK, 0600,
		    0, 1024, 1, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0},
		{false, {1, 0120777, 1, 0, 0, 0, 512, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0}, VLNK, 0777,
		    0, 512, 1, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0},
		// Other types keep their number; a character device of -1 is
		// a FIFO, of -2 a device.
		{false, {4, 0020600, 1, 0, 0, 0, 4096, 0xffffffffu, 0, 0, 34, 0, 0, 0, 0, 0, 0},
		    VFIFO, 0600, 0xffffffffu, 4096, 1, 0, 0, 34, 0, 0, 0, 0, 0, 0, 0},
		{false, {4, 0020600, 1, 0, 0, 0, 4096, 0xfffffffeu, 0, 0, 35, 0, 0, 0, 0, 0, 0},
		    VCHR, 0600, 0xfffffffeu, 65536, 1, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0},
		{false, {2, 0100755, 2, 0, 0, 0, 4096, 0, 2, 0, 36, 0, 0, 0, 0, 0, 0}, VDIR, 0755, 0,
		    512, 2, 0, 1024, 36, 0, 0, 0, 0, 0, 0, 0},
		{false, {6, 0000644, 1, 0, 0, 0, 4096, 0, 0, 0, 37, 0, 0, 0, 0, 0, 0}, VNON, 0644, 0,
		    4096, 1, 0, 0, 37, 0, 0, 0, 0, 0, 0, 0},
		{false, {7, 0100644, 1, 0, 0, 0, 2048, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0}, VREG, 0644, 0,
		    2048, 1, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0},
	};
	time_second = 800000;
	const uint32_t saved = nmp->nm_flag;
	uint8_t id = 0;
	for (const auto &c : cases) {
		nmp->nm_flag = c.v3 ? NFSMNT_NFSV3 : 0;
		const uint8_t fh[7] = {0xa7, 0x7f, 0, 0, 0, 0, ++id};
		struct nfsnode *np;
		KT_ASSERT_EQ(nfs_nget1(mp, fh, sizeof(fh), &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		uint32_t f[21];
		for (int i = 0; i < 21; i++)
			f[i] = htonl(c.w[i]);
		struct vattr va;
		memset(&va, 0, sizeof(va));
		KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, &va, 0), 0);
		KT_EXPECT_EQ(va.va_type, c.type);
		KT_EXPECT_EQ(vp->v_type, c.type);
		KT_EXPECT_EQ(va.va_mode, (mode_t)c.mode);
		KT_EXPECT_EQ((uint64_t)va.va_rdev, c.rdev);
		KT_EXPECT_EQ(va.va_blocksize, c.blocksize);
		KT_EXPECT_EQ(va.va_nlink, (nlink_t)c.nlink);
		KT_EXPECT_EQ(va.va_uid, (uid_t)c.w[3]);
		KT_EXPECT_EQ(va.va_gid, (gid_t)c.w[4]);
		KT_EXPECT_EQ(va.va_size, c.size);
		KT_EXPECT_EQ(va.va_bytes, c.bytes);
		KT_EXPECT_EQ((int64_t)va.va_fileid, c.fileid);
		KT_EXPECT_EQ(va.va_atime.tv_sec, c.atime_s);
		KT_EXPECT_EQ(va.va_atime.tv_nsec, c.atime_ns);
		KT_EXPECT_EQ(va.va_mtime.tv_sec, c.mtime_s);
		KT_EXPECT_EQ(va.va_mtime.tv_nsec, c.mtime_ns);
		KT_EXPECT_EQ(va.va_ctime.tv_sec, c.ctime_s);
		KT_EXPECT_EQ(va.va_ctime.tv_nsec, c.ctime_ns);
		if (!c.v3)
			KT_EXPECT_EQ(va.va_gen, (u_long)c.gen);
		KT_EXPECT_EQ(va.va_birthtime.tv_sec, -1);
		KT_EXPECT_EQ(va.va_birthtime.tv_nsec, -1);
		KT_EXPECT_EQ(va.va_fsid, 0x5151u);
		KT_EXPECT_EQ(va.va_flags, 0u);
		KT_EXPECT_EQ(np->n_attrstamp, 800000);
		if (c.type == VFIFO)
			KT_EXPECT(vp->v_op == fifo_nfsv2nodeop_p);
		else if (c.type == VCHR || c.type == VBLK)
			KT_EXPECT(vp->v_op == spec_nfsv2nodeop_p);
		else
			KT_EXPECT(vp->v_op == nfsv2_vnodeop_p);
		// Devices and FIFOs stay: their vectors need layers this
		// program does not have to let them go.
		if (c.type == VFIFO || c.type == VCHR || c.type == VBLK)
			VOP_UNLOCK(vp);
		else
			vput(vp);
	}
	nmp->nm_flag = saved;
	mp->mnt_stat.f_iosize = saved_iosize;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = saved_fsid;
}

// Weak cache consistency by the nanosecond: a post-operation time must
// be later than the pre-operation one, within one second too; a
// directory's change time counts as well, a file's does not; distrust
// lasts 86400 seconds to the second.
KTEST(nfs_node, wcc_times_are_compared_to_the_nanosecond_and_distrust_lasts_a_day)
{
	boot();
	struct mount *mp = nfs_test_mount();
	struct nfsmount *nmp = VFSTONFS(mp);
	struct {
		bool	dir;
		int64_t	ms, mns, cs, cns;	// the pre-operation times
		int	want;
	} const cases[] = {
		{false, 1000, 499, 1000, 500, 0},
		{false, 1000, 500, 999, 0, EINVAL},
		{false, 1000, 501, 999, 0, EINVAL},
		{false, 999, 900000000, 999, 0, 0},
		{false, 1001, 0, 999, 0, EINVAL},
		{false, 999, 0, 1000, 500, 0},
		{true, 999, 0, 1000, 499, 0},
		{true, 999, 0, 1000, 500, EINVAL},
		{true, 999, 0, 1000, 501, EINVAL},
		{true, 999, 0, 999, 999999999, 0},
		{true, 1000, 500, 999, 0, EINVAL},
	};
	uint8_t id = 0;
	for (const auto &c : cases) {
		nmp->nm_iflag &= ~NFSMNT_WCCDISTRUST;
		const uint8_t fh[7] = {0xcc, 0x3c, 0, 0, 0, 0, ++id};
		struct nfsnode *np;
		KT_ASSERT_EQ(nfs_nget1(mp, fh, sizeof(fh), &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		time_second = 2000;
		uint32_t f[21];
		v3attrs(f, 0, 1000);
		if (c.dir)
			f[0] = htonl(2);
		f[18] = htonl(500);
		f[20] = htonl(500);
		KT_ASSERT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
		struct timespec pm = {}, pc = {};
		pm.tv_sec = c.ms;
		pm.tv_nsec = c.mns;
		pc.tv_sec = c.cs;
		pc.tv_nsec = c.cns;
		KT_EXPECT_EQ(nfs_check_wccdata(np, &pc, &pm, true), c.want);
		KT_EXPECT_EQ((nmp->nm_iflag & NFSMNT_WCCDISTRUST) != 0, c.want != 0);
		if (c.want != 0)
			KT_EXPECT_EQ(nmp->nm_wccdistrusttime, 2000u);
		// Unchecked: always taken.
		KT_EXPECT_EQ(nfs_check_wccdata(np, &pc, &pm, false), 0);
		vput(vp);
	}
	// Distrusted at 2000: good times are refused through 88399 and
	// trusted again from 88400.
	const uint8_t fh[7] = {0xcc, 0x3c, 0, 0, 0, 1, 0};
	struct nfsnode *np;
	KT_ASSERT_EQ(nfs_nget1(mp, fh, sizeof(fh), &np, 0), 0);
	struct vnode *vp = NFSTOV(np);
	uint32_t f[21];
	v3attrs(f, 0, 1000);
	KT_ASSERT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
	struct timespec early = {};
	early.tv_sec = 900;
	time_second = 2000 + 86399;
	KT_EXPECT_EQ(nfs_check_wccdata(np, &early, &early, true), EPERM);
	KT_EXPECT((nmp->nm_iflag & NFSMNT_WCCDISTRUST) != 0);
	time_second = 2000 + 86400;
	KT_EXPECT_EQ(nfs_check_wccdata(np, &early, &early, true), 0);
	KT_EXPECT_EQ(nmp->nm_iflag & NFSMNT_WCCDISTRUST, 0);
	KT_EXPECT_EQ(nfs_check_wccdata(np, &early, &early, true), 0);
	vput(vp);
}

// Kept access answers go when the owner, group, permission bits or
// status-change time differ in a new record, and stay for any other
// change; a first record or none kept leaves the mark alone.
KTEST(nfs_node, a_new_owner_group_mode_or_change_time_drops_the_kept_access_answers)
{
	boot();
	struct mount *mp = nfs_test_mount();
	struct {
		int	word;	// changed in the second record
		uint32_t to;
		bool	drops;
	} const cases[] = {
		{3, 1002, true}, {4, 2003, true}, {1, 0641, true}, {1, 010640, false},
		{19, 999, true}, {20, 10, true}, {2, 4, false}, {17, 5, false}, {6, 100, false},
		{15, 3, false},
	};
	uint8_t id = 0;
	for (const auto &c : cases) {
		const uint8_t fh[7] = {0xac, 0x5f, 0, 0, 0, 0, ++id};
		struct nfsnode *np;
		KT_ASSERT_EQ(nfs_nget1(mp, fh, sizeof(fh), &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		time_second = 900000;
		uint32_t f[21];
		v3attrs(f, 0, 899000);
		f[3] = htonl(1001);
		f[4] = htonl(2002);
		f[1] = htonl(0640);
		// No record yet: the mark stays.
		np->n_acstamp = 5;
		KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
		KT_EXPECT_EQ(np->n_acstamp, 5);
		// The same record again.
		KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
		KT_EXPECT_EQ(np->n_acstamp, 5);
		f[c.word] = htonl(c.to);
		KT_EXPECT_EQ(nfs_loadattrcache(&vp, f, nullptr, 0), 0);
		KT_EXPECT_EQ(np->n_acstamp, c.drops ? -1 : 5);
		vput(vp);
	}
}

void	soinit(void);
void	soinit1(void);

namespace {

struct timer_state {
	int	rtt, rexmit, timeouts, flags;
};

// One run of the timer over the single request `rep`: what it left.
struct timer_state
timer_run(struct nfsreq *rep, struct nfsmount *nmp)
{
	nfs_timer(nullptr);
	return {rep->r_rtt, rep->r_rexmit, nmp->nm_timeouts, rep->r_flags};
}

struct socket *
sock_of(int fd)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(fd_getsock((unsigned)fd, &so), 0);
	fd_putsock((unsigned)fd);
	return so;
}

} // namespace

// The timer over a request of a stream mount: its round trip counted in
// ticks against the mount's time-out, each lapse backing the time-out
// off and counting a retransmission, "not responding" past the dead
// threshold, and the request ended at its retry count. Answered and
// ended requests are left alone.
KTEST(nfs_transport, the_timer_times_a_stream_request_out_step_by_step)
{
	boot();
	static struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	mutex_init(&nm.nm_lock, MUTEX_DEFAULT, IPL_NONE);
	nm.nm_sotype = SOCK_STREAM;
	nm.nm_timeo = 2;
	nm.nm_deadthresh = 1;
	strlcpy(nm.nm_hostname, "srv", sizeof(nm.nm_hostname));
	static struct nfsreq rep;
	memset(&rep, 0, sizeof(rep));
	rep.r_nmp = &nm;
	rep.r_procnum = NFSPROC_SETATTR;	// timed by the mount's time-out
	rep.r_retry = 3;
	TAILQ_INSERT_TAIL(&nfs_reqq, &rep, r_chain);
	const uint32_t timeouts0 = nfsstats.rpctimeouts;
	// Time-outs 2, then 2 * 2, 2 * 4, 2 * 8 as each lapse backs off.
	static const struct timer_state want[] = {
		{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 1, 0},
		{4, 1, 1, 0}, {5, 2, 2, 0},
		{6, 2, 2, 0}, {7, 2, 2, 0}, {8, 2, 2, 0}, {9, 3, 3, R_TPRINTFMSG},
		{10, 3, 3, R_TPRINTFMSG}, {11, 3, 3, R_TPRINTFMSG}, {12, 3, 3, R_TPRINTFMSG},
		{13, 3, 3, R_TPRINTFMSG}, {14, 3, 3, R_TPRINTFMSG}, {15, 3, 3, R_TPRINTFMSG},
		{16, 3, 3, R_TPRINTFMSG}, {17, 3, 4, R_TPRINTFMSG | R_SOFTTERM},
	};
	for (size_t i = 0; i < __arraycount(want); i++) {
		const struct timer_state got = timer_run(&rep, &nm);
		KT_EXPECT_EQ(got.rtt, want[i].rtt);
		KT_EXPECT_EQ(got.rexmit, want[i].rexmit);
		KT_EXPECT_EQ(got.timeouts, want[i].timeouts);
		KT_EXPECT_EQ(got.flags, want[i].flags);
		if (ktest_failed()) {
			ktest_fail_values(__FILE__, __LINE__, "at run", (long long)i, 0);
			break;
		}
	}
	KT_EXPECT_EQ(nfsstats.rpctimeouts, timeouts0 + 1);
	// Ended: nothing moves any more.
	KT_EXPECT_EQ(timer_run(&rep, &nm).rtt, 17);

	// A request not being timed goes straight to the retry checks; the
	// backoff stops at its last step; an answered request is skipped.
	rep.r_flags = 0;
	rep.r_rtt = -1;
	rep.r_rexmit = 0;
	nm.nm_timeouts = 8;
	struct timer_state got = timer_run(&rep, &nm);
	KT_EXPECT_EQ(got.rtt, -1);
	KT_EXPECT_EQ(got.rexmit, 1);
	KT_EXPECT_EQ(got.timeouts, 8);
	rep.r_rtt = 1000;
	got = timer_run(&rep, &nm);
	KT_EXPECT_EQ(got.rtt, 1001);
	KT_EXPECT_EQ(got.timeouts, 8);
	KT_EXPECT_EQ(got.rexmit, 2);
	// A hard mount's count stops at the most retransmissions.
	rep.r_retry = NFS_MAXREXMIT + 1;
	rep.r_rexmit = NFS_MAXREXMIT;
	rep.r_rtt = -1;
	got = timer_run(&rep, &nm);
	KT_EXPECT_EQ(got.rexmit, NFS_MAXREXMIT);
	KT_EXPECT_EQ(got.flags & R_SOFTTERM, 0);
	struct mbuf *answer = m_get(M_WAIT, MT_DATA);
	rep.r_mrep = answer;
	rep.r_rtt = 5;
	got = timer_run(&rep, &nm);
	KT_EXPECT_EQ(got.rtt, 5);
	KT_EXPECT_EQ(got.rexmit, NFS_MAXREXMIT);
	rep.r_mrep = nullptr;
	m_freem(answer);
	TAILQ_REMOVE(&nfs_reqq, &rep, r_chain);
}

// The timer over a request of a datagram mount: the first send within
// the congestion window marks it sent and takes its share of the
// window; a lapse sends the call again, halves the window (not below
// one request's share) and counts a retry. The peer receives each copy.
KTEST(nfs_transport, the_timer_resends_a_datagram_request_and_halves_the_window)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_DGRAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct socket *cli = sock_of(fds[0]), *peer = sock_of(fds[1]);
	static struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	mutex_init(&nm.nm_lock, MUTEX_DEFAULT, IPL_NONE);
	nm.nm_sotype = SOCK_DGRAM;
	nm.nm_so = cli;
	nm.nm_timeo = 2;
	nm.nm_deadthresh = NFS_MAXDEADTHRESH;
	nm.nm_cwnd = 3 * NFS_CWNDSCALE;
	strlcpy(nm.nm_hostname, "srv", sizeof(nm.nm_hostname));
	static struct nfsreq rep;
	memset(&rep, 0, sizeof(rep));
	rep.r_nmp = &nm;
	rep.r_procnum = NFSPROC_SETATTR;
	rep.r_retry = 10;
	rep.r_rtt = -1;
	rep.r_flags = R_TIMING;
	struct mbuf *call = m_gethdr(M_WAIT, MT_DATA);
	static const char text[] = "a call of 24 bytes here!";
	memcpy(mtod(call, char *), text, 24);
	call->m_len = call->m_pkthdr.len = 24;
	rep.r_mreq = call;
	TAILQ_INSERT_TAIL(&nfs_reqq, &rep, r_chain);
	const uint32_t retries0 = nfsstats.rpcretries;

	auto received = [&]() {
		char got[64];
		struct iovec iov = {got, sizeof got};
		struct uio uio = {&iov, 1, 0, (int)sizeof got, UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		int flags = MSG_DONTWAIT;
		if (soreceive(peer, nullptr, &uio, nullptr, nullptr, &flags) != 0)
			return -1;
		const int n = (int)(sizeof got - (size_t)uio.uio_resid);
		return n == 24 && memcmp(got, text, 24) == 0 ? 1 : 0;
	};

	nfs_timer(nullptr);
	KT_EXPECT_EQ(rep.r_flags, R_TIMING | R_SENT);
	KT_EXPECT_EQ(rep.r_rtt, 0);
	KT_EXPECT_EQ(rep.r_rexmit, 0);
	KT_EXPECT_EQ(nm.nm_sent, NFS_CWNDSCALE);
	KT_EXPECT_EQ(nm.nm_cwnd, 3 * NFS_CWNDSCALE);
	KT_EXPECT_EQ(received(), 1);
	KT_EXPECT_EQ(received(), -1);
	// Two runs within the time-out, the third past it.
	nfs_timer(nullptr);
	nfs_timer(nullptr);
	KT_EXPECT_EQ(rep.r_rtt, 2);
	KT_EXPECT_EQ(received(), -1);
	nfs_timer(nullptr);
	KT_EXPECT_EQ(nm.nm_timeouts, 1);
	KT_EXPECT_EQ(rep.r_flags, R_SENT);
	KT_EXPECT_EQ(rep.r_rexmit, 1);
	KT_EXPECT_EQ(rep.r_rtt, 0);
	KT_EXPECT_EQ(nm.nm_cwnd, 3 * NFS_CWNDSCALE / 2);
	KT_EXPECT_EQ(nm.nm_sent, NFS_CWNDSCALE);
	KT_EXPECT_EQ(nfsstats.rpcretries, retries0 + 1);
	KT_EXPECT_EQ(received(), 1);
	// The next lapse (time-out 4): the window at one share, not below.
	for (int i = 0; i < 5; i++)
		nfs_timer(nullptr);
	KT_EXPECT_EQ(nm.nm_timeouts, 2);
	KT_EXPECT_EQ(rep.r_rexmit, 2);
	KT_EXPECT_EQ(nm.nm_cwnd, NFS_CWNDSCALE);
	KT_EXPECT_EQ(received(), 1);
	rep.r_rtt = -1;
	nfs_timer(nullptr);
	KT_EXPECT_EQ(nm.nm_cwnd, NFS_CWNDSCALE);
	KT_EXPECT_EQ(rep.r_rexmit, 3);
	KT_EXPECT_EQ(received(), 1);
	// A request not yet sent waits while the window is full.
	rep.r_flags = 0;
	rep.r_rtt = -1;
	nm.nm_sent = nm.nm_cwnd;
	nfs_timer(nullptr);
	KT_EXPECT_EQ(rep.r_rtt, -1);
	KT_EXPECT_EQ(rep.r_flags, 0);
	KT_EXPECT_EQ(received(), -1);
	// Unless the mount sends whatever the window says.
	nm.nm_flag |= NFSMNT_DUMBTIMR;
	nfs_timer(nullptr);
	KT_EXPECT_EQ(rep.r_flags, R_SENT);
	KT_EXPECT_EQ(nm.nm_sent, 2 * NFS_CWNDSCALE);
	KT_EXPECT_EQ(received(), 1);
	TAILQ_REMOVE(&nfs_reqq, &rep, r_chain);
	m_freem(call);
}

namespace {

// A local datagram socket bound to `path`, and that address in `sun`.
struct socket *
bound_dgram(const char *path, struct sockaddr_un *sun)
{
	const long fd = usys(sys___socket30, sys___socket30_args{AF_LOCAL, SOCK_DGRAM, 0});
	KT_EXPECT(fd >= 0);
	memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	strlcpy(sun->sun_path, path, sizeof(sun->sun_path));
	sun->sun_len = (uint8_t)(2 + strlen(path) + 1);
	memcpy(ukva(UBUF), sun, sizeof(*sun));
	KT_EXPECT_EQ(usys(sys_bind, sys_bind_args{(int)fd, (uint32_t)UBUF, sun->sun_len}), 0);
	return sock_of((int)fd);
}

int
send_to(struct socket *so, const struct sockaddr_un *to, const void *p, size_t len)
{
	struct iovec iov = {(void *)p, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	struct sockaddr_un a = *to;
	return sosend(so, (struct sockaddr *)&a, &uio, nullptr, nullptr, 0, curlwp);
}

// Bytes of the next datagram on `so` (without waiting), or -1.
int
recv_now(struct socket *so, void *p, size_t max)
{
	struct iovec iov = {p, max};
	struct uio uio = {&iov, 1, 0, (int)max, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_DONTWAIT;
	if (soreceive(so, nullptr, &uio, nullptr, nullptr, &flags) != 0)
		return -1;
	return (int)(max - (size_t)uio.uio_resid);
}

struct sendrecv_seen {
	int	sends, send_error;
	int	waited[4];
	int	checks;
};

int
counting_send(struct mbuf *, void *ctx, int waited)
{
	struct sendrecv_seen *s = (struct sendrecv_seen *)ctx;
	if (s->sends < 4)
		s->waited[s->sends] = waited;
	s->sends++;
	return s->send_error;
}

// Takes replies starting with 'g' and whose header length is theirs.
int
good_only(struct mbuf *m, void *ctx)
{
	struct sendrecv_seen *s = (struct sendrecv_seen *)ctx;
	s->checks++;
	KT_EXPECT((m->m_flags & M_PKTHDR) != 0);
	KT_EXPECT_EQ(m->m_pkthdr.len, m_length(m));
	char c;
	m_copydata(m, 0, 1, &c);
	return c == 'g' ? 0 : -1;
}

} // namespace

// The boot-time exchange on a socket: the receive time-out of a second,
// broadcast on, one send of the call, replies the check refuses passed
// over, the first it takes handed back whole with its sender; a send
// hook's error ends it before anything goes out.
KTEST(krpc, a_boot_exchange_sends_once_and_takes_the_first_good_reply)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	struct sockaddr_un ca, sa;
	struct socket *cli = bound_dgram("/kc.sock", &ca);
	struct socket *srv = bound_dgram("/ks.sock", &sa);
	KT_EXPECT_EQ(nfs_boot_setrecvtimo(cli), 0);
	KT_EXPECT_EQ(cli->so_rcv.sb_timo, hz);
	KT_EXPECT_EQ(nfs_boot_enbroadcast(cli), 0);
	KT_EXPECT((cli->so_options & SO_BROADCAST) != 0);

	// Queued ahead of the call: a reply the check refuses, then two
	// it takes.
	KT_ASSERT_EQ(send_to(srv, &ca, "bad reply", 9), 0);
	KT_ASSERT_EQ(send_to(srv, &ca, "good reply!!", 12), 0);
	KT_ASSERT_EQ(send_to(srv, &ca, "good again", 10), 0);
	struct mbuf *snd = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(snd, char *), "the call", 8);
	snd->m_len = snd->m_pkthdr.len = 8;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(mtod(nam, void *), &sa, sizeof(sa));
	nam->m_len = sa.sun_len;
	struct sendrecv_seen seen = {};
	struct mbuf *reply = nullptr, *from = nullptr;
	KT_EXPECT_EQ(nfs_boot_sendrecv(cli, nam, counting_send, snd, good_only, &reply, &from,
	    &seen, curlwp), 0);
	KT_EXPECT_EQ(seen.sends, 1);
	KT_EXPECT_EQ(seen.waited[0], 0);
	KT_EXPECT_EQ(seen.checks, 2);
	KT_ASSERT(reply != nullptr);
	KT_EXPECT_EQ(reply->m_pkthdr.len, 12);
	char got[32];
	m_copydata(reply, 0, 12, got);
	KT_EXPECT_EQ(memcmp(got, "good reply!!", 12), 0);
	m_freem(reply);
	KT_ASSERT(from != nullptr);
	KT_EXPECT_EQ(strcmp(mtod(from, struct sockaddr_un *)->sun_path, "/ks.sock"), 0);
	m_freem(from);
	// The server got the call once; the call is still the caller's.
	KT_EXPECT_EQ(recv_now(srv, got, sizeof(got)), 8);
	KT_EXPECT_EQ(memcmp(got, "the call", 8), 0);
	KT_EXPECT_EQ(recv_now(srv, got, sizeof(got)), -1);
	KT_EXPECT_EQ(snd->m_pkthdr.len, 8);

	// Without places for the reply and sender: the next good one is
	// taken and dropped; no send hook is needed.
	seen = {};
	KT_EXPECT_EQ(nfs_boot_sendrecv(cli, nam, nullptr, snd, good_only, nullptr, nullptr,
	    &seen, curlwp), 0);
	KT_EXPECT_EQ(seen.checks, 1);
	KT_EXPECT_EQ(recv_now(cli, got, sizeof(got)), -1);
	KT_EXPECT_EQ(recv_now(srv, got, sizeof(got)), 8);

	// The hook's error: nothing sent, nothing received.
	KT_ASSERT_EQ(send_to(srv, &ca, "good late", 9), 0);
	seen = {};
	seen.send_error = 77;
	KT_EXPECT_EQ(nfs_boot_sendrecv(cli, nam, counting_send, snd, good_only, &reply, &from,
	    &seen, curlwp), 77);
	KT_EXPECT_EQ(seen.checks, 0);
	KT_EXPECT_EQ(recv_now(srv, got, sizeof(got)), -1);
	KT_EXPECT_EQ(recv_now(cli, got, sizeof(got)), 9);
	m_freem(snd);
	m_freem(nam);
}

// A call to an address of another family is refused before a socket is
// made, and one with no address to send from fails at its send; either way the
// arguments are taken.
KTEST(krpc, a_call_to_another_family_or_nowhere_fails_and_takes_its_arguments)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	struct sockaddr_in sin = {};
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET6;
	struct mbuf *args = m_get(M_WAIT, MT_DATA);
	args->m_len = 4;
	KT_EXPECT_EQ(krpc_call(&sin, 100000, 2, 3, &args, nullptr, curlwp), EAFNOSUPPORT);
	KT_EXPECT(args == nullptr);
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(0x0a000001);
	sin.sin_port = htons(111);
	args = m_get(M_WAIT, MT_DATA);
	args->m_len = 4;
	const int error = krpc_call(&sin, 100000, 2, 3, &args, nullptr, curlwp);
	// No interface has an address to send from.
	KT_EXPECT_EQ(error, EADDRNOTAVAIL);
	KT_EXPECT(args == nullptr);
}

// A request's send on a datagram mount: an ended request sends nothing,
// one without a socket is marked to be sent again, a send clears that
// mark and the peer gets the bytes; without a request the socket given
// is used.
KTEST(nfs_transport, the_send_of_a_datagram_request)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_DGRAM, 0,
	    (uint32_t)UBUF}), 0);
	int fds[2];
	memcpy(fds, ukva(UBUF), sizeof fds);
	struct socket *cli = sock_of(fds[0]), *peer = sock_of(fds[1]);
	static struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	mutex_init(&nm.nm_lock, MUTEX_DEFAULT, IPL_NONE);
	nm.nm_sotype = SOCK_DGRAM;
	strlcpy(nm.nm_hostname, "srv", sizeof(nm.nm_hostname));
	static struct nfsreq rep;
	memset(&rep, 0, sizeof(rep));
	rep.r_nmp = &nm;
	auto call = []() {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		memcpy(mtod(m, char *), "twelve bytes", 12);
		m->m_len = m->m_pkthdr.len = 12;
		return m;
	};
	char got[64];
	rep.r_flags = R_SOFTTERM;
	KT_EXPECT_EQ(nfs_send(nullptr, nullptr, call(), &rep, curlwp), EINTR);
	KT_EXPECT_EQ(recv_now(peer, got, sizeof got), -1);
	rep.r_flags = 0;
	KT_EXPECT_EQ(nfs_send(nullptr, nullptr, call(), &rep, curlwp), 0);
	KT_EXPECT_EQ(rep.r_flags, R_MUSTRESEND);
	nm.nm_so = cli;
	KT_EXPECT_EQ(nfs_send(nullptr, nullptr, call(), &rep, curlwp), 0);
	KT_EXPECT_EQ(rep.r_flags, 0);
	KT_EXPECT_EQ(recv_now(peer, got, sizeof got), 12);
	KT_EXPECT_EQ(memcmp(got, "twelve bytes", 12), 0);
	// Without a request (the server's replies) the socket given is used.
	KT_EXPECT_EQ(nfs_send(peer, nullptr, call(), nullptr, curlwp), 0);
	KT_EXPECT_EQ(recv_now(cli, got, sizeof got), 12);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[1]}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{fds[0]}), 0);
}

extern uint32_t nfs_xid;

namespace {

// A mount over one end of a local datagram pair; the test answers from
// the other end, queuing replies before the call goes out (xids go up
// by one a call).
struct dgram_mount {
	struct nfsmount nm;
	struct socket *cli, *peer;
	int	fds[2];
};

void
dgram_mount_init(struct dgram_mount *d, int flags)
{
	KT_ASSERT_EQ(usys(sys_socketpair, sys_socketpair_args{AF_LOCAL, SOCK_DGRAM, 0,
	    (uint32_t)UBUF}), 0);
	memcpy(d->fds, ukva(UBUF), sizeof d->fds);
	d->cli = sock_of(d->fds[0]);
	d->peer = sock_of(d->fds[1]);
	memset(&d->nm, 0, sizeof(d->nm));
	mutex_init(&d->nm.nm_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&d->nm.nm_rcvcv, "nfsrcv");
	cv_init(&d->nm.nm_sndcv, "nfssnd");
	cv_init(&d->nm.nm_disconcv, "nfsdis");
	d->nm.nm_sotype = SOCK_DGRAM;
	d->nm.nm_so = d->cli;
	d->nm.nm_soflags = d->cli->so_proto->pr_flags;
	d->nm.nm_flag = flags;
	d->nm.nm_numgrps = 16;
	d->nm.nm_timeo = 10;
	d->nm.nm_retry = 4;
	d->nm.nm_deadthresh = NFS_MAXDEADTHRESH;
	d->nm.nm_cwnd = NFS_CWNDSCALE;
	strlcpy(d->nm.nm_hostname, "srv", sizeof(d->nm.nm_hostname));
}

// A datagram from the peer: the words given, in network order.
void
peer_send(struct dgram_mount *d, const uint32_t *w, int n)
{
	uint32_t b[128];
	for (int i = 0; i < n; i++)
		b[i] = htonl(w[i]);
	struct iovec iov = {b, (size_t)n * 4};
	struct uio uio = {&iov, 1, 0, n * 4, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(sosend(d->peer, nullptr, &uio, nullptr, nullptr, 0, curlwp), 0);
}

// An accepted reply to the call with `xid`: success or a status, then
// one body word.
void
peer_reply(struct dgram_mount *d, uint32_t xid, uint32_t status, uint32_t body = 0x12345678)
{
	const uint32_t w[8] = {xid, 1, 0, 0, 0, 0, status, body};
	peer_send(d, w, 8);
}

// The call the peer received, in host order: its word count, or -1.
int
peer_call(struct dgram_mount *d, uint32_t *out, int max)
{
	uint32_t b[256];
	struct iovec iov = {b, sizeof b};
	struct uio uio = {&iov, 1, 0, (int)sizeof b, UIO_READ, nullptr};
	uio_setup_sysspace(&uio);
	int flags = MSG_DONTWAIT;
	if (soreceive(d->peer, nullptr, &uio, nullptr, nullptr, &flags) != 0)
		return -1;
	const int n = (int)(sizeof b - (size_t)uio.uio_resid) / 4;
	for (int i = 0; i < n && i < max; i++)
		out[i] = ntohl(b[i]);
	return n;
}

struct dgram_result {
	int	error;
	uint32_t body;	// the first word past the status, when a reply came back
	bool	reply;
};

struct dgram_result
dgram_call(struct dgram_mount *d, int proc, kauth_cred_t cred = nullptr, int *rexmit = nullptr)
{
	struct mbuf *mrest = m_get(M_WAIT, MT_DATA);
	const uint32_t arg = htonl(0xabcdef01u);
	memcpy(mtod(mrest, void *), &arg, 4);
	mrest->m_len = 4;
	struct mbuf *mrep = nullptr, *md = nullptr;
	char *dpos = nullptr;
	struct dgram_result r = {};
	r.error = nfs_request_mount(&d->nm, nullptr, mrest, proc, curlwp,
	    cred != nullptr ? cred : curlwp->l_cred, &mrep, &md, &dpos, rexmit);
	if (mrep != nullptr) {
		r.reply = true;
		const uint32_t *tl = (const uint32_t *)nfsm_dissect(&md, &dpos, 4);
		r.body = tl != nullptr ? ntohl(*tl) : 0xdeadbeef;
		m_freem(mrep);
	}
	return r;
}

uint32_t
next_xid()
{
	uint32_t x = nfs_xid + 1;
	return x == 0 ? 1 : x;
}

} // namespace

// A call over a datagram mount, against replies laid out word by word:
// the call's header and arguments as sent; the reply matched by its xid
// (another xid counted unexpected, a datagram that is no reply invalid);
// the round-trip estimators of each procedure class moved by the
// reply's round trip; the window grown by a share over its size when
// full, capped; the time-out count cleared; each status's error, also
// for replies refused or cut short.
KTEST(nfs_transport, the_request_over_datagrams_matches_replies_and_moves_the_estimators)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	static struct dgram_mount d;
	dgram_mount_init(&d, NFSMNT_NFSV3);
	// The call as it goes out.
	const uint32_t xid = next_xid();
	peer_reply(&d, xid, 0);
	d.nm.nm_timeouts = 3;
	const uint32_t req0 = nfsstats.rpcrequests;
	struct dgram_result r = dgram_call(&d, NFSPROC_GETATTR);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT(r.reply);
	KT_EXPECT_EQ(r.body, 0x12345678u);
	KT_EXPECT_EQ(nfsstats.rpcrequests, req0 + 1);
	KT_EXPECT_EQ(d.nm.nm_timeouts, 0);
	KT_EXPECT_EQ(d.nm.nm_sent, 0);
	uint32_t c[64];
	const int n = peer_call(&d, c, 64);
	KT_ASSERT(n >= 12);
	KT_EXPECT_EQ(c[0], xid);
	KT_EXPECT_EQ(c[1], 0u);		// a call
	KT_EXPECT_EQ(c[2], 2u);		// RPC version
	KT_EXPECT_EQ(c[3], 100003u);	// NFS
	KT_EXPECT_EQ(c[4], 3u);
	KT_EXPECT_EQ(c[5], (uint32_t)NFSPROC_GETATTR);
	KT_EXPECT_EQ(c[6], 1u);		// AUTH_UNIX
	const int cred_end = 8 + (int)(c[7] / 4);
	KT_ASSERT(cred_end + 3 <= n);
	KT_EXPECT_EQ(c[cred_end], 0u);	// the null verifier
	KT_EXPECT_EQ(c[cred_end + 1], 0u);
	KT_EXPECT_EQ(c[cred_end + 2], 0xabcdef01u);
	KT_EXPECT_EQ(n, cred_end + 3);
	KT_EXPECT_EQ(peer_call(&d, c, 64), -1);	// sent once
	// The window of one share was full: it grows by a share.
	KT_EXPECT_EQ(d.nm.nm_cwnd, 2 * NFS_CWNDSCALE);

	// Each procedure class moves its own estimators: the round trip of
	// 0 ticks counts as 1 against the mean (eighths) and the deviation
	// (quarters).
	const struct {
		int	proc, cls;
	} classes[] = {{NFSPROC_GETATTR, 0}, {NFSPROC_LOOKUP, 1}, {NFSPROC_READ, 2},
	    {NFSPROC_WRITE, 3}};
	for (const auto &t : classes) {
		for (int i = 0; i < 4; i++) {
			d.nm.nm_srtt[i] = 80;
			d.nm.nm_sdrtt[i] = 8;
		}
		peer_reply(&d, next_xid(), 0);
		r = dgram_call(&d, t.proc);
		KT_EXPECT_EQ(r.error, 0);
		for (int i = 0; i < 4; i++) {
			KT_EXPECT_EQ(d.nm.nm_srtt[i], i == t.cls ? 71 : 80);
			KT_EXPECT_EQ(d.nm.nm_sdrtt[i], i == t.cls ? 15 : 8);
		}
		KT_EXPECT(peer_call(&d, c, 64) > 0);
		KT_EXPECT_EQ(c[5], (uint32_t)t.proc);
	}
	// An untimed procedure leaves them all.
	peer_reply(&d, next_xid(), 0);
	r = dgram_call(&d, NFSPROC_SETATTR);
	KT_EXPECT_EQ(r.error, 0);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(d.nm.nm_srtt[i], 80 - (i == 3 ? 9 : 0));
	(void)peer_call(&d, c, 64);
	// A window not full stays; one near the top is capped.
	d.nm.nm_cwnd = 4 * NFS_CWNDSCALE;
	peer_reply(&d, next_xid(), 0);
	KT_EXPECT_EQ(dgram_call(&d, NFSPROC_NULL).error, 0);
	KT_EXPECT_EQ(d.nm.nm_cwnd, 4 * NFS_CWNDSCALE);
	d.nm.nm_cwnd = NFS_MAXCWND - 2;
	d.nm.nm_sent = NFS_MAXCWND - 100;
	peer_reply(&d, next_xid(), 0);
	KT_EXPECT_EQ(dgram_call(&d, NFSPROC_NULL).error, 0);
	KT_EXPECT_EQ(d.nm.nm_cwnd, NFS_MAXCWND);
	KT_EXPECT_EQ(d.nm.nm_sent, NFS_MAXCWND - 100);
	d.nm.nm_sent = 0;
	// Six shares full: 65,536 / 1,536 is 42.67, rounded by half the
	// window to 43.
	d.nm.nm_cwnd = 6 * NFS_CWNDSCALE;
	d.nm.nm_sent = 5 * NFS_CWNDSCALE;
	peer_reply(&d, next_xid(), 0);
	KT_EXPECT_EQ(dgram_call(&d, NFSPROC_NULL).error, 0);
	KT_EXPECT_EQ(d.nm.nm_cwnd, 6 * NFS_CWNDSCALE + 43);
	d.nm.nm_sent = 0;
	while (peer_call(&d, c, 64) >= 0)
		;
	// Another xid first, then a datagram that is no reply, then the
	// answer.
	const uint32_t unexpected0 = nfsstats.rpcunexpected, invalid0 = nfsstats.rpcinvalid;
	const uint32_t x = next_xid();
	peer_reply(&d, x + 7, 0, 1);
	const uint32_t notreply[8] = {x, 0, 0, 0, 0, 0, 0, 2};
	peer_send(&d, notreply, 8);
	const uint32_t tiny[1] = {x};
	peer_send(&d, tiny, 1);
	peer_reply(&d, x, 0, 3);
	r = dgram_call(&d, NFSPROC_NULL);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(r.body, 3u);
	KT_EXPECT_EQ(nfsstats.rpcunexpected, unexpected0 + 1);
	KT_EXPECT_EQ(nfsstats.rpcinvalid, invalid0 + 2);
	(void)peer_call(&d, c, 64);
	// Statuses: version 3 keeps the reply with the error marked; the
	// statuses it does not pass on are EINVAL.
	const struct {
		uint32_t status;
		int	error;
	} statuses[] = {{1, EPERM}, {2, ENOENT}, {3, EINVAL}, {5, EIO}, {6, ENXIO}, {7, EINVAL},
	    {13, EACCES}, {17, EEXIST}, {18, EXDEV}, {19, ENODEV}, {20, ENOTDIR}, {21, EISDIR},
	    {22, EINVAL}, {23, EINVAL}, {26, EINVAL}, {27, EFBIG}, {28, ENOSPC}, {29, EINVAL},
	    {30, EROFS}, {31, EMLINK}, {32, EINVAL}, {60, 60}, {61, EINVAL}, {63, ENAMETOOLONG},
	    {66, ENOTEMPTY}, {69, 69}, {70, ESTALE}, {71, 71}, {72, EINVAL}, {10001, EINVAL},
	    {NFSERR_NOTSUPP, ENOTSUP}, {10005, EINVAL}};
	for (const auto &t : statuses) {
		peer_reply(&d, next_xid(), t.status, 0x55);
		r = dgram_call(&d, NFSPROC_NULL);
		if (r.error != (t.error | NFSERR_RETERR))
			ktest_fail_values(__FILE__, __LINE__, "the error of a status", t.status,
			    r.error);
		KT_EXPECT(r.reply);
		KT_EXPECT_EQ(r.body, 0x55u);
		(void)peer_call(&d, c, 64);
	}
	// Version 2 gives the error alone.
	d.nm.nm_flag = 0;
	peer_reply(&d, next_xid(), 13, 0x55);
	r = dgram_call(&d, NFSPROC_NULL);
	KT_EXPECT_EQ(r.error, EACCES);
	KT_EXPECT(!r.reply);
	(void)peer_call(&d, c, 64);
	KT_EXPECT_EQ(c[4], 2u);
	d.nm.nm_flag = NFSMNT_NFSV3;
	// Replies refused or cut short.
	const struct {
		uint32_t w[8];
		int	n;
		int	error;
		uint32_t body;	// 0: no reply comes back
	} bad[] = {
	    {{0, 1, 1, 0, 2, 2}, 6, EOPNOTSUPP, 0},	// denied: version mismatch
	    {{0, 1, 1, 1, 5}, 5, EACCES, 0},		// denied: authentication
	    {{0, 1, 0, 0, 0, 1}, 6, EPROTONOSUPPORT, 0},	// not run
	    {{0, 1, 0, 0, 0, 5}, 6, EPROTONOSUPPORT, 0},
	    {{0, 1}, 2, EBADRPC, 0},
	    {{0, 1, 0}, 3, EBADRPC, 0},
	    {{0, 1, 0, 0, 0}, 5, EBADRPC, 0},
	    {{0, 1, 0, 0, 0, 0}, 6, EBADRPC, 0},
	    {{0, 1, 0, 0, 4, 0x77}, 6, EBADRPC, 0},	// a verifier and nothing after it
	    {{0, 1, 0, 0, 4, 0x77, 0, 0}, 8, 0, 0},	// status 0, no body
	};
	for (const auto &t : bad) {
		uint32_t w[8];
		memcpy(w, t.w, sizeof(w));
		w[0] = next_xid();
		peer_send(&d, w, t.n);
		r = dgram_call(&d, NFSPROC_NULL);
		if (r.error != t.error)
			ktest_fail_values(__FILE__, __LINE__, "the error of a bad reply", t.n, r.error);
		(void)peer_call(&d, c, 64);
	}
	// Verifiers of 400 bytes are passed over, 401 refused.
	static const struct {
		uint32_t len;
		int	error;
	} verfs[] = {{400, 0}, {401, EBADRPC}, {8, 0}, {1, 0}};
	for (const auto &t : verfs) {
		uint32_t w[128] = {};
		int k = 0;
		w[k++] = next_xid();
		w[k++] = 1;
		w[k++] = 0;
		w[k++] = 0;
		w[k++] = t.len;
		k += (int)(nfsm_rndup(t.len) / 4);
		w[k++] = 0;
		w[k++] = 0;
		w[k++] = 0x66;
		peer_send(&d, w, k);
		r = dgram_call(&d, NFSPROC_NULL);
		KT_EXPECT_EQ(r.error, t.error);
		if (t.error == 0)
			KT_EXPECT_EQ(r.body, 0x66u);
		(void)peer_call(&d, c, 64);
	}
	// The credential: its ids and at most the mount's number of groups;
	// a datagram call answered at once was sent once.
	kauth_cred_t cr = kauth_cred_alloc();
	kauth_cred_setuid(cr, 1234);
	kauth_cred_seteuid(cr, 1234);
	kauth_cred_setgid(cr, 56);
	kauth_cred_setegid(cr, 56);
	static const gid_t grps[3] = {7, 8, 9};
	KT_ASSERT_EQ(kauth_cred_setgroups(cr, grps, 3, (uid_t)-1, UIO_SYSSPACE), 0);
	static const int numgrps[] = {2, 3, 16, 0};
	for (const int ng : numgrps) {
		d.nm.nm_numgrps = ng;
		peer_reply(&d, next_xid(), 0);
		int rexmit = 99;
		r = dgram_call(&d, NFSPROC_GETATTR, cr, &rexmit);
		KT_EXPECT_EQ(r.error, 0);
		KT_EXPECT_EQ(rexmit, 0);
		KT_ASSERT(peer_call(&d, c, 64) > 0);
		const int ngrp = MIN(ng, 3);
		KT_EXPECT_EQ(c[7], (uint32_t)(5 * 4 + 4 * ngrp));
		const int at = 9 + (int)(nfsm_rndup(c[9]) / 4);	// past the stamp and the name
		KT_EXPECT_EQ(c[at + 1], 1234u);
		KT_EXPECT_EQ(c[at + 2], 56u);
		KT_EXPECT_EQ(c[at + 3], (uint32_t)ngrp);
		for (int i = 0; i < ngrp; i++)
			KT_EXPECT_EQ(c[at + 4 + i], (uint32_t)grps[i]);
		KT_EXPECT_EQ(c[at + 4 + ngrp], 0u);	// the null verifier
	}
	kauth_cred_free(cr);
	d.nm.nm_so = nullptr;
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{d.fds[0]}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{d.fds[1]}), 0);
}

namespace {

struct mbuf *
local_name(const char *path)
{
	struct mbuf *m = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_un *sun = mtod(m, struct sockaddr_un *);
	memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	strlcpy(sun->sun_path, path, sizeof(sun->sun_path));
	sun->sun_len = (uint8_t)(2 + strlen(sun->sun_path));
	m->m_len = sun->sun_len;
	return m;
}

} // namespace

// The mount's socket as the connect makes it: connected unless the
// mount says not, the receive time-out of five seconds and a send one
// only on soft or interruptible mounts, the buffers reserved for three
// (datagrams: two on the receive side) of the largest transfers with
// their headers, no interruption of socket waits, and the estimators,
// window and counts started afresh; a stream that may not connect, and
// a name nobody answers, leave no socket.
KTEST(nfs_transport, the_connect_makes_the_socket_with_its_buffers_and_starts_the_estimators)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	struct socket *dg, *st;
	KT_ASSERT_EQ(socreate(AF_LOCAL, &dg, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *dgname = local_name("/nfsc.dgram");
	KT_ASSERT_EQ(sobind(dg, dgname, curlwp), 0);
	KT_ASSERT_EQ(socreate(AF_LOCAL, &st, SOCK_STREAM, 0, curlwp, nullptr), 0);
	struct mbuf *stname = local_name("/nfsc.stream");
	KT_ASSERT_EQ(sobind(st, stname, curlwp), 0);
	KT_ASSERT_EQ(solisten(st, 5, curlwp), 0);
	struct mbuf *nobody = local_name("/nfsc.none");
	const int nhz = hz / nfs_ticks;
	const struct {
		int	sotype, flags;
		struct mbuf *nam;
		int	error;
		u_long	snd, rcv;
		int	sndtimo;
	} cases[] = {
	    {SOCK_DGRAM, NFSMNT_NFSV3, dgname, 0, (8192 + NFS_MAXPKTHDR) * 3,
		(16384 + NFS_MAXPKTHDR) * 2, 0},
	    {SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_SOFT, dgname, 0, (8192 + NFS_MAXPKTHDR) * 3,
		(16384 + NFS_MAXPKTHDR) * 2, 5 * hz},
	    {SOCK_DGRAM, NFSMNT_INT | NFSMNT_NOCONN, dgname, 0, (8192 + NFS_MAXPKTHDR) * 3,
		(16384 + NFS_MAXPKTHDR) * 2, 5 * hz},
	    {SOCK_STREAM, NFSMNT_NFSV3, stname, 0, (8192 + NFS_MAXPKTHDR + 4) * 3,
		(4096 + NFS_MAXPKTHDR + 4) * 3, 0},
	    {SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_NOCONN, stname, ENOTCONN, 0, 0, 0},
	    {SOCK_STREAM, NFSMNT_NFSV3, nobody, -1, 0, 0, 0},
	};
	for (const auto &t : cases) {
		static struct nfsmount nm;
		memset(&nm, 0, sizeof(nm));
		mutex_init(&nm.nm_lock, MUTEX_DEFAULT, IPL_NONE);
		nm.nm_sotype = t.sotype;
		nm.nm_flag = t.flags;
		nm.nm_nam = t.nam;
		nm.nm_wsize = 8192;
		nm.nm_rsize = 4096;
		nm.nm_readdirsize = 16384;
		nm.nm_srtt[2] = nm.nm_sdrtt[1] = 77;
		nm.nm_cwnd = 1;
		nm.nm_sent = 512;
		nm.nm_timeouts = 4;
		strlcpy(nm.nm_hostname, "srv", sizeof(nm.nm_hostname));
		const int error = nfs_connect(&nm, nullptr, curlwp);
		if (t.error < 0) {
			KT_EXPECT_NE(error, 0);
			KT_EXPECT(nm.nm_so == nullptr);
			continue;
		}
		KT_EXPECT_EQ(error, t.error);
		if (t.error != 0) {
			KT_EXPECT(nm.nm_so == nullptr);
			continue;
		}
		struct socket *so = nm.nm_so;
		KT_ASSERT(so != nullptr);
		KT_EXPECT_EQ(nm.nm_soflags, so->so_proto->pr_flags);
		KT_EXPECT_EQ((so->so_state & SS_ISCONNECTED) != 0, (t.flags & NFSMNT_NOCONN) == 0);
		KT_EXPECT_EQ(so->so_snd.sb_hiwat, t.snd);
		KT_EXPECT_EQ(so->so_rcv.sb_hiwat, t.rcv);
		KT_EXPECT_EQ(so->so_rcv.sb_timo, 5 * hz);
		KT_EXPECT_EQ(so->so_snd.sb_timo, t.sndtimo);
		KT_EXPECT(so->so_rcv.sb_flags & SB_NOINTR);
		KT_EXPECT(so->so_snd.sb_flags & SB_NOINTR);
		if (t.sotype == SOCK_STREAM)
			KT_EXPECT(so->so_options & SO_KEEPALIVE);
		for (int i = 0; i < 4; i++) {
			KT_EXPECT_EQ(nm.nm_srtt[i], 3 * 8 * nhz);
			KT_EXPECT_EQ(nm.nm_sdrtt[i], 0);
		}
		KT_EXPECT_EQ(nm.nm_cwnd, NFS_MAXCWND / 2);
		KT_EXPECT_EQ(nm.nm_sent, 0);
		KT_EXPECT_EQ(nm.nm_timeouts, 0);
		nfs_disconnect(&nm);
		KT_EXPECT(nm.nm_so == nullptr);
	}
	m_freem(dgname);
	m_freem(stname);
	m_freem(nobody);
}

// The retransmission time-out a request starts with: the mount's own for
// untimed procedures and a mount that times nothing; the round-trip mean
// (eighths) and deviation of the procedure's class, the short classes
// halved; doubled per time-out already counted; never past a minute.
KTEST(nfs_transport, the_time_out_each_procedure_class_starts_with)
{
	boot();
	static struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	nm.nm_timeo = 13;
	const int nhz = hz / nfs_ticks;
	for (int i = 0; i < 4; i++) {
		nm.nm_srtt[i] = 80 + 8 * i;	// 10, 11, 12, 13 ticks
		nm.nm_sdrtt[i] = 4 + i;
	}
	const struct {
		int	proc, flags, timeouts;
		int	want;
	} cases[] = {
	    {NFSPROC_NULL, 0, 0, 13},
	    {NFSPROC_SETATTR, 0, 0, 13},
	    // GETATTR and LOOKUP: ((mean + 3) / 4 + deviation + 1) / 2.
	    {NFSPROC_GETATTR, 0, 0, (((80 + 3) >> 2) + 4 + 1) >> 1},
	    {NFSPROC_LOOKUP, 0, 0, (((88 + 3) >> 2) + 5 + 1) >> 1},
	    // READ and WRITE: (mean + 7) / 8 + deviation + 1.
	    {NFSPROC_READ, 0, 0, ((96 + 7) >> 3) + 6 + 1},
	    {NFSPROC_WRITE, 0, 0, ((104 + 7) >> 3) + 7 + 1},
	    {NFSPROC_READDIR, 0, 0, ((96 + 7) >> 3) + 6 + 1},
	    {NFSPROC_GETATTR, NFSMNT_DUMBTIMR, 0, 13},
	    {NFSPROC_READ, NFSMNT_DUMBTIMR, 0, 13},
	    {NFSPROC_READ, 0, 1, (((96 + 7) >> 3) + 6 + 1) * 2},
	    {NFSPROC_GETATTR, 0, 3, ((((80 + 3) >> 2) + 4 + 1) >> 1) * 8},
	    {NFSPROC_NULL, 0, 8, 13 * 256},
	    {NFSPROC_NULL, 0, 2, 13 * 4},
	};
	for (const auto &t : cases) {
		nm.nm_flag = t.flags;
		nm.nm_timeouts = t.timeouts;
		const int want = MIN(t.want, NFS_MAXTIMEO_S * nhz);
		const int got = nfs_estimate_rto(&nm, t.proc);
		if (got != want)
			ktest_fail_values(__FILE__, __LINE__, "the time-out of a procedure", t.proc, got);
		KT_EXPECT_EQ(got, want);
	}
	// The cap itself: a large mean stops at a minute.
	nm.nm_flag = 0;
	nm.nm_timeouts = 0;
	nm.nm_srtt[2] = 8 * 100000;
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_READ), NFS_MAXTIMEO_S * nhz);
	nm.nm_srtt[2] = 8 * (NFS_MAXTIMEO_S * nhz - 6 - 2);
	KT_EXPECT_EQ(nfs_estimate_rto(&nm, NFSPROC_READ), NFS_MAXTIMEO_S * nhz - 1);
}

namespace {

void
send_to(struct socket *so, struct mbuf *to, const uint32_t *w, int n)
{
	uint32_t b[16];
	for (int i = 0; i < n; i++)
		b[i] = htonl(w[i]);
	struct iovec iov = {b, (size_t)n * 4};
	struct uio uio = {&iov, 1, 0, n * 4, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	KT_EXPECT_EQ(sosend(so, mtod(to, struct sockaddr *), &uio, nullptr, nullptr, 0, curlwp), 0);
}

} // namespace

// A datagram mount that does not connect its socket sends each call to
// the server's address and takes a reply only from there: one with the
// right xid from another sender is passed over and counted, and the
// server's own answers the call.
KTEST(nfs_transport, the_unconnected_datagram_mount_takes_replies_from_the_server_only)
{
	boot();
	soinit();
	soinit1();
	domaininit(false);
	struct socket *cli, *srv, *frg;
	KT_ASSERT_EQ(socreate(AF_LOCAL, &cli, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_LOCAL, &srv, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	KT_ASSERT_EQ(socreate(AF_LOCAL, &frg, SOCK_DGRAM, 0, curlwp, nullptr), 0);
	struct mbuf *cliname = local_name("/u.cli"), *srvname = local_name("/u.srv");
	struct mbuf *frgname = local_name("/u.frg");
	KT_ASSERT_EQ(sobind(cli, cliname, curlwp), 0);
	KT_ASSERT_EQ(sobind(srv, srvname, curlwp), 0);
	KT_ASSERT_EQ(sobind(frg, frgname, curlwp), 0);
	static struct nfsmount nm;
	memset(&nm, 0, sizeof(nm));
	mutex_init(&nm.nm_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&nm.nm_rcvcv, "nfsrcv");
	cv_init(&nm.nm_sndcv, "nfssnd");
	cv_init(&nm.nm_disconcv, "nfsdis");
	nm.nm_sotype = SOCK_DGRAM;
	nm.nm_so = cli;
	nm.nm_soflags = cli->so_proto->pr_flags;
	nm.nm_flag = NFSMNT_NFSV3 | NFSMNT_NOCONN;
	nm.nm_nam = srvname;
	nm.nm_numgrps = 16;
	nm.nm_timeo = 10;
	nm.nm_retry = 4;
	nm.nm_deadthresh = NFS_MAXDEADTHRESH;
	nm.nm_cwnd = NFS_MAXCWND / 2;
	strlcpy(nm.nm_hostname, "srv", sizeof(nm.nm_hostname));
	const uint32_t unexpected0 = nfsstats.rpcunexpected;
	for (int round = 1; round <= 2; round++) {
		const uint32_t x = next_xid();
		const uint32_t forged[8] = {x, 1, 0, 0, 0, 0, 0, 0xbad};
		send_to(frg, cliname, forged, 8);
		const uint32_t real[8] = {x, 1, 0, 0, 0, 0, 0, 0x600d};
		send_to(srv, cliname, real, 8);
		struct mbuf *mrest = m_get(M_WAIT, MT_DATA);
		mrest->m_len = 0;
		struct mbuf *mrep = nullptr, *md = nullptr;
		char *dpos = nullptr;
		KT_EXPECT_EQ(nfs_request_mount(&nm, nullptr, mrest, NFSPROC_NULL, curlwp,
		    curlwp->l_cred, &mrep, &md, &dpos, nullptr), 0);
		KT_ASSERT(mrep != nullptr);
		const uint32_t *tl = (const uint32_t *)nfsm_dissect(&md, &dpos, 4);
		KT_ASSERT(tl != nullptr);
		KT_EXPECT_EQ(ntohl(*tl), 0x600du);
		m_freem(mrep);
		KT_EXPECT_EQ(nm.nm_badsender, round);
		KT_EXPECT_EQ(nfsstats.rpcunexpected, unexpected0 + (uint32_t)round);
		// The call went to the server's address.
		uint32_t b[64];
		struct iovec iov = {b, sizeof b};
		struct uio uio = {&iov, 1, 0, (int)sizeof b, UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		int flags = MSG_DONTWAIT;
		KT_EXPECT_EQ(soreceive(srv, nullptr, &uio, nullptr, nullptr, &flags), 0);
		KT_EXPECT_EQ(ntohl(b[0]), x);
		KT_EXPECT_EQ(ntohl(b[5]), (uint32_t)NFSPROC_NULL);
		flags = MSG_DONTWAIT;
		uio.uio_resid = (int)sizeof b;
		iov.iov_base = b;
		iov.iov_len = sizeof b;
		KT_EXPECT_EQ(soreceive(frg, nullptr, &uio, nullptr, nullptr, &flags), EWOULDBLOCK);
	}
	m_freem(cliname);
	m_freem(frgname);
}

// One READDIRPLUS entry at the bounds: a handle of 64 bytes is taken and
// 65 or none with attributes refused; a name of 31 bytes enters the
// name cache and one of 32 does not.
KTEST(nfs_dir, readdirplus_handles_and_cached_names_at_their_bounds)
{
	boot();
	struct vnode *dvp = test_dir(2, 400000);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	char *block = (char *)kmem_alloc(NFSDIR_BLOCKSIZE, KM_SLEEP);
	const struct {
		uint32_t fhlen;
		int	namlen;
		int	error;
		bool	cached;
	} cases[] = {{64, 5, 0, true}, {65, 5, EBADRPC, false}, {0, 5, EBADRPC, false},
	    {8, 31, 0, true}, {8, 32, 0, false}, {9, 6, 0, true}};
	int k = 0;
	for (const auto &t : cases) {
		struct nfs_dirfill f;
		fill_init(&f, block);
		words r;
		r.put(0);
		r.put64(1);
		char name[40];
		memset(name, 'a' + k, sizeof(name));
		name[t.namlen] = '\0';
		r.put(1);
		r.put64(10 + k);
		r.name(name, t.namlen);
		r.put64(10 + k);
		uint32_t fa[21];
		v3attrs(fa, 33 + k, 400000);
		r.put(1);
		r.raw(fa, 84);
		r.put(1);
		r.put(t.fhlen);
		uint8_t fh[68] = {};
		fh[0] = 0xd2;
		fh[1] = (uint8_t)k;
		fh[2] = (uint8_t)t.fhlen;
		r.raw(fh, (int)nfsm_rndup(t.fhlen));
		r.put(0);
		r.put(1);
		bool more;
		const int error = parse(dvp, &f, r, true, &more);
		KT_EXPECT_EQ(error, t.error);
		struct componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = LOOKUP;
		cn.cn_nameptr = name;
		cn.cn_namelen = (size_t)t.namlen;
		const char *ep = nullptr;
		cn.cn_hash = namei_hash(name, &ep);
		struct vnode *hit = nullptr;
		const int c = cache_lookup_raw(dvp, &hit, &cn);
		if (t.cached) {
			KT_EXPECT_EQ(c, 0);
			KT_ASSERT(hit != nullptr);
			KT_EXPECT_EQ(VTONFS(hit)->n_handlelen, (int)t.fhlen);
			KT_EXPECT_EQ(VTONFS(hit)->n_attrs->va_size, (uint64_t)(33 + k));
			vrele(hit);
		} else {
			KT_EXPECT_NE(c, 0);
			if (c == 0 && hit != nullptr)
				vrele(hit);
		}
		k++;
	}
	kmem_free(block, NFSDIR_BLOCKSIZE);
	vput(dvp);
}
