// The asynchronous serial line discipline of PPP units: HDLC-like framing
// with escapes and the FCS-16 on a terminal line, character maps, the
// daemon's reads and writes of whole packets, and the line's commands.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/conf.h"
#include "sys/tty.h"
#include "kern/tty_impl.h"
#include "net/if.h"
#include "net/if_ppp.h"
#include "net/bpf.h"
#include "lib/libkern/libkern.h"

namespace {

int pppread(struct tty *, struct uio *, int);
int pppwrite(struct tty *, struct uio *, int);
void pppasyncstart(struct ppp_softc *);
void pppasyncctlp(struct ppp_softc *);
void pppasyncrelinq(struct ppp_softc *);
void ppp_timeout(void *);
void pppgetm(struct ppp_softc *);
void ppplogchar(struct ppp_softc *, int);
void pppdumpframe(struct ppp_softc *, struct mbuf *, int);

// The RFC 1662 table for x^16 + x^12 + x^5 + 1, reflected.
uint16_t fcstab[256];
bool fcstab_ready;

void
fcstab_init(void)
{
	if (fcstab_ready)
		return;
	for (int b = 0; b < 256; b++) {
		uint16_t v = (uint16_t)b;
		// Bits go in lowest first, so the register shifts right and the polynomial appears
		// bit-reversed as 0x8408; entry 1 works out to 0x1189.
		for (int i = 0; i < 8; i++)
			v = (v & 1) ? (uint16_t)((v >> 1) ^ 0x8408) : (uint16_t)(v >> 1);
		fcstab[b] = v;
	}
	fcstab_ready = true;
}

inline bool
odd_parity(int c)
{
	return (__builtin_popcount((unsigned)c & 0xff) & 1) != 0;
}

inline bool
escaped(const struct ppp_softc *sc, int c)
{
	// The map is an array of 32-bit words, one bit per character: 0x7e is word 3, bit 30.
	return (sc->sc_asyncmap[c >> 5] & (1u << (c & 0x1f))) != 0;
}

inline bool
ours(const struct tty *tp, const struct ppp_softc *sc)
{
	// t_sc can still point at a unit that another line has since taken, so the unit must point
	// back at this line as well.
	return sc != nullptr && sc->sc_devp == (const void *)tp;
}

void
flush_queues(struct tty *tp)
{
	mutex_spin_enter(&tty_lock);
	ttyflush(tp, FREAD_Q | FWRITE_Q);
	mutex_spin_exit(&tty_lock);
}

int
ppp_tty_auth(struct tty *tp)
{
	return kauth_authorize_device_tty(kauth_cred_get(), KAUTH_DEVICE_TTY_PRIVSET, tp);
}

} // namespace

struct ttyldisc ppp_disc = {
	"ppp", {nullptr, nullptr}, 0, 0, pppopen, pppclose, pppread, pppwrite, ppptioctl, pppinput,
	pppstart, ttymodem, ttpoll,
};

uint16_t
pppfcs(uint16_t fcs, const uint8_t *cp, int len)
{
	// Can be fed piecewise: pass PPP_INITFCS with the first piece and each result with the next.
	fcstab_init();
	while (len-- > 0)
		fcs = (uint16_t)((fcs >> 8) ^ fcstab[(fcs ^ *cp++) & 0xff]);
	return fcs;
}

int
pppopen(dev_t, struct tty *tp)
{
	int error = kauth_authorize_network(kauth_cred_get(), KAUTH_NETWORK_INTERFACE_PPP, 28,
	    nullptr, nullptr, nullptr);
	if (error != 0)
		return error;
	fcstab_init();
	const int s = spltty();
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;
	if (tp->t_ldisc == &ppp_disc && ours(tp, sc)) {
		splx(s);
		return 0;
	}
	if ((sc = pppalloc(curproc->p_pid)) == nullptr) {
		splx(s);
		return ENXIO;
	}
	// A unit still tied to a line gives back its mbufs and timer first; the resets below would
	// otherwise lose the pointers.
	if (sc->sc_relinq != nullptr)
		sc->sc_relinq(sc);
	bpf_change_type(&sc->sc_if, DLT_PPP_SERIAL, PPP_HDRLEN_BYTES);
	sc->sc_ilen = 0;
	sc->sc_m = nullptr;
	memset(sc->sc_asyncmap, 0, sizeof(sc->sc_asyncmap));
	// Escapes the characters below 0x20 plus 0x7d and 0x7e, the escape and flag, which are bits 29
	// and 30 of word 3.
	sc->sc_asyncmap[0] = 0xffffffff;
	sc->sc_asyncmap[3] = 0x60000000;
	sc->sc_rasyncmap = 0;
	sc->sc_devp = tp;
	sc->sc_start = pppasyncstart;
	sc->sc_ctlp = pppasyncctlp;
	sc->sc_relinq = pppasyncrelinq;
	sc->sc_outm = nullptr;
	pppgetm(sc);
	sc->sc_if.if_flags |= IFF_RUNNING;
	sc->sc_if.if_baudrate = (uint64_t)tp->t_ospeed;
	tp->t_sc = sc;
	flush_queues(tp);
	splx(s);
	return 0;
}

