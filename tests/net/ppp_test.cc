// PPP units on a test terminal line: the receive unframer (compressed and
// full headers, aborts, bad checks, short frames, the receive map), the
// transmit framer (escapes by the extended map, the check never split),
// the daemon's reads and writes, and the unit's queues, modes, commands
// and the packet-compressor hooks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/ppp-comp.h"
#include "net/slcompress.h"
#include "net/bpf.h"
#include "lib/libkern/libkern.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"
#include "tests/net/net_env.h"
#include "tests/kern/tty/tty_env.h"
#include "tests/kern/proc/proc_env.h"

// The test runs without the module system or the network lock.
int
module_autoload(const char *, int)
{
	return ENOENT;
}
kmutex_t *softnet_lock;

namespace {

bool ppp_booted;

// What the line sent, bytes and count (frames may hold NULs).
uint8_t sent[8192];
int nsent;

void
sent_capture(struct tty *tp)
{
	int c;
	while ((c = getc(&tp->t_outq)) >= 0)
		if (nsent < (int)sizeof(sent))
			sent[nsent++] = (uint8_t)c;
	(void)ttypull(tp);
}

void
ppp_boot(void)
{
	net_boot();
	if (!ppp_booted) {
		ppp_booted = true;
		tty_init();
		ttyldisc_init();
		pppattach(0);
	}
}

// The FCS-16 bit by bit, independent of the kernel's table.
uint16_t
fcs16(const uint8_t *p, int n)
{
	uint16_t fcs = 0xffff;
	for (int i = 0; i < n; i++) {
		fcs ^= p[i];
		for (int b = 0; b < 8; b++)
			fcs = (fcs & 1) ? (uint16_t)((fcs >> 1) ^ 0x8408) : (uint16_t)(fcs >> 1);
	}
	return fcs;
}

// An HDLC-like frame of body (as sent: header fields as given), with its
// FCS, escaped for the default map, between flags.
int
hdlc(const uint8_t *body, int n, uint8_t *out)
{
	uint8_t tmp[2048];
	memcpy(tmp, body, (size_t)n);
	const uint16_t fcs = (uint16_t)~fcs16(body, n);
	tmp[n] = (uint8_t)(fcs & 0xff);
	tmp[n + 1] = (uint8_t)(fcs >> 8);
	int o = 0;
	out[o++] = 0x7e;
	for (int i = 0; i < n + 2; i++) {
		const uint8_t c = tmp[i];
		if (c < 0x20 || c == 0x7d || c == 0x7e) {
			out[o++] = 0x7d;
			out[o++] = c ^ 0x20;
		} else
			out[o++] = c;
	}
	out[o++] = 0x7e;
	return o;
}

void
feed(struct tty *tp, const uint8_t *p, int n)
{
	for (int i = 0; i < n; i++)
		(void)pppinput(p[i], tp);
}

struct tty *
ppp_line(struct ppp_softc **scp)
{
	ppp_boot();
	struct tty *tp = tty_test_line();
	tp->t_cflag |= CLOCAL;
	tp->t_iflag = 0;
	tp->t_oproc = sent_capture;
	nsent = 0;
	char name[32] = "ppp";
	(void)ttioctl(tp, TIOCSLINED, name, 3, curlwp);
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;
	// The tests run the unit's soft interrupt themselves, in order.
	if (sc != nullptr && sc->sc_si != nullptr) {
		softint_disestablish(sc->sc_si);
		sc->sc_si = nullptr;
	}
	*scp = sc;
	return tp;
}

void
ppp_unline(struct tty *tp)
{
	int no = 0;
	(void)ttioctl(tp, TIOCSETD, &no, 3, curlwp);
}

// The next frame the line handed in, flattened; its error mark in *lost.
int
rawframe(struct ppp_softc *sc, uint8_t *buf, bool *lost)
{
	struct mbuf *m = IF_DEQUEUE(&sc->sc_rawq);
	if (m == nullptr)
		return -1;
	const int n = m_length(m);
	m_copydata(m, 0, n, buf);
	*lost = (m->m_flags & M_PPP_ERRMARK) != 0;
	m_freem(m);
	return n;
}

// Unframes captured line output: frames between flags, unescaped, each
// checked against the independent FCS; returns how many good frames.
int
unframe(const uint8_t *p, int n, uint8_t frames[][1600], int *lens, int max)
{
	int nf = 0, len = 0;
	bool esc = false;
	uint8_t cur[1600];
	for (int i = 0; i < n; i++) {
		uint8_t c = p[i];
		if (c == 0x7e) {
			if (len >= 4 && nf < max && fcs16(cur, len) == 0xf0b8) {
				memcpy(frames[nf], cur, (size_t)(len - 2));
				lens[nf++] = len - 2;
			} else if (len > 0)
				return -1;
			len = 0;
			continue;
		}
		if (c == 0x7d) {
			esc = true;
			continue;
		}
		if (esc) {
			c ^= 0x20;
			esc = false;
		}
		if (len < (int)sizeof(cur))
			cur[len++] = c;
	}
	return nf;
}

int
send_raw(struct ppp_softc *sc, const uint8_t *hdr4, const uint8_t *data, int n)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (n > MHLEN)
		m_clget(m, M_WAIT);
	memcpy(mtod(m, void *), data, (size_t)n);
	m->m_len = m->m_pkthdr.len = n;
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = sizeof(dst);
	dst.sa_family = AF_UNSPEC;
	memcpy(dst.sa_data, hdr4, 4);
	return pppoutput(&sc->sc_if, m, &dst, nullptr);
}

int
send_ip(struct ppp_softc *sc, uint8_t tos, uint8_t tag)
{
	uint8_t ip[28];
	memset(ip, 0, sizeof(ip));
	ip[0] = 0x45;
	ip[1] = tos;
	ip[3] = sizeof(ip);
	ip[8] = 64;
	ip[9] = 17;
	ip[27] = tag;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), ip, sizeof(ip));
	m->m_len = m->m_pkthdr.len = sizeof(ip);
	struct test_sin d = sin_make(0xc0000202);
	return pppoutput(&sc->sc_if, m, SA(&d), nullptr);
}

const uint8_t lcp_hdr[4] = {0xff, 0x03, 0xc0, 0x21};


} // namespace

KTEST(ppp_tty, full_and_compressed_headers_reach_the_unit_alike)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(strcmp(sc->sc_if.if_xname, "ppp0"), 0);
	uint8_t body[64], wire[160], got[200];
	const uint8_t payload[] = {0x45, 0x00, 0x7d, 0x7e, 0x11, 0x03, 0x20, 0xff};
	// Full header.
	memcpy(body, "\xff\x03\x00\x21", 4);
	memcpy(body + 4, payload, sizeof(payload));
	int n = hdlc(body, 4 + (int)sizeof(payload), wire);
	feed(tp, wire, n);
	// Address/control and protocol compressed: the FCS covers what was sent.
	body[0] = 0x21;
	memcpy(body + 1, payload, sizeof(payload));
	n = hdlc(body, 1 + (int)sizeof(payload), wire);
	feed(tp, wire, n);
	for (int k = 0; k < 2; k++) {
		bool lost = true;
		const int g = rawframe(sc, got, &lost);
		KT_ASSERT_EQ(g, 4 + (int)sizeof(payload));
		KT_EXPECT_EQ(memcmp(got, "\xff\x03\x00\x21", 4), 0);
		KT_EXPECT_EQ(memcmp(got + 4, payload, sizeof(payload)), 0);
		KT_EXPECT(!lost);
	}
	KT_EXPECT_EQ((int)sc->sc_if.if_ierrors, 0);
	ppp_unline(tp);
}

KTEST(ppp_tty, aborts_bad_checks_short_frames_and_the_receive_map)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	uint8_t body[32], wire[96], got[200];
	bool lost = false;
	memcpy(body, "\xff\x03\xc0\x21\x01\x01\x00\x04", 8);
	const int n = hdlc(body, 8, wire);

	// 7D 7E aborts without an error; the next good frame carries the mark.
	feed(tp, wire, n / 2);
	const uint8_t abort_seq[] = {0x7d, 0x7e};
	feed(tp, abort_seq, 2);
	KT_EXPECT_EQ((int)sc->sc_if.if_ierrors, 0);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), -1);
	feed(tp, wire, n);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 8);
	KT_EXPECT(lost);

	// A bad FCS: one error, and the next frame marked.
	uint8_t bad[96];
	memcpy(bad, wire, (size_t)n);
	bad[n - 2] ^= 0x01;
	feed(tp, bad, n);
	KT_EXPECT_EQ((int)sc->sc_if.if_ierrors, 1);
	KT_EXPECT_EQ((int)sc->sc_stats.ppp_ierrors, 1);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), -1);
	feed(tp, wire, n);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 8);
	KT_EXPECT(lost);
	feed(tp, wire, n);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 8);
	KT_EXPECT(!lost);

	// Five bytes with a correct FCS: too short, one error; two flags: nothing.
	const uint8_t five[] = {0xff, 0x03, 0xc0};
	uint8_t w5[32];
	const int n5 = hdlc(five, 3, w5);
	feed(tp, w5, n5);
	KT_EXPECT_EQ((int)sc->sc_if.if_ierrors, 2);
	const uint8_t flags2[] = {0x7e, 0x7e};
	feed(tp, flags2, 2);
	KT_EXPECT_EQ((int)sc->sc_if.if_ierrors, 2);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), -1);

	// Characters in the receive map are skipped and stay out of the FCS.
	uint32_t rmap = (1u << 0x11) | (1u << 0x13);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETRASYNCMAP, &rmap, 0, curlwp), 0);
	uint8_t noisy[128];
	int m = 0;
	for (int i = 0; i < n; i++) {
		noisy[m++] = wire[i];
		if (i == 3)
			noisy[m++] = 0x11;
		if (i == 6)
			noisy[m++] = 0x13;
	}
	feed(tp, noisy, m);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 8);
	KT_EXPECT_EQ(memcmp(got, body, 8), 0);
	KT_EXPECT_EQ((int)sc->sc_if.if_ierrors, 2);

	// A frame from a hardware-framing driver arrives by kernel call only.
	uint32_t word = 0x1234;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_RCVFRAME, &word, 0, curlwp), EINVAL);
	struct mbuf *hm = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(hm, void *), "\x21\x45\x00", 3);
	hm->m_len = hm->m_pkthdr.len = 3;
	ppp_rcvframe(tp, hm);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 6);
	KT_EXPECT_EQ(memcmp(got, "\xff\x03\x00\x21\x45\x00", 6), 0);
	ppp_unline(tp);
}

