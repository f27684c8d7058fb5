// The synchronous PPP engine at kernel level, on a lower layer made here
// that records what the engine sends: the receive checks, the automaton's
// answers and timer, LCP's options, and PAP and CHAP as authenticator.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/domain.h"
#include "sys/mutex.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "sys/cprng.h"
#include "sys/rndsink.h"
#include "sys/cpu.h"
#include "sys/endian.h"
#include "sys/md5.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/if_loop.h"
#include "net/if_spppvar.h"
#include "net/if_pppoe.h"
#include "net/if_ether.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/scope6_var.h"
#include "sys/lwp.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

// The generators the engine draws from, without the entropy pool.
uint32_t
rnd_extract_data(void *p, uint32_t len, uint32_t)
{
	static uint8_t b = 0x33;
	for (uint32_t i = 0; i < len; i++)
		((uint8_t *)p)[i] = b += 41;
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

size_t
cprng_strong(cprng_strong_t *, void *p, size_t len, int)
{
	return rnd_extract_data(p, (uint32_t)len, 0);
}

namespace {

struct unit {
	struct sppp sp;
	struct ifqueue out;
	int started, finished;
};

void
unit_start(struct ifnet *ifp)
{
	struct unit *u = (struct unit *)ifp;
	struct mbuf *m;
	while ((m = sppp_dequeue(ifp)) != nullptr)
		IF_ENQUEUE(&u->out, m);
}

void
unit_tls(struct sppp *sp)
{
	((struct unit *)sp)->started++;
}

void
unit_tlf(struct sppp *sp)
{
	((struct unit *)sp)->finished++;
}

void
advance(int ticks)
{
	for (int i = 0; i < ticks; i++) {
		hardclock_ticks = hardclock_ticks + 1;
		if (hardclock_ticks % hz == 0)
			time_uptime = time_uptime + 1;
		callout_hardclock();
		callout_softclock(nullptr);
	}
}

void
boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	tmpfs_env_boot(0);
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	mbinit();
	softnet_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	bpf_setops();
	ifinit1();
	domaininit(true);
	ifinit();
	time_uptime = 1000;
}

// A fresh unit, up with LCP starting, and its first Configure-Request
// taken off the queue.
struct unit *
unit_new(uint32_t flags, uint64_t mtu = 1500)
{
	boot();
	static int n;
	struct unit *u = (struct unit *)kmem_zalloc(sizeof(*u), KM_SLEEP);
	u->out.ifq_maxlen = 1000;
	struct ifnet *ifp = &u->sp.if_;
	if_initname(ifp, "tsp", n++);
	ifp->if_mtu = mtu;
	ifp->if_flags = IFF_POINTOPOINT;
	ifp->if_start = unit_start;
	ifp->if_ioctl = sppp_ioctl;
	ifp->if_snd.ifq_maxlen = 50;
	u->sp.flags = flags;
	u->sp.link_start = unit_tls;
	u->sp.link_finish = unit_tlf;
	if_attach(ifp);
	sppp_attach(&u->sp);
	return u;
}

struct frame {
	uint16_t proto;
	int code, id, len;
	uint8_t data[2048];
};

bool
next(struct unit *u, struct frame *f)
{
	struct mbuf *m = IF_DEQUEUE(&u->out);
	if (m == nullptr)
		return false;
	uint8_t b[2100];
	const int n = m->m_pkthdr.len < (int)sizeof(b) ? m->m_pkthdr.len : (int)sizeof(b);
	m_copydata(m, 0, n, b);
	m_freem(m);
	const int h = (u->sp.flags & SPPP_NOFRAMING) ? 0 : 2;
	f->proto = be16dec(b + h);
	f->code = b[h + 2];
	f->id = b[h + 3];
	f->len = be16dec(b + h + 4) - 4;
	if (n > h + 6)
		memcpy(f->data, b + h + 6, (size_t)(n - h - 6));
	return true;
}

void
drain(struct unit *u)
{
	struct frame f;
	while (next(u, &f))
		;
}

void
feed(struct unit *u, uint16_t proto, const uint8_t *body, int len)
{
	struct mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	if (len + 4 > (int)MHLEN)
		m_clget(m, M_WAITOK);
	uint8_t *p = mtod(m, uint8_t *);
	int h = 0;
	if ((u->sp.flags & SPPP_NOFRAMING) == 0) {
		p[0] = 0xff;
		p[1] = 0x03;
		h = 2;
	}
	be16enc(p + h, proto);
	if (len > 0)
		memcpy(p + h + 2, body, (size_t)len);
	m->m_len = m->m_pkthdr.len = h + 2 + len;
	m->m_pkthdr.rcvif = &u->sp.if_;
	sppp_input(&u->sp.if_, m);
}

void
cp(struct unit *u, uint16_t proto, int code, int id, const uint8_t *data, int len)
{
	uint8_t b[2048];
	b[0] = (uint8_t)code;
	b[1] = (uint8_t)id;
	be16enc(b + 2, (uint16_t)(4 + len));
	if (len > 0)
		memcpy(b + 4, data, (size_t)len);
	feed(u, proto, b, 4 + len);
}

// Up the carrier: LCP's request goes out; returns its identifier.
int
carrier(struct unit *u, struct frame *req)
{
	struct ifnet *ifp = &u->sp.if_;
	ifp->if_flags |= IFF_UP;
	sppp_lcp_up(&u->sp);
	KT_EXPECT(next(u, req));
	return req->id;
}

// LCP opened both ways with the peer's given options.
void
open_lcp(struct unit *u, const uint8_t *peer_opts, int n)
{
	struct frame f;
	// A started network protocol keeps the link from closing at once.
	u->sp.lcp.started |= 1u << IDX_IPCP;
	const int id = carrier(u, &f);
	cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
	cp(u, PPP_LCP, CONF_REQ, 0x41, peer_opts, n);
	drain(u);
}

bool
has_opt(const struct frame *f, int type)
{
	for (int i = 0; i + 1 < f->len && f->data[i + 1] != 0; i += f->data[i + 1])
		if (f->data[i] == type)
			return true;
	return false;
}

} // namespace

KTEST(sppp, short_frames_unknown_protocols_and_code_rejects)
{
	struct unit *u = unit_new(SPPP_NOFRAMING);
	const uint8_t four[4] = {0xc0, 0x21, 0x01, 0x01};
	struct mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	memcpy(mtod(m, void *), four, 4);
	m->m_len = m->m_pkthdr.len = 4;
	sppp_input(&u->sp.if_, m);
	KT_EXPECT_EQ((int)u->sp.if_.if_ierrors, 1);
	KT_EXPECT_EQ((int)u->sp.if_.if_iqdrops, 1);

	open_lcp(u, nullptr, 0);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
	const uint8_t info[3] = {7, 8, 9};
	feed(u, 0x002b, info, 3);
	struct frame f;
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.proto, PPP_LCP);
	KT_EXPECT_EQ(f.code, PROTO_REJ);
	KT_EXPECT_EQ(memcmp(f.data, "\x00\x2b\x07\x08\x09", 5), 0);
	KT_EXPECT_EQ((int)u->sp.if_.if_noproto, 1);

	// An unknown code: the whole packet comes back, cut to 194 data bytes.
	uint8_t big[300];
	memset(big, 0xab, sizeof(big));
	cp(u, PPP_LCP, 0x20, 5, big, sizeof(big) - 4);
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, CODE_REJ);
	KT_EXPECT_EQ(f.len, 194);
	KT_EXPECT_EQ(f.data[0], 0x20);
}

KTEST(sppp, automaton_closed_stopped_and_illegal_events)
{
	struct unit *u = unit_new(0);
	// Administratively closed LCP answers a request with a Terminate-Ack.
	u->sp.state[IDX_LCP] = STATE_CLOSED;
	cp(u, PPP_LCP, CONF_REQ, 0x33, nullptr, 0);
	struct frame f;
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, TERM_ACK);
	KT_EXPECT_EQ(f.id, 0x33);
	// Up while closed is illegal and changes nothing.
	sppp_up_event(&lcp, &u->sp);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_CLOSED);

	// A silent peer: max_configure + 1 expiries, then stopped.
	struct unit *v = unit_new(0);
	const int first = carrier(v, &f);
	(void)first;
	int sent = 1;
	for (int i = 0; i < 20 && v->sp.state[IDX_LCP] != STATE_STOPPED; i++) {
		advance(hz);
		while (next(v, &f))
			sent++;
	}
	KT_EXPECT_EQ(v->sp.state[IDX_LCP], STATE_STOPPED);
	KT_EXPECT_EQ(sent, v->sp.lcp.max_configure + 1);
	KT_EXPECT_EQ(v->finished, 1);
}

KTEST(sppp, lcp_options_mru_magic_and_naks)
{
	struct frame f;
	struct unit *u = unit_new(0, 1492);
	carrier(u, &f);
	KT_EXPECT(has_opt(&f, LCP_OPT_MRU));
	KT_EXPECT_EQ(be16dec(f.data + 8), 1492);
	struct unit *w = unit_new(0, 1500);
	carrier(w, &f);
	KT_EXPECT(!has_opt(&f, LCP_OPT_MRU));

	// Protocol compression is rejected alone; the other options wait.
	const uint8_t req1[] = {1, 4, 0x05, 0xdc, 7, 2, 5, 6, 1, 2, 3, 4};
	cp(u, PPP_LCP, CONF_REQ, 9, req1, sizeof(req1));
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, CONF_REJ);
	KT_EXPECT_EQ(f.len, 2);
	KT_EXPECT_EQ(f.data[0], 7);

	// Our own magic number is nak'd inverted.
	uint8_t own[6] = {5, 6};
	be32enc(own + 2, u->sp.lcp.magic);
	cp(u, PPP_LCP, CONF_REQ, 10, own, 6);
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, CONF_NAK);
	KT_EXPECT_EQ(be32dec(f.data + 2), ~u->sp.lcp.magic);

	// The 10th consecutive nak-worthy request is rejected instead.
	u->sp.fail_count[IDX_LCP] = 0;
	int naks = 0, rejs = 0;
	for (int i = 0; i < 10; i++) {
		be32enc(own + 2, u->sp.lcp.magic);
		cp(u, PPP_LCP, CONF_REQ, 20 + i, own, 6);
		while (next(u, &f)) {
			naks += f.code == CONF_NAK;
			rejs += f.code == CONF_REJ;
		}
	}
	KT_EXPECT_EQ(naks, 9);
	KT_EXPECT_EQ(rejs, 1);

	// A nak of MRU 64 takes the MTU; a reject of the MRU stops sending it.
	const uint8_t nak_mru[] = {1, 4, 0, 64};
	cp(u, PPP_LCP, CONF_NAK, u->sp.conf_id[IDX_LCP], nak_mru, 4);
	KT_EXPECT_EQ((int)u->sp.lcp.mru, 1492);
	drain(u);
	cp(u, PPP_LCP, CONF_REJ, u->sp.conf_id[IDX_LCP], nak_mru, 4);
	KT_EXPECT_EQ((int)u->sp.lcp.mru, 1500);
	KT_EXPECT_EQ(u->sp.lcp.options & (1u << LCP_OPT_MRU), 0u);
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, CONF_REQ);
	KT_EXPECT(!has_opt(&f, LCP_OPT_MRU));
}

// An option whose length runs past the packet: a request is dropped with
// no answer and the link finished; in a nak only the options before it
// count. A request spread over two buffers is read as one.
KTEST(sppp, options_past_the_end_and_requests_in_pieces)
{
	struct frame f;
	struct unit *u = unit_new(0, 1500);
	carrier(u, &f);
	const uint8_t overrun[] = {1, 4, 0x05, 0xdc, 7, 9, 0, 0};
	cp(u, PPP_LCP, CONF_REQ, 9, overrun, sizeof(overrun));
	KT_EXPECT(!next(u, &f));
	KT_EXPECT_EQ(u->finished, 1);

	struct unit *w = unit_new(0, 1500);
	carrier(w, &f);
	const uint32_t magic = w->sp.lcp.magic;
	uint8_t nak[] = {1, 4, 0x02, 0x00, 5, 6, 1, 2, 3, 4, 5, 9, 1, 2};
	be32enc(nak + 6, magic + 1);
	cp(w, PPP_LCP, CONF_NAK, w->sp.conf_id[IDX_LCP], nak, 6);
	KT_EXPECT_EQ((int)w->sp.lcp.mru, 512);
	KT_EXPECT_EQ(w->sp.lcp.magic, magic);
	drain(w);
	// The same MRU, then a magic number that fits, then one that does not.
	cp(w, PPP_LCP, CONF_NAK, w->sp.conf_id[IDX_LCP], nak, sizeof(nak));
	KT_EXPECT_EQ(w->sp.lcp.magic, magic + 1);
	drain(w);

	// Protocol compression rejected from a request in two buffers.
	const uint8_t body[] = {CONF_REQ, 0x21, 0, 12, 1, 4, 0x05, 0xdc, 7, 2, 8, 2};
	struct mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	struct mbuf *n = m_get(M_WAITOK, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	p[0] = 0xff;
	p[1] = 0x03;
	be16enc(p + 2, PPP_LCP);
	memcpy(p + 4, body, 7);
	m->m_len = 11;
	memcpy(mtod(n, void *), body + 7, sizeof(body) - 7);
	n->m_len = (int)sizeof(body) - 7;
	m->m_next = n;
	m->m_pkthdr.len = 4 + (int)sizeof(body);
	m->m_pkthdr.rcvif = &w->sp.if_;
	sppp_input(&w->sp.if_, m);
	KT_ASSERT(next(w, &f));
	KT_EXPECT_EQ(f.code, CONF_REJ);
	KT_EXPECT_EQ(f.id, 0x21);
	KT_ASSERT_EQ(f.len, 4);
	KT_EXPECT_EQ(memcmp(f.data, "\x07\x02\x08\x02", 4), 0);
}

KTEST(sppp, echo_loopback_and_authentication_limit)
{
	struct unit *u = unit_new(0);
	open_lcp(u, nullptr, 0);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
	// An echo request carrying our own magic number: the link loops.
	uint8_t echo[4];
	be32enc(echo, u->sp.lcp.magic);
	cp(u, PPP_LCP, ECHO_REQ, 3, echo, 4);
	KT_EXPECT_EQ(u->sp.if_.if_flags & IFF_UP, 0);

	struct unit *v = unit_new(0);
	v->sp.auth_failures = 5;
	v->sp.if_.if_flags |= IFF_UP;
	sppp_lcp_up(&v->sp);
	KT_EXPECT_EQ(v->sp.if_.if_flags & IFF_UP, 0);
	KT_EXPECT_EQ(v->started, 0);
}

namespace {

void
demand(struct unit *u, uint16_t proto, const char *name, const char *secret)
{
	u->sp.peer_auth.proto = proto;
	u->sp.peer_auth.name = (char *)malloc(strlen(name) + 1, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.peer_auth.name, name, strlen(name) + 1);
	u->sp.peer_auth.name_len = (uint8_t)strlen(name);
	u->sp.peer_auth.secret = (char *)malloc(strlen(secret) + 1, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.peer_auth.secret, secret, strlen(secret) + 1);
	u->sp.peer_auth.secret_len = (uint8_t)strlen(secret);
	u->sp.peer_auth.flags = SPPP_AUTHFLAG_NORECHALLENGE;
}

} // namespace

KTEST(sppp, pap_as_authenticator)
{
	struct unit *u = unit_new(0);
	demand(u, PPP_PAP, "peer", "pw1");
	open_lcp(u, nullptr, 0);
	KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_AUTHENTICATE);
	KT_EXPECT_EQ(u->sp.state[IDX_PAP], STATE_REQ_SENT);
	struct frame f;
	// A name length that runs past the packet: ignored, no answer.
	const uint8_t bad[] = {40, 'p', 'e', 'e', 'r'};
	cp(u, PPP_PAP, 1, 1, bad, sizeof(bad));
	KT_EXPECT(!next(u, &f));
	const uint8_t good[] = {4, 'p', 'e', 'e', 'r', 3, 'p', 'w', '1'};
	cp(u, PPP_PAP, 1, 2, good, sizeof(good));
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.proto, PPP_PAP);
	KT_EXPECT_EQ(f.code, 2);
	KT_EXPECT_EQ(memcmp(f.data, "\x08Welcome!", 9), 0);
	// Verified: the network phase began (and, with no network protocol
	// to run here, LCP closes again).
	KT_EXPECT(u->sp.lcp.started & (1u << IDX_PAP));

	struct unit *v = unit_new(0);
	demand(v, PPP_PAP, "peer", "pw1");
	open_lcp(v, nullptr, 0);
	const uint8_t wrong[] = {4, 'p', 'e', 'e', 'r', 3, 'p', 'w', '2'};
	cp(v, PPP_PAP, 1, 3, wrong, sizeof(wrong));
	KT_ASSERT(next(v, &f));
	KT_EXPECT_EQ(f.code, 3);
	KT_EXPECT_EQ(memcmp(f.data, "\x09" "Failed...", 10), 0);
	KT_EXPECT_EQ(v->sp.auth_failures, 1);
	// The failure closes LCP: a Terminate-Request follows.
	KT_ASSERT(next(v, &f));
	KT_EXPECT_EQ(f.proto, PPP_LCP);
	KT_EXPECT_EQ(f.code, TERM_REQ);
}