int
pppclose(struct tty *tp, int)
{
	const int s = spltty();
	flush_queues(tp);
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;
	// The caller switches the line to its next discipline.
	if (sc != nullptr) {
		tp->t_sc = nullptr;
		// If another line took the unit over, only this line's pointer is dropped; the unit's
		// buffers now belong to the other.
		if (sc->sc_devp == (void *)tp) {
			pppasyncrelinq(sc);
			pppdealloc(sc);
		}
	}
	splx(s);
	return 0;
}

namespace {

void
pppasyncrelinq(struct ppp_softc *sc)
{
	bpf_change_type(&sc->sc_if, DLT_PPP_NULL, 0);
	const int s = spltty();
	if (sc->sc_outm != nullptr) {
		m_freem(sc->sc_outm);
		sc->sc_outm = nullptr;
	}
	if (sc->sc_m != nullptr) {
		m_freem(sc->sc_m);
		sc->sc_m = nullptr;
	}
	// A callout left pending would run ppp_timeout on a unit already given up.
	if (sc->sc_flags & PPPFL_TIMEOUT) {
		callout_stop(&sc->sc_timo_ch);
		sc->sc_flags &= ~PPPFL_TIMEOUT;
	}
	splx(s);
}

int
pppread(struct tty *tp, struct uio *uio, int flag)
{
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;
	struct mbuf *m;
	int error = 0;

	if (sc == nullptr)
		return 0;
	mutex_spin_enter(&tty_lock);
	for (;;) {
		// Tested again after each sleep, during which the line may have lost its unit or
		// discipline.
		if (tp != (struct tty *)sc->sc_devp || tp->t_ldisc != &ppp_disc) {
			mutex_spin_exit(&tty_lock);
			return 0;
		}
		if (sc->sc_inq.ifq_head != nullptr)
			break;
		// With the carrier gone and CLOCAL off, an open line reads as end of file.
		if (!(tp->t_state & TTYS_CARRIER) && !(tp->t_cflag & CLOCAL) &&
		    (tp->t_state & TTYS_ISOPEN)) {
			mutex_spin_exit(&tty_lock);
			return 0;
		}
		if ((tp->t_state & TTYS_ASYNC) || (flag & TTY_IO_NDELAY)) {
			mutex_spin_exit(&tty_lock);
			return EWOULDBLOCK;
		}
		error = ttysleep(tp, &tp->t_rawcv, true, 0);
		if (error != 0) {
			mutex_spin_exit(&tty_lock);
			return error;
		}
	}
	(void)getc(&tp->t_canq);
	{
		const int s = splnet();
		m = IF_DEQUEUE(&sc->sc_inq);
		splx(s);
	}
	mutex_spin_exit(&tty_lock);
	// One packet per read: what doesn't fit the caller's buffer is freed with the rest of the
	// chain.
	struct mbuf *m0 = m;
	for (; m != nullptr && uio->uio_resid > 0; m = m->m_next) {
		const size_t n = MIN((size_t)m->m_len, (size_t)uio->uio_resid);
		if ((error = uiomove(mtod(m, void *), n, uio)) != 0)
			break;
	}
	m_freem(m0);
	return error;
}

int
pppwrite(struct tty *tp, struct uio *uio, int)
{
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;

	if (!(tp->t_state & TTYS_CARRIER) && !(tp->t_cflag & CLOCAL))
		return 0;
	if (tp->t_ldisc != &ppp_disc)
		return EINVAL;
	if (!ours(tp, sc))
		return EIO;
	const int len = uio->uio_resid;
	if (len < PPP_HDRLEN_BYTES || len > (int)sc->sc_if.if_mtu + PPP_HDRLEN_BYTES)
		return EMSGSIZE;
	struct mbuf *m0 = m_gethdr(M_WAIT, MT_DATA);
	if (m0 == nullptr)
		return ENOBUFS;
	m0->m_pkthdr.len = len;
	m0->m_pkthdr.rcvif = nullptr;
	mptr32<struct mbuf> *mp = &m0->m_next;
	for (struct mbuf *m = m0; uio->uio_resid > 0;) {
		if (m == nullptr) {
			if ((m = m_get(M_WAIT, MT_DATA)) == nullptr) {
				m_freem(m0);
				return ENOBUFS;
			}
			*mp = m;
		}
		// First the room in the mbuf, later cut to the bytes moved; a cluster is tried only when
		// at least half of one remains to be copied, and its failure just means more small mbufs.
		m->m_len = (m->m_flags & M_PKTHDR) ? MHLEN : MLEN;
		if (uio->uio_resid >= MCLBYTES / 2) {
			m_clget(m, M_DONTWAIT);
			if (m->m_flags & M_EXT)
				m->m_len = MCLBYTES;
		}
		const int n = MIN(m->m_len, uio->uio_resid);
		m->m_len = n;
		const int error = uiomove(mtod(m, void *), (size_t)n, uio);
		if (error != 0) {
			m_freem(m0);
			return error;
		}
		mp = &m->m_next;
		m = nullptr;
	}
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = sizeof(dst);
	dst.sa_family = AF_UNSPEC;
	// pppoutput takes the PPP header from an AF_UNSPEC address, so the header moves there and is
	// cut from the packet.
	memcpy(dst.sa_data, mtod(m0, const void *), PPP_HDRLEN_BYTES);
	m_adj(m0, PPP_HDRLEN_BYTES);
	return pppoutput(&sc->sc_if, m0, &dst, nullptr);
}

} // namespace