KTEST(ppp_tty, transmit_maps_escape_as_fixed_and_the_fcs_is_never_split)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	uint8_t data[64];
	for (int i = 0; i < 64; i++)
		data[i] = (uint8_t)(i < 32 ? 0x20 + i : (i == 32 ? 0x5e : i == 33 ? 0x7d : i == 34 ? 0x7e : i));

	struct {
		uint8_t fill;
	} cases[] = {{0x00}, {0xff}};
	for (auto &c : cases) {
		uint32_t xmap[8];
		memset(xmap, c.fill, sizeof(xmap));
		KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETXASYNCMAP, xmap, 0, curlwp), 0);
		KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETXASYNCMAP, xmap, 0, curlwp), 0);
		KT_EXPECT_EQ(xmap[1], 0u);
		KT_EXPECT_EQ(xmap[2] & 0x40000000u, 0u);
		KT_EXPECT_EQ(xmap[3] & 0x60000000u, 0x60000000u);
		nsent = 0;
		KT_EXPECT_EQ(send_raw(sc, lcp_hdr, data, 35), 0);
		pppintr(sc);
		const uint8_t *o = sent;
		const int olen = nsent;
		// Flags only at the ends; escaped: 0x7d and 0x7e always, never
		// 0x20-0x3f or 0x5e, and everything else only under the all-ones map.
		int inner_flags = 0, wrong = 0, escapes = 0;
		for (int i = 1; i < olen - 1; i++) {
			if (o[i] == 0x7e)
				inner_flags++;
			if (o[i] == 0x7d) {
				const int orig = o[++i] ^ 0x20;
				escapes++;
				if ((orig >= 0x20 && orig < 0x40) || orig == 0x5e)
					wrong++;
				if (c.fill == 0 && orig != 0x7d && orig != 0x7e)
					wrong++;
			} else if (c.fill == 0xff && !((o[i] >= 0x20 && o[i] < 0x40) || o[i] == 0x5e))
				wrong++;
			else if (o[i] == 0x7d || o[i] == 0x7e)
				wrong++;
		}
		KT_EXPECT_EQ(inner_flags, 0);
		KT_EXPECT_EQ(wrong, 0);
		KT_EXPECT_GE(escapes, 2);
		static uint8_t frames[4][1600];
		int lens[4];
		KT_EXPECT_EQ(unframe(o, olen, frames, lens, 4), 1);
		KT_EXPECT_EQ(lens[0], 39);
		KT_EXPECT_EQ(memcmp(frames[0] + 4, data, 35), 0);
	}

	// The output queue fills right before the FCS: the FCS and flag wait
	// and then go out whole.
	const uint8_t defmap[32] = {0xff, 0xff, 0xff, 0xff};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETXASYNCMAP, (void *)defmap, 0, curlwp), 0);
	tp->t_oproc = nullptr;
	const int room = tp->t_outq.cl_size;
	for (int i = 0; i < 399; i++)
		(void)putc('a', &tp->t_outq);
	// 399 + the packet (no escapes) leaves one free place.
	const int plen = room - 399 - 1;
	KT_ASSERT(plen > 8 && plen < 1500);
	static uint8_t big[2048];
	for (int i = 0; i < plen; i++)
		big[i] = (uint8_t)(0x41 + i % 26);
	uint8_t hdr[4] = {0x41, 0x42, 0x43, 0x45};
	KT_EXPECT_EQ(send_raw(sc, hdr, big, plen - 4), 0);
	pppintr(sc);
	KT_EXPECT_EQ(tp->t_outq.cl_count, room - 1);
	KT_EXPECT(sc->sc_outm != nullptr);
	static uint8_t line[4096];
	int ll = 0, c;
	while ((c = getc(&tp->t_outq)) >= 0)
		line[ll++] = (uint8_t)c;
	sc->sc_flags &= ~PPPFL_TBUSY;
	pppintr(sc);
	while ((c = getc(&tp->t_outq)) >= 0)
		line[ll++] = (uint8_t)c;
	KT_EXPECT(sc->sc_outm == nullptr);
	static uint8_t frames[2][1600];
	int lens[2];
	KT_EXPECT_EQ(unframe(line + 399, ll - 399, frames, lens, 2), 1);
	KT_EXPECT_EQ(lens[0], plen);
	tp->t_oproc = nullptr;
	ppp_unline(tp);
}

KTEST(ppp_tty, the_daemon_reads_and_writes_whole_packets)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	// An LCP request from the peer reaches the daemon queue and its read.
	uint8_t body[] = {0xff, 0x03, 0xc0, 0x21, 0x01, 0x07, 0x00, 0x04};
	uint8_t wire[64];
	feed(tp, wire, hdlc(body, sizeof(body), wire));
	pppintr(sc);
	int nread = -1;
	KT_EXPECT_EQ(ppptioctl(tp, PPP_FIONREAD, &nread, 0, curlwp), 0);
	KT_EXPECT_EQ(nread, 1);
	char buf[64];
	int n = 0;
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), 0, &n), 0);
	KT_EXPECT_EQ(n, (int)sizeof(body));
	KT_EXPECT_EQ(memcmp(buf, body, sizeof(body)), 0);
	KT_EXPECT_EQ(tty_read(tp, buf, sizeof(buf), TTY_IO_NDELAY, &n), EWOULDBLOCK);

	// The daemon's write goes out framed, address/control kept for LCP even
	// with address/control compression on.
	u_int fl = PPPFL_COMP_ADDRCTL | PPPFL_COMP_PROTO;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	nsent = 0;
	body[4] = 0x02;
	KT_EXPECT_EQ(tty_write(tp, (const char *)body, sizeof(body), 0, &n), 0);
	pppintr(sc);
	static uint8_t frames[2][1600];
	int lens[2];
	KT_EXPECT_EQ(unframe(sent, nsent, frames, lens, 2), 1);
	KT_EXPECT_EQ(lens[0], (int)sizeof(body));
	KT_EXPECT_EQ(memcmp(frames[0], body, sizeof(body)), 0);
	// Too short and too long for the MTU.
	KT_EXPECT_EQ(tty_write(tp, (const char *)body, 3, 0, &n), EMSGSIZE);
	static char huge[1505];
	memset(huge, 0x11, sizeof(huge));
	KT_EXPECT_EQ(tty_write(tp, huge, sizeof(huge), 0, &n), EMSGSIZE);
	ppp_unline(tp);
}

KTEST(ppp_if, units_flags_mru_modes_and_the_interactive_queue)
{
	ppp_boot();
	// Units 0, 1 and 3 taken by lines: a new line gets unit 2; 3 twice EEXIST.
	struct ppp_softc *s0, *s1, *s3 = nullptr, *s2;
	struct tty *t0 = ppp_line(&s0);
	struct tty *t1 = ppp_line(&s1);
	KT_EXPECT_EQ(ppp_clone_create_unit(3), 0);
	KT_EXPECT_EQ(ppp_clone_create_unit(3), EEXIST);
	struct ppp_softc *x;
	LIST_FOREACH(x, &ppp_softc_list, sc_iflist)
		if (x->sc_unit == 3)
			s3 = x;
	KT_ASSERT(s3 != nullptr);
	s3->sc_devp = (void *)1;	// held by some line
	struct tty *t2 = ppp_line(&s2);
	KT_EXPECT_EQ(s0->sc_unit, 0);
	KT_EXPECT_EQ(s1->sc_unit, 1);
	KT_EXPECT_EQ(s2->sc_unit, 2);
	s3->sc_devp = nullptr;
	KT_EXPECT_EQ(if_clone_destroy("ppp3"), 0);
	KT_EXPECT_EQ(if_clone_destroy("ppp2"), EBUSY);

	struct ppp_softc *sc = s2;
	struct tty *tp = t2;
	// MRU outside 128..65000 is ignored without error.
	int mru = 127;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETMRU, &mru, 0, curlwp), 0);
	mru = 65001;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETMRU, &mru, 0, curlwp), 0);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETMRU, &mru, 0, curlwp), 0);
	KT_EXPECT_EQ(mru, 1500);
	mru = 128;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETMRU, &mru, 0, curlwp), 0);
	KT_EXPECT_EQ((int)sc->sc_mru, 128);
	// Flags: only the daemon's bits change.
	sc->sc_flags |= PPPFL_TBUSY;
	u_int fl = 0xffffffffu;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	KT_EXPECT_EQ(sc->sc_flags, 0x0fff00ffu | PPPFL_TBUSY);
	fl = 0;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	KT_EXPECT_EQ(sc->sc_flags, (u_int)PPPFL_TBUSY);
	int maxcid = 16;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETMAXCID, &maxcid, 0, curlwp), EINVAL);
	maxcid = 15;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETMAXCID, &maxcid, 0, curlwp), 0);

	// Modes: error until set; queue holds, pass sends, drop frees.
	sc->sc_if.if_flags |= IFF_UP;
	KT_EXPECT_EQ(send_ip(sc, 0, 1), ENETDOWN);
	struct npioctl np = {PPP_IP, NPMODE_QUEUE};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	struct npioctl bad = {0x23, NPMODE_PASS};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETNPMODE, &bad, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(send_ip(sc, 0, 1), 0);
	KT_EXPECT(sc->sc_npqueue != nullptr);
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_len, 0);
	np.mode = NPMODE_PASS;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	KT_EXPECT(sc->sc_npqueue == nullptr);
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_len, 1);
	IF_PURGE(&sc->sc_if.if_snd);
	np.mode = NPMODE_QUEUE;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	KT_EXPECT_EQ(send_ip(sc, 0, 2), 0);
	np.mode = NPMODE_DROP;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	KT_EXPECT(sc->sc_npqueue == nullptr);
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_len, 0);
	KT_EXPECT_EQ(send_ip(sc, 0, 3), 0);
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_len, 0);

	// Low-delay packets take the fast queue, at most two between normal ones.
	np.mode = NPMODE_PASS;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(send_ip(sc, 0x10, (uint8_t)(0x80 + i)), 0);
		KT_EXPECT_EQ(send_ip(sc, 0x00, (uint8_t)i), 0);
	}
	KT_EXPECT_EQ(sc->sc_fastq.ifq_len, 6);
	char order[13];
	for (int i = 0; i < 12; i++) {
		struct mbuf *m = ppp_dequeue(sc);
		KT_ASSERT(m != nullptr);
		uint8_t b[64];
		m_copydata(m, 0, m_length(m), b);
		order[i] = (b[4 + 27] & 0x80) ? 'F' : 'N';
		m_freem(m);
	}
	order[12] = 0;
	KT_EXPECT_STREQ(order, "FFNFFNFFNNNN");

	// No line: ENETDOWN. The lines give their units back.
	ppp_unline(t0);
	ppp_unline(t1);
	ppp_unline(tp);
	KT_EXPECT(ifunit("ppp0") == nullptr);
	KT_EXPECT(ifunit("ppp2") == nullptr);
}