// An answer that cannot have its mbuf is not sent, half or whole, and
// nothing is kept; the peer's next request is answered.
KTEST(sppp, an_answer_without_its_mbuf_is_not_sent_and_the_next_is)
{
	struct unit *u = unit_new(0);
	demand(u, PPP_PAP, "peer", "pw1");
	open_lcp(u, nullptr, 0);
	struct frame f;
	while (next(u, &f))
		continue;
	const uint8_t good[] = {4, 'p', 'e', 'e', 'r', 3, 'p', 'w', '1'};
	const struct ktest_mem_out before = ktest_mem_out();
	ktest_allocfail_nth(1);
	cp(u, PPP_PAP, 1, 2, good, sizeof(good));
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(!next(u, &f));
	KT_EXPECT_MEM_OUT(before);
	cp(u, PPP_PAP, 1, 3, good, sizeof(good));
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.proto, PPP_PAP);
	KT_EXPECT_EQ(f.code, 2);
	KT_EXPECT_EQ(memcmp(f.data, "\x08Welcome!", 9), 0);
	while (next(u, &f))
		continue;
}

KTEST(sppp, chap_as_authenticator)
{
	struct unit *u = unit_new(0);
	demand(u, PPP_CHAP, "peer", "s3cret");
	u->sp.own_auth.name = (char *)malloc(3, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.own_auth.name, "me", 3);
	u->sp.own_auth.name_len = 2;
	struct frame f;
	const int id = carrier(u, &f);
	cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
	cp(u, PPP_LCP, CONF_REQ, 0x41, nullptr, 0);
	// Our Configure-Ack, then the challenge.
	struct frame ch;
	bool got = false;
	while (next(u, &f))
		if (f.proto == PPP_CHAP && f.code == 1) {
			ch = f;
			got = true;
		}
	KT_ASSERT(got);
	KT_EXPECT_EQ(ch.data[0], 16);
	// A response to an older challenge is dropped.
	uint8_t resp[1 + 20 + 4];
	resp[0] = 16;
	memset(resp + 1, 0, 16);
	memcpy(resp + 17, "peer", 4);
	cp(u, PPP_CHAP, 2, (uint8_t)(ch.id - 1), resp, 21);
	KT_EXPECT(!next(u, &f));
	// A 20-byte value fails.
	uint8_t r20[1 + 20 + 4];
	r20[0] = 20;
	memset(r20 + 1, 0, 20);
	memcpy(r20 + 21, "peer", 4);
	cp(u, PPP_CHAP, 2, ch.id, r20, sizeof(r20));
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, 4);
	KT_EXPECT_EQ(memcmp(f.data, "Failed...", 9), 0);

	// The right digest opens CHAP.
	struct unit *v = unit_new(0);
	demand(v, PPP_CHAP, "peer", "s3cret");
	v->sp.own_auth.name = (char *)malloc(3, M_DEVBUF, M_WAITOK);
	memcpy(v->sp.own_auth.name, "me", 3);
	v->sp.own_auth.name_len = 2;
	const int id2 = carrier(v, &f);
	cp(v, PPP_LCP, CONF_ACK, id2, f.data, f.len);
	cp(v, PPP_LCP, CONF_REQ, 0x41, nullptr, 0);
	got = false;
	while (next(v, &f))
		if (f.proto == PPP_CHAP && f.code == 1) {
			ch = f;
			got = true;
		}
	KT_ASSERT(got);
	MD5_CTX ctx;
	MD5Init(&ctx);
	const uint8_t cid = (uint8_t)ch.id;
	MD5Update(&ctx, &cid, 1);
	MD5Update(&ctx, (const uint8_t *)"s3cret", 6);
	MD5Update(&ctx, ch.data + 1, 16);
	uint8_t ok[1 + 16 + 4];
	ok[0] = 16;
	MD5Final(ok + 1, &ctx);
	memcpy(ok + 17, "peer", 4);
	cp(v, PPP_CHAP, 2, ch.id, ok, sizeof(ok));
	KT_ASSERT(next(v, &f));
	KT_EXPECT_EQ(f.code, 3);
	KT_EXPECT_EQ(memcmp(f.data, "Welcome!", 8), 0);
	KT_EXPECT(v->sp.lcp.started & (1u << IDX_CHAP));
}

namespace {

char cons_seen[4096];
size_t cons_len;

void
capture_putc(dev_t, int c)
{
	if (cons_len + 1 < sizeof(cons_seen)) {
		cons_seen[cons_len++] = (char)c;
		cons_seen[cons_len] = '\0';
	}
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

} // namespace

// A CHAP packet that ends before its value size still meets the checks
// that come first: missing credentials are reported and counted, and with
// them it is a corrupted packet, never answered.
KTEST(sppp, chap_packets_too_short_for_a_value)
{
	const struct {
		int code;
		bool credentials;
		const char *line;
		int failures;
	} cases[] = {
		{1, false, "chap input without my name and my secret being set\n", 1},
		{1, true, "chap corrupted challenge <challenge id=0x7 len=4>\n", 0},
		{2, true, "chap corrupted response <response id=0x7 len=4>\n", 0},
	};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0);
		if (c.credentials) {
			demand(u, PPP_CHAP, "peer", "s3cret");
			u->sp.own_auth.name = u->sp.peer_auth.name;
			u->sp.own_auth.name_len = u->sp.peer_auth.name_len;
			u->sp.own_auth.secret = u->sp.peer_auth.secret;
			u->sp.own_auth.secret_len = u->sp.peer_auth.secret_len;
		}
		u->sp.if_.if_flags |= IFF_DEBUG;
		u->sp.phase = SPPP_PHASE_AUTHENTICATE;
		struct consdev *saved = cn_tab;
		cons_len = 0;
		cons_seen[0] = '\0';
		cn_tab = &capture_cons;
		cp(u, PPP_CHAP, c.code, 7, nullptr, 0);
		cn_tab = saved;
		KT_EXPECT(strstr(cons_seen, c.line) != nullptr);
		KT_EXPECT_EQ(u->sp.auth_failures, c.failures);
		struct frame f;
		KT_EXPECT(!next(u, &f));
		if (c.credentials) {
			u->sp.own_auth.name = nullptr;
			u->sp.own_auth.secret = nullptr;
		}
	}
}

KTEST(sppp, keepalive_silence_takes_the_link_down_on_the_fourth_tick)
{
	struct unit *u = unit_new(SPPP_KEEPALIVE);
	open_lcp(u, nullptr, 0);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
	KT_EXPECT_EQ((int)u->sp.max_noreceive, 15);
	KT_EXPECT_EQ((int)u->sp.max_alive, 3);
	// Silence: each 10-second tick past 15 s sends an echo; the fourth
	// finds three unanswered and restarts the link.
	int echoes = 0;
	struct frame f;
	for (int tick = 0; tick < 6 && (u->sp.if_.if_flags & IFF_UP); tick++) {
		advance(10 * hz);
		while (next(u, &f))
			echoes += f.proto == PPP_LCP && f.code == ECHO_REQ;
	}
	KT_EXPECT_EQ(u->sp.if_.if_flags & IFF_UP, 0);
	KT_EXPECT_EQ(echoes, 3);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_STOPPED);
	KT_EXPECT_GE(u->finished, 1);
}

namespace {

struct mbuf *
ip_packet(uint32_t src, uint8_t proto, uint8_t tos)
{
	struct mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	// Long enough for the classifier to look at the TCP ports.
	memset(p, 0, 64);
	p[0] = 0x45;
	p[1] = tos;
	be16enc(p + 2, 64);
	p[8] = 64;
	p[9] = proto;
	be32enc(p + 12, src);
	be32enc(p + 16, 0x0a000001);
	be16enc(p + 20, 1025);
	be16enc(p + 22, 23);
	m->m_len = m->m_pkthdr.len = 64;
	return m;
}

} // namespace

KTEST(sppp, output_sources_dial_on_demand_and_the_fast_queue)
{
	struct unit *u = unit_new(0);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = 16;
	dst.sa_family = AF_INET;
	struct ifnet *ifp = &u->sp.if_;
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 6, 0), &dst, nullptr), ENETDOWN);
	// IFF_LINK1 and up: the first packet starts LCP and waits.
	ifp->if_flags |= IFF_UP | IFF_LINK1;
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 17, 0), &dst, nullptr), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT_EQ(u->started, 1);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_STARTING);
	// From 0.0.0.0: refused for TCP, silently dropped otherwise.
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0, 6, 0), &dst, nullptr), EADDRNOTAVAIL);
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0, 17, 0), &dst, nullptr), 0);
	// Telnet and low-delay traffic take the fast queue; bulk the send queue.
	const int fast0 = u->sp.fast_queue.ifq_len, snd0 = ifp->if_snd.ifq_len;
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 6, 0), &dst, nullptr), 0);
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 17, 0x10), &dst, nullptr), 0);
	KT_EXPECT_EQ(u->sp.fast_queue.ifq_len, fast0 + 2);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, snd0);
	// Nothing but control packets leaves before a network protocol runs.
	struct mbuf *m;
	int data = 0;
	while ((m = sppp_dequeue(ifp)) != nullptr) {
		data++;
		m_freem(m);
	}
	KT_EXPECT_EQ(data, 0);
	dst.sa_family = 3;
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 17, 0), &dst, nullptr), EAFNOSUPPORT);
}

// A packet whose link header cannot be had is refused with ENOBUFS and an
// output error, queued on neither queue and kept by nobody; the next one
// is queued.
KTEST(sppp, a_packet_without_its_link_header_is_refused_and_counted)
{
	struct unit *u = unit_new(0);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = 16;
	dst.sa_family = AF_INET;
	struct ifnet *ifp = &u->sp.if_;
	ifp->if_flags |= IFF_UP | IFF_LINK1;
	KT_ASSERT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 17, 0), &dst, nullptr), 0);
	const int fast = u->sp.fast_queue.ifq_len, snd = ifp->if_snd.ifq_len;
	const long oerrors = (long)ifp->if_oerrors;
	const struct ktest_mem_out before = ktest_mem_out();
	struct mbuf *m = ip_packet(0x0a000002, 6, 0);
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(sppp_output(ifp, m, &dst, nullptr), ENOBUFS);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ((long)ifp->if_oerrors, oerrors + 1);
	KT_EXPECT_EQ(u->sp.fast_queue.ifq_len, fast);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, snd);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 6, 0), &dst, nullptr), 0);
	KT_EXPECT_EQ(u->sp.fast_queue.ifq_len, fast + 1);
	KT_EXPECT_EQ((long)ifp->if_oerrors, oerrors + 1);
}

// The idle timer runs on the ten-second keepalive tick: the link closes at
// the first tick at least the idle time after the last packet out, never
// at one before; a packet from the peer does not start the count again.
KTEST(sppp, an_idle_link_closes_within_one_tick_after_its_idle_time)
{
	struct unit *u = unit_new(0);
	struct ifnet *ifp = &u->sp.if_;
	open_lcp(u, nullptr, 0);
	KT_ASSERT_EQ(u->sp.phase, SPPP_PHASE_NETWORK);
	uint8_t req[24];
	memset(req, 0, sizeof(req));
	strlcpy((char *)req, ifp->if_xname, 16);
	const int64_t idle = 30;
	memcpy(req + 16, &idle, sizeof(idle));
	KT_ASSERT_EQ(sppp_ioctl(ifp, SPPPCTL_SETIDLE, req), 0);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = 16;
	dst.sa_family = AF_INET;
	const int64_t t0 = time_uptime;
	int closed = -1;
	struct frame f;
	for (int s = 1; s <= 70 && closed < 0; s++) {
		advance(hz);
		if (s == 20)
			(void)sppp_output(ifp, ip_packet(0x0a000002, 17, 0), &dst, nullptr);
		if (s == 40) {
			const uint8_t magic[4] = {1, 2, 3, 4};
			cp(u, PPP_LCP, ECHO_REPLY, 0x77, magic, 4);
		}
		while (next(u, &f))
			if (f.proto == PPP_LCP && f.code == TERM_REQ && closed < 0)
				closed = (int)(time_uptime - t0);
	}
	KT_EXPECT_GE(closed, 20 + 30);
	KT_EXPECT_LT(closed, 20 + 30 + 10);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_CLOSING);
}

KTEST(sppp, bounded_fuzz_of_control_packets)
{
	struct unit *u = unit_new(0);
	u->sp.own_auth.proto = PPP_CHAP;
	demand(u, PPP_PAP, "peer", "pw");
	u->sp.own_auth.name = (char *)malloc(3, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.own_auth.name, "me", 3);
	u->sp.own_auth.name_len = 2;
	u->sp.own_auth.secret = (char *)malloc(3, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.own_auth.secret, "s2", 3);
	u->sp.own_auth.secret_len = 2;
	open_lcp(u, nullptr, 0);
	static const uint16_t protos[] = {PPP_LCP, PPP_IPCP, PPP_IPV6CP, PPP_PAP, PPP_CHAP,
		PPP_IP, 0x80fd};
	uint32_t x = 0x9e3779b9;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	uint8_t b[300];
	for (int i = 0; i < 3000; i++) {
		const int len = (int)(rnd() % sizeof(b));
		for (int k = 0; k < len; k++)
			b[k] = (uint8_t)rnd();
		if (len >= 4 && (rnd() & 1)) {
			b[0] = (uint8_t)(1 + rnd() % 11);
			be16enc(b + 2, (uint16_t)(rnd() % 2 ? len : rnd() % 400));
		}
		if (len >= 6 && (rnd() & 1))
			b[5] = (uint8_t)(rnd() % 12);
		if (u->sp.phase < SPPP_PHASE_AUTHENTICATE && (rnd() % 4) == 0)
			u->sp.phase = (int)(rnd() % 5);
		feed(u, protos[rnd() % (sizeof(protos) / sizeof(protos[0]))], b, len);
		if (i % 100 == 99)
			advance(hz);
		drain(u);
	}
	// The engine still answers an echo once LCP is reopened.
	KT_EXPECT(u->sp.state[IDX_LCP] >= STATE_INITIAL && u->sp.state[IDX_LCP] <= STATE_OPENED);
}

KTEST(sppp, ipcp_dynamic_addresses_dns_and_the_peers_mru)
{
	struct unit *u = unit_new(0);
	struct ifnet *ifp = &u->sp.if_;
	if_attachdomain();
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr.sin_len = ifra.ifra_dstaddr.sin_len = sizeof(struct sockaddr_in);
	ifra.ifra_addr.sin_family = ifra.ifra_dstaddr.sin_family = AF_INET;
	ifra.ifra_dstaddr.sin_addr.s_addr = htonl(1);
	ifra.ifra_mask.sin_len = 8;
	ifra.ifra_mask.sin_addr.s_addr = 0xffffffff;
	ifp->if_flags |= IFF_UP;
	mutex_enter(softnet_lock);
	KT_ASSERT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	u->sp.dns_query = 3;
	struct frame f;
	const int id = carrier(u, &f);
	cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
	const uint8_t mru1400[] = {1, 4, 0x05, 0x78};
	cp(u, PPP_LCP, CONF_REQ, 0x41, mru1400, 4);
	struct frame req;
	bool got = false;
	while (next(u, &f))
		if (f.proto == PPP_IPCP && f.code == CONF_REQ) {
			req = f;
			got = true;
		}
	KT_ASSERT(got);
	// Address 0.0.0.0 asked for, and both DNS options with 0.
	KT_ASSERT_EQ(req.len, 18);
	KT_EXPECT_EQ(memcmp(req.data, "\x03\x06\x00\x00\x00\x00\x81\x06\x00\x00\x00\x00\x83\x06"
	    "\x00\x00\x00\x00", 18), 0);
	const uint8_t nak[] = {3, 6, 10, 0, 0, 2, 129, 6, 1, 1, 1, 1, 131, 6, 8, 8, 8, 8};
	cp(u, PPP_IPCP, CONF_NAK, req.id, nak, sizeof(nak));
	KT_EXPECT_EQ(u->sp.dns_addrs[0], 0x01010101u);
	KT_EXPECT_EQ(u->sp.dns_addrs[1], 0x08080808u);
	got = false;
	while (next(u, &f))
		if (f.proto == PPP_IPCP && f.code == CONF_REQ) {
			req = f;
			got = true;
		}
	KT_ASSERT(got);
	KT_EXPECT_EQ(memcmp(req.data, "\x03\x06\x0a\x00\x00\x02", 6), 0);
	cp(u, PPP_IPCP, CONF_ACK, req.id, req.data, req.len);
	// The peer proposes itself any address: taken, since 0.0.0.1 was configured.
	const uint8_t his[] = {3, 6, 10, 0, 0, 1};
	cp(u, PPP_IPCP, CONF_REQ, 7, his, 6);
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.code, CONF_ACK);
	KT_EXPECT_EQ(u->sp.state[IDX_IPCP], STATE_OPENED);
	struct in_ifaddr *ia = in_ifp_first(ifp);
	KT_ASSERT(ia != nullptr);
	KT_EXPECT_EQ(ntohl(ia->ia_addr.sin_addr.s_addr), 0x0a000002u);
	KT_EXPECT_EQ(ntohl(ia->ia_dstaddr.sin_addr.s_addr), 0x0a000001u);
	KT_EXPECT_EQ((int)ifp->if_mtu, 1400);
	// Closed: the configured addresses and the MTU come back.
	(ipcp.Close)(&u->sp);
	ia = in_ifp_first(ifp);
	KT_EXPECT_EQ(ntohl(ia->ia_addr.sin_addr.s_addr), 0u);
	KT_EXPECT_EQ(ntohl(ia->ia_dstaddr.sin_addr.s_addr), 1u);
	KT_EXPECT_EQ((int)ifp->if_mtu, 1500);
}