// A frame from a driver that frames in hardware (kernel callers only).
void
ppp_rcvframe(struct tty *tp, struct mbuf *m)
{
	// m is consumed on every path: freed on refusal, otherwise passed to ppppktin.
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;
	if (!ours(tp, sc)) {
		m_freem(m);
		return;
	}
	int ilen = m_length(m);
	if (ilen == 0) {
		m_freem(m);
		return;
	}
	uint8_t hdr[4];
	const int n = MIN(ilen, 4);
	memset(hdr, 0, sizeof(hdr));
	m_copydata(m, 0, n, hdr);
	const int s = spltty();
	if (hdr[0] != PPP_ALLSTATIONS) {
		if (sc->sc_flags & PPPFL_REJ_ADDRCTL) {
			if (sc->sc_flags & PPPFL_DEBUG)
				printf("%s: garbage received: 0x%x (need 0xFF)\n", sc->sc_if.if_xname,
				    hdr[0]);
			goto drop;
		}
		// m_prepend and m_pullup free the chain when they fail, so those failures go to out and
		// skip the free at drop.
		if ((m = m_prepend(m, 2, M_DONTWAIT)) == nullptr)
			goto out;
		ilen += 2;
		// Shifts the header up before the two omitted bytes are filled in. 21 45 becomes ff 03 21
		// 45; 0x21 is odd, so the next step takes it as a one-byte protocol and makes ff 03 00 21.
		hdr[3] = hdr[1];
		hdr[2] = hdr[0];
		hdr[0] = PPP_ALLSTATIONS;
		hdr[1] = PPP_UI;
	}
	if (hdr[2] & 1) {
		if ((m = m_prepend(m, 1, M_DONTWAIT)) == nullptr)
			goto out;
		ilen += 1;
		hdr[3] = hdr[2];
		hdr[2] = 0;
	}
	if (!(hdr[3] & 1)) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: bad protocol %x\n", sc->sc_if.if_xname, (hdr[2] << 8) | hdr[3]);
		goto drop;
	}
	if (ilen > sc->sc_mru + PPP_HDRLEN_BYTES) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: packet too big\n", sc->sc_if.if_xname);
		goto drop;
	}
	// The prepended bytes have no contents until the rebuilt header is copied over them.
	m_copyback(m, 0, 4, hdr);
	if ((m = m_pullup(m, MIN(ilen, MHLEN))) == nullptr)
		goto out;
	sc->sc_stats.ppp_ibytes += (uint32_t)ilen;
	if (sc->sc_flags & PPPFL_LOG_RAWIN)
		pppdumpframe(sc, m, 0);
	ppppktin(sc, m, 0);
	splx(s);
	return;