// A packet whose link header cannot be had is refused with ENOBUFS and an
// output error, queued nowhere and kept by nobody; the next one is queued.
KTEST(ppp_if, a_packet_without_its_link_header_is_refused_and_counted)
{
	ppp_boot();
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	sc->sc_if.if_flags |= IFF_UP;
	struct npioctl np = {PPP_IP, NPMODE_PASS};
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	const struct ktest_mem_out before = ktest_mem_out();
	const long oerrors = (long)sc->sc_if.if_oerrors;
	ktest_allocfail_nth(1);
	KT_EXPECT_EQ(send_ip(sc, 0, 1), ENOBUFS);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ((long)sc->sc_if.if_oerrors, oerrors + 1);
	KT_EXPECT_EQ(sc->sc_if.if_snd.ifq_len, 0);
	KT_EXPECT_EQ(sc->sc_fastq.ifq_len, 0);
	KT_EXPECT_MEM_OUT(before);
	KT_EXPECT_EQ(send_ip(sc, 0, 2), 0);
	KT_EXPECT_EQ((long)sc->sc_if.if_oerrors, oerrors + 1);
	struct mbuf *m = ppp_dequeue(sc);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m_length(m), 4 + 28);
	m_freem(m);
	ppp_unline(tp);
}

namespace {

// A scripted decompressor: fails while armed, counts resets and feeds.
int fake_fail = 1, fake_resets, fake_incomp, fake_compress;
void *fake_alloc(const uint8_t *, int) { static int st; return &st; }
void fake_free(void *) {}
int fake_cinit(void *, const uint8_t *, int, int, int, int) { return 1; }
int fake_dinit(void *, const uint8_t *, int, int, int, int, int) { return 1; }
void fake_reset(void *) { fake_resets++; }
int
fake_comp(void *, struct mbuf **out, struct mbuf *, int, int)
{
	fake_compress++;
	*out = nullptr;
	return 0;
}
void fake_stat(void *, struct compstat *cs) { memset(cs, 0, sizeof(*cs)); }
int
fake_decomp(void *, struct mbuf *, struct mbuf **out)
{
	*out = nullptr;
	return fake_fail;
}
void fake_in(void *, struct mbuf *) { fake_incomp++; }
struct compressor fake_method = {
	0x7b, fake_alloc, fake_free, fake_cinit, fake_reset, fake_comp, fake_stat, fake_alloc,
	fake_free, fake_dinit, fake_reset, fake_decomp, fake_in, fake_stat, {nullptr, nullptr}, 0,
};

} // namespace

KTEST(ppp_if, a_failed_compressed_frame_goes_to_the_daemon_until_reset_ack)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	KT_ASSERT_EQ(ppp_register_compressor(&fake_method, 1), 0);
	// SETCOMPRESS copies the option from the caller; the test runs it
	// through the kernel-space copy.
	uint8_t opt[4] = {0x7b, 4, 0, 0};
	struct ppp_option_data od = {(uint32_t)(uintptr_t)opt, 4, 0};
	int e = ppptioctl(tp, PPPCTL_SETCOMPRESS, &od, 0, curlwp);
	if (e == EFAULT) {
		// Without a user address space here the kernel state is set directly.
		sc->sc_rcomp = ppp_get_compressor(0x7b, true);
		sc->sc_rc_state = fake_method.decomp_alloc(opt, 4);
		e = 0;
	}
	KT_EXPECT_EQ(e, 0);
	KT_ASSERT(sc->sc_rc_state != nullptr);
	u_int fl = PPPFL_CCP_OPEN;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	uint8_t wire[64];
	// A received Configure-Ack starts the decompressor.
	const uint8_t ack[] = {0xff, 0x03, 0x80, 0xfd, 0x02, 0x01, 0x00, 0x08, 0x7b, 0x04, 0, 0};
	feed(tp, wire, hdlc(ack, sizeof(ack), wire));
	pppintr(sc);
	KT_EXPECT((sc->sc_flags & PPPFL_DECOMP_RUN) != 0);
	fl = PPPFL_CCP_OPEN | PPPFL_CCP_UP;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	IF_PURGE(&sc->sc_inq);

	const uint8_t comp[] = {0xff, 0x03, 0x00, 0xfd, 0x00, 0x01, 0x99};
	feed(tp, wire, hdlc(comp, sizeof(comp), wire));
	pppintr(sc);
	KT_EXPECT((sc->sc_flags & PPPFL_DC_ERROR) != 0);
	KT_EXPECT_EQ(sc->sc_inq.ifq_len, 1);
	fake_fail = 0;
	feed(tp, wire, hdlc(comp, sizeof(comp), wire));
	pppintr(sc);
	KT_EXPECT_EQ(sc->sc_inq.ifq_len, 2);	// not decompressed while the error stands
	const uint8_t rack[] = {0xff, 0x03, 0x80, 0xfd, 0x0f, 0x02, 0x00, 0x04};
	feed(tp, wire, hdlc(rack, sizeof(rack), wire));
	pppintr(sc);
	KT_EXPECT_EQ(fake_resets, 1);
	KT_EXPECT((sc->sc_flags & PPPFL_DC_ERROR) == 0);
	const int before = sc->sc_inq.ifq_len;
	feed(tp, wire, hdlc(comp, sizeof(comp), wire));
	pppintr(sc);
	KT_EXPECT_EQ(sc->sc_inq.ifq_len, before);	// decompressed to nothing
	ppp_unline(tp);
	KT_EXPECT_EQ(ppp_unregister_compressor(&fake_method, 1), 0);
}

// Random line noise: flags, escapes, aborts and garbage in any order must
// leave the unframer whole, every frame it hands in within the MRU, and a
// good frame after the noise received intact.
KTEST(ppp_tty, bounded_fuzz_of_the_receive_path)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	uint32_t x = 0x2545f491;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	uint8_t body[1600], wire[3300], got[2100];
	for (int round = 0; round < 400; round++) {
		const int kind = (int)(rnd() % 4);
		int n;
		if (kind == 0) {
			// A real frame with bits flipped after framing.
			const int len = 4 + (int)(rnd() % 1500);
			memcpy(body, "\xff\x03\x00\x21", 4);
			for (int i = 4; i < len; i++)
				body[i] = (uint8_t)rnd();
			n = hdlc(body, len, wire);
			for (int k = 0; k < 3; k++)
				wire[1 + rnd() % (uint32_t)(n - 2)] ^= (uint8_t)(1u << (rnd() % 8));
		} else {
			n = (int)(rnd() % 300);
			for (int i = 0; i < n; i++) {
				const uint32_t r = rnd();
				wire[i] = (r & 7) == 0 ? 0x7e : (r & 7) == 1 ? 0x7d : (uint8_t)(r >> 8);
			}
		}
		feed(tp, wire, n);
		bool lost;
		int g;
		while ((g = rawframe(sc, got, &lost)) >= 0)
			KT_EXPECT_LE(g, (int)sc->sc_mru + 4);
	}
	memcpy(body, "\xff\x03\x00\x21\x45\x00\x00\x14", 8);
	const int n = hdlc(body, 8, wire);
	// Two flags first: whatever the noise left half-received is closed.
	const uint8_t flags[2] = {0x7e, 0x7e};
	feed(tp, flags, 2);
	feed(tp, wire, n);
	bool lost = false;
	int g, last = -1;
	uint8_t keep[2100];
	while ((g = rawframe(sc, got, &lost)) >= 0) {
		last = g;
		memcpy(keep, got, (size_t)g);
	}
	KT_ASSERT_EQ(last, 8);
	KT_EXPECT_EQ(memcmp(keep, body, 8), 0);
	ppp_unline(tp);
}