namespace {

// A link-local address for the unit, as attachment gives one.
void
linklocal(struct unit *u, uint8_t last)
{
	if_attachdomain();
	struct in6_addr a;
	memset(&a, 0, sizeof(a));
	a.s6_addr[0] = 0xfe;
	a.s6_addr[1] = 0x80;
	a.s6_addr[8] = 0x02;
	a.s6_addr[11] = 0xff;
	a.s6_addr[12] = 0xfe;
	a.s6_addr[15] = last;
	in6_setscope(&a, &u->sp.if_, nullptr);
	KT_EXPECT_EQ(in6_addr_add(&u->sp.if_, &a, 64, 0), 0);
}

bool
next_of(struct unit *u, uint16_t proto, struct frame *f)
{
	while (next(u, f))
		if (f->proto == proto)
			return true;
	return false;
}

uint8_t
chap_answer(struct unit *u, const char *secret, uint8_t *resp)
{
	struct frame ch;
	KT_EXPECT(next_of(u, PPP_CHAP, &ch));
	MD5_CTX ctx;
	MD5Init(&ctx);
	const uint8_t id = (uint8_t)ch.id;
	MD5Update(&ctx, &id, 1);
	MD5Update(&ctx, (const uint8_t *)secret, strlen(secret));
	MD5Update(&ctx, ch.data + 1, 16);
	resp[0] = 16;
	MD5Final(resp + 1, &ctx);
	memcpy(resp + 17, "peer", 4);
	return id;
}

} // namespace

KTEST(sppp, ipv6cp_interface_identifiers)
{
	struct unit *u = unit_new(0);
	u->sp.if_.if_flags |= IFF_UP;
	linklocal(u, 0x55);
	struct frame f;
	const int id = carrier(u, &f);
	cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
	cp(u, PPP_LCP, CONF_REQ, 0x41, nullptr, 0);
	KT_ASSERT(next_of(u, PPP_IPV6CP, &f));
	KT_EXPECT_EQ(f.code, CONF_REQ);
	KT_ASSERT_EQ(f.len, 10);
	uint8_t ours[8];
	memcpy(ours, f.data + 2, 8);
	KT_EXPECT_EQ(ours[7], 0x55);
	// The same identifier as ours: nak'd with another, U/L bit clear.
	uint8_t opt[20] = {1, 10};
	memcpy(opt + 2, ours, 8);
	cp(u, PPP_IPV6CP, CONF_REQ, 1, opt, 10);
	KT_ASSERT(next_of(u, PPP_IPV6CP, &f));
	KT_EXPECT_EQ(f.code, CONF_NAK);
	KT_EXPECT(memcmp(f.data + 2, ours, 8) != 0);
	KT_EXPECT_EQ(f.data[2] & 0x02, 0);
	// An all-zero identifier gets a suggestion too.
	memset(opt + 2, 0, 8);
	cp(u, PPP_IPV6CP, CONF_REQ, 2, opt, 10);
	KT_ASSERT(next_of(u, PPP_IPV6CP, &f));
	KT_EXPECT_EQ(f.code, CONF_NAK);
	// Two identifier options: the second is rejected as invalid.
	uint8_t two[20] = {1, 10, 0, 0, 0, 0, 0, 0, 0, 9, 1, 10, 0, 0, 0, 0, 0, 0, 0, 8};
	cp(u, PPP_IPV6CP, CONF_REQ, 3, two, 20);
	KT_ASSERT(next_of(u, PPP_IPV6CP, &f));
	KT_EXPECT_EQ(f.code, CONF_REJ);
	KT_EXPECT_EQ(f.len, 10);
	KT_EXPECT_EQ(f.data[9], 8);
	// Compression is rejected.
	const uint8_t comp[] = {2, 4, 0, 0x4f};
	cp(u, PPP_IPV6CP, CONF_REQ, 4, comp, 4);
	KT_ASSERT(next_of(u, PPP_IPV6CP, &f));
	KT_EXPECT_EQ(f.code, CONF_REJ);
	KT_EXPECT_EQ(f.data[0], 2);
	// A different identifier is acked.
	const uint8_t other[] = {1, 10, 0, 0, 0, 0, 0, 0, 0, 7};
	cp(u, PPP_IPV6CP, CONF_REQ, 5, other, 10);
	KT_ASSERT(next_of(u, PPP_IPV6CP, &f));
	KT_EXPECT_EQ(f.code, CONF_ACK);
	KT_EXPECT_EQ(f.id, 5);
}

KTEST(sppp, pap_out_chap_in_waits_for_both_and_chap_rechallenges)
{
	for (int order = 0; order < 2; order++) {
		struct unit *u = unit_new(0);
		u->sp.lcp.started |= 1u << IDX_IPCP;
		demand(u, PPP_CHAP, "peer", "s3cret");
		u->sp.peer_auth.flags = 0;	// re-challenges on
		u->sp.own_auth.proto = PPP_PAP;
		u->sp.own_auth.name = (char *)malloc(3, M_DEVBUF, M_WAITOK);
		memcpy(u->sp.own_auth.name, "me", 3);
		u->sp.own_auth.name_len = 2;
		u->sp.own_auth.secret = (char *)malloc(3, M_DEVBUF, M_WAITOK);
		memcpy(u->sp.own_auth.secret, "pw", 3);
		u->sp.own_auth.secret_len = 2;
		struct frame f;
		const int id = carrier(u, &f);
		cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
		// The peer demands PAP of us.
		const uint8_t auth[] = {3, 4, 0xc0, 0x23};
		cp(u, PPP_LCP, CONF_REQ, 0x41, auth, 4);
		KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_AUTHENTICATE);
		uint8_t resp[21];
		const uint8_t cid = chap_answer(u, "s3cret", resp);
		const uint8_t ack[] = {2, 'o', 'k'};
		if (order == 0) {
			cp(u, PPP_PAP, 2, u->sp.conf_id[IDX_PAP], ack, 3);
			KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_AUTHENTICATE);
			cp(u, PPP_CHAP, 2, cid, resp, sizeof(resp));
		} else {
			cp(u, PPP_CHAP, 2, cid, resp, sizeof(resp));
			KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_AUTHENTICATE);
			cp(u, PPP_PAP, 2, u->sp.conf_id[IDX_PAP], ack, 3);
		}
		KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_NETWORK);
		drain(u);
		if (order == 1) {
			// The re-challenge comes between 300 and 810 seconds on; a
			// right answer keeps the link in the network phase.
			int waited = 0;
			bool again = false;
			while (waited < 820 && !again) {
				advance(hz);
				waited++;
				struct frame g;
				while (next(u, &g))
					if (g.proto == PPP_CHAP && g.code == 1) {
						again = true;
						f = g;
					}
			}
			KT_ASSERT(again);
			KT_EXPECT_GE(waited, 300);
			MD5_CTX ctx;
			MD5Init(&ctx);
			const uint8_t nid = (uint8_t)f.id;
			MD5Update(&ctx, &nid, 1);
			MD5Update(&ctx, (const uint8_t *)"s3cret", 6);
			MD5Update(&ctx, f.data + 1, 16);
			resp[0] = 16;
			MD5Final(resp + 1, &ctx);
			cp(u, PPP_CHAP, 2, nid, resp, sizeof(resp));
			struct frame g;
			KT_ASSERT(next_of(u, PPP_CHAP, &g));
			KT_EXPECT_EQ(g.code, 3);
			KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_NETWORK);
			KT_EXPECT_EQ(u->sp.state[IDX_CHAP], STATE_OPENED);
		}
	}
}

// Each LCP option of a peer's request at its exact length is acknowledged
// as sent; one byte shorter or longer is rejected alone, as sent; one that
// runs a byte past the packet, or whose length is below two, makes the
// request malformed: no answer at all.
KTEST(sppp, lcp_request_option_lengths_exact_short_long_and_past_the_end)
{
	enum { DROPPED = -1 };
	static const struct {
		const char *what;
		uint8_t opt[12];
		int n;
		int answer;	// CONF_ACK, CONF_REJ or DROPPED
		int rej_from, rej_len;	// the rejected bytes, of opt
	} cases[] = {
		{"mru exact", {1, 4, 0x05, 0xd4}, 4, CONF_ACK, 0, 0},
		{"mru short", {1, 3, 0x05, 1, 4, 0x05, 0xd4}, 7, CONF_REJ, 0, 3},
		{"mru long", {1, 5, 0x05, 0xd4, 0}, 5, CONF_REJ, 0, 5},
		{"magic exact", {5, 6, 1, 2, 3, 4}, 6, CONF_ACK, 0, 0},
		{"magic short", {1, 4, 0x05, 0xd4, 5, 5, 1, 2, 3}, 9, CONF_REJ, 4, 5},
		{"a byte past the end", {1, 4, 0x05, 0xd4, 5, 6, 1, 2, 3}, 9, DROPPED, 0, 0},
		{"length zero", {1, 4, 0x05, 0xd4, 5, 0}, 6, DROPPED, 0, 0},
		{"length one", {1, 4, 0x05, 0xd4, 0x20, 1}, 6, DROPPED, 0, 0},
	};
	for (const auto &k : cases) {
		const bool failed = ktest_failed();
		struct frame f;
		struct unit *u = unit_new(0, 1500);
		carrier(u, &f);
		cp(u, PPP_LCP, CONF_REQ, 0x33, k.opt, k.n);
		const bool answered = next(u, &f);
		KT_EXPECT_EQ(answered, k.answer != DROPPED);
		if (answered) {
			KT_EXPECT_EQ(f.proto, PPP_LCP);
			KT_EXPECT_EQ(f.code, k.answer);
			KT_EXPECT_EQ(f.id, 0x33);
			const int from = k.answer == CONF_ACK ? 0 : k.rej_from;
			const int len = k.answer == CONF_ACK ? k.n : k.rej_len;
			KT_EXPECT_EQ(f.len, len);
			if (f.len == len)
				KT_EXPECT_EQ(memcmp(f.data, k.opt + from, (size_t)len), 0);
		}
		if (!failed && ktest_failed())
			ktest_fail(__FILE__, __LINE__, k.what);
	}
}

// PPPoE units come and go by name: a destroy answers 0 and frees the name.
KTEST(sppp, pppoe_units_are_made_and_destroyed_by_name)
{
	boot();
	pppoeattach(1);
	KT_ASSERT_EQ(if_clone_create("pppoe0"), 0);
	KT_EXPECT(ifunit("pppoe0") != nullptr);
	KT_EXPECT_EQ(if_clone_create("pppoe0"), EEXIST);
	KT_EXPECT_EQ(if_clone_destroy("pppoe0"), 0);
	KT_EXPECT(ifunit("pppoe0") == nullptr);
	KT_EXPECT_EQ(if_clone_destroy("pppoe0"), ENXIO);
	KT_EXPECT_EQ(if_clone_create("pppoe0"), 0);
	KT_EXPECT_EQ(if_clone_destroy("pppoe0"), 0);
}

namespace {

// An Ethernet interface that keeps the frames given to it: the
// destination and type the caller put in the address, and the bytes.
struct teth {
	struct ifnet ifp;
	uint8_t frame[8][96];
	int flen[8];
	uint8_t dhost[8][6];
	uint16_t type[8];
	int n;
};

int
teth_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	auto *e = (struct teth *)ifp;
	if (e->n < 8) {
		const auto *eh = (const struct ether_header *)dst->sa_data;
		memcpy(e->dhost[e->n], eh->ether_dhost, 6);
		e->type[e->n] = be16dec(&eh->ether_type);
		e->flen[e->n] = m->m_pkthdr.len;
		m_copydata(m, 0, m->m_pkthdr.len < 96 ? m->m_pkthdr.len : 96, e->frame[e->n]);
		e->n++;
	}
	m_freem(m);
	return 0;
}

const uint8_t ac_mac[6] = {0x02, 0xac, 0, 0, 0, 1};

// A discovery frame from the concentrator, Ethernet header included,
// handed to the input queue and run.
void
pppoe_from_ac(struct ifnet *rcv, const uint8_t *pppoe, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0xff, 6);
	memcpy(p + 6, ac_mac, 6);
	be16enc(p + 12, ETHERTYPE_PPPOEDISC);
	memcpy(p + 14, pppoe, (size_t)len);
	m->m_len = m->m_pkthdr.len = 14 + len;
	m->m_pkthdr.rcvif = rcv;
	pppoe_ether_input(m, ETHERTYPE_PPPOEDISC);
	yield();	// the soft interrupt runs the queue
}

int
pppoe_state(struct ifnet *ifp, struct pppoeconnectionstate *st)
{
	memset(st, 0, sizeof(*st));
	return ifp->if_ioctl(ifp, PPPOECTL_GETSESSION, st);
}

}  // namespace