drop:
	m_freem(m);
out:
	splx(s);
}

int
ppptioctl(struct tty *tp, u_long cmd, void *data, int flag, struct lwp *l)
{
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;
	int error = 0;

	if (!ours(tp, sc))
		return PPP_PASSTHROUGH;
	switch (cmd) {
	case PPPCTL_RCVFRAME:
		// The argument would be a kernel pointer handed in by whoever
		// holds the line; drivers call ppp_rcvframe instead.
		return EINVAL;
	case PPPCTL_SETASYNCMAP:
		if ((error = ppp_tty_auth(tp)) != 0)
			return error;
		sc->sc_asyncmap[0] = *(const uint32_t *)data;
		break;
	case PPPCTL_GETASYNCMAP:
		*(uint32_t *)data = sc->sc_asyncmap[0];
		break;
	case PPPCTL_SETRASYNCMAP:
		if ((error = ppp_tty_auth(tp)) != 0)
			return error;
		sc->sc_rasyncmap = *(const uint32_t *)data;
		break;
	case PPPCTL_GETRASYNCMAP:
		*(uint32_t *)data = sc->sc_rasyncmap;
		break;
	case PPPCTL_SETXASYNCMAP: {
		if ((error = ppp_tty_auth(tp)) != 0)
			return error;
		const int s = spltty();
		memcpy(sc->sc_asyncmap, data, sizeof(sc->sc_asyncmap));
		// An escaped character is sent XORed with 0x20. Escaping 0x20 to 0x3f would put control
		// characters on the line and escaping 0x5e would send a flag, so word 1 and bit 30 of word
		// 2 are cleared; 0x7d and 0x7e are forced on.
		sc->sc_asyncmap[1] = 0;
		sc->sc_asyncmap[2] &= ~0x40000000u;
		sc->sc_asyncmap[3] |= 0x60000000u;
		splx(s);
		break;
	}
	case PPPCTL_GETXASYNCMAP:
		memcpy(data, sc->sc_asyncmap, sizeof(sc->sc_asyncmap));
		break;
	default:
		error = pppioctl(sc, cmd, data, flag, l);
		if (error == 0 && cmd == PPPCTL_SETMRU)
			pppgetm(sc);
		break;
	}
	return error;
}