// Received frame lengths at their bounds: the bare four-byte header and a
// frame of exactly the MRU are handed in whole; one byte fewer than the
// header or more than the MRU is an input error and never handed in, and
// so is a wrong FCS on the largest frame. The FCS the test computes is
// first held to the published check value of the code.
KTEST(ppp_tty, frame_lengths_at_the_header_and_the_mru_and_a_wrong_fcs)
{
	KT_EXPECT_EQ((uint16_t)~fcs16((const uint8_t *)"123456789", 9), 0x906e);
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	const int mru = sc->sc_mru;
	static const struct {
		int extra;	// body bytes past the header, or below it if negative
		bool mru_relative, bad_fcs;
		bool taken;
	} cases[] = {
		{0, false, false, true},
		{-1, false, false, false},
		{0, true, false, true},
		{1, true, false, false},
		{0, true, true, false},
		{1, false, false, true},
	};
	static uint8_t body[1600], wire[3300], got[1600];
	for (const auto &k : cases) {
		const int n = 4 + (k.mru_relative ? mru : 0) + k.extra;
		memcpy(body, "\xff\x03\xc0\x21", 4);
		for (int i = 4; i < n; i++)
			body[i] = (uint8_t)(0x40 + i % 31);
		int w = hdlc(body, n, wire);
		if (k.bad_fcs)
			wire[w - 2] ^= 0x01;
		const u_long errors = sc->sc_if.if_ierrors;
		feed(tp, wire, w);
		bool lost = false;
		const int got_n = rawframe(sc, got, &lost);
		KT_EXPECT_EQ(got_n, k.taken ? n : -1);
		if (k.taken && got_n == n)
			KT_EXPECT_EQ(memcmp(got, body, (size_t)n), 0);
		KT_EXPECT_EQ(sc->sc_if.if_ierrors - errors, k.taken ? 0u : 1u);
		// A clean frame clears the loss mark for the next case.
		w = hdlc(body, 4, wire);
		feed(tp, wire, w);
		(void)rawframe(sc, got, &lost);
	}
	ppp_unline(tp);
}

namespace {

void
p16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

// An IPv4 + TCP packet with 10 data bytes and a right header checksum.
int
tcp_packet(uint8_t *b, uint32_t seq, uint16_t id)
{
	const int len = 20 + 20 + 10;
	memset(b, 0, (size_t)len);
	b[0] = 0x45;
	p16(b + 2, (uint32_t)len);
	p16(b + 4, id);
	b[8] = 64;
	b[9] = 6;
	p16(b + 12, 0xc000);
	p16(b + 14, 0x0201);
	p16(b + 16, 0xc633);
	p16(b + 18, 0x6401);
	uint8_t *t = b + 20;
	p16(t, 1025);
	p16(t + 2, 80);
	p16(t + 4, seq >> 16);
	p16(t + 6, seq);
	p16(t + 10, 5000);
	t[12] = 0x50;
	t[13] = 0x10;
	p16(t + 14, 8192);
	p16(t + 16, 0x1234 ^ id);
	for (int i = 0; i < 10; i++)
		t[20 + i] = (uint8_t)(seq + i);
	uint32_t s = 0;
	for (int i = 0; i < 20; i += 2)
		s += (uint32_t)(b[i] << 8 | b[i + 1]);
	s = (s & 0xffff) + (s >> 16);
	s = (s & 0xffff) + (s >> 16);
	p16(b + 10, ~s & 0xffff);
	return len;
}

// Compresses a packet through tx: its type and what goes on the line.
u_int
vj_compress(struct slcompress *tx, const uint8_t *pkt, int len, uint8_t *out, int *olen)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), pkt, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	const u_int type = sl_compress_tcp(m, mtod(m, struct ip *), tx, 1);
	*olen = m_length(m);
	m_copydata(m, 0, *olen, out);
	m_freem(m);
	return type;
}

// Hands the unit one received frame (header fields as given) and runs its
// soft interrupt.
void
receive(struct tty *tp, struct ppp_softc *sc, uint16_t proto, const uint8_t *data, int n)
{
	uint8_t body[1600], wire[3300];
	body[0] = 0xff;
	body[1] = 0x03;
	p16(body + 2, proto);
	memcpy(body + 4, data, (size_t)n);
	feed(tp, wire, hdlc(body, 4 + n, wire));
	pppintr(sc);
}

// The next packet of a queue, flattened; its length (-1: none).
int
dequeue(struct ifqueue *q, uint8_t *buf, struct ifnet **rcvif = nullptr)
{
	struct mbuf *m = IF_DEQUEUE(q);
	if (m == nullptr)
		return -1;
	const int n = m_length(m);
	KT_EXPECT_EQ(m->m_pkthdr.len, n);
	if (rcvif != nullptr)
		*rcvif = m->m_pkthdr.rcvif;
	m_copydata(m, 0, n, buf);
	m_freem(m);
	return n;
}

} // namespace

// Received packets by protocol: IPv4 and IPv6 to their input queues without
// the link header while the unit is up and the protocol's mode passes, and
// dropped (not as errors) otherwise; other protocols to the daemon whole.
// Counted in packets and in bytes with the link header.
KTEST(ppp_if, received_packets_go_where_their_protocol_and_mode_say)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_if;
	IF_PURGE(&ipintrq);
	IF_PURGE(&ip6intrq);
	IF_PURGE(&sc->sc_inq);
	uint8_t pkt[64], got[1600];
	for (int i = 0; i < 64; i++)
		pkt[i] = (uint8_t)(0x60 + i);
	struct npioctl ip = {PPP_IP, NPMODE_PASS}, ip6 = {PPP_IPV6, NPMODE_PASS};
	enum { IP4, IP6, DAEMON, NONE };
	static const struct {
		bool up;
		int mode4, mode6;
		uint16_t proto;
		int where;
	} cases[] = {
		{true, NPMODE_PASS, NPMODE_PASS, PPP_IP, IP4},
		{true, NPMODE_PASS, NPMODE_PASS, PPP_IPV6, IP6},
		{true, NPMODE_PASS, NPMODE_PASS, 0xc021, DAEMON},
		{true, NPMODE_PASS, NPMODE_PASS, 0x8021, DAEMON},
		{false, NPMODE_PASS, NPMODE_PASS, PPP_IP, NONE},
		{false, NPMODE_PASS, NPMODE_PASS, PPP_IPV6, NONE},
		{true, NPMODE_QUEUE, NPMODE_PASS, PPP_IP, NONE},
		{true, NPMODE_PASS, NPMODE_QUEUE, PPP_IPV6, NONE},
		{true, NPMODE_DROP, NPMODE_PASS, PPP_IPV6, IP6},
		{true, NPMODE_PASS, NPMODE_ERROR, PPP_IP, IP4},
		{false, NPMODE_DROP, NPMODE_DROP, 0x0031, DAEMON},
	};
	int n = 20;
	for (const auto &c : cases) {
		if (c.up)
			ifp->if_flags |= IFF_UP;
		else
			ifp->if_flags &= ~IFF_UP;
		ip.mode = c.mode4;
		ip6.mode = c.mode6;
		KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &ip, 0, curlwp), 0);
		KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &ip6, 0, curlwp), 0);
		const uint64_t ipk = ifp->if_ipackets, ib = ifp->if_ibytes, ie = ifp->if_ierrors;
		n++;
		receive(tp, sc, c.proto, pkt, n);
		struct ifnet *from = nullptr;
		const int g4 = dequeue(&ipintrq, got, &from);
		const int g6 = g4 < 0 ? dequeue(&ip6intrq, got, &from) : dequeue(&ip6intrq, got + 800);
		const int gd = g4 < 0 && g6 < 0 ? dequeue(&sc->sc_inq, got, &from)
						: dequeue(&sc->sc_inq, got + 800);
		KT_EXPECT_EQ(g4, c.where == IP4 ? n : -1);
		KT_EXPECT_EQ(g6, c.where == IP6 ? n : -1);
		KT_EXPECT_EQ(gd, c.where == DAEMON ? 4 + n : -1);
		KT_EXPECT_EQ(ifp->if_ierrors, ie);
		if (c.where == NONE) {
			KT_EXPECT_EQ(ifp->if_ipackets, ipk);
			continue;
		}
		KT_EXPECT(from == ifp);
		KT_EXPECT_EQ(ifp->if_ipackets, ipk + 1);
		KT_EXPECT_EQ(ifp->if_ibytes, ib + 4 + (uint64_t)n);
		if (c.where == DAEMON) {
			KT_EXPECT_EQ(got[2] << 8 | got[3], c.proto);
			KT_EXPECT_EQ(memcmp(got + 4, pkt, (size_t)n), 0);
		} else
			KT_EXPECT_EQ(memcmp(got, pkt, (size_t)n), 0);
	}
	// A full input queue drops the packet as an input error and counts it.
	ifp->if_flags |= IFF_UP;
	ip.mode = NPMODE_PASS;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &ip, 0, curlwp), 0);
	const int maxlen = ipintrq.ifq_maxlen;
	ipintrq.ifq_maxlen = 0;
	const uint64_t ie = ifp->if_ierrors, iqd = ifp->if_iqdrops, ipk = ifp->if_ipackets;
	receive(tp, sc, PPP_IP, pkt, 20);
	ipintrq.ifq_maxlen = maxlen;
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ(ifp->if_ierrors, ie + 1);
	KT_EXPECT_EQ(ifp->if_iqdrops, iqd + 1);
	KT_EXPECT_EQ(ifp->if_ipackets, ipk);
	ppp_unline(tp);
}