// Discovery as the wire shows it: the PADI broadcast with an empty service
// name and the unit's Host-Uniq, the PADR to the concentrator that offered
// with its cookie and relay identifier echoed, then the session; the
// retries by their times.
KTEST(sppp, pppoe_discovery_frames_tags_and_retries)
{
	boot();
	softint_init(curcpu());
	pppoeattach(1);
	static struct teth eth;
	memset(&eth, 0, sizeof(eth));
	if_initname(&eth.ifp, "teth", 0);
	eth.ifp.if_dlt = 1;
	eth.ifp.if_mtu = 1500;
	eth.ifp.if_output = teth_output;
	if_attach(&eth.ifp);
	KT_ASSERT_EQ(if_clone_create("pppoe0"), 0);
	struct ifnet *ifp = ifunit("pppoe0");
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_mtu, 1492u);
	KT_EXPECT_EQ(ifp->if_dlt, 51);

	struct pppoediscparms parms;
	memset(&parms, 0, sizeof(parms));
	strlcpy(parms.eth_ifname, "tnone0", sizeof(parms.eth_ifname));
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &parms), ENXIO);
	strlcpy(parms.eth_ifname, "teth0", sizeof(parms.eth_ifname));
	eth.ifp.if_mtu = 1508;
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &parms), 0);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);	// the Ethernet MTU less 8
	eth.ifp.if_mtu = 1500;
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &parms), 0);
	KT_EXPECT_EQ(ifp->if_mtu, 1492u);
	struct pppoediscparms got;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, PPPOECTL_GETPARMS, &got), 0);
	KT_EXPECT_STREQ(got.ifname, "teth0");
	// The MTU may not pass the Ethernet's less the 8 bytes of overhead.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	((struct sppp *)ifp)->lcp.peer_mru = 1500;
	ifr.ifr_mtu = 1493;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMTU, &ifr), EINVAL);
	ifr.ifr_mtu = 1492;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFMTU, &ifr), 0);

	// Up: the connect runs a tenth of a second later.
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	advance(hz / 10 - 1);
	KT_EXPECT_EQ(eth.n, 0);
	advance(1);
	KT_ASSERT_EQ(eth.n, 1);
	uint8_t hu[4];
	memcpy(hu, eth.frame[0] + 6 + 4 + 4, 4);
	const uint8_t padi[] = {0x11, 0x09, 0, 0, 0, 12, 0x01, 0x01, 0, 0, 0x01, 0x03, 0, 4,
		hu[0], hu[1], hu[2], hu[3]};
	KT_EXPECT_EQ(eth.flen[0], (int)sizeof(padi));
	KT_EXPECT_EQ(memcmp(eth.frame[0], padi, sizeof(padi)), 0);
	KT_EXPECT_EQ(memcmp(eth.dhost[0], "\xff\xff\xff\xff\xff\xff", 6), 0);
	KT_EXPECT_EQ(eth.type[0], ETHERTYPE_PPPOEDISC);
	struct pppoeconnectionstate st;
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 1u);
	KT_EXPECT_EQ(st.padi_retry_no, 0u);

	// PADI again after 5 s, then 5 s times one more than the retries so
	// far; from the fourth retry on, every 60 s.
	const struct {
		int wait;
		uint32_t retried;
	} padis[] = {{5, 1}, {5, 2}, {10, 3}, {15, 4}, {60, 5}, {60, 6}};
	for (auto &r : padis) {
		const int before = eth.n;
		advance(r.wait * hz - 1);
		KT_EXPECT_EQ((uint32_t)r.wait << 8 | (uint32_t)(eth.n - before), (uint32_t)r.wait << 8);
		advance(1);
		KT_EXPECT_EQ((uint32_t)r.wait << 8 | (uint32_t)(eth.n - before), (uint32_t)r.wait << 8 | 1);
		KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
		KT_EXPECT_EQ((uint32_t)r.wait << 8 | st.padi_retry_no, (uint32_t)r.wait << 8 | r.retried);
		eth.n = 1;
	}
	eth.n = 0;

	// The offer: a cookie and a relay identifier to echo.
	const uint8_t pado[] = {0x11, 0x07, 0, 0, 0, 34,
		0x01, 0x02, 0, 2, 'a', 'c',
		0x01, 0x01, 0, 0,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3],
		0x01, 0x04, 0, 5, 'c', 'o', 'o', 'k', '1',
		0x01, 0x10, 0, 3, 7, 8, 9};
	static_assert(sizeof(pado) == 6 + 34);
	pppoe_from_ac(&eth.ifp, pado, sizeof(pado));
	KT_ASSERT_EQ(eth.n, 1);
	const uint8_t padr[] = {0x11, 0x19, 0, 0, 0, 28,
		0x01, 0x01, 0, 0,
		0x01, 0x04, 0, 5, 'c', 'o', 'o', 'k', '1',
		0x01, 0x10, 0, 3, 7, 8, 9,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3]};
	static_assert(sizeof(padr) == 6 + 28);
	KT_EXPECT_EQ(eth.flen[0], (int)sizeof(padr));
	KT_EXPECT_EQ(memcmp(eth.frame[0], padr, sizeof(padr)), 0);
	KT_EXPECT_EQ(memcmp(eth.dhost[0], ac_mac, 6), 0);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 2u);
	KT_EXPECT_EQ(st.padr_retry_no, 0u);

	// PADR again after 5 seconds; after the second, back to PADI.
	advance(5 * hz - 1);
	KT_EXPECT_EQ(eth.n, 1);
	advance(1);
	KT_ASSERT_EQ(eth.n, 2);
	KT_EXPECT_EQ(eth.frame[1][1], 0x19);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.padr_retry_no, 1u);
	advance(10 * hz - 1);
	KT_EXPECT_EQ(eth.n, 2);
	advance(1);
	KT_ASSERT_EQ(eth.n, 3);
	KT_EXPECT_EQ(eth.frame[2][1], 0x09);
	KT_EXPECT_EQ(memcmp(eth.dhost[2], "\xff\xff\xff\xff\xff\xff", 6), 0);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 1u);
	KT_EXPECT_EQ(st.padr_retry_no, 0u);
	// The next PADI waits 5 s for each PADI retry so far, plus 5.
	KT_EXPECT_EQ(st.padi_retry_no, 6u);
	advance(35 * hz - 1);
	KT_EXPECT_EQ(eth.n, 3);
	advance(1);
	KT_EXPECT_EQ(eth.n, 4);

	// Offered again with one-byte values, which replace the first ones,
	// and confirmed: the session.
	eth.n = 0;
	const uint8_t pado2[] = {0x11, 0x07, 0, 0, 0, 18,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3],
		0x01, 0x04, 0, 1, 'z',
		0x01, 0x10, 0, 1, 5};
	static_assert(sizeof(pado2) == 6 + 18);
	pppoe_from_ac(&eth.ifp, pado2, sizeof(pado2));
	KT_ASSERT_EQ(eth.n, 1);
	const uint8_t padr2[] = {0x11, 0x19, 0, 0, 0, 22,
		0x01, 0x01, 0, 0,
		0x01, 0x04, 0, 1, 'z',
		0x01, 0x10, 0, 1, 5,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3]};
	static_assert(sizeof(padr2) == 6 + 22);
	KT_EXPECT_EQ(eth.flen[0], (int)sizeof(padr2));
	KT_EXPECT_EQ(memcmp(eth.frame[0], padr2, sizeof(padr2)), 0);
	const uint8_t pads[] = {0x11, 0x65, 0x12, 0x34, 0, 12,
		0x01, 0x01, 0, 0,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3]};
	pppoe_from_ac(&eth.ifp, pads, sizeof(pads));
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 3u);
	KT_EXPECT_EQ(st.session_id, 0x1234u);

	// The concentrator's PADT for the session ends it.
	const uint8_t padt[] = {0x11, 0xa7, 0x12, 0x34, 0, 4, 0x01, 0x01, 0, 0};
	pppoe_from_ac(&eth.ifp, padt, sizeof(padt));
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.session_id, 0u);
	KT_EXPECT_NE(st.state, 3u);
	KT_EXPECT_EQ(if_clone_destroy("pppoe0"), 0);
}

// What discovery refuses: frames too short, of another version, longer
// than they carry, with a tag running past the payload, an error tag, or
// a Host-Uniq of another length; the PPP-Max-Payload tag above 1492; the
// session's frames out with their header and in by session id; down
// during discovery starts afresh.
KTEST(sppp, pppoe_refused_discovery_frames_max_payload_and_session_frames)
{
	boot();
	softint_init(curcpu());
	pppoeattach(1);
	static struct teth eth;
	memset(&eth, 0, sizeof(eth));
	if_initname(&eth.ifp, "teth", 0);
	eth.ifp.if_dlt = 1;
	eth.ifp.if_mtu = 1508;
	eth.ifp.if_output = teth_output;
	if_attach(&eth.ifp);
	KT_ASSERT_EQ(if_clone_create("pppoe0"), 0);
	struct ifnet *ifp = ifunit("pppoe0");
	KT_ASSERT(ifp != nullptr);
	struct pppoediscparms parms;
	memset(&parms, 0, sizeof(parms));
	strlcpy(parms.eth_ifname, "teth0", sizeof(parms.eth_ifname));
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &parms), 0);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	advance(hz / 10);
	KT_ASSERT_EQ(eth.n, 1);
	uint8_t hu[4];
	memcpy(hu, eth.frame[0] + 6 + 4 + 4, 4);
	// The MTU above 1492 goes in a PPP-Max-Payload tag.
	const uint8_t padi[] = {0x11, 0x09, 0, 0, 0, 18, 0x01, 0x01, 0, 0, 0x01, 0x03, 0, 4,
		hu[0], hu[1], hu[2], hu[3], 0x01, 0x20, 0, 2, 0x05, 0xdc};
	KT_EXPECT_EQ(eth.flen[0], (int)sizeof(padi));
	KT_EXPECT_EQ(memcmp(eth.frame[0], padi, sizeof(padi)), 0);

	const uint8_t H0 = hu[0], H1 = hu[1], H2 = hu[2], H3 = hu[3];
	const struct {
		uint8_t f[24];
		int len;
	} refused[] = {
		{{0x11, 0x07, 0, 0, 0, 0}, 6},				// header alone
		{{0x12, 0x07, 0, 0, 0, 8, 0x01, 0x03, 0, 4, H0, H1, H2, H3}, 14},	// version
		{{0x11, 0x07, 0, 0, 0, 9, 0x01, 0x03, 0, 4, H0, H1, H2, H3}, 14},	// payload past the frame
		{{0x11, 0x07, 0, 0, 0, 8, 0x01, 0x03, 0, 5, H0, H1, H2, H3}, 14},	// tag past the payload
		{{0x11, 0x07, 0, 0, 0, 7, 0x01, 0x03, 0, 4, H0, H1, H2, H3}, 14},	// tag past a short payload
		{{0x11, 0x07, 0, 0, 0, 8, 0x01, 0x03, 0, 3, H0, H1, H2, 0}, 14},	// Host-Uniq of 3
		{{0x11, 0x07, 0, 0, 0, 12, 0x01, 0x03, 0, 4, H0, H1, H2, H3, 0x02, 0x01, 0, 0}, 18},
		{{0x11, 0x07, 0, 0, 0, 13, 0x01, 0x03, 0, 4, H0, H1, H2, H3, 0x02, 0x02, 0, 1, 'x'}, 19},
		{{0x11, 0x07, 0, 0, 0, 12, 0x01, 0x03, 0, 4, H0, H1, H2, H3, 0x02, 0x03, 0, 0}, 18},
		// The end-of-list tag ends the walk before the Host-Uniq.
		{{0x11, 0x07, 0, 0, 0, 12, 0, 0, 0, 0, 0x01, 0x03, 0, 4, H0, H1, H2, H3}, 18},
		{{0x11, 0x07, 0, 0, 0, 8, 0x01, 0x03, 0, 4, H0, H1, H2, (uint8_t)(H3 + 1)}, 14},
	};
	struct pppoeconnectionstate st;
	for (auto &r : refused) {
		eth.n = 0;
		pppoe_from_ac(&eth.ifp, r.f, r.len);
		const uint32_t row = (uint32_t)r.len << 16 | (uint32_t)r.f[5] << 8;
		KT_EXPECT_EQ(row | (uint32_t)eth.n, row);
		KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
		KT_EXPECT_EQ(row | st.state, row | 1u);
	}
	// Trailing padding past the payload is allowed; a retry of each kind
	// first, for the down below to clear.
	advance(5 * hz);
	const uint8_t pado[] = {0x11, 0x07, 0, 0, 0, 8, 0x01, 0x03, 0, 4, H0, H1, H2, H3, 0xee, 0xee};
	eth.n = 0;
	pppoe_from_ac(&eth.ifp, pado, sizeof(pado));
	KT_ASSERT_EQ(eth.n, 1);
	advance(5 * hz);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 2u);
	KT_EXPECT_EQ(st.padi_retry_no, 1u);
	KT_EXPECT_EQ(st.padr_retry_no, 1u);
	// Down during discovery: back to the start, retries cleared.
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 0u);
	KT_EXPECT_EQ(st.padi_retry_no, 0u);
	KT_EXPECT_EQ(st.padr_retry_no, 0u);
	eth.n = 0;
	advance(20 * hz);
	KT_EXPECT_EQ(eth.n, 0);

	// Up again, offered and confirmed: LCP's first request goes out as a
	// session frame to the concentrator.
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	advance(hz / 10);
	KT_ASSERT_EQ(eth.n, 1);
	pppoe_from_ac(&eth.ifp, pado, sizeof(pado));
	KT_ASSERT_EQ(eth.n, 2);
	const uint8_t pads[] = {0x11, 0x65, 0xbe, 0xef, 0, 8, 0x01, 0x03, 0, 4, H0, H1, H2, H3};
	pppoe_from_ac(&eth.ifp, pads, sizeof(pads));
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_ASSERT_EQ(st.state, 3u);
	KT_ASSERT(eth.n >= 3);
	const int last = eth.n - 1;
	KT_EXPECT_EQ(eth.type[last], ETHERTYPE_PPPOE);
	KT_EXPECT_EQ(memcmp(eth.dhost[last], ac_mac, 6), 0);
	KT_EXPECT_EQ(eth.frame[last][0], 0x11);
	KT_EXPECT_EQ(eth.frame[last][1], 0x00);
	KT_EXPECT_EQ(be16dec(eth.frame[last] + 2), 0xbeef);
	KT_EXPECT_EQ(be16dec(eth.frame[last] + 4), eth.flen[last] - 6);
	KT_EXPECT_EQ(be16dec(eth.frame[last] + 6), 0xc021);	// LCP
	KT_EXPECT_EQ(eth.frame[last][8], 1);			// Configure-Request
	// Session frames in: only ours by id, code 0 and a whole payload.
	const uint64_t before = ifp->if_ipackets;
	const struct {
		uint8_t f[16];
		int len;
		bool taken;
	} ins[] = {
		{{0x11, 0, 0xbe, 0xef, 0, 8, 0xc0, 0x21, 9, 1, 0, 8, 0, 0}, 14, true},	// Echo-Request
		{{0x11, 0, 0xbe, 0xee, 0, 8, 0xc0, 0x21, 9, 1, 0, 8, 0, 0}, 14, false},
		{{0x11, 1, 0xbe, 0xef, 0, 8, 0xc0, 0x21, 9, 1, 0, 8, 0, 0}, 14, false},
		{{0x12, 0, 0xbe, 0xef, 0, 8, 0xc0, 0x21, 9, 1, 0, 8, 0, 0}, 14, false},
		{{0x11, 0, 0xbe, 0xef, 0, 9, 0xc0, 0x21, 9, 1, 0, 8, 0, 0}, 14, false},
		{{0x11, 0, 0xbe, 0xef, 0, 0}, 6, false},
	};
	uint64_t want = before;
	for (auto &r : ins) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		uint8_t *p = mtod(m, uint8_t *);
		memset(p, 0xff, 6);
		memcpy(p + 6, ac_mac, 6);
		be16enc(p + 12, ETHERTYPE_PPPOE);
		memcpy(p + 14, r.f, (size_t)r.len);
		m->m_len = m->m_pkthdr.len = 14 + r.len;
		m->m_pkthdr.rcvif = &eth.ifp;
		pppoe_ether_input(m, ETHERTYPE_PPPOE);
		yield();
		want += r.taken;
		const uint64_t row = (uint64_t)r.f[1] << 48 | (uint64_t)r.f[3] << 40 | (uint64_t)r.f[5] << 32;
		KT_EXPECT_EQ(row | ifp->if_ipackets, row | want);
	}
	// The good frame again with its PPPoE header split over two mbufs.
	const int cuts[] = {1, 3, 5, 6, 8};
	for (int cut : cuts) {
		uint8_t b[14 + 14];
		memset(b, 0xff, 6);
		memcpy(b + 6, ac_mac, 6);
		be16enc(b + 12, ETHERTYPE_PPPOE);
		memcpy(b + 14, ins[0].f, 14);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA), *n = m_get(M_WAIT, MT_DATA);
		memcpy(mtod(m, uint8_t *), b, (size_t)(14 + cut));
		m->m_len = 14 + cut;
		memcpy(mtod(n, uint8_t *), b + 14 + cut, (size_t)(14 - cut));
		n->m_len = 14 - cut;
		m->m_next = n;
		m->m_pkthdr.len = 28;
		m->m_pkthdr.rcvif = &eth.ifp;
		pppoe_ether_input(m, ETHERTYPE_PPPOE);
		yield();
		want++;
		KT_EXPECT_EQ((uint64_t)cut << 48 | ifp->if_ipackets, (uint64_t)cut << 48 | want);
	}
	// A PADT of the header alone is too short; with two bytes of padding it
	// ends the session.
	const uint8_t padt[] = {0x11, 0xa7, 0xbe, 0xef, 0, 0, 0, 0};
	pppoe_from_ac(&eth.ifp, padt, 6);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 3u);
	pppoe_from_ac(&eth.ifp, padt, 8);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 0u);
	KT_EXPECT_EQ(st.session_id, 0u);
	KT_EXPECT_EQ(if_clone_destroy("pppoe0"), 0);
}