namespace {

void
pppasyncstart(struct ppp_softc *sc)
{
	struct tty *tp = (struct tty *)sc->sc_devp;
	struct mbuf *m;
	bool idle = false;

	if (sc->sc_flags & PPPFL_SYNC) {
		for (;;) {
			if ((m = sc->sc_outm) == nullptr) {
				if ((m = ppp_dequeue(sc)) == nullptr)
					break;
				if (sc->sc_flags & PPPFL_DEBUG)
					pppdumpframe(sc, m, 1);
			}
			// Measured beforehand, as the chain is the driver's once it accepts it; a refused
			// packet waits in sc_outm for the next start.
			const int len = m_length(m);
			struct mbuf *mm = m;
			if (cdev_ioctl(tp->t_dev, PPPCTL_XMITFRAME, &mm, 0, curlwp) != 0) {
				sc->sc_outm = m;
				break;
			}
			sc->sc_outm = nullptr;
			sc->sc_stats.ppp_obytes += (uint32_t)len;
		}
		return;
	}

	mutex_spin_enter(&tty_lock);
	// Stops feeding at 400 queued characters; the rest waits in sc_outm or the unit's queues.
	while (tp->t_outq.cl_count < 400) {
		if ((m = sc->sc_outm) == nullptr) {
			if ((m = ppp_dequeue(sc)) == nullptr) {
				idle = true;
				break;
			}
			// A flag first ends any garbage left on an idle line.
			if (tp->t_outq.cl_count == 0) {
				sc->sc_stats.ppp_obytes++;
				(void)putc(PPP_FLAG, &tp->t_outq);
			}
			// Covers the whole first mbuf before any of it is queued, so a packet resumed from
			// sc_outm keeps its running sum and skips this.
			sc->sc_outfcs = pppfcs(PPP_INITFCS, mtod(m, const uint8_t *), m->m_len);
		}
		for (;;) {
			uint8_t *start = mtod(m, uint8_t *);
			int len = m->m_len;
			uint8_t *stop = start + len;
			while (len > 0) {
				uint8_t *cp = start;
				while (cp < stop && !escaped(sc, *cp))
					cp++;
				int n = (int)(cp - start);
				if (n > 0) {
					const int ndone = n - b_to_q(start, n, &tp->t_outq);
					len -= ndone;
					start += ndone;
					sc->sc_stats.ppp_obytes += (uint32_t)ndone;
					if (ndone < n)
						break;
				}
				if (len > 0) {
					if (putc(PPP_ESCAPE, &tp->t_outq) != 0)
						break;
					// The pair goes in together or not at all, else the resumed send would put out
					// a second escape.
					if (putc(*start ^ PPP_TRANS, &tp->t_outq) != 0) {
						(void)unputc(&tp->t_outq);
						break;
					}
					sc->sc_stats.ppp_obytes += 2;
					start++;
					len--;
				}
			}
			bool done = len == 0;
			if (done && m->m_next == nullptr) {
				// The FCS and closing flag go out whole or not at all.
				uint8_t endseq[8];
				uint8_t *q = endseq;
				const uint16_t fcs = (uint16_t)~sc->sc_outfcs;
				const int b[2] = {fcs & 0xff, (fcs >> 8) & 0xff};
				for (int c : b) {
					if (escaped(sc, c)) {
						*q++ = PPP_ESCAPE;
						*q++ = (uint8_t)(c ^ PPP_TRANS);
					} else
						*q++ = (uint8_t)c;
				}
				*q++ = PPP_FLAG;
				const int elen = (int)(q - endseq);
				const int left = b_to_q(endseq, elen, &tp->t_outq);
				if (left != 0) {
					// Takes back the elen - left characters that fitted, so the retry sends the
					// whole ending again.
					for (int i = elen - left; i > 0; i--)
						(void)unputc(&tp->t_outq);
					done = false;
				} else
					sc->sc_stats.ppp_obytes += (uint32_t)elen;
			}
			if (!done) {
				// Only the unsent tail stays. If just the ending failed, len is 0 and the next
				// call goes straight to the FCS.
				m->m_data = (char *)start;
				m->m_len = len;
				break;
			}
			m = m_free(m);
			if (m == nullptr)
				break;
			sc->sc_outfcs = pppfcs(sc->sc_outfcs, mtod(m, const uint8_t *), m->m_len);
		}
		sc->sc_outm = m;
		if (m != nullptr)
			break;
	}
	// Released before pppstart, which takes tty_lock itself.
	mutex_spin_exit(&tty_lock);
	(void)pppstart(tp);
	// Work may remain, so try again in a tick; the flag keeps it to a single pending callout.
	if (!idle && !(sc->sc_flags & PPPFL_TIMEOUT)) {
		callout_reset(&sc->sc_timo_ch, 1, ppp_timeout, sc);
		sc->sc_flags |= PPPFL_TIMEOUT;
	}
}

void
pppasyncctlp(struct ppp_softc *sc)
{
	struct tty *tp = (struct tty *)sc->sc_devp;
	// The zero byte stands for one queued packet; pppread takes one off with each packet it
	// removes.
	mutex_spin_enter(&tty_lock);
	(void)putc(0, &tp->t_canq);
	ttwakeup(tp);
	mutex_spin_exit(&tty_lock);
}

void
ppp_timeout(void *x)
{
	struct ppp_softc *sc = (struct ppp_softc *)x;
	struct tty *tp = (struct tty *)sc->sc_devp;
	mutex_spin_enter(&tty_lock);
	// Cleared before pppstart, which would otherwise return early on a queue of 100 or more
	// characters, and so that a new callout can be set.
	sc->sc_flags &= ~PPPFL_TIMEOUT;
	mutex_spin_exit(&tty_lock);
	if (tp != nullptr)
		(void)pppstart(tp);
}

void
pppgetm(struct ppp_softc *sc)
{
	// Walks the chain and adds mbufs until it can hold the largest frame with header and FCS; if
	// memory runs out it stops short, and pppinput tries again when it reaches the end.
	int len = sc->sc_mru + PPP_HDRLEN_BYTES + PPP_FCSLEN;
	mptr32<struct mbuf> *mp = &sc->sc_m;
	for (struct mbuf *m; len > 0;) {
		if ((m = *mp) == nullptr) {
			if ((m = m_gethdr(M_DONTWAIT, MT_DATA)) == nullptr)
				break;
			*mp = m;
			m_clget(m, M_DONTWAIT);
		}
		len -= (m->m_flags & M_EXT) ? MCLBYTES : (m->m_flags & M_PKTHDR) ? MHLEN : MLEN;
		mp = &m->m_next;
	}
}

// Where an input mbuf's data area begins.
uint8_t *
m_start(struct mbuf *m)
{
	if (m->m_flags & M_EXT)
		return (uint8_t *)(char *)m->m_ext.ext_buf;
	return (m->m_flags & M_PKTHDR) ? (uint8_t *)m->m_pktdat : (uint8_t *)m->m_dat;
}

void
ppplogchar(struct ppp_softc *sc, int c)
{
	// A negative c prints what has gathered; otherwise bytes collect until the buffer is full.
	// sc_rawin_count survives a full buffer and is zeroed only by a negative c, so pppinput can
	// tell at the flag that bytes were gathered.
	if (c >= 0) {
		sc->sc_rawin[sc->sc_rawin_start++] = (uint8_t)c;
		if (sc->sc_rawin_count < PPP_RAWIN_MAX)
			sc->sc_rawin_count++;
	}
	if (sc->sc_rawin_start >= PPP_RAWIN_MAX || (c < 0 && sc->sc_rawin_start > 0)) {
		if (sc->sc_flags & (PPPFL_LOG_FLUSH | PPPFL_LOG_RAWIN)) {
			printf("%s input: ", sc->sc_if.if_xname);
			for (int i = 0; i < sc->sc_rawin_start; i++)
				printf("%02x ", sc->sc_rawin[i]);
			printf("%s\n", "");
		}
		sc->sc_rawin_start = 0;
		if (c < 0)
			sc->sc_rawin_count = 0;
	}
}

void
pppdumpframe(struct ppp_softc *sc, struct mbuf *m, int xmit)
{
	uint8_t line[16];
	int n = 0;
	for (; m != nullptr; m = m->m_next) {
		const uint8_t *p = mtod(m, const uint8_t *);
		for (int i = 0; i < m->m_len; i++) {
			line[n++] = p[i];
			if (n == 16 || (i == m->m_len - 1 && m->m_next == nullptr)) {
				printf("%s %s:", sc->sc_if.if_xname, xmit ? "output" : "input ");
				for (int k = 0; k < 16; k++) {
					if (k < n)
						printf("%02x ", line[k]);
					else
						printf("   ");
				}
				for (int k = 0; k < n; k++)
					printf("%c", line[k] >= 0x20 && line[k] <= 0x7e ? line[k] : '.');
				printf("\n");
				n = 0;
			}
		}
	}
}

// Counts a framing error once per frame and flushes to the next flag.
void
ppp_flush(struct ppp_softc *sc, int c)
{
	if (!(sc->sc_flags & PPPFL_FLUSH)) {
		sc->sc_if.if_ierrors++;
		sc->sc_stats.ppp_ierrors++;
		sc->sc_flags |= PPPFL_FLUSH;
		if (sc->sc_flags & PPPFL_LOG_FLUSH)
			ppplogchar(sc, c);
	}
}

} // namespace