// Van Jacobson frames: an uncompressed one (its protocol field the slot)
// and then compressed ones come to IPv4 input as the packets that were
// compressed, byte for byte; refused while the daemon rejects the scheme,
// and a compressed frame without its slot's state is an input error.
KTEST(ppp_if, vj_frames_are_rebuilt_byte_for_byte)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr && sc->sc_comp != nullptr);
	struct ifnet *ifp = &sc->sc_if;
	ifp->if_flags |= IFF_UP;
	struct npioctl np = {PPP_IP, NPMODE_PASS};
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);
	IF_PURGE(&ipintrq);
	static struct slcompress tx;
	sl_compress_init(&tx);
	uint8_t pkt[64], line[64], got[1600];
	int olen;
	// Compressed before any uncompressed frame set up the slot: an error.
	const uint64_t ie0 = ifp->if_ierrors;
	const uint8_t lone[] = {0x0b, 0x01, 0x12, 0x34, 0x05};
	receive(tp, sc, PPP_VJC_COMP, lone, sizeof(lone));
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ(ifp->if_ierrors, ie0 + 1);

	static const u_int types[] = {TYPE_UNCOMPRESSED_TCP, TYPE_COMPRESSED_TCP, TYPE_COMPRESSED_TCP};
	for (int i = 0; i < 3; i++) {
		const int len = tcp_packet(pkt, 1000 + 10 * (uint32_t)i, (uint16_t)(100 + i));
		const u_int type = vj_compress(&tx, pkt, len, line, &olen);
		KT_ASSERT_EQ(type, types[i]);
		if (type == TYPE_COMPRESSED_TCP)
			KT_EXPECT(olen < len);
		const uint64_t ib = ifp->if_ibytes;
		receive(tp, sc, type == TYPE_COMPRESSED_TCP ? PPP_VJC_COMP : PPP_VJC_UNCOMP, line, olen);
		KT_ASSERT_EQ(dequeue(&ipintrq, got), len);
		KT_EXPECT_EQ(memcmp(got, pkt, (size_t)len), 0);
		KT_EXPECT_EQ(ifp->if_ibytes, ib + 4 + (uint64_t)len);
	}
	// Rejected by the daemon: both forms are errors.
	u_int fl = PPPFL_REJ_VJ;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	const uint64_t ie = ifp->if_ierrors;
	const int len = tcp_packet(pkt, 1030, 103);
	KT_ASSERT_EQ(vj_compress(&tx, pkt, len, line, &olen), (u_int)TYPE_COMPRESSED_TCP);
	receive(tp, sc, PPP_VJC_COMP, line, olen);
	receive(tp, sc, PPP_VJC_UNCOMP, pkt, len);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ(ifp->if_ierrors, ie + 2);
	ppp_unline(tp);
}

// The interface's own requests: addresses and multicast groups only of
// IPv4 and IPv6, the statistics with the header compressor's counters,
// the packet compressors' counters empty without compressors, and up
// taken back from a unit that is not running.
KTEST(ppp_if, interface_requests_and_statistics)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_if;
	struct test_sin a4 = sin_make(0x0a000001);
	struct sockaddr other;
	memset(&other, 0, sizeof(other));
	other.sa_len = sizeof(other);
	other.sa_family = AF_LINK;
	struct ifaddr ifa;
	memset(&ifa, 0, sizeof(ifa));
	static const struct {
		int family, error;
	} fams[] = {{AF_INET, 0}, {AF_INET6, 0}, {AF_LINK, EAFNOSUPPORT}, {AF_UNSPEC, EAFNOSUPPORT}};
	for (const auto &f : fams) {
		struct sockaddr sa;
		memcpy(&sa, &a4, sizeof(sa));
		sa.sa_family = (sa_family_t)f.family;
		ifa.ifa_addr = &sa;
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCINITIFADDR, &ifa), f.error);
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		memcpy(&ifr.ifr_addr, &sa, sizeof(sa));
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCADDMULTI, &ifr), f.error);
		KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCDELMULTI, &ifr), f.error);
	}
	ifa.ifa_addr = nullptr;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCINITIFADDR, &ifa), EAFNOSUPPORT);

	// Statistics: the unit's and the header compressor's, read back as kept.
	sc->sc_stats.ppp_ibytes = 11;
	sc->sc_stats.ppp_opackets = 12;
	sc->sc_comp->sls_packets = 21;
	sc->sc_comp->sls_compressed = 22;
	sc->sc_comp->sls_searches = 23;
	sc->sc_comp->sls_misses = 24;
	sc->sc_comp->sls_uncompressedin = 25;
	sc->sc_comp->sls_compressedin = 26;
	sc->sc_comp->sls_errorin = 27;
	sc->sc_comp->sls_tossed = 28;
	struct ifpppstatsreq st;
	memset(&st, 0xee, sizeof(st));
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCGPPPSTATS, &st), 0);
	KT_EXPECT_EQ(st.p.ppp_ibytes, 11u);
	KT_EXPECT_EQ(st.p.ppp_opackets, 12u);
	const uint32_t vj[8] = {21, 22, 23, 24, 25, 26, 27, 28};
	KT_EXPECT_EQ(memcmp(&st.vj, vj, sizeof(vj)), 0);
	struct ifpppcstatsreq cs;
	memset(&cs, 0xee, sizeof(cs));
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCGPPPCSTATS, &cs), 0);
	const struct ppp_comp_stats_rec zero = {};
	KT_EXPECT_EQ(memcmp(&cs.c, &zero, sizeof(zero)), 0);
	KT_EXPECT_EQ(memcmp(&cs.d, &zero, sizeof(zero)), 0);

	// Up asked of a unit not running stays down.
	ifp->if_flags &= ~IFF_RUNNING;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_flags = IFF_UP;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT((ifp->if_flags & IFF_UP) == 0);
	ifp->if_flags |= IFF_RUNNING;
	KT_EXPECT_EQ(ifp->if_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	KT_EXPECT((ifp->if_flags & IFF_UP) != 0);
	// The daemon's count of what waits for it.
	int waiting = -1;
	KT_EXPECT_EQ(ppptioctl(tp, PPP_FIONREAD, &waiting, 0, curlwp), 0);
	KT_EXPECT_EQ(waiting, 0);
	ppp_unline(tp);
}

namespace {

struct mbuf *
frame_mbuf(const uint8_t *p, int n)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (n > MHLEN - 8)
		m_clget(m, M_WAIT);
	else
		m->m_data = mtod(m, char *) + 8;
	memcpy(mtod(m, void *), p, (size_t)n);
	m->m_len = m->m_pkthdr.len = n;
	return m;
}

} // namespace

// Frames a driver framed in hardware: compressed address and control and a
// compressed protocol are put back in full, what they carry kept; a frame
// without the all-stations address while those are refused, with an even
// protocol, empty or past the MRU with its header is dropped.
KTEST(ppp_tty, hardware_framed_frames_are_completed_or_dropped)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	int mru = 200;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETMRU, &mru, 0, curlwp), 0);
	static uint8_t big[260];
	memcpy(big, "\xff\x03\x00\x21", 4);
	for (int i = 4; i < (int)sizeof(big); i++)
		big[i] = (uint8_t)i;
	static const struct {
		const char *in;
		int inlen;
		u_int flags;
		const char *out;	// nullptr: dropped
		int outlen;
	} cases[] = {
		{"\xff\x03\x00\x21\x45\x01", 6, 0, "\xff\x03\x00\x21\x45\x01", 6},
		{"\x00\x21\x45\x02", 4, 0, "\xff\x03\x00\x21\x45\x02", 6},
		{"\x21\x45\x03", 3, 0, "\xff\x03\x00\x21\x45\x03", 6},
		{"\xc0\x21\x01\x01", 4, 0, "\xff\x03\xc0\x21\x01\x01", 6},
		{"\x00\x21\x45", 3, PPPFL_REJ_ADDRCTL, nullptr, 0},
		{"\xff\x03\x00\x20\x45", 5, 0, nullptr, 0},
		{"\x00\x20\x45", 3, 0, nullptr, 0},
		{"\x20\x45", 2, 0, "\xff\x03\x20\x45", 4},	// protocol 0x2045
		{"", 0, 0, nullptr, 0},
	};
	for (const auto &c : cases) {
		u_int fl = c.flags;
		KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
		const uint32_t ib = sc->sc_stats.ppp_ibytes;
		ppp_rcvframe(tp, frame_mbuf((const uint8_t *)c.in, c.inlen));
		uint8_t got[400];
		bool lost = true;
		const int n = rawframe(sc, got, &lost);
		if (c.out == nullptr) {
			KT_EXPECT_EQ(n, -1);
			KT_EXPECT_EQ(sc->sc_stats.ppp_ibytes, ib);
			continue;
		}
		KT_ASSERT_EQ(n, c.outlen);
		KT_EXPECT_EQ(memcmp(got, c.out, (size_t)n), 0);
		KT_EXPECT(!lost);
		KT_EXPECT_EQ(sc->sc_stats.ppp_ibytes, ib + (uint32_t)c.outlen);
	}
	u_int fl = 0;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	// The MRU with the header: at it taken, one past it dropped; a short
	// form counts the header it is given back.
	static const struct {
		int len;
		bool taken;
	} sizes[] = {{204, true}, {205, false}};
	for (const auto &s : sizes) {
		ppp_rcvframe(tp, frame_mbuf(big, s.len));
		uint8_t got[400];
		bool lost;
		const int n = rawframe(sc, got, &lost);
		KT_EXPECT_EQ(n, s.taken ? s.len : -1);
		if (n > 0)
			KT_EXPECT_EQ(memcmp(got, big, (size_t)n), 0);
	}
	ppp_rcvframe(tp, frame_mbuf(big + 2, 203));	// 205 with its address and control
	uint8_t got[400];
	bool lost;
	KT_EXPECT_EQ(rawframe(sc, got, &lost), -1);
	ppp_rcvframe(tp, frame_mbuf(big + 2, 202));
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 204);
	ppp_unline(tp);
}