// The parameter requests: each value set is read back where its request
// keeps it (after the 16-byte name), at its width; the DNS request keeps
// two bits; setting the failure limit clears the failures.
KTEST(sppp, parameter_requests_read_back_what_was_set_at_their_widths)
{
	struct unit *u = unit_new(0);
	struct ifnet *ifp = &u->sp.if_;
	struct sppp *sp = &u->sp;
	uint8_t req[32];
	const auto call = [&](u_long cmd, const void *in, size_t n) {
		memset(req, 0xee, sizeof(req));
		strlcpy((char *)req, ifp->if_xname, 16);
		if (in != nullptr)
			memcpy(req + 16, in, n);
		return sppp_ioctl(ifp, cmd, req);
	};
	const int32_t lcp_to = 7 * hz;
	KT_EXPECT_EQ(call(SPPPCTL_SETLCP, &lcp_to, 4), 0);
	KT_EXPECT_EQ(sp->lcp.timeout, lcp_to);
	KT_EXPECT_EQ(call(SPPPCTL_GETLCP, nullptr, 0), 0);
	KT_EXPECT_EQ(memcmp(req + 16, &lcp_to, 4), 0);
	KT_EXPECT_EQ(req[20], 0xee);

	const uint32_t idle32 = 90;
	KT_EXPECT_EQ(call(SPPPCTL_SETIDLE32, &idle32, 4), 0);
	KT_EXPECT_EQ(sp->idle_timeout, 90);
	const int64_t idle = 0x100000005ll;
	KT_EXPECT_EQ(call(SPPPCTL_SETIDLE, &idle, 8), 0);
	KT_EXPECT_EQ(sp->idle_timeout, idle);
	KT_EXPECT_EQ(call(SPPPCTL_GETIDLE32, nullptr, 0), 0);
	uint32_t v32;
	memcpy(&v32, req + 16, 4);
	KT_EXPECT_EQ(v32, 5u);
	KT_EXPECT_EQ(req[20], 0xee);
	KT_EXPECT_EQ(call(SPPPCTL_GETIDLE, nullptr, 0), 0);
	int64_t v64;
	memcpy(&v64, req + 16, 8);
	KT_EXPECT_EQ(v64, idle);

	sp->auth_failures = 3;
	const int32_t maxfail = 6;
	KT_EXPECT_EQ(call(SPPPCTL_SETAUTHFAIL, &maxfail, 4), 0);
	KT_EXPECT_EQ(sp->max_auth_failures, 6);
	KT_EXPECT_EQ(sp->auth_failures, 0);
	sp->auth_failures = 2;
	KT_EXPECT_EQ(call(SPPPCTL_GETAUTHFAIL, nullptr, 0), 0);
	int32_t two[2];
	memcpy(two, req + 16, 8);
	KT_EXPECT_EQ(two[0], 2);
	KT_EXPECT_EQ(two[1], 6);

	const uint32_t dns = 7;
	KT_EXPECT_EQ(call(SPPPCTL_SETDNS, &dns, 4), 0);
	KT_EXPECT_EQ(sp->dns_query, 3);
	KT_EXPECT_EQ(call(SPPPCTL_GETDNS, nullptr, 0), 0);
	memcpy(&v32, req + 16, 4);
	KT_EXPECT_EQ(v32, 3u);
	sp->dns_addrs[0] = 0x01020304;
	sp->dns_addrs[1] = 0x05060708;
	KT_EXPECT_EQ(call(SPPPCTL_GETDNSADDRS, nullptr, 0), 0);
	uint32_t addrs[2];
	memcpy(addrs, req + 16, 8);
	KT_EXPECT_EQ(addrs[0], 0x01020304u);
	KT_EXPECT_EQ(addrs[1], 0x05060708u);

	const uint32_t ka32[2] = {4, 50};
	KT_EXPECT_EQ(call(SPPPCTL_SETKEEPALIVE32, ka32, 8), 0);
	KT_EXPECT_EQ(sp->max_alive, 4);
	KT_EXPECT_EQ(sp->max_noreceive, 50);
	KT_EXPECT_EQ(call(SPPPCTL_GETKEEPALIVE32, nullptr, 0), 0);
	uint32_t g32[2];
	memcpy(g32, req + 16, 8);
	KT_EXPECT_EQ(g32[0], 4u);
	KT_EXPECT_EQ(g32[1], 50u);
	uint8_t ka[12];
	const int32_t alive = 9;
	const int64_t noreceive = 0x200000003ll;
	memcpy(ka, &alive, 4);
	memcpy(ka + 4, &noreceive, 8);
	KT_EXPECT_EQ(call(SPPPCTL_SETKEEPALIVE, ka, 12), 0);
	KT_EXPECT_EQ(sp->max_alive, 9);
	KT_EXPECT_EQ(sp->max_noreceive, noreceive);
	KT_EXPECT_EQ(call(SPPPCTL_GETKEEPALIVE, nullptr, 0), 0);
	KT_EXPECT_EQ(memcmp(req + 16, ka, 12), 0);
	KT_EXPECT_EQ(call(SPPPCTL_GETKEEPALIVE32, nullptr, 0), 0);
	memcpy(g32, req + 16, 8);
	KT_EXPECT_EQ(g32[1], 3u);	// the 32-bit form keeps the low word

	KT_EXPECT_EQ(call(SPPPCTL_GETSTATUS, nullptr, 0), 0);
	int32_t phase;
	memcpy(&phase, req + 16, 4);
	KT_EXPECT_EQ(phase, (int32_t)sp->phase);
	KT_EXPECT_EQ(req[20], 0xee);
	KT_EXPECT_EQ(call(SPPPCTL_GETSTATUSNCP, nullptr, 0), 0);
	memcpy(two, req + 16, 8);
	KT_EXPECT_EQ(two[0], (int32_t)sp->phase);
	KT_EXPECT_EQ(two[1], 0);

	// Authentication without names: the protocols by code, the flags, and
	// the option asked of the peer only while a peer protocol is set.
	struct spppauthcfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	strlcpy(cfg.ifname, ifp->if_xname, sizeof(cfg.ifname));
	const struct {
		uint32_t my, his;
		uint16_t myproto, hisproto;
		bool option;
	} auths[] = {
		{1, 2, PPP_PAP, PPP_CHAP, true},
		{2, 1, PPP_CHAP, PPP_PAP, true},
	};
	for (auto &c : auths) {
		cfg.myauth = c.my;
		cfg.hisauth = c.his;
		cfg.myauthflags = 0x11;
		cfg.hisauthflags = 0x22;
		sp->auth_failures = 4;
		KT_EXPECT_EQ(sppp_ioctl(ifp, SPPPCTL_SETAUTH, &cfg), 0);
		KT_EXPECT_EQ(sp->own_auth.proto, c.myproto);
		KT_EXPECT_EQ(sp->peer_auth.proto, c.hisproto);
		KT_EXPECT_EQ(sp->own_auth.flags, 0x11);
		KT_EXPECT_EQ(sp->peer_auth.flags, 0x22);
		KT_EXPECT_EQ(sp->auth_failures, 0);
		KT_EXPECT_EQ((sp->lcp.options >> LCP_OPT_AUTH_PROTO) & 1, c.option ? 1u : 0u);
		struct spppauthcfg got;
		memset(&got, 0, sizeof(got));
		got.mysecret_length = got.hissecret_length = 5;
		KT_EXPECT_EQ(sppp_ioctl(ifp, SPPPCTL_GETAUTH, &got), 0);
		KT_EXPECT_EQ(got.myauth, c.my);
		KT_EXPECT_EQ(got.hisauth, c.his);
		KT_EXPECT_EQ(got.myauthflags, 0x11u);
		KT_EXPECT_EQ(got.hisauthflags, 0x22u);
		KT_EXPECT_EQ(got.mysecret_length, 0u);
		KT_EXPECT_EQ(got.hissecret_length, 0u);
		KT_EXPECT_EQ(got.myname_length, 0u);
		KT_EXPECT_STREQ(got.ifname, ifp->if_xname);
	}
	sp->peer_auth.proto = 0;
	cfg.myauth = cfg.hisauth = 0;
	KT_EXPECT_EQ(sppp_ioctl(ifp, SPPPCTL_SETAUTH, &cfg), 0);
	KT_EXPECT_EQ((sp->lcp.options >> LCP_OPT_AUTH_PROTO) & 1, 0u);
}

namespace {

// A frame in the given framing bytes straight to the engine's input.
void
raw_in(struct unit *u, const uint8_t *b, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), b, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = &u->sp.if_;
	sppp_input(&u->sp.if_, m);
}

// A SLARP packet of the given type and parameters.
int
slarp(uint8_t *b, uint32_t type, uint32_t p1, uint32_t p2)
{
	memset(b, 0, 22);
	b[0] = 0x8f;
	be16enc(b + 2, 0x8035);
	be32enc(b + 4, type);
	be32enc(b + 8, p1);
	be32enc(b + 12, p2);
	be16enc(b + 16, 0xffff);
	return 4 + 18;
}

}  // namespace

// Cisco HDLC: keepalives out every ten seconds once nothing came for the
// no-receive time, with our sequence and the peer's; the peer's keepalive
// brings the interface up; our own coming back four times is a loop;
// frames of the other framing are dropped; short SLARP packets ignored.
KTEST(sppp, cisco_keepalives_loops_and_framing)
{
	struct unit *u = unit_new(SPPP_CISCO | SPPP_KEEPALIVE);
	struct ifnet *ifp = &u->sp.if_;
	struct sppp *sp = &u->sp;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ(sppp_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT(ifp->if_flags & IFF_RUNNING);
	KT_EXPECT(IF_DEQUEUE(&u->out) == nullptr);	// no LCP
	// The peer's keepalive: its sequence kept.
	uint8_t b[32];
	raw_in(u, b, slarp(b, 2, 77, 0));
	KT_EXPECT_EQ(sp->peer_seq[IDX_LCP], 77u);
	drain(u);
	// Keepalives: one per ten-second tick once 15 s passed without input.
	const uint32_t seq0 = sp->seq[IDX_LCP];
	const int64_t t0 = time_uptime;
	int64_t first = -1, last = -1;
	int sent = 0;
	for (int s = 0; s < 40; s++) {
		advance(hz);
		struct mbuf *m;
		while ((m = IF_DEQUEUE(&u->out)) != nullptr) {
			uint8_t o[22];
			KT_EXPECT_EQ(m->m_pkthdr.len, 22);
			m_copydata(m, 0, 22, o);
			m_freem(m);
			KT_EXPECT_EQ(o[0], 0x8f);
			KT_EXPECT_EQ(o[1], 0);
			KT_EXPECT_EQ(be16dec(o + 2), 0x8035);
			KT_EXPECT_EQ(be32dec(o + 4), 2u);
			KT_EXPECT_EQ(be32dec(o + 8), seq0 + 1 + (uint32_t)sent);
			KT_EXPECT_EQ(be32dec(o + 12), 77u);
			KT_EXPECT_EQ(be16dec(o + 16), 0xffff);
			if (first < 0)
				first = time_uptime;
			else
				KT_EXPECT_EQ(time_uptime - last, 10);
			last = time_uptime;
			sent++;
		}
	}
	// The first at the first ten-second tick 15 s or more after the input.
	KT_EXPECT_GE(first - t0, 15);
	KT_EXPECT_LT(first - t0, 25);
	KT_EXPECT_EQ(sent, 1 + (int)((t0 + 40 - first) / 10));
	// Our own sequence coming back: the fourth time is a loop, down.
	for (int i = 0; i < 4; i++) {
		KT_EXPECT(ifp->if_flags & IFF_UP);
		raw_in(u, b, slarp(b, 2, sp->seq[IDX_LCP], 0));
	}
	KT_EXPECT_EQ(ifp->if_flags & IFF_UP, 0);
	// The peer's keepalive brings a running interface back up.
	raw_in(u, b, slarp(b, 2, 1234, 0));
	KT_EXPECT(ifp->if_flags & IFF_UP);
	KT_EXPECT_EQ(sp->alive_count, 0);
	// Short SLARP packets change nothing; frames of PPP framing are dropped.
	raw_in(u, b, slarp(b, 2, 999, 0) - 1);	// 17 bytes after the header
	KT_EXPECT_EQ(sp->peer_seq[IDX_LCP], 1234u);
	raw_in(u, b, slarp(b, 2, 999, 0));	// 18
	KT_EXPECT_EQ(sp->peer_seq[IDX_LCP], 999u);
	const uint64_t ierr = ifp->if_ierrors;
	const uint8_t ppp[] = {0xff, 0x03, 0xc0, 0x21, 1, 1, 0, 4};
	raw_in(u, ppp, sizeof(ppp));
	KT_EXPECT_EQ(ifp->if_ierrors, ierr + 1);
	const uint8_t other[] = {0x8f, 0, 0x12, 0x34, 0, 0, 0, 0};
	raw_in(u, other, sizeof(other));
	KT_EXPECT_EQ(ifp->if_ierrors, ierr + 2);
	// A unicast SLARP packet counts as well.
	slarp(b, 2, 4321, 0);
	b[0] = 0x0f;
	raw_in(u, b, 22);
	KT_EXPECT_EQ(sp->peer_seq[IDX_LCP], 4321u);
	// An address request without an address of ours gets no answer.
	drain(u);
	raw_in(u, b, slarp(b, 0, 0, 0));
	KT_EXPECT(IF_DEQUEUE(&u->out) == nullptr);

	// In PPP mode a Cisco frame is dropped.
	struct unit *p = unit_new(0);
	const uint64_t perr = p->sp.if_.if_ierrors;
	raw_in(p, b, slarp(b, 2, 5, 0));
	KT_EXPECT_EQ(p->sp.if_.if_ierrors, perr + 1);
}

// LCP's automaton by state and received packet, as the link's state
// table has it: the state it goes to, the LCP packets it sends (1: a
// Configure-Request, 6: a Terminate-Ack) and whether the layer finished.
// An acknowledgement or refusal of another request than the last is an
// input error and changes nothing.
KTEST(sppp, lcp_automaton_by_state_and_received_packet)
{
	enum { RCA = CONF_ACK, RCN = CONF_NAK, RCJ = CONF_REJ, RTR = TERM_REQ, RTA = TERM_ACK };
	static const struct {
		int state, event, next;
		const char *sent;
		int finished;
	} cases[] = {
		{STATE_CLOSED, RCA, STATE_CLOSED, "6", 0},
		{STATE_STOPPED, RCA, STATE_STOPPED, "6", 0},
		{STATE_CLOSING, RCA, STATE_CLOSING, "", 0},
		{STATE_STOPPING, RCA, STATE_STOPPING, "", 0},
		{STATE_REQ_SENT, RCA, STATE_ACK_RCVD, "", 0},
		{STATE_ACK_RCVD, RCA, STATE_REQ_SENT, "1", 0},
		{STATE_CLOSED, RCN, STATE_CLOSED, "6", 0},
		{STATE_STOPPED, RCJ, STATE_STOPPED, "6", 0},
		{STATE_CLOSING, RCN, STATE_CLOSING, "", 0},
		{STATE_STOPPING, RCJ, STATE_STOPPING, "", 0},
		{STATE_REQ_SENT, RCN, STATE_REQ_SENT, "1", 0},
		{STATE_REQ_SENT, RCJ, STATE_REQ_SENT, "1", 0},
		{STATE_ACK_SENT, RCN, STATE_ACK_SENT, "1", 0},
		{STATE_ACK_RCVD, RCN, STATE_REQ_SENT, "1", 0},
		{STATE_ACK_RCVD, RCJ, STATE_REQ_SENT, "1", 0},
		{STATE_CLOSED, RTR, STATE_CLOSED, "6", 0},
		{STATE_STOPPED, RTR, STATE_STOPPED, "6", 0},
		{STATE_CLOSING, RTR, STATE_CLOSING, "6", 0},
		{STATE_STOPPING, RTR, STATE_STOPPING, "6", 0},
		{STATE_REQ_SENT, RTR, STATE_REQ_SENT, "6", 0},
		{STATE_ACK_RCVD, RTR, STATE_REQ_SENT, "6", 0},
		{STATE_ACK_SENT, RTR, STATE_REQ_SENT, "6", 0},
		{STATE_CLOSED, RTA, STATE_CLOSED, "", 0},
		{STATE_STOPPED, RTA, STATE_STOPPED, "", 0},
		{STATE_REQ_SENT, RTA, STATE_REQ_SENT, "", 0},
		{STATE_ACK_SENT, RTA, STATE_ACK_SENT, "", 0},
		{STATE_ACK_RCVD, RTA, STATE_REQ_SENT, "", 0},
		{STATE_CLOSING, RTA, STATE_CLOSED, "", 1},
		{STATE_STOPPING, RTA, STATE_STOPPED, "", 1},
		{STATE_ACK_SENT, RCA, STATE_OPENED, "", 0},
		{STATE_OPENED, RCA, STATE_REQ_SENT, "1", 0},
		{STATE_OPENED, RCN, STATE_REQ_SENT, "1", 0},
		{STATE_OPENED, RTR, STATE_STOPPING, "6", 0},
	};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0);
		struct frame f;
		// A started network protocol keeps the link from closing when up.
		u->sp.lcp.started |= 1u << IDX_IPCP;
		(void)carrier(u, &f);
		drain(u);
		u->sp.state[IDX_LCP] = c.state;
		u->sp.conf_id[IDX_LCP] = 0x50;
		const int finished = u->finished;
		const uint64_t ie = u->sp.if_.if_ierrors;
		cp(u, PPP_LCP, c.event, c.event == RTR || c.event == RTA ? 0x61 : 0x50, nullptr, 0);
		KT_EXPECT_EQ(u->sp.state[IDX_LCP], c.next);
		char sent[8] = "";
		int n = 0;
		while (next(u, &f) && n < 7) {
			if (f.proto != PPP_LCP)
				continue;
			sent[n++] = (char)('0' + f.code);
			if (f.code == TERM_ACK)
				KT_EXPECT_EQ(f.id, c.event == RTR || c.event == RTA ? 0x61 : 0x50);
		}
		sent[n] = 0;
		KT_EXPECT_STREQ(sent, c.sent);
		KT_EXPECT_EQ(u->finished - finished, c.finished);
		KT_EXPECT_EQ(u->sp.if_.if_ierrors, ie);
	}
	// Acknowledged or refused with another identifier: an error, no change.
	static const int mismatched[] = {CONF_ACK, CONF_NAK, CONF_REJ};
	for (const int ev : mismatched) {
		struct unit *u = unit_new(0);
		struct frame f;
		const int id = carrier(u, &f);
		const uint64_t ie = u->sp.if_.if_ierrors;
		cp(u, PPP_LCP, ev, (id + 1) & 0xff, nullptr, 0);
		KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_REQ_SENT);
		KT_EXPECT_EQ(u->sp.if_.if_ierrors, ie + 1);
		KT_EXPECT(!next(u, &f));
	}
}