int
pppinput(int c, struct tty *tp)
{
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;

	if (!ours(tp, sc))
		return 0;
	tk_nin++;
	sc->sc_stats.ppp_ibytes++;

	if (c & TTY_FE) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: bad char %x\n", sc->sc_if.if_xname, c);
		ppp_flush(sc, c & TTY_CHARMASK);
		return 0;
	}
	c &= TTY_CHARMASK;

	// With IXON the stop and start characters act on output here and don't enter the frame or its
	// FCS.
	if (tp->t_iflag & IXON) {
		if (c == tp->t_cc[VSTOP] && tp->t_cc[VSTOP] != _POSIX_VDISABLE) {
			if (!(tp->t_state & TTYS_STOPPED)) {
				tp->t_state |= TTYS_STOPPED;
				cdev_stop(tp, 0);
			}
			return 0;
		}
		if (c == tp->t_cc[VSTART] && tp->t_cc[VSTART] != _POSIX_VDISABLE) {
			tp->t_state &= ~TTYS_STOPPED;
			if (tp->t_oproc != nullptr) {
				mutex_spin_enter(&tty_lock);
				(*tp->t_oproc)(tp);
				mutex_spin_exit(&tty_lock);
			}
			return 0;
		}
	}

	int s = spltty();
	// These flags only pile up here, recording which bit-7 values and parities the line has
	// delivered.
	sc->sc_flags |= (c & 0x80) ? PPPFL_RCV_B7_1 : PPPFL_RCV_B7_0;
	sc->sc_flags |= odd_parity(c) ? PPPFL_RCV_ODDP : PPPFL_RCV_EVENP;
	splx(s);
	ppplogchar(sc, c);

	if (c == PPP_FLAG) {
		// Zeroed at once, so the next character opens a new frame whatever becomes of this one.
		const int ilen = sc->sc_ilen;
		sc->sc_ilen = 0;
		if ((sc->sc_flags & PPPFL_LOG_RAWIN) && sc->sc_rawin_count > 0)
			ppplogchar(sc, -1);
		s = spltty();
		// Summing a frame together with its own FCS gives the constant PPP_GOODFCS. An escape
		// right before the flag also voids the frame.
		if ((sc->sc_flags & (PPPFL_FLUSH | PPPFL_ESCAPED)) ||
		    (ilen > 0 && sc->sc_fcs != PPP_GOODFCS)) {
			sc->sc_flags |= PPPFL_PKTLOST;
			// A flushed frame was counted in ppp_flush already; only a checksum mismatch is
			// counted here.
			if (!(sc->sc_flags & (PPPFL_FLUSH | PPPFL_ESCAPED))) {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: bad fcs %x\n", sc->sc_if.if_xname, sc->sc_fcs);
				sc->sc_if.if_ierrors++;
				sc->sc_stats.ppp_ierrors++;
			} else
				sc->sc_flags &= ~(PPPFL_FLUSH | PPPFL_ESCAPED);
			splx(s);
			return 0;
		}
		// Length 0 is just two flags in a row and no error.
		if (ilen < PPP_HDRLEN_BYTES + PPP_FCSLEN) {
			if (ilen > 0) {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: too short (%d)\n", sc->sc_if.if_xname, ilen);
				sc->sc_if.if_ierrors++;
				sc->sc_stats.ppp_ierrors++;
				sc->sc_flags |= PPPFL_PKTLOST;
			}
			splx(s);
			return 0;
		}
		// Take the FCS off the end.
		if (sc->sc_mc->m_len <= PPP_FCSLEN) {
			int rest = PPP_FCSLEN - sc->sc_mc->m_len;
			sc->sc_mc->m_len = 0;
			struct mbuf *m = sc->sc_m;
			while (m->m_next != sc->sc_mc)
				m = m->m_next;
			sc->sc_mc = m;
			m->m_len -= rest;
		} else
			sc->sc_mc->m_len -= PPP_FCSLEN;
		// The mbufs up to sc_mc go up as the packet; unused ones behind it start the next frame,
		// and pppgetm fills the chain up again.
		struct mbuf *m = sc->sc_m;
		sc->sc_m = sc->sc_mc->m_next;
		sc->sc_mc->m_next = nullptr;
		m->m_pkthdr.len = ilen - PPP_FCSLEN;
		// Passes on that frames were lost since the last good one, then starts afresh.
		ppppktin(sc, m, (sc->sc_flags & PPPFL_PKTLOST) != 0);
		sc->sc_flags &= ~PPPFL_PKTLOST;
		pppgetm(sc);
		splx(s);
		return 0;
	}

	if (sc->sc_flags & PPPFL_FLUSH) {
		if (sc->sc_flags & PPPFL_LOG_FLUSH)
			ppplogchar(sc, c);
		return 0;
	}
	// Must precede the unescaping: a control character sent on purpose arrives escaped, as 0x20 or
	// above, and passes; a bare one in the map is taken as added on the way.
	if (c < 0x20 && (sc->sc_rasyncmap & (1u << c)))
		return 0;

	s = spltty();
	if (sc->sc_flags & PPPFL_ESCAPED) {
		sc->sc_flags &= ~PPPFL_ESCAPED;
		c ^= PPP_TRANS;
	} else if (c == PPP_ESCAPE) {
		sc->sc_flags |= PPPFL_ESCAPED;
		splx(s);
		return 0;
	}
	splx(s);

	if (sc->sc_ilen == 0) {
		if (sc->sc_m == nullptr) {
			pppgetm(sc);
			if (sc->sc_m == nullptr) {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: no input mbufs!\n", sc->sc_if.if_xname);
				goto flush;
			}
		}
		struct mbuf *m = sc->sc_m;
		m->m_len = 0;
		m->m_data = (char *)m_start(m);
		sc->sc_mc = m;
		sc->sc_mp = mtod(m, uint8_t *);
		sc->sc_fcs = PPP_INITFCS;
		if (c != PPP_ALLSTATIONS) {
			if (sc->sc_flags & PPPFL_REJ_ADDRCTL) {
				if (sc->sc_flags & PPPFL_DEBUG)
					printf("%s: garbage received: 0x%x (need 0xFF)\n",
					    sc->sc_if.if_xname, c);
				goto flush;
			}
			*sc->sc_mp++ = PPP_ALLSTATIONS;
			*sc->sc_mp++ = PPP_UI;
			// The supplied bytes count in the length but not in the FCS, since the sender summed
			// only what it sent. A frame starting 21 45 becomes ff 03 00 21 45: length 2 here, 3
			// after the zero byte, 4 once 0x21 is stored.
			sc->sc_ilen += 2;
			m->m_len += 2;
		}
	}
	if (sc->sc_ilen == 1 && c != PPP_UI) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: missing UI (0x3), got 0x%x\n", sc->sc_if.if_xname, c);
		goto flush;
	}
	if (sc->sc_ilen == 2 && (c & 1) == 1) {
		// A compressed protocol field: its zero high byte first.
		*sc->sc_mp++ = 0;
		sc->sc_ilen++;
		sc->sc_mc->m_len++;
	} else if (sc->sc_ilen == 3 && (c & 1) == 0) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: bad protocol %x\n", sc->sc_if.if_xname,
			    (sc->sc_mp[-1] << 8) + c);
		goto flush;
	}

	if (++sc->sc_ilen > sc->sc_mru + PPP_HDRLEN_BYTES + PPP_FCSLEN) {
		if (sc->sc_flags & PPPFL_DEBUG)
			printf("%s: packet too big\n", sc->sc_if.if_xname);
		goto flush;
	}
	{
		struct mbuf *m = sc->sc_mc;
		if (M_TRAILINGSPACE(m) <= 0) {
			// The chain was left short earlier; try once more before giving up the frame.
			if (m->m_next == nullptr) {
				pppgetm(sc);
				if (m->m_next == nullptr) {
					if (sc->sc_flags & PPPFL_DEBUG)
						printf("%s: too few input mbufs!\n",
						    sc->sc_if.if_xname);
					goto flush;
				}
			}
			sc->sc_mc = m = m->m_next;
			m->m_len = 0;
			m->m_data = (char *)m_start(m);
			sc->sc_mp = mtod(m, uint8_t *);
		}
		++m->m_len;
		*sc->sc_mp++ = (uint8_t)c;
		// Summed after unescaping, over the same bytes the sender summed.
		sc->sc_fcs = (uint16_t)((sc->sc_fcs >> 8) ^ fcstab[(sc->sc_fcs ^ c) & 0xff]);
	}
	return 0;

flush:
	s = spltty();
	ppp_flush(sc, c);
	splx(s);
	return 0;
}

int
pppstart(struct tty *tp)
{
	struct ppp_softc *sc = (struct ppp_softc *)tp->t_sc;

	if (tp->t_oproc != nullptr) {
		mutex_spin_enter(&tty_lock);
		(*tp->t_oproc)(tp);
		mutex_spin_exit(&tty_lock);
	}
	// With a callout pending and enough queued to keep the line busy, refilling is left to
	// ppp_timeout.
	if (tp->t_outq.cl_count >= 100 && (sc == nullptr || (sc->sc_flags & PPPFL_TIMEOUT)))
		return 0;
	if (CONNECTED(tp) && ours(tp, sc))
		ppp_restart(sc);
	return 0;
}