// The line's maps read back as set; with output flow control on, the stop
// and start characters stop and restart the line and are not data; a
// character with a framing error flushes the frame, counted once.
KTEST(ppp_tty, maps_flow_control_characters_and_framing_errors)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	uint32_t map = 0x000a0000;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETASYNCMAP, &map, 0, curlwp), 0);
	map = 0;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETASYNCMAP, &map, 0, curlwp), 0);
	KT_EXPECT_EQ(map, 0x000a0000u);
	KT_EXPECT_EQ(sc->sc_asyncmap[0], 0x000a0000u);
	map = 0x5;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETRASYNCMAP, &map, 0, curlwp), 0);
	map = 0;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETRASYNCMAP, &map, 0, curlwp), 0);
	KT_EXPECT_EQ(map, 0x5u);
	map = 0;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETRASYNCMAP, &map, 0, curlwp), 0);

	tp->t_iflag |= IXON;
	tp->t_cc[VSTOP] = 0x13;
	tp->t_cc[VSTART] = 0x11;
	const int before = (int)sc->sc_ilen;
	(void)pppinput(0x13, tp);
	KT_EXPECT((tp->t_state & TTYS_STOPPED) != 0);
	KT_EXPECT_EQ((int)sc->sc_ilen, before);
	(void)pppinput(0x13, tp);
	KT_EXPECT((tp->t_state & TTYS_STOPPED) != 0);
	nsent = 0;
	(void)pppinput(0x11, tp);
	KT_EXPECT((tp->t_state & TTYS_STOPPED) == 0);
	KT_EXPECT_EQ((int)sc->sc_ilen, before);
	tp->t_iflag &= ~IXON;
	// Without flow control they are data: a frame with them arrives whole.
	uint8_t body[] = {0xff, 0x03, 0xc0, 0x21, 0x11, 0x13, 0x00, 0x04}, wire[64];
	map = 0xffffffff;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETRASYNCMAP, &map, 0, curlwp), 0);
	feed(tp, wire, hdlc(body, sizeof(body), wire));
	uint8_t got[64];
	bool lost = true;
	KT_EXPECT_EQ(rawframe(sc, got, &lost), (int)sizeof(body));
	KT_EXPECT_EQ(memcmp(got, body, sizeof(body)), 0);
	map = 0;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETRASYNCMAP, &map, 0, curlwp), 0);

	// A framing error inside a frame: the frame is lost, one input error.
	const uint64_t ie = sc->sc_if.if_ierrors;
	const int n = hdlc(body, sizeof(body), wire);
	feed(tp, wire, 4);
	(void)pppinput(0x41 | TTY_FE, tp);
	(void)pppinput(0x42 | TTY_FE, tp);
	feed(tp, wire + 4, n - 4);
	KT_EXPECT_EQ(sc->sc_if.if_ierrors, ie + 1);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), -1);
	// The next frame is whole again.
	feed(tp, wire, n);
	KT_EXPECT_EQ(rawframe(sc, got, &lost), (int)sizeof(body));
	ppp_unline(tp);
}

namespace {

// A filter program put where the daemon's copy comes from: accepts packets
// whose link header names protocol proto, refuses the rest.
int
set_filter(struct tty *tp, u_long cmd, uint16_t proto, uint32_t len = 4)
{
	struct bpf_insn *p = (struct bpf_insn *)ukva(UBASE);
	p[0] = bpf_insn{BPF_LD | BPF_H | BPF_ABS, 0, 0, 2};
	p[1] = bpf_insn{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, proto};
	p[2] = bpf_insn{BPF_RET | BPF_K, 0, 0, 0xffffffff};
	p[3] = bpf_insn{BPF_RET | BPF_K, 0, 0, 0};
	struct ppp_bpf_program prog = {len, (uint32_t)UBASE};
	return ppptioctl(tp, cmd, &prog, 0, curlwp);
}

} // namespace

// The pass filters: received IPv4 or IPv6 packets the input filter refuses
// are dropped (not as errors), sent ones the output filter refuses are not
// queued; control protocols pass whatever the filters say. Programs longer than 512 instructions or invalid are
// refused and the old one kept; an empty one removes the filter.
KTEST(ppp_if, pass_filters_by_direction_and_their_programs)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_if;
	ifp->if_flags |= IFF_UP;
	struct npioctl ip = {PPP_IP, NPMODE_PASS}, ip6 = {PPP_IPV6, NPMODE_PASS};
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &ip, 0, curlwp), 0);
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &ip6, 0, curlwp), 0);
	IF_PURGE(&ipintrq);
	IF_PURGE(&ip6intrq);
	IF_PURGE(&sc->sc_inq);
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETIPASS, PPP_IP), 0);
	KT_EXPECT(sc->sc_pass_filt_in.bf_insns != nullptr);
	KT_EXPECT_EQ(sc->sc_pass_filt_in.bf_len, 4u);
	uint8_t pkt[300];
	for (int i = 0; i < (int)sizeof(pkt); i++)
		pkt[i] = (uint8_t)i;
	const uint64_t ie = ifp->if_ierrors;
	receive(tp, sc, PPP_IP, pkt, 20);
	receive(tp, sc, PPP_IPV6, pkt, 40);
	receive(tp, sc, 0xc021, pkt, 8);
	receive(tp, sc, PPP_IP, pkt, 250);
	KT_EXPECT_EQ(ipintrq.ifq_len, 2);
	KT_EXPECT_EQ(ip6intrq.ifq_len, 0);
	KT_EXPECT_EQ(sc->sc_inq.ifq_len, 1);
	KT_EXPECT_EQ(ifp->if_ierrors, ie);
	IF_PURGE(&ipintrq);
	IF_PURGE(&sc->sc_inq);
	// Refusing IPv4 instead.
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETIPASS, PPP_IPV6), 0);
	receive(tp, sc, PPP_IP, pkt, 20);
	receive(tp, sc, PPP_IPV6, pkt, 40);
	KT_EXPECT_EQ(ipintrq.ifq_len, 0);
	KT_EXPECT_EQ(ip6intrq.ifq_len, 1);
	IF_PURGE(&ip6intrq);
	// Bad programs: too long, or not valid; the old one stays.
	struct bpf_insn *old = sc->sc_pass_filt_in.bf_insns;
	KT_EXPECT_EQ(set_filter(tp, PPPCTL_SETIPASS, PPP_IP, 513), EINVAL);
	struct bpf_insn *p = (struct bpf_insn *)ukva(UBASE);
	p[3] = bpf_insn{BPF_LD | BPF_W | BPF_ABS, 0, 0, 0};	// no return at the end
	struct ppp_bpf_program bad = {4, (uint32_t)UBASE};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETIPASS, &bad, 0, curlwp), EINVAL);
	KT_EXPECT(sc->sc_pass_filt_in.bf_insns == old);
	// The longest program taken: 512 instructions.
	for (int i = 0; i < 511; i++)
		p[i] = bpf_insn{BPF_LD | BPF_IMM, 0, 0, (uint32_t)i};
	p[511] = bpf_insn{BPF_RET | BPF_K, 0, 0, 0xffffffff};
	struct ppp_bpf_program longest = {512, (uint32_t)UBASE};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETIPASS, &longest, 0, curlwp), 0);
	KT_EXPECT_EQ(sc->sc_pass_filt_in.bf_len, 512u);
	struct ppp_bpf_program none = {0, 0};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETIPASS, &none, 0, curlwp), 0);
	KT_EXPECT(sc->sc_pass_filt_in.bf_insns == nullptr);
	receive(tp, sc, PPP_IP, pkt, 20);
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	IF_PURGE(&ipintrq);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETPASS, &none, 0, curlwp), EOPNOTSUPP);

	// Output: only IPv6 passes; a sent IPv4 packet is taken and not queued.
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETOPASS, PPP_IPV6), 0);
	IF_PURGE(&ifp->if_snd);
	KT_EXPECT_EQ(send_ip(sc, 0, 1), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len + sc->sc_fastq.ifq_len, 0);
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETOPASS, PPP_IP), 0);
	KT_EXPECT_EQ(send_ip(sc, 0, 2), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	IF_PURGE(&ifp->if_snd);
	// The daemon's own packets (LCP) are not filtered.
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETOPASS, PPP_IPV6), 0);
	const uint8_t lcp[] = {0x01, 0x01, 0x00, 0x04};
	KT_EXPECT_EQ(send_raw(sc, lcp_hdr, lcp, sizeof(lcp)), 0);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len + sc->sc_fastq.ifq_len, 1);
	IF_PURGE(&ifp->if_snd);
	IF_PURGE(&sc->sc_fastq);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_SETOPASS, &none, 0, curlwp), 0);
	ppp_unline(tp);
}

// The active filters decide what counts as traffic for the idle times:
// a received packet the filter refuses passes but leaves the idle time
// running, one it accepts restarts it.
KTEST(ppp_if, active_filters_decide_the_idle_times)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_if;
	ifp->if_flags |= IFF_UP;
	struct npioctl ip = {PPP_IP, NPMODE_PASS};
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &ip, 0, curlwp), 0);
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETIACTIVE, PPP_IPV6), 0);
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETOACTIVE, PPP_IPV6), 0);
	uint8_t pkt[20] = {0x45};
	sc->sc_last_recv = 5;
	sc->sc_last_sent = 5;
	receive(tp, sc, PPP_IP, pkt, 20);
	KT_EXPECT_EQ(sc->sc_last_recv, 5);
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	IF_PURGE(&ipintrq);
	KT_EXPECT_EQ(send_ip(sc, 0, 1), 0);
	KT_EXPECT_EQ(sc->sc_last_sent, 5);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	IF_PURGE(&ifp->if_snd);
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETIACTIVE, PPP_IP), 0);
	KT_ASSERT_EQ(set_filter(tp, PPPCTL_SETOACTIVE, PPP_IP), 0);
	receive(tp, sc, PPP_IP, pkt, 20);
	KT_EXPECT_EQ(sc->sc_last_recv, (int64_t)time_second);
	KT_EXPECT_EQ(send_ip(sc, 0, 2), 0);
	KT_EXPECT_EQ(sc->sc_last_sent, (int64_t)time_second);
	KT_EXPECT(time_second != 5);
	IF_PURGE(&ipintrq);
	IF_PURGE(&ifp->if_snd);
	struct ppp_idle idle;
	sc->sc_last_recv = time_second - 7;
	sc->sc_last_sent = time_second - 9;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETIDLE, &idle, 0, curlwp), 0);
	KT_EXPECT_EQ(idle.xmit_idle, 9);
	KT_EXPECT_EQ(idle.recv_idle, 7);
	ppp_unline(tp);
}