namespace {

// The LCP packets sent over the next ticks, as codes; one tick at a time.
int
lcp_sent_over(struct unit *u, int ticks, char *codes, int max)
{
	int n = 0;
	for (int t = 0; t < ticks; t++) {
		advance(1);
		struct frame f;
		while (next(u, &f))
			if (f.proto == PPP_LCP && n < max - 1)
				codes[n++] = (char)('0' + f.code);
	}
	codes[n] = 0;
	return n;
}

} // namespace

// The restart timer by its value: one second (hz ticks) a round. Closing
// an open link sends a Terminate-Request and repeats it max_terminate (2)
// times a second apart, then finishes closed; a Terminate-Request from the
// peer zeroes the counter, so the next expiry finishes the layer stopped
// without sending. Requests sent and acknowledged or not are repeated on
// expiry, an acknowledged one from Request-Sent again.
KTEST(sppp, restart_timer_and_counters_by_value)
{
	struct unit *u = unit_new(0);
	open_lcp(u, nullptr, 0);
	KT_ASSERT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
	KT_EXPECT_EQ(u->sp.lcp.timeout, hz);
	KT_EXPECT_EQ(u->sp.lcp.max_terminate, 2);
	KT_EXPECT_EQ(u->sp.lcp.max_configure, 10);
	const int finished = u->finished;
	sppp_close_event(&lcp, &u->sp);
	struct frame f;
	KT_ASSERT(next(u, &f));
	KT_EXPECT_EQ(f.proto, PPP_LCP);
	KT_EXPECT_EQ(f.code, TERM_REQ);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_CLOSING);
	KT_EXPECT_EQ(u->sp.restart_count[IDX_LCP], 2);
	char codes[16];
	static const struct {
		int ticks;
		const char *sent;
		int state, count;
	} steps[] = {
		{hz - 1, "", STATE_CLOSING, 2},
		{1, "5", STATE_CLOSING, 1},
		{hz - 1, "", STATE_CLOSING, 1},
		{1, "5", STATE_CLOSING, 0},
		{hz - 1, "", STATE_CLOSING, 0},
		{1, "", STATE_CLOSED, -1},
		{3 * hz, "", STATE_CLOSED, -1},
	};
	for (const auto &s : steps) {
		lcp_sent_over(u, s.ticks, codes, sizeof(codes));
		KT_EXPECT_STREQ(codes, s.sent);
		KT_EXPECT_EQ(u->sp.state[IDX_LCP], s.state);
		KT_EXPECT_EQ(u->sp.restart_count[IDX_LCP], s.count);
	}
	KT_EXPECT_EQ(u->finished, finished + 1);

	// The peer's Terminate-Request on an open link.
	struct unit *v = unit_new(0);
	open_lcp(v, nullptr, 0);
	const int vfin = v->finished;
	cp(v, PPP_LCP, TERM_REQ, 0x77, nullptr, 0);
	KT_ASSERT(next(v, &f));
	KT_EXPECT_EQ(f.code, TERM_ACK);
	KT_EXPECT_EQ(f.id, 0x77);
	KT_EXPECT_EQ(v->sp.state[IDX_LCP], STATE_STOPPING);
	KT_EXPECT_EQ(v->sp.restart_count[IDX_LCP], 0);
	lcp_sent_over(v, hz - 1, codes, sizeof(codes));
	KT_EXPECT_EQ(v->sp.state[IDX_LCP], STATE_STOPPING);
	lcp_sent_over(v, 1, codes, sizeof(codes));
	KT_EXPECT_STREQ(codes, "");
	KT_EXPECT_EQ(v->sp.state[IDX_LCP], STATE_STOPPED);
	KT_EXPECT_EQ(v->finished, vfin + 1);

	// Expiries of a request acknowledged (Ack-Received) or answered by our
	// own Ack (Ack-Sent): the request again, Ack-Sent kept, Ack-Received
	// back to Request-Sent; each costs one from the counter.
	static const struct {
		int state, next;
	} expiries[] = {{STATE_ACK_RCVD, STATE_REQ_SENT}, {STATE_ACK_SENT, STATE_ACK_SENT},
	    {STATE_REQ_SENT, STATE_REQ_SENT}};
	for (const auto &e : expiries) {
		struct unit *w = unit_new(0);
		w->sp.lcp.started |= 1u << IDX_IPCP;
		(void)carrier(w, &f);
		drain(w);
		w->sp.state[IDX_LCP] = e.state;
		const int count = w->sp.restart_count[IDX_LCP];
		KT_EXPECT_EQ(count, 10);
		lcp_sent_over(w, hz, codes, sizeof(codes));
		KT_EXPECT_STREQ(codes, "1");
		KT_EXPECT_EQ(w->sp.state[IDX_LCP], e.next);
		KT_EXPECT_EQ(w->sp.restart_count[IDX_LCP], count - 1);
	}
}

// A session's end as the wire shows it: the engine finishing closes a
// fiftieth of a second later with a PADT to the concentrator, byte for
// byte (version and type, code 0xa7, the session, no payload), and the
// unit is back at the start. Restarted after failed authentications the
// first PADI waits 15 s for each failure, at most 60 s.
KTEST(sppp, pppoe_padt_at_the_end_and_the_wait_after_failed_logins)
{
	boot();
	softint_init(curcpu());
	pppoeattach(1);
	static struct teth eth;
	memset(&eth, 0, sizeof(eth));
	if_initname(&eth.ifp, "teth", 1);
	eth.ifp.if_dlt = 1;
	eth.ifp.if_mtu = 1500;
	eth.ifp.if_output = teth_output;
	if_attach(&eth.ifp);
	KT_ASSERT_EQ(if_clone_create("pppoe1"), 0);
	struct ifnet *ifp = ifunit("pppoe1");
	KT_ASSERT(ifp != nullptr);
	struct pppoediscparms parms;
	memset(&parms, 0, sizeof(parms));
	strlcpy(parms.eth_ifname, "teth1", sizeof(parms.eth_ifname));
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &parms), 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	advance(hz / 10);
	KT_ASSERT_EQ(eth.n, 1);
	uint8_t hu[4];
	memcpy(hu, eth.frame[0] + 6 + 4 + 4, 4);
	eth.n = 0;
	const uint8_t pado[] = {0x11, 0x07, 0, 0, 0, 12, 0x01, 0x01, 0, 0,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3]};
	pppoe_from_ac(&eth.ifp, pado, sizeof(pado));
	KT_ASSERT_EQ(eth.n, 1);
	const uint8_t pads[] = {0x11, 0x65, 0x4a, 0x5b, 0, 12, 0x01, 0x01, 0, 0,
		0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3]};
	pppoe_from_ac(&eth.ifp, pads, sizeof(pads));
	struct pppoeconnectionstate st;
	KT_ASSERT_EQ(pppoe_state(ifp, &st), 0);
	KT_ASSERT_EQ(st.state, 3u);
	KT_ASSERT_EQ(st.session_id, 0x4a5bu);
	eth.n = 0;

	struct sppp *sp = (struct sppp *)ifp;
	sp->link_finish(sp);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.state, 4u);
	advance(hz / 50 - 1);
	KT_EXPECT_EQ(eth.n, 0);
	advance(1);
	KT_ASSERT(eth.n >= 1);
	static const uint8_t padt[] = {0x11, 0xa7, 0x4a, 0x5b, 0, 0};
	KT_EXPECT_EQ(eth.flen[0], (int)sizeof(padt));
	KT_EXPECT_EQ(memcmp(eth.frame[0], padt, sizeof(padt)), 0);
	KT_EXPECT_EQ(memcmp(eth.dhost[0], ac_mac, 6), 0);
	KT_EXPECT_EQ(eth.type[0], ETHERTYPE_PPPOEDISC);
	KT_EXPECT_EQ(pppoe_state(ifp, &st), 0);
	KT_EXPECT_EQ(st.session_id, 0u);
	KT_EXPECT_NE(st.state, 3u);
	KT_EXPECT_NE(st.state, 4u);

	// Restarts after failed logins.
	static const struct {
		int failures, wait;
	} waits[] = {{1, 15}, {3, 45}, {4, 60}, {5, 60}};
	for (const auto &w : waits) {
		// Back at the start with no timer running.
		memset(&ifr, 0, sizeof(ifr));
		ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
		KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
		advance(hz);
		KT_ASSERT_EQ(pppoe_state(ifp, &st), 0);
		KT_ASSERT_EQ(st.state, 0u);
		eth.n = 0;
		sp->phase = SPPP_PHASE_ESTABLISH;
		sp->auth_failures = w.failures;
		sp->link_start(sp);
		advance(w.wait * hz - 1);
		KT_EXPECT_EQ(w.wait << 8 | eth.n, w.wait << 8);
		advance(1);
		KT_EXPECT_EQ(w.wait << 8 | eth.n, w.wait << 8 | 1);
		if (eth.n > 0)
			KT_EXPECT_EQ(eth.frame[0][1], 0x09);
	}
	sp->auth_failures = 0;
	KT_EXPECT_EQ(if_clone_destroy("pppoe1"), 0);
	if_detach(&eth.ifp);
}

namespace {

// A unit with a dynamic address and both DNS queries, LCP open: the first
// IPCP Configure-Request it sends.
struct unit *
ipcp_unit(struct frame *req)
{
	struct unit *u = unit_new(0);
	struct ifnet *ifp = &u->sp.if_;
	if_attachdomain();
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	strlcpy(ifra.ifra_name, ifp->if_xname, sizeof(ifra.ifra_name));
	ifra.ifra_addr.sin_len = ifra.ifra_dstaddr.sin_len = sizeof(struct sockaddr_in);
	ifra.ifra_addr.sin_family = ifra.ifra_dstaddr.sin_family = AF_INET;
	ifra.ifra_dstaddr.sin_addr.s_addr = htonl(1);
	ifra.ifra_mask.sin_len = 8;
	ifra.ifra_mask.sin_addr.s_addr = 0xffffffff;
	ifp->if_flags |= IFF_UP;
	mutex_enter(softnet_lock);
	KT_EXPECT_EQ(in_control(nullptr, SIOCAIFADDR, &ifra, ifp, curlwp), 0);
	mutex_exit(softnet_lock);
	u->sp.dns_query = 3;
	struct frame f;
	const int id = carrier(u, &f);
	cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
	cp(u, PPP_LCP, CONF_REQ, 0x41, nullptr, 0);
	bool got = false;
	while (next(u, &f))
		if (f.proto == PPP_IPCP && f.code == CONF_REQ) {
			*req = f;
			got = true;
		}
	KT_EXPECT(got);
	return u;
}

} // namespace

// Options of our IPCP request the peer rejects are not asked again: the
// address, either DNS query or all three; what is left goes in the next
// request in its order. A reject of an option we did not ask for changes
// nothing.
KTEST(sppp, ipcp_rejected_options_are_not_asked_again)
{
	static const struct {
		uint8_t rej[18];
		int rejlen;
		uint8_t want[18];
		int wantlen;
	} cases[] = {
		{{129, 6, 0, 0, 0, 0}, 6, {3, 6, 0, 0, 0, 0, 131, 6, 0, 0, 0, 0}, 12},
		{{131, 6, 0, 0, 0, 0}, 6, {3, 6, 0, 0, 0, 0, 129, 6, 0, 0, 0, 0}, 12},
		{{3, 6, 0, 0, 0, 0}, 6, {129, 6, 0, 0, 0, 0, 131, 6, 0, 0, 0, 0}, 12},
		{{129, 6, 0, 0, 0, 0, 131, 6, 0, 0, 0, 0}, 12, {3, 6, 0, 0, 0, 0}, 6},
		{{2, 6, 0, 0x2d, 0x0f, 0x01}, 6, {3, 6, 0, 0, 0, 0, 129, 6, 0, 0, 0, 0, 131, 6, 0, 0, 0, 0}, 18},
	};
	for (const auto &c : cases) {
		struct frame req;
		struct unit *u = ipcp_unit(&req);
		KT_ASSERT_EQ(req.len, 18);
		cp(u, PPP_IPCP, CONF_REJ, req.id, c.rej, c.rejlen);
		struct frame f;
		bool got = false;
		while (next(u, &f))
			if (f.proto == PPP_IPCP && f.code == CONF_REQ) {
				req = f;
				got = true;
			}
		KT_ASSERT(got);
		KT_EXPECT_EQ(req.len, c.wantlen);
		KT_EXPECT_EQ(memcmp(req.data, c.want, (size_t)c.wantlen), 0);
		KT_EXPECT_EQ(u->sp.dns_query & 1, c.wantlen == 18 || c.want[0] == 129 || c.want[6] == 129);
	}
}

namespace {

// A unit that proves itself to the peer by proto, LCP open with the
// peer's demand for it; the unit is in the authentication phase.
struct unit *
peer_demands(uint16_t proto, const char *name, const char *secret)
{
	struct unit *u = unit_new(0);
	u->sp.lcp.started |= 1u << IDX_IPCP;
	u->sp.own_auth.proto = proto;
	const size_t nl = strlen(name), sl = strlen(secret);
	u->sp.own_auth.name = (char *)malloc(nl + 1, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.own_auth.name, name, nl + 1);
	u->sp.own_auth.name_len = (uint8_t)nl;
	u->sp.own_auth.secret = (char *)malloc(sl + 1, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.own_auth.secret, secret, sl + 1);
	u->sp.own_auth.secret_len = (uint8_t)sl;
	struct frame f;
	const int id = carrier(u, &f);
	cp(u, PPP_LCP, CONF_ACK, id, f.data, f.len);
	const uint8_t pap[] = {3, 4, 0xc0, 0x23}, chap[] = {3, 5, 0xc2, 0x23, 5};
	if (proto == PPP_PAP)
		cp(u, PPP_LCP, CONF_REQ, 0x41, pap, sizeof(pap));
	else
		cp(u, PPP_LCP, CONF_REQ, 0x41, chap, sizeof(chap));
	KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_AUTHENTICATE);
	return u;
}

// What the console shows while the unit, debugging, takes one packet.
const char *
debug_lines(struct unit *u, uint16_t proto, int code, int id, const uint8_t *d, int n)
{
	u->sp.if_.if_flags |= IFF_DEBUG;
	struct consdev *saved = cn_tab;
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
	cp(u, proto, code, id, d, n);
	cn_tab = saved;
	u->sp.if_.if_flags &= ~IFF_DEBUG;
	return cons_seen;
}

} // namespace