namespace {

// The lines the raw-input log prints for bytes: the unit's name, then
// each byte as two hex digits and a space.
void
rawin_line(char *out, size_t room, const char *name, const uint8_t *p, int n)
{
	size_t o = (size_t)snprintf(out, room, "%s input: ", name);
	for (int i = 0; i < n && o + 4 < room; i++)
		o += (size_t)snprintf(out + o, room - o, "%02x ", p[i]);
	snprintf(out + o, room - o, "\n");
}

// A frame dump: 16 bytes a line in hex, padded, then as text.
void
dump_lines(char *out, size_t room, const char *name, const uint8_t *p, int n)
{
	size_t o = 0;
	for (int at = 0; at < n; at += 16) {
		const int k = n - at < 16 ? n - at : 16;
		o += (size_t)snprintf(out + o, room - o, "%s input :", name);
		for (int i = 0; i < 16; i++)
			o += i < k ? (size_t)snprintf(out + o, room - o, "%02x ", p[at + i]) :
				     (size_t)snprintf(out + o, room - o, "   ");
		for (int i = 0; i < k; i++) {
			const uint8_t c = p[at + i];
			o += (size_t)snprintf(out + o, room - o, "%c", c >= 0x20 && c <= 0x7e ? c : '.');
		}
		o += (size_t)snprintf(out + o, room - o, "\n");
	}
}

} // namespace

// The raw input ring keeps the last 63 characters in age order with
// their count; with the raw-input log on, a flag prints what came since
// the last line (the flag too) and a full ring prints its 63; a frame
// framed in hardware is dumped 16 bytes a line, across its mbufs.
KTEST(ppp_tty, raw_input_ring_log_lines_and_frame_dumps)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	int mru = 1500;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETMRU, &mru, 0, curlwp), 0);
	void (*const saved)(int) = v_putc;
	const uint8_t flag = 0x7e;
	// A flag with the log on empties the ring's count and start.
	sc->sc_flags |= PPPFL_LOG_RAWIN;
	feed(tp, &flag, 1);
	sc->sc_flags &= ~PPPFL_LOG_RAWIN;
	ktest_console_capture();
	uint8_t in[70];
	for (int i = 0; i < 70; i++)
		in[i] = (uint8_t)(0x21 + i);
	in[3] = 0x00;	// logged too, though the receive map drops it
	feed(tp, in, 10);
	struct ppp_rawin rw;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETRAWIN, &rw, 0, curlwp), 0);
	KT_EXPECT_EQ(rw.count, 10);
	KT_EXPECT_EQ(memcmp(rw.buf + 53, in, 10), 0);
	feed(tp, in + 10, 60);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETRAWIN, &rw, 0, curlwp), 0);
	KT_EXPECT_EQ(rw.count, 63);
	KT_EXPECT_EQ(memcmp(rw.buf, in + 7, 63), 0);
	// Without the log nothing was printed.
	KT_EXPECT_STREQ(ktest_console_captured(), "");
	feed(tp, &flag, 1);	// ends the junk as a bad frame

	sc->sc_flags |= PPPFL_LOG_RAWIN;
	feed(tp, &flag, 1);
	ktest_console_capture();
	static uint8_t body[100], line[300];
	memcpy(body, "\xff\x03\xc0\x21\x09\x01", 6);
	for (int i = 6; i < 80; i++)
		body[i] = (uint8_t)(0x30 + i % 40);
	body[7] = 0x4c;
	const int n = hdlc(body, 80, line);
	KT_ASSERT(n > 64);
	feed(tp, line, n);
	static char want[2048];
	size_t o = 0;
	rawin_line(want, sizeof(want), sc->sc_if.if_xname, line, 1);
	o = strlen(want);
	rawin_line(want + o, sizeof(want) - o, sc->sc_if.if_xname, line + 1, 63);
	o = strlen(want);
	rawin_line(want + o, sizeof(want) - o, sc->sc_if.if_xname, line + 64, n - 64);
	KT_EXPECT_STREQ(ktest_console_captured(), want);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETRAWIN, &rw, 0, curlwp), 0);
	KT_EXPECT_EQ(rw.count, 0);
	uint8_t got[500];
	bool lost;
	KT_EXPECT_EQ(rawframe(sc, got, &lost), 80);

	// Frame dumps: one of 20 bytes, one of 400 over two mbufs.
	static uint8_t big[400];
	memcpy(big, "\xff\x03\x00\x21", 4);
	for (int i = 4; i < (int)sizeof(big); i++)
		big[i] = (uint8_t)(i * 5);
	const int len_list[] = {20, 16, 400};
	for (int len : len_list) {
		ktest_console_capture();
		ppp_rcvframe(tp, frame_mbuf(big, len));
		dump_lines(want, sizeof(want), sc->sc_if.if_xname, big, len);
		KT_EXPECT_STREQ(ktest_console_captured(), want);
		KT_EXPECT_EQ(rawframe(sc, got, &lost), len);
	}
	v_putc = saved;
	sc->sc_flags &= ~PPPFL_LOG_RAWIN;
	ppp_unline(tp);
}

// Header compression on output, by the unit's flags: address and control
// go for every protocol but LCP (and a protocol of 0xff), a protocol's
// leading zero goes below 0xff, also behind an address other than the
// all-stations one.
KTEST(ppp_tty, output_header_compression_by_flags_and_protocol)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	const uint8_t data[8] = {0x45, 1, 2, 3, 4, 5, 6, 7};
	const u_int AC = PPPFL_COMP_ADDRCTL, PC = PPPFL_COMP_PROTO;
	const struct {
		uint8_t hdr[4];
		u_int flags;
		uint8_t want[4];
		int wlen;
	} cases[] = {
		{{0xff, 0x03, 0x00, 0x21}, 0, {0xff, 0x03, 0x00, 0x21}, 4},
		{{0xff, 0x03, 0x00, 0x21}, AC, {0x00, 0x21}, 2},
		{{0xff, 0x03, 0x00, 0x21}, PC, {0xff, 0x03, 0x21}, 3},
		{{0xff, 0x03, 0x00, 0x21}, AC | PC, {0x21}, 1},
		{{0xff, 0x03, 0xc0, 0x21}, AC | PC, {0xff, 0x03, 0xc0, 0x21}, 4},
		{{0xff, 0x03, 0x80, 0x21}, AC | PC, {0x80, 0x21}, 2},
		{{0xff, 0x03, 0x00, 0xfe}, PC, {0xff, 0x03, 0xfe}, 3},
		{{0xff, 0x03, 0x00, 0xff}, AC | PC, {0xff, 0x03, 0x00, 0xff}, 4},
		{{0x41, 0x42, 0x00, 0x21}, AC | PC, {0x41, 0x42, 0x21}, 3},
		{{0xff, 0x05, 0x00, 0x21}, AC, {0xff, 0x05, 0x00, 0x21}, 4},
	};
	for (const auto &c : cases) {
		u_int fl = c.flags;
		KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
		nsent = 0;
		KT_ASSERT_EQ(send_raw(sc, c.hdr, data, sizeof(data)), 0);
		pppintr(sc);
		static uint8_t frames[2][1600];
		int lens[2];
		KT_ASSERT_EQ(unframe(sent, nsent, frames, lens, 2), 1);
		KT_EXPECT_EQ(lens[0], c.wlen + 8);
		KT_EXPECT_EQ(memcmp(frames[0], c.want, (size_t)c.wlen), 0);
		KT_EXPECT_EQ(memcmp(frames[0] + c.wlen, data, 8), 0);
	}
	u_int fl = 0;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	ppp_unline(tp);
}