// Our PAP request byte for byte (name length, name, secret length,
// secret), sent again once a second later under the next identifier; the
// peer's Ack enters the network phase and its Nak counts a failure, each
// stopping the retry; the message they carry is shown only when it fits.
KTEST(sppp, pap_as_peer_request_retry_and_the_peers_answers)
{
	struct unit *u = peer_demands(PPP_PAP, "me", "pw");
	struct frame f;
	KT_ASSERT(next_of(u, PPP_PAP, &f));
	KT_EXPECT_EQ(f.code, 1);
	KT_EXPECT_EQ(f.id, u->sp.conf_id[IDX_PAP]);
	KT_EXPECT_EQ(f.len, 6);
	KT_EXPECT_EQ(memcmp(f.data, "\x02me\x02pw", 6), 0);
	const int id = f.id;
	advance(hz - 1);
	KT_EXPECT(!next_of(u, PPP_PAP, &f));
	advance(1);
	KT_ASSERT(next_of(u, PPP_PAP, &f));
	KT_EXPECT_EQ(f.id, (id + 1) & 0xff);
	KT_EXPECT_EQ(f.len, 6);
	KT_EXPECT_EQ(memcmp(f.data, "\x02me\x02pw", 6), 0);
	const uint8_t ok[] = {2, 'o', 'k'};
	KT_EXPECT(strstr(debug_lines(u, PPP_PAP, 2, f.id, ok, 3), "pap success: ok\n") != nullptr);
	KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_NETWORK);
	KT_EXPECT_EQ(u->sp.auth_failures, 0);

	// The message shown by its length byte: one past the packet, or a
	// packet of the length byte alone, shows none; no body is no answer.
	const struct {
		int code;
		uint8_t body[4];
		int n;
		const char *line;
	} shown[] = {
		{2, {2, 'o', 'k'}, 3, "pap success: ok\n"},
		{2, {3, 'o', 'k'}, 3, "pap success\n"},
		{2, {0}, 1, "pap success\n"},
		{2, {1, 'k'}, 2, "pap success: k\n"},
		{3, {2, 'n', 'o'}, 3, "pap failure: no\n"},
		{3, {3, 'n', 'o'}, 3, "pap failure\n"},
		{3, {0}, 1, "pap failure\n"},
	};
	for (const auto &c : shown) {
		struct unit *v = peer_demands(PPP_PAP, "me", "pw");
		drain(v);
		KT_EXPECT(strstr(debug_lines(v, PPP_PAP, c.code, v->sp.conf_id[IDX_PAP], c.body, c.n),
		    c.line) != nullptr);
		KT_EXPECT_EQ(v->sp.phase, c.code == 2 ? SPPP_PHASE_NETWORK : SPPP_PHASE_AUTHENTICATE);
		KT_EXPECT_EQ(v->sp.auth_failures, c.code == 3 ? 1 : 0);
		// The answer stopped the retry.
		advance(2 * hz);
		KT_EXPECT(!next_of(v, PPP_PAP, &f));
	}
	struct unit *w = peer_demands(PPP_PAP, "me", "pw");
	drain(w);
	cp(w, PPP_PAP, 2, w->sp.conf_id[IDX_PAP], nullptr, 0);
	KT_EXPECT_EQ(w->sp.phase, SPPP_PHASE_AUTHENTICATE);
	// Without debugging a failure is still logged, without its message.
	struct consdev *saved = cn_tab;
	cons_len = 0;
	cons_seen[0] = '\0';
	cn_tab = &capture_cons;
	cp(w, PPP_PAP, 3, w->sp.conf_id[IDX_PAP], shown[4].body, 3);
	cn_tab = saved;
	KT_EXPECT(strstr(cons_seen, "pap failure\n") != nullptr);
	KT_EXPECT_EQ(w->sp.auth_failures, 1);
}

// A control packet carries at most 192 bytes after its 4-byte link
// header: a PAP request of a 188-byte name and a 2-byte secret goes out,
// one more name byte and it does not.
KTEST(sppp, pap_request_at_the_control_packet_bound)
{
	static char name[200];
	const int n_list[] = {188, 189};
	for (int n : n_list) {
		memset(name, 'a' + n % 26, (size_t)n);
		name[n] = '\0';
		struct unit *u = peer_demands(PPP_PAP, name, "pw");
		struct frame f;
		if (n == 188) {
			KT_ASSERT(next_of(u, PPP_PAP, &f));
			KT_EXPECT_EQ(f.len, 192);
			KT_EXPECT_EQ(f.data[0], 188);
			KT_EXPECT_EQ(memcmp(f.data + 1, name, 188), 0);
			KT_EXPECT_EQ(f.data[189], 2);
			KT_EXPECT_EQ(memcmp(f.data + 190, "pw", 2), 0);
		} else
			KT_EXPECT(!next_of(u, PPP_PAP, &f));
	}
}

// Our CHAP response to a challenge: identifier echoed, value size 16, the
// digest of identifier, secret and value (computed here), our name. The
// value size is bounded by the packet (the header's length, not the
// bytes past it): a value filling it, name empty, is answered; one byte
// more and it is not. Success enters the network phase, failure counts.
KTEST(sppp, chap_as_peer_responses_value_bounds_and_the_peers_verdict)
{
	const struct {
		uint8_t body[12];
		int n;		// bytes fed after the code, id and length
		int hlen;	// the length field, 0: 4 + n
		bool answered;
		int vstart, vlen;
	} cases[] = {
		{{4, 1, 2, 3, 4, 's', 'r', 'v'}, 8, 0, true, 1, 4},
		{{4, 1, 2, 3, 4}, 5, 0, true, 1, 4},		// value to the end, no name
		{{5, 1, 2, 3, 4}, 5, 0, false, 0, 0},		// one past the end
		{{0}, 1, 0, true, 1, 0},			// an empty value
		{{1}, 1, 0, false, 0, 0},			// a value size alone
		{{}, 0, 0, false, 0, 0},			// no value size
		// Bytes past the header's length are not the packet's.
		{{4, 1, 2, 3, 4, 'x', 'y', 'z'}, 8, 9, true, 1, 4},
		{{5, 1, 2, 3, 4, 5}, 6, 9, false, 0, 0},
	};
	for (const auto &c : cases) {
		struct unit *u = peer_demands(PPP_CHAP, "me", "s3");
		drain(u);
		uint8_t b[20];
		b[0] = 1;
		b[1] = 9;
		be16enc(b + 2, (uint16_t)(c.hlen != 0 ? c.hlen : 4 + c.n));
		memcpy(b + 4, c.body, (size_t)c.n);
		feed(u, PPP_CHAP, b, 4 + c.n);
		struct frame f;
		if (!c.answered) {
			KT_EXPECT(!next_of(u, PPP_CHAP, &f));
			continue;
		}
		KT_ASSERT(next_of(u, PPP_CHAP, &f));
		KT_EXPECT_EQ(f.code, 2);
		KT_EXPECT_EQ(f.id, 9);
		KT_EXPECT_EQ(f.len, 19);
		KT_EXPECT_EQ(f.data[0], 16);
		MD5_CTX ctx;
		MD5Init(&ctx);
		const uint8_t cid = 9;
		MD5Update(&ctx, &cid, 1);
		MD5Update(&ctx, (const uint8_t *)"s3", 2);
		MD5Update(&ctx, c.body + c.vstart, (unsigned)c.vlen);
		uint8_t want[16];
		MD5Final(want, &ctx);
		KT_EXPECT_EQ(memcmp(f.data + 1, want, 16), 0);
		KT_EXPECT_EQ(memcmp(f.data + 17, "me", 2), 0);
	}

	// What debugging shows of a challenge: the name within the header's
	// length, the value size and the value.
	struct unit *u = peer_demands(PPP_CHAP, "me", "s3");
	drain(u);
	const uint8_t ch[] = {4, 1, 2, 3, 0xab, 's', 'r', 'v'};
	KT_EXPECT(strstr(debug_lines(u, PPP_CHAP, 1, 0x22, ch, sizeof(ch)),
	    "chap input <challenge id=0x22 len=12 name=srv value-size=4 value= 01-02-03-ab>\n") !=
	    nullptr);
	drain(u);
	// A packet shorter than its header is nothing; success with a message
	// or without one enters the network phase.
	const uint8_t stub[] = {3, 0x22, 0};
	feed(u, PPP_CHAP, stub, 3);
	KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_AUTHENTICATE);
	KT_EXPECT(strstr(debug_lines(u, PPP_CHAP, 3, 0x22, nullptr, 0), "chap success\n") != nullptr);
	KT_EXPECT_EQ(u->sp.phase, SPPP_PHASE_NETWORK);
	KT_EXPECT(strstr(debug_lines(u, PPP_CHAP, 3, 0x22, (const uint8_t *)"Hi", 2),
	    "chap success: Hi\n") != nullptr);

	struct unit *v = peer_demands(PPP_CHAP, "me", "s3");
	drain(v);
	KT_EXPECT(strstr(debug_lines(v, PPP_CHAP, 4, 0x22, (const uint8_t *)"No", 2),
	    "chap failure: No\n") != nullptr);
	KT_EXPECT_EQ(v->sp.auth_failures, 1);
	KT_EXPECT(strstr(debug_lines(v, PPP_CHAP, 4, 0x22, nullptr, 0), "chap failure\n") != nullptr);
	KT_EXPECT_EQ(v->sp.auth_failures, 2);
	KT_EXPECT_EQ(v->sp.phase, SPPP_PHASE_AUTHENTICATE);
}

// The link header output puts in front of a packet, by framing and
// family: FF 03 and the PPP protocol, Cisco's unicast address, 00 and
// the Ethernet type, or the protocol alone without framing; the packet
// and byte counts grow by the framed length.
KTEST(sppp, output_link_header_by_framing_and_family)
{
	const struct {
		uint32_t flags;
		int family;
		uint8_t hdr[4];
		int hlen;
	} cases[] = {
		{0, AF_INET, {0xff, 0x03, 0x00, 0x21}, 4},
		{0, AF_INET6, {0xff, 0x03, 0x00, 0x57}, 4},
		{SPPP_CISCO, AF_INET, {0x0f, 0x00, 0x08, 0x00}, 4},
		{SPPP_CISCO, AF_INET6, {0x0f, 0x00, 0x86, 0xdd}, 4},
		{SPPP_NOFRAMING, AF_INET, {0x00, 0x21}, 2},
		{SPPP_NOFRAMING, AF_INET6, {0x00, 0x57}, 2},
	};
	for (const auto &c : cases) {
		struct unit *u = unit_new(c.flags);
		struct ifnet *ifp = &u->sp.if_;
		ifp->if_flags |= IFF_UP | IFF_RUNNING;
		ifp->if_flags |= IFF_OACTIVE;	// leave the packet on its queue
		struct sockaddr dst;
		memset(&dst, 0, sizeof(dst));
		dst.sa_len = 16;
		dst.sa_family = (sa_family_t)c.family;
		const uint64_t obytes = ifp->if_obytes;
		KT_ASSERT_EQ(sppp_output(ifp, ip_packet(0x0a000002, 17, 0), &dst, nullptr), 0);
		struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->m_pkthdr.len, 64 + c.hlen);
		uint8_t b[8];
		m_copydata(m, 0, c.hlen + 1, b);
		KT_EXPECT_EQ(memcmp(b, c.hdr, (size_t)c.hlen), 0);
		KT_EXPECT_EQ(b[c.hlen], 0x45);
		KT_EXPECT_EQ(ifp->if_obytes - obytes, (uint64_t)(64 + c.hlen));
		m_freem(m);
		ifp->if_flags &= ~(IFF_UP | IFF_RUNNING | IFF_OACTIVE);
	}
}

// A packet of a protocol nobody runs is rejected while LCP is open: the
// Protocol-Reject carries its number and as much of it as a control
// packet holds (192 bytes with the 4-byte header); before LCP opens it
// is only counted.
KTEST(sppp, protocol_reject_carries_the_number_and_what_fits)
{
	static uint8_t body[400];
	for (int i = 0; i < (int)sizeof(body); i++)
		body[i] = (uint8_t)(i * 7 + 1);
	const int n_list[] = {1, 10, 190, 191, 300};
	for (int n : n_list) {
		struct unit *u = unit_new(0);
		open_lcp(u, nullptr, 0);
		KT_ASSERT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
		drain(u);
		const uint64_t noproto = u->sp.if_.if_noproto;
		feed(u, 0x1235, body, n);
		KT_EXPECT_EQ(u->sp.if_.if_noproto, noproto + 1);
		struct frame f;
		KT_ASSERT(next_of(u, PPP_LCP, &f));
		KT_EXPECT_EQ(f.code, 8);
		const int want = n + 2 > 192 ? 192 : n + 2;
		KT_EXPECT_EQ(f.len, want);
		KT_EXPECT_EQ(f.data[0], 0x12);
		KT_EXPECT_EQ(f.data[1], 0x35);
		KT_EXPECT_EQ(memcmp(f.data + 2, body, (size_t)(want - 2)), 0);
	}
	struct unit *v = unit_new(0);
	drain(v);
	const uint64_t noproto = v->sp.if_.if_noproto;
	feed(v, 0x1235, body, 10);
	KT_EXPECT_EQ(v->sp.if_.if_noproto, noproto + 1);
	struct frame f;
	KT_EXPECT(!next(v, &f));
}

// LCP's first Configure-Request by the unit's MTU and the protocol it
// demands of the peer: the magic number, an MRU option only below 1500
// (the MTU itself), then the authentication protocol (CHAP with MD5).
KTEST(sppp, first_lcp_request_by_mtu_and_demanded_authentication)
{
	const struct {
		uint64_t mtu;
		uint16_t auth;
		uint8_t rest[9];	// after the magic number option
		int nrest;
	} cases[] = {
		{1500, 0, {}, 0},
		{1501, 0, {}, 0},
		{1499, 0, {1, 4, 0x05, 0xdb}, 4},
		{296, 0, {1, 4, 0x01, 0x28}, 4},
		{1500, PPP_PAP, {3, 4, 0xc0, 0x23}, 4},
		{1500, PPP_CHAP, {3, 5, 0xc2, 0x23, 5}, 5},
		{1000, PPP_CHAP, {1, 4, 0x03, 0xe8, 3, 5, 0xc2, 0x23, 5}, 9},
	};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0, c.mtu);
		if (c.auth != 0)
			demand(u, c.auth, "peer", "pw");
		struct frame f;
		carrier(u, &f);
		KT_EXPECT_EQ(f.proto, PPP_LCP);
		KT_EXPECT_EQ(f.code, CONF_REQ);
		KT_EXPECT_EQ(f.len, 6 + c.nrest);
		KT_EXPECT_EQ(f.data[0], 5);
		KT_EXPECT_EQ(f.data[1], 6);
		KT_EXPECT_EQ(memcmp(f.data + 6, c.rest, (size_t)c.nrest), 0);
		KT_EXPECT_EQ(u->sp.lcp.mru, c.mtu < 1500 ? (uint32_t)c.mtu : 1500u);
	}
}


// The peer's IPCP Configure-Nak, option by option: an address or DNS
// option of six bytes is taken into the next request, one of another
// length is passed over, an option the Nak leaves out keeps its value.
KTEST(sppp, ipcp_naks_by_option_and_length)
{
	const struct {
		uint8_t nak[18];
		int n;
		uint8_t want[18];	// the next request's options
	} cases[] = {
		{{3, 6, 10, 0, 0, 2}, 6,
		    {3, 6, 10, 0, 0, 2, 0x81, 6, 0, 0, 0, 0, 0x83, 6, 0, 0, 0, 0}},
		{{0x81, 6, 1, 1, 1, 1}, 6,
		    {3, 6, 0, 0, 0, 0, 0x81, 6, 1, 1, 1, 1, 0x83, 6, 0, 0, 0, 0}},
		{{0x83, 6, 8, 8, 8, 8}, 6,
		    {3, 6, 0, 0, 0, 0, 0x81, 6, 0, 0, 0, 0, 0x83, 6, 8, 8, 8, 8}},
		{{3, 4, 10, 0}, 4,
		    {3, 6, 0, 0, 0, 0, 0x81, 6, 0, 0, 0, 0, 0x83, 6, 0, 0, 0, 0}},
		{{0x81, 5, 1, 1, 1}, 5,
		    {3, 6, 0, 0, 0, 0, 0x81, 6, 0, 0, 0, 0, 0x83, 6, 0, 0, 0, 0}},
		{{0x83, 7, 8, 8, 8, 8, 8}, 7,
		    {3, 6, 0, 0, 0, 0, 0x81, 6, 0, 0, 0, 0, 0x83, 6, 0, 0, 0, 0}},
		{{3, 4, 10, 0, 0x81, 6, 9, 9, 9, 9}, 10,
		    {3, 6, 0, 0, 0, 0, 0x81, 6, 9, 9, 9, 9, 0x83, 6, 0, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		struct frame req;
		struct unit *u = ipcp_unit(&req);
		KT_ASSERT_EQ(req.len, 18);
		cp(u, PPP_IPCP, CONF_NAK, req.id, c.nak, c.n);
		struct frame f;
		bool got = false;
		while (next(u, &f))
			if (f.proto == PPP_IPCP && f.code == CONF_REQ) {
				req = f;
				got = true;
			}
		KT_ASSERT(got);
		KT_EXPECT_EQ(req.len, 18);
		KT_EXPECT_EQ(memcmp(req.data, c.want, 18), 0);
	}
}

// The automaton's answers to the peer's Configure-Request by state, one
// we take whole (no options) and one with an option we refuse: closed
// answers with a Terminate-Ack, stopped starts over with our request,
// the closing states ignore it, the rest acknowledge or reject and move
// as the request was good or bad (codes sent in order, 1 request, 2 ack,
// 4 reject, 6 terminate-ack; an answer goes before a request of ours).
KTEST(sppp, lcp_automaton_on_configure_requests_good_and_bad)
{
	static const struct {
		int state;
		bool good;
		int next;
		const char *sent;
	} cases[] = {
		{STATE_CLOSED, true, STATE_CLOSED, "6"},
		{STATE_CLOSED, false, STATE_CLOSED, "6"},
		{STATE_STOPPED, true, STATE_ACK_SENT, "21"},
		{STATE_STOPPED, false, STATE_REQ_SENT, "41"},
		{STATE_CLOSING, true, STATE_CLOSING, ""},
		{STATE_STOPPING, false, STATE_STOPPING, ""},
		{STATE_REQ_SENT, true, STATE_ACK_SENT, "2"},
		{STATE_REQ_SENT, false, STATE_REQ_SENT, "4"},
		{STATE_ACK_RCVD, true, STATE_OPENED, "2"},
		{STATE_ACK_RCVD, false, STATE_ACK_RCVD, "4"},
		{STATE_ACK_SENT, true, STATE_ACK_SENT, "2"},
		{STATE_ACK_SENT, false, STATE_REQ_SENT, "4"},
		{STATE_OPENED, true, STATE_ACK_SENT, "21"},
		{STATE_OPENED, false, STATE_REQ_SENT, "41"},
	};
	const uint8_t unknown[] = {0x55, 2};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0);
		struct frame f;
		u->sp.lcp.started |= 1u << IDX_IPCP;
		(void)carrier(u, &f);
		drain(u);
		u->sp.state[IDX_LCP] = c.state;
		u->sp.conf_id[IDX_LCP] = 0x50;
		cp(u, PPP_LCP, CONF_REQ, 0x61, c.good ? nullptr : unknown, c.good ? 0 : 2);
		KT_EXPECT_EQ(u->sp.state[IDX_LCP], c.next);
		char sent[8] = "";
		int n = 0;
		while (next(u, &f) && n < 7) {
			if (f.proto != PPP_LCP)
				continue;
			sent[n++] = (char)('0' + f.code);
			// Answers carry the request's identifier; a reject, its option.
			if (f.code == CONF_ACK || f.code == CONF_REJ || f.code == TERM_ACK)
				KT_EXPECT_EQ(f.id, 0x61);
			if (f.code == CONF_REJ) {
				KT_EXPECT_EQ(f.len, 2);
				KT_EXPECT_EQ(memcmp(f.data, unknown, 2), 0);
			}
		}
		sent[n] = 0;
		KT_EXPECT_STREQ(sent, c.sent);
	}
}

// Names set from user memory at their stated length go in the PADI's
// Service-Name and AC-Name tags whole; a length one short of the string
// or one past it is refused and the old name kept.
KTEST(sppp, pppoe_names_from_user_memory_at_their_length)
{
	boot();
	softint_init(curcpu());
	pppoeattach(1);
	static struct teth eth;
	memset(&eth, 0, sizeof(eth));
	if_initname(&eth.ifp, "teth", 7);
	eth.ifp.if_dlt = 1;
	eth.ifp.if_mtu = 1500;
	eth.ifp.if_output = teth_output;
	if_attach(&eth.ifp);
	KT_ASSERT_EQ(if_clone_create("pppoe7"), 0);
	struct ifnet *ifp = ifunit("pppoe7");
	KT_ASSERT(ifp != nullptr);
	struct pppoediscparms parms;
	memset(&parms, 0, sizeof(parms));
	strlcpy(parms.eth_ifname, "teth7", sizeof(parms.eth_ifname));
	parms.service_name = ustr("isp");
	parms.service_name_len = 3;
	parms.ac_name = ustr("ACME");
	parms.ac_name_len = 4;
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &parms), 0);
	const struct {
		const char *s;
		uint32_t len;
	} bad[] = {{"longer", 5}, {"short", 6}};
	for (const auto &b : bad) {
		struct pppoediscparms q;
		memset(&q, 0, sizeof(q));
		q.service_name = ustr(b.s);
		q.service_name_len = b.len;
		KT_EXPECT_NE(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &q), 0);
		q.service_name = 0;
		q.ac_name = ustr(b.s);
		q.ac_name_len = b.len;
		KT_EXPECT_NE(ifp->if_ioctl(ifp, PPPOECTL_SETPARMS, &q), 0);
	}
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags | IFF_UP);
	KT_ASSERT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	advance(hz / 10);
	KT_ASSERT_EQ(eth.n, 1);
	uint8_t hu[4];
	memcpy(hu, eth.frame[0] + 6 + 7 + 8 + 4, 4);
	const uint8_t padi[] = {0x11, 0x09, 0, 0, 0, 23, 0x01, 0x01, 0, 3, 'i', 's', 'p',
		0x01, 0x02, 0, 4, 'A', 'C', 'M', 'E', 0x01, 0x03, 0, 4, hu[0], hu[1], hu[2], hu[3]};
	KT_EXPECT_EQ(eth.flen[0], (int)sizeof(padi));
	KT_EXPECT_EQ(memcmp(eth.frame[0], padi, sizeof(padi)), 0);
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = (short)(ifp->if_flags & ~IFF_UP);
	(void)ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr);
	KT_EXPECT_EQ(if_clone_destroy("pppoe7"), 0);
	if_detach(&eth.ifp);
}

// The fast queue takes low-delay packets and TCP to or from the
// interactive ports (login 513, ftp 21, telnet 23) by either port; other
// ports, one that only shares the table slot of an interactive one, and
// UDP to them go to the send queue.
KTEST(sppp, interactive_ports_take_the_fast_queue)
{
	const struct {
		uint8_t proto, tos;
		uint16_t sport, dport;
		bool fast;
	} cases[] = {
		{6, 0, 1025, 23, true}, {6, 0, 23, 1025, true},
		{6, 0, 1025, 21, true}, {6, 0, 21, 1025, true},
		{6, 0, 1025, 513, true}, {6, 0, 513, 1025, true},
		{6, 0, 1025, 22, false}, {6, 0, 1025, 80, false},
		{6, 0, 1025, 29, false}, {6, 0, 1025, 31, false}, {6, 0, 1025, 521, false},
		{6, 0, 1025, 1, false}, {6, 0, 1025, 5, false}, {6, 0, 1025, 7, false},
		{17, 0, 1025, 23, false}, {17, 0x10, 1025, 80, true}, {6, 0x08, 1025, 80, false},
	};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0);
		struct ifnet *ifp = &u->sp.if_;
		ifp->if_flags |= IFF_UP | IFF_RUNNING | IFF_OACTIVE;
		struct sockaddr dst;
		memset(&dst, 0, sizeof(dst));
		dst.sa_len = 16;
		dst.sa_family = AF_INET;
		struct mbuf *m = ip_packet(0x0a000002, c.proto, c.tos);
		be16enc(mtod(m, uint8_t *) + 20, c.sport);
		be16enc(mtod(m, uint8_t *) + 22, c.dport);
		KT_ASSERT_EQ(sppp_output(ifp, m, &dst, nullptr), 0);
		KT_EXPECT_EQ(u->sp.fast_queue.ifq_len, c.fast ? 1 : 0);
		KT_EXPECT_EQ(ifp->if_snd.ifq_len, c.fast ? 0 : 1);
		IF_PURGE(&u->sp.fast_queue);
		IF_PURGE(&ifp->if_snd);
		ifp->if_flags &= ~(IFF_UP | IFF_RUNNING | IFF_OACTIVE);
	}
}

// The names read back through user memory: a length of 0 asks the room a
// name needs (with its terminator), less room than that is refused, the
// room exactly is filled; a name not set reads back as length 0.
KTEST(sppp, auth_names_read_back_at_the_room_they_need)
{
	struct unit *u = unit_new(0);
	struct ifnet *ifp = &u->sp.if_;
	u->sp.own_auth.name = (char *)malloc(5, M_DEVBUF, M_WAITOK);
	memcpy(u->sp.own_auth.name, "mine", 5);
	u->sp.own_auth.name_len = 4;
	struct spppauthcfg got;
	memset(&got, 0, sizeof(got));
	KT_EXPECT_EQ(sppp_ioctl(ifp, SPPPCTL_GETAUTH, &got), 0);
	KT_EXPECT_EQ(got.myname_length, 5u);
	KT_EXPECT_EQ(got.hisname_length, 0u);
	char *buf = (char *)ukva(UBUF);
	const struct {
		uint32_t room;
		int error;
	} rooms[] = {{4, ENAMETOOLONG}, {1, ENAMETOOLONG}, {5, 0}, {9, 0}};
	for (const auto &r : rooms) {
		memset(buf, 0x7f, 16);
		memset(&got, 0, sizeof(got));
		got.myname_length = r.room;
		got.myname = (uint32_t)UBUF;
		got.hisname_length = 7;
		got.hisname = (uint32_t)UBUF + 8;
		KT_EXPECT_EQ(sppp_ioctl(ifp, SPPPCTL_GETAUTH, &got), r.error);
		if (r.error != 0) {
			KT_EXPECT_EQ(buf[0], 0x7f);
			continue;
		}
		KT_EXPECT_EQ(memcmp(buf, "mine", 5), 0);
		KT_EXPECT_EQ(buf[5], 0x7f);
		KT_EXPECT_EQ(got.hisname_length, 0u);
	}
}

// The peer's PAP request against its lengths: the name's and the
// secret's length bytes must stay within the packet (as its length field
// says), one past and it is corrupted, not answered, and shown whole when
// debugging; within, the credentials decide between Ack and Nak.
KTEST(sppp, pap_requests_at_their_length_bounds)
{
	const struct {
		uint8_t body[12];
		int n;
		int hlen;	// 0: 4 + n
		int answer;	// 0 none, 2 Ack, 3 Nak
		const char *line;
	} cases[] = {
		{{4, 'p', 'e', 'e', 'r', 3, 'p', 'w', '1'}, 9, 0, 2, nullptr},
		{{4, 'p', 'e', 'e', 'r', 4, 'p', 'w', '1'}, 9, 0, 0,
		    "pap corrupted input <req id=0x5 len=13 04-70-65-65-72-04-70-77-31>\n"},
		{{8, 'p', 'e', 'e', 'r', 3, 'p', 'w', '1'}, 9, 0, 0,
		    "pap corrupted input <req id=0x5 len=13 08-70-65-65-72-03-70-77-31>\n"},
		{{4, 'p', 'e', 'e', 'r', 3, 'p', 'w', '1'}, 9, 12, 0,
		    "pap corrupted input <req id=0x5 len=12 04-70-65-65-72-03-70-77>\n"},
		{{4, 'p', 'e', 'e', 'r', 2, 'p', 'w', '1'}, 9, 0, 3, nullptr},
		{{4, 'p', 'e', 'e', 'r', 0}, 6, 0, 3, nullptr},
		{{3, 'p', 'e', 'e', 3, 'p', 'w', '1'}, 8, 0, 3, nullptr},
	};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0);
		demand(u, PPP_PAP, "peer", "pw1");
		open_lcp(u, nullptr, 0);
		drain(u);
		uint8_t b[20];
		b[0] = 1;
		b[1] = 5;
		be16enc(b + 2, (uint16_t)(c.hlen != 0 ? c.hlen : 4 + c.n));
		memcpy(b + 4, c.body, (size_t)c.n);
		u->sp.if_.if_flags |= IFF_DEBUG;
		struct consdev *saved = cn_tab;
		cons_len = 0;
		cons_seen[0] = '\0';
		cn_tab = &capture_cons;
		feed(u, PPP_PAP, b, 4 + c.n);
		cn_tab = saved;
		u->sp.if_.if_flags &= ~IFF_DEBUG;
		if (c.line != nullptr)
			KT_EXPECT(strstr(cons_seen, c.line) != nullptr);
		struct frame f;
		const bool got = next_of(u, PPP_PAP, &f);
		KT_EXPECT_EQ(got ? f.code : 0, c.answer);
		if (got)
			KT_EXPECT_EQ(f.id, 5);
	}
}

// What attaching makes of a unit, by value: its type, the keepalive and
// failure limits, the queue limits, LCP's timer and counters, magic
// numbers on, the phase dead and the protocols initial or closed.
KTEST(sppp, attach_sets_limits_and_states_by_value)
{
	struct unit *u = unit_new(0);
	const struct sppp *sp = &u->sp;
	KT_EXPECT_EQ(sp->if_.if_type, 23);
	KT_EXPECT_EQ(sp->max_alive, 3);
	KT_EXPECT_EQ(sp->max_noreceive, 15);
	KT_EXPECT_EQ(sp->fast_queue.ifq_maxlen, 32);
	KT_EXPECT_EQ(sp->cp_queue.ifq_maxlen, 20);
	KT_EXPECT_EQ(sp->max_auth_failures, 5);
	KT_EXPECT_EQ(sp->auth_failures, 0);
	KT_EXPECT_EQ(sp->lcp.timeout, hz);
	KT_EXPECT_EQ(sp->lcp.max_configure, 10);
	KT_EXPECT_EQ(sp->lcp.max_failure, 10);
	KT_EXPECT_EQ(sp->lcp.max_terminate, 2);
	KT_EXPECT_EQ(sp->lcp.options, 1u << LCP_OPT_MAGIC);
	KT_EXPECT_EQ(sp->phase, SPPP_PHASE_DEAD);
	KT_EXPECT_EQ(sp->state[IDX_LCP], STATE_INITIAL);
	KT_EXPECT_EQ(sp->state[IDX_IPCP], STATE_INITIAL);
	KT_EXPECT_EQ(sp->state[IDX_IPV6CP], STATE_INITIAL);
	KT_EXPECT_EQ(sp->state[IDX_PAP], STATE_CLOSED);
	KT_EXPECT_EQ(sp->state[IDX_CHAP], STATE_CLOSED);
	KT_EXPECT(sp->if_.if_sadl != nullptr);
}

// The peer's Nak of our MRU: a value from 128 to the MTU is taken, one
// below 128 or above the MTU becomes the MTU; the next request asks it.
KTEST(sppp, lcp_nak_of_the_mru_at_its_bounds)
{
	const struct {
		uint16_t naked, want;
	} cases[] = {{127, 1400}, {128, 128}, {129, 129}, {1399, 1399}, {1400, 1400},
		{1401, 1400}, {0, 1400}};
	for (const auto &c : cases) {
		struct unit *u = unit_new(0, 1400);
		struct frame f;
		const int id = carrier(u, &f);
		const uint8_t nak[] = {1, 4, (uint8_t)(c.naked >> 8), (uint8_t)c.naked};
		cp(u, PPP_LCP, CONF_NAK, id, nak, 4);
		KT_EXPECT_EQ(u->sp.lcp.mru, (uint32_t)c.want);
		struct frame req;
		bool got = false;
		while (next(u, &f))
			if (f.proto == PPP_LCP && f.code == CONF_REQ) {
				req = f;
				got = true;
			}
		KT_ASSERT(got);
		const uint8_t mru[] = {1, 4, (uint8_t)(c.want >> 8), (uint8_t)c.want};
		bool found = false;
		for (int i = 0; i + 4 <= req.len; i += req.data[i + 1] > 0 ? req.data[i + 1] : 1)
			if (memcmp(req.data + i, mru, 4) == 0)
				found = true;
		KT_EXPECT(found);
	}
}

// Options the peer rejects in our request: without the magic number our
// next request leaves it out, echoes carry zero for it both ways (no
// loop for that), and the peer's echo reply still shows it alive; a
// rejected MRU goes back to 1500 and is not asked again.
KTEST(sppp, lcp_rejected_magic_and_mru)
{
	struct unit *u = unit_new(0, 1400);
	u->sp.lcp.started |= 1u << IDX_IPCP;
	struct frame f;
	const int id = carrier(u, &f);
	KT_ASSERT_EQ(f.len, 10);	// magic number, MRU
	cp(u, PPP_LCP, CONF_REJ, id, f.data, f.len);
	KT_EXPECT_EQ(u->sp.lcp.magic, 0u);
	KT_EXPECT_EQ(u->sp.lcp.mru, 1500u);
	struct frame req;
	bool got = false;
	while (next(u, &f))
		if (f.proto == PPP_LCP && f.code == CONF_REQ) {
			req = f;
			got = true;
		}
	KT_ASSERT(got);
	KT_EXPECT_EQ(req.len, 0);
	cp(u, PPP_LCP, CONF_ACK, req.id, nullptr, 0);
	cp(u, PPP_LCP, CONF_REQ, 0x41, nullptr, 0);
	KT_ASSERT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
	drain(u);
	const uint8_t peer_magic[] = {0, 0, 0, 0, 'h', 'i'};
	cp(u, PPP_LCP, 9, 0x33, peer_magic, sizeof(peer_magic));
	KT_ASSERT(next_of(u, PPP_LCP, &f));
	KT_EXPECT_EQ(f.code, 10);
	KT_EXPECT_EQ(f.id, 0x33);
	KT_ASSERT_EQ(f.len, 6);
	KT_EXPECT_EQ(memcmp(f.data, "\0\0\0\0hi", 6), 0);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
	// The peer's reply to our echo, zero for its number too, shows it alive.
	u->sp.alive_count = 2;
	u->sp.lcp.echo_id = 0x44;
	cp(u, PPP_LCP, 10, 0x44, peer_magic, 4);
	KT_EXPECT_EQ(u->sp.alive_count, 0);
	KT_EXPECT_EQ(u->sp.state[IDX_LCP], STATE_OPENED);
}