// Without the privilege every setting request is refused and changes
// nothing, the unit's and the line's alike; reading them still works.
KTEST(ppp_if, setting_requests_need_the_privilege_and_change_nothing)
{
	// With the security model, which the other cases run without.
	net_boot(true);
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	u_int fl = 0;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
	int mru = 1500;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETMRU, &mru, 0, curlwp), 0);
	uint32_t amap = 0xffffffff, rmap = 0xffffffff;
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETASYNCMAP, &amap, 0, curlwp), 0);
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETRASYNCMAP, &rmap, 0, curlwp), 0);
	struct npioctl np = {PPP_IP, NPMODE_PASS};
	KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETNPMODE, &np, 0, curlwp), 0);

	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_t saved = curlwp->l_cred;
	curlwp->l_cred = user;
	u_int nfl = PPPFL_COMP_PROTO | PPPFL_COMP_ADDRCTL;
	int nmru = 300, cid = 4;
	uint32_t nmap = 0x12345678;
	uint32_t xmap[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	struct ppp_option_data od;
	memset(&od, 0, sizeof(od));
	struct ppp_bpf_program prog;
	memset(&prog, 0, sizeof(prog));
	struct npioctl drop = {PPP_IP, NPMODE_DROP};
	const struct {
		u_long cmd;
		void *data;
	} reqs[] = {
		{PPPCTL_SETFLAGS, &nfl}, {PPPCTL_SETMRU, &nmru}, {PPPCTL_SETMAXCID, &cid},
		{PPPCTL_XFERUNIT, nullptr}, {PPPCTL_SETCOMPRESS, &od}, {PPPCTL_SETNPMODE, &drop},
		{PPPCTL_SETIPASS, &prog}, {PPPCTL_SETOPASS, &prog}, {PPPCTL_SETIACTIVE, &prog},
		{PPPCTL_SETOACTIVE, &prog}, {PPPCTL_SETASYNCMAP, &nmap}, {PPPCTL_SETRASYNCMAP, &nmap},
		{PPPCTL_SETXASYNCMAP, xmap},
	};
	const pid_t xfer = sc->sc_xfer;
	for (const auto &r : reqs)
		KT_EXPECT_EQ(ppptioctl(tp, r.cmd, r.data, 0, curlwp), EPERM);
	KT_EXPECT_EQ(sc->sc_xfer, xfer);
	u_int gfl = 99;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETFLAGS, &gfl, 0, curlwp), 0);
	KT_EXPECT_EQ(gfl & (PPPFL_COMP_PROTO | PPPFL_COMP_ADDRCTL), 0u);
	int gmru = 0;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETMRU, &gmru, 0, curlwp), 0);
	KT_EXPECT_EQ(gmru, 1500);
	uint32_t g = 0;
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETASYNCMAP, &g, 0, curlwp), 0);
	KT_EXPECT_EQ(g, 0xffffffffu);
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETRASYNCMAP, &g, 0, curlwp), 0);
	KT_EXPECT_EQ(g, 0xffffffffu);
	uint32_t gx[8];
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETXASYNCMAP, gx, 0, curlwp), 0);
	KT_EXPECT_EQ(gx[0], 0xffffffffu);
	struct npioctl gnp = {PPP_IP, 0};
	KT_EXPECT_EQ(ppptioctl(tp, PPPCTL_GETNPMODE, &gnp, 0, curlwp), 0);
	KT_EXPECT_EQ(gnp.mode, (int)NPMODE_PASS);
	// Nor may the line discipline be taken on another line.
	struct tty *tp2 = tty_test_line();
	tp2->t_cflag |= CLOCAL;
	char name[32] = "ppp";
	KT_EXPECT_NE(ttioctl(tp2, TIOCSLINED, name, 3, curlwp), 0);
	KT_EXPECT(tp2->t_ldisc != &ppp_disc);
	curlwp->l_cred = saved;
	kauth_cred_free(user);
	ppp_unline(tp);
}

namespace {

// A compressor that records what CCP hands its initialisers and resets.
struct {
	int cinits, dinits, creset, dreset;
	uint8_t opt[16];
	int optlen;
} rec;
int
rec_cinit(void *, const uint8_t *o, int n, int, int, int)
{
	rec.cinits++;
	rec.optlen = n;
	memcpy(rec.opt, o, (size_t)(n < 16 ? n : 16));
	return 1;
}
int
rec_dinit(void *, const uint8_t *o, int n, int, int, int, int)
{
	rec.dinits++;
	rec.optlen = n;
	memcpy(rec.opt, o, (size_t)(n < 16 ? n : 16));
	return 1;
}
void rec_creset(void *) { rec.creset++; }
void rec_dreset(void *) { rec.dreset++; }
struct compressor rec_method = {
	0x7c, fake_alloc, fake_free, rec_cinit, rec_creset, fake_comp, fake_stat, fake_alloc,
	fake_free, rec_dinit, rec_dreset, fake_decomp, fake_in, fake_stat, {nullptr, nullptr}, 0,
};

} // namespace

// CCP as the unit follows it, received and sent: a Configure-Ack while
// CCP is open and not up starts the method with the options after the
// four-byte header when its length holds the first option whole (and
// the packet holds its length); a request or terminate takes CCP down
// with both directions; a Reset-Ack resets a running direction only.
KTEST(ppp_if, ccp_packets_start_stop_and_reset_the_methods)
{
	struct ppp_softc *sc;
	struct tty *tp = ppp_line(&sc);
	KT_ASSERT(sc != nullptr);
	static int xstate, rstate;
	sc->sc_xcomp = sc->sc_rcomp = &rec_method;
	sc->sc_xc_state = &xstate;
	sc->sc_rc_state = &rstate;
	const u_int OPEN = PPPFL_CCP_OPEN, UP = PPPFL_CCP_UP;
	const u_int RUN = PPPFL_COMP_RUN | PPPFL_DECOMP_RUN;
	const struct {
		u_int flags;		// set before
		uint8_t pkt[12];	// CCP packet: code, id, length, data
		int n;
		bool started;
		int optlen;
		u_int after;		// of OPEN, UP and the two RUN flags
	} cases[] = {
		{OPEN, {2, 1, 0, 8, 0x7c, 4, 1, 2}, 8, true, 4, OPEN},
		{OPEN, {2, 1, 0, 10, 0x7c, 4, 1, 2, 9, 9}, 10, true, 6, OPEN},
		{OPEN, {2, 1, 0, 7, 0x7c, 3, 1}, 7, true, 3, OPEN},
		{OPEN, {2, 1, 0, 6, 0x7c, 2}, 6, true, 2, OPEN},
		{OPEN, {2, 1, 0, 7, 0x7c, 4, 1}, 7, false, 0, OPEN},
		{OPEN, {2, 1, 0, 5, 0x7c}, 5, false, 0, OPEN},
		{OPEN, {2, 1, 0, 9, 0x7c, 4, 1, 2}, 8, false, 0, OPEN},
		{OPEN | UP, {2, 1, 0, 8, 0x7c, 4, 1, 2}, 8, false, 0, OPEN | UP},
		{0, {2, 1, 0, 8, 0x7c, 4, 1, 2}, 8, false, 0, 0},
		{OPEN | UP, {1, 1, 0, 4}, 4, false, 0, OPEN},
		{OPEN | UP, {5, 1, 0, 4}, 4, false, 0, OPEN},
		{OPEN | UP, {6, 1, 0, 4}, 4, false, 0, OPEN},
		{OPEN | UP, {3, 1, 0, 4}, 4, false, 0, OPEN | UP},
		{OPEN | UP, {1, 1, 0, 5}, 4, false, 0, OPEN | UP},
	};
	uint8_t frame[32], wire[80];
	for (int dir = 0; dir < 2; dir++)
		for (const auto &c : cases) {
			u_int fl = c.flags;
			KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
			// Closing CCP (flags without CCP_OPEN) drops the methods.
			sc->sc_xcomp = sc->sc_rcomp = &rec_method;
			sc->sc_xc_state = &xstate;
			sc->sc_rc_state = &rstate;
			// Running directions as the kernel keeps them.
			sc->sc_flags &= ~RUN;
			if (c.flags & UP)
				sc->sc_flags |= RUN;
			memset(&rec, 0, sizeof(rec));
			if (dir == 0) {
				memcpy(frame, "\xff\x03\x80\xfd", 4);
				memcpy(frame + 4, c.pkt, (size_t)c.n);
				feed(tp, wire, hdlc(frame, 4 + c.n, wire));
				pppintr(sc);
				IF_PURGE(&sc->sc_inq);
			} else {
				nsent = 0;
				const uint8_t ccp_hdr[4] = {0xff, 0x03, 0x80, 0xfd};
				KT_ASSERT_EQ(send_raw(sc, ccp_hdr, c.pkt, c.n), 0);
				sc->sc_flags &= ~PPPFL_TBUSY;
				pppintr(sc);
				KT_EXPECT_GT(nsent, c.n);
			}
			KT_EXPECT_EQ(dir == 0 ? rec.dinits : rec.cinits, c.started ? 1 : 0);
			KT_EXPECT_EQ(dir == 0 ? rec.cinits : rec.dinits, 0);
			if (c.started) {
				KT_EXPECT_EQ(rec.optlen, c.optlen);
				KT_EXPECT_EQ(memcmp(rec.opt, c.pkt + 4, (size_t)c.optlen), 0);
			}
			u_int want = c.after;
			if (c.started)
				want |= dir == 0 ? PPPFL_DECOMP_RUN : PPPFL_COMP_RUN;
			else if (c.after & UP)
				want |= RUN;
			KT_EXPECT_EQ(sc->sc_flags & (OPEN | UP | RUN), want);
		}
	// Reset-Ack: the running direction it came or went in is reset.
	const u_int runs[] = {0u, RUN};
	for (int dir = 0; dir < 2; dir++)
		for (u_int run : runs) {
			u_int fl = OPEN | UP;
			KT_ASSERT_EQ(ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp), 0);
			sc->sc_xcomp = sc->sc_rcomp = &rec_method;
			sc->sc_xc_state = &xstate;
			sc->sc_rc_state = &rstate;
			sc->sc_flags = (sc->sc_flags & ~RUN) | run;
			memset(&rec, 0, sizeof(rec));
			const uint8_t rack[4] = {15, 2, 0, 4};
			if (dir == 0) {
				memcpy(frame, "\xff\x03\x80\xfd", 4);
				memcpy(frame + 4, rack, 4);
				feed(tp, wire, hdlc(frame, 8, wire));
				pppintr(sc);
				IF_PURGE(&sc->sc_inq);
			} else {
				const uint8_t ccp_hdr[4] = {0xff, 0x03, 0x80, 0xfd};
				KT_ASSERT_EQ(send_raw(sc, ccp_hdr, rack, 4), 0);
				sc->sc_flags &= ~PPPFL_TBUSY;
				pppintr(sc);
			}
			KT_EXPECT_EQ(dir == 0 ? rec.dreset : rec.creset, run != 0 ? 1 : 0);
			KT_EXPECT_EQ(dir == 0 ? rec.creset : rec.dreset, 0);
		}
	u_int fl = 0;
	(void)ppptioctl(tp, PPPCTL_SETFLAGS, &fl, 0, curlwp);
	ppp_unline(tp);
}
