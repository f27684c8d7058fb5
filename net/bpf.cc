// The capture device: attachment points per (interface, link type), the
// real capture operations and taps, descriptors with their alternating
// buffers, and the cloned files programs read captures from.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/module.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/uio.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/event.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/atomic.h"
#include "sys/sysctl.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/bpfdesc.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

// Copies packets seen by network interfaces into buffers that programs read through cloned files.
// Each attachment point heads a list of descriptors; the taps run each descriptor's filter, and
// catchpacket appends accepted packets to the store buffer bd_sbuf. A full store buffer becomes
// the hold buffer bd_hbuf, which bpf_d_read copies out and gives back as the free buffer bd_fbuf.
// Buffer swaps run at splnet, while bpf_mtx guards the list of open descriptors. bpf_modcmd has to
// set up that lock and list before a descriptor is opened.
int bpf_bufsize = BPF_BUFSIZE;
int bpf_maxbufsize = BPF_MAXBUFSIZE;
struct bpf_stat bpf_gstats;

namespace {

// Holds open descriptors whether or not they are bound to an interface, for the peers sysctl. It
// is separate from the per-interface bif_dlist chains that the taps walk.
LIST_HEAD(, bpf_d) bpf_list = LIST_HEAD_INITIALIZER(bpf_list);
kmutex_t bpf_mtx;
struct bpf_if *bpf_iflist;

// Pads the record header so that the data after the link header starts on a 4-byte boundary. If
// the raw header is 18 bytes, a 14-byte link header needs no padding (18 + 14 = 32), and a 16-byte
// one gives 20 (20 + 16 = 36).
u_int
bpf_hdrlen_for(u_int hlen)
{
	return ((hlen + BPF_HDRLEN_RAW + 3) & ~3u) - hlen;
}

// Attachment points.

void
_bpfattach(struct ifnet *ifp, u_int dlt, u_int hdrlen, struct bpf_if **driverp)
{
	struct bpf_if *bp = (struct bpf_if *)malloc(sizeof(*bp), M_DEVBUF, M_NOWAIT | M_ZERO);
	// There is no way to report failure to the driver, and the allocation does not wait, so
	// running out of memory here is fatal.
	if (bp == nullptr)
		panic("bpfattach");
	bp->bif_dlist = nullptr;
	// The driver's own pointer is kept by address: it is null while nobody listens, bpf_attachd
	// points it at this record, and bpf_detachd clears it when the last descriptor leaves.
	bp->bif_driverp = driverp;
	bp->bif_dlt = dlt;
	bp->bif_hdrlen = bpf_hdrlen_for(hdrlen);
	bp->bif_ifp = ifp;
	bp->bif_next = bpf_iflist;
	bpf_iflist = bp;
	*driverp = nullptr;
}

// The descriptor must not be on another point's chain, since bd_next is overwritten; callers
// detach it first and hold splnet.
void
bpf_attachd(struct bpf_d *d, struct bpf_if *bp)
{
	d->bd_bif = bp;
	d->bd_next = bp->bif_dlist;
	bp->bif_dlist = d;
	*bp->bif_driverp = bp;
}

void
bpf_detachd(struct bpf_d *d)
{
	struct bpf_if *bp = d->bd_bif;
	if (d->bd_promisc) {
		// The flag is cleared first so that this descriptor gives up its promiscuous request just
		// once. A failure does not stop the detach, and EINVAL is not even logged.
		d->bd_promisc = 0;
		const int error = ifpromisc(bp->bif_ifp, 0);
		if (error != 0 && error != EINVAL)
			printf("%s: ifpromisc failed: %d\n", bp->bif_ifp->if_xname, error);
	}
	// Walking by the address of the link lets the first and later descriptors be unlinked by the
	// same assignment.
	struct bpf_d **p = &bp->bif_dlist;
	while (*p != d) {
		if (*p == nullptr)
			panic("%s: descriptor not in list", "bpf_detachd");
		p = &(*p)->bd_next;
	}
	*p = d->bd_next;
	if (bp->bif_dlist == nullptr)
		*bp->bif_driverp = nullptr;
	d->bd_bif = nullptr;
}

void
_bpfdetach(struct ifnet *ifp)
{
	const int s = splnet();
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bif_next) {
		if (bp->bif_ifp != ifp)
			continue;
		while (bp->bif_dlist != nullptr) {
			// Clearing the flag keeps bpf_detachd from calling ifpromisc on an interface that is
			// going away. Each call removes the list head, so the loop ends.
			bp->bif_dlist->bd_promisc = 0;
			bpf_detachd(bp->bif_dlist);
		}
	}
	// The second pass frees the points, now that none has descriptors. After an unlink pbp stays
	// where it is, because it already refers to the next record; advancing it would skip one.
	struct bpf_if **pbp = &bpf_iflist;
	while (*pbp != nullptr) {
		struct bpf_if *bp = *pbp;
		if (bp->bif_ifp == ifp) {
			*pbp = bp->bif_next;
			free(bp, M_DEVBUF);
		} else {
			pbp = &bp->bif_next;
		}
	}
	splx(s);
}

void
_bpf_change_type(struct ifnet *ifp, u_int dlt, u_int hdrlen)
{
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bif_next) {
		// An interface can have several points; only the one whose driver pointer is if_bpf
		// changes type. The header length depends on the link header and must be recomputed with
		// it.
		if (bp->bif_ifp == ifp && bp->bif_driverp == (struct bpf_if **)&ifp->if_bpf) {
			bp->bif_dlt = dlt;
			bp->bif_hdrlen = bpf_hdrlen_for(hdrlen);
			return;
		}
	}
	panic("bpf_change_type");
}

// Capture.

void
bpf_wakeup(struct bpf_d *d)
{
	// Reaches the three kinds of waiters: reads asleep on the descriptor, owners that asked for a
	// signal, and poll or kqueue users registered on bd_sel.
	wakeup(d);
	if (d->bd_async)
		fownsignal(d->bd_pgid, SIGIO, 0, 0, nullptr);
	selnotify(&d->bd_sel, 0, 0);
}

void
bpf_mcpy(void *dst, const void *src, size_t len)
{
	// The source is the head of an mbuf chain passed as a plain pointer, so that this function and
	// plain_copy share one signature. A chain shorter than len is a broken promise by the caller
	// and panics.
	const struct mbuf *m = (const struct mbuf *)src;
	u_char *out = (u_char *)dst;
	while (len > 0) {
		if (m == nullptr)
			panic("bpf_mcpy");
		const size_t n = MIN((size_t)m->m_len, len);
		memcpy(out, mtod(m, const char *), n);
		out += n;
		len -= n;
		m = m->m_next;
	}
}

// Appends one accepted packet as a header plus data. Must run with the descriptor attached, since
// the header length comes from its point, and at a level where a reader cannot swap the buffers
// meanwhile.
void
catchpacket(struct bpf_d *d, const u_char *pkt, u_int pktlen, u_int snaplen,
    void (*cpfn)(void *, const void *, size_t), const struct timeval *tv)
{
	const u_int hdrlen = d->bd_bif->bif_hdrlen;
	d->bd_ccount++;
	bpf_gstats.bs_capt++;
	u_int total = hdrlen + MIN(snaplen, pktlen);
	// Clipping to the whole buffer means that a record fits once an empty buffer is in place.
	if (total > (u_int)d->bd_bufsize)
		total = (u_int)d->bd_bufsize;
	// Records start on 4-byte boundaries: with 61 bytes stored, the next one begins at 64.
	u_int curlen = ((u_int)d->bd_slen + 3) & ~3u;
	bool do_wakeup = false;
	if (curlen + total > (u_int)d->bd_bufsize) {
		// The store buffer is full and the reader has not given the other one back, so the new
		// packet is dropped and counted; packets already stored are kept.
		if (d->bd_fbuf == nullptr) {
			d->bd_dcount++;
			bpf_gstats.bs_drop++;
			return;
		}
		// A free buffer implies there is no hold buffer, so nothing unread is overwritten. These
		// are the same steps as rotate.
		d->bd_hbuf = d->bd_sbuf;
		d->bd_hlen = d->bd_slen;
		d->bd_sbuf = d->bd_fbuf;
		d->bd_slen = 0;
		d->bd_fbuf = nullptr;
		do_wakeup = true;
		curlen = 0;
	} else if (d->bd_immediate || d->bd_state == BPF_TIMED_OUT) {
		// In immediate mode, or once a poll timeout has passed, the reader is woken for a single
		// packet without waiting for the buffer to fill.
		do_wakeup = true;
	}
	u_char *rec = (u_char *)d->bd_sbuf + curlen;
	struct bpf_hdr h;
	h.bh_tstamp_sec = (uint32_t)tv->tv_sec;
	h.bh_tstamp_usec = (uint32_t)tv->tv_usec;
	// The stored length may be less than bh_datalen, the packet's full length; for a 1500-byte
	// packet and a filter result of 96 the header says 96 and 1500, if the buffer has room.
	h.bh_caplen = total - hdrlen;
	h.bh_datalen = pktlen;
	h.bh_hdrlen = (uint16_t)hdrlen;
	// The padding after the raw header is cleared too, because it is copied out to the program
	// along with the record.
	memset(rec, 0, hdrlen);
	memcpy(rec, &h, BPF_HDRLEN_RAW);
	cpfn(rec + hdrlen, pkt, h.bh_caplen);
	d->bd_slen = (int)(curlen + total);
	// Waking comes last, when the record and its length are both in place.
	if (do_wakeup)
		bpf_wakeup(d);
}

void
plain_copy(void *dst, const void *src, size_t len)
{
	memcpy(dst, src, len);
}

// Offers a packet to every descriptor of the point; buflen 0 means an mbuf
// chain. Outgoing packets skip descriptors that do not want to see them.
void
bpf_deliver(struct bpf_if *bp, void (*cpfn)(void *, const void *, size_t), const u_char *pkt,
    u_int pktlen, u_int buflen, bool outgoing)
{
	struct timeval tv;
	bool gottime = false;
	for (struct bpf_d *d = bp->bif_dlist; d != nullptr; d = d->bd_next) {
		if (outgoing && !d->bd_seesent)
			continue;
		// Counted before the filter runs, so bd_rcount includes rejected packets, while bd_ccount
		// counts accepted ones, even those later dropped.
		d->bd_rcount++;
		bpf_gstats.bs_recv++;
		// The filter's result is the number of bytes to keep; 0 rejects the packet for this
		// descriptor only.
		const u_int slen = bpf_filter(d->bd_filter, pkt, pktlen, buflen);
		if (slen == 0)
			continue;
		// The clock is read at the first match, so a packet nobody wants costs no clock read, and
		// the descriptors that take it store the same time.
		if (!gottime) {
			microtime(&tv);
			gottime = true;
		}
		catchpacket(d, pkt, pktlen, slen, cpfn, &tv);
	}
}

void
_bpf_tap(struct bpf_if *bp, u_char *pkt, u_int len)
{
	struct timeval tv;
	bool gottime = false;
	// A flat buffer says nothing about direction, so bd_seesent is not consulted here.
	for (struct bpf_d *d = bp->bif_dlist; d != nullptr; d = d->bd_next) {
		d->bd_rcount++;
		bpf_gstats.bs_recv++;
		const u_int slen = bpf_filter(d->bd_filter, pkt, len, len);
		if (slen == 0)
			continue;
		if (!gottime) {
			microtime(&tv);
			gottime = true;
		}
		catchpacket(d, pkt, len, slen, plain_copy, &tv);
	}
}

u_int
chain_len(const struct mbuf *m)
{
	u_int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += (u_int)m->m_len;
	return n;
}

void
_bpf_mtap(struct bpf_if *bp, struct mbuf *m)
{
	// A packet header without a receive interface marks a packet sent from this host. A chain
	// without a packet header counts as incoming.
	const bool outgoing = (m->m_flags & M_PKTHDR) && m->m_pkthdr.rcvif == nullptr;
	// bpf_d_write sets this flag on a packet whose copy it also feeds back as input. Skipping the
	// sent packet here avoids showing it twice; the flag is cleared so that it works for one tap
	// only.
	if (outgoing && (m->m_flags & M_LINK1)) {
		m->m_flags &= ~M_LINK1;
		return;
	}
	const u_int pktlen = (m->m_flags & M_PKTHDR) ? (u_int)m->m_pkthdr.len : chain_len(m);
	// A single mbuf is contiguous and can be filtered as plain memory. For a longer chain the
	// chain itself is passed, with a buffer length of 0 to tell the filter so.
	if (m->m_next == nullptr)
		bpf_deliver(bp, plain_copy, mtod(m, const u_char *), pktlen, pktlen, outgoing);
	else
		bpf_deliver(bp, bpf_mcpy, (const u_char *)m, pktlen, 0, outgoing);
}

void
_bpf_mtap2(struct bpf_if *bp, void *data, u_int dlen, struct mbuf *m)
{
	const bool outgoing = (m->m_flags & M_PKTHDR) && m->m_pkthdr.rcvif == nullptr;
	const u_int pktlen = ((m->m_flags & M_PKTHDR) ? (u_int)m->m_pkthdr.len : chain_len(m)) + dlen;
	// A header buffer record heading the chain; it must live where mbufs do.
	struct mbuf *mh = m_get(M_DONTWAIT, MT_DATA);
	// Without an mbuf for the header the packet is not offered to anyone and appears in no
	// counter.
	if (mh == nullptr)
		return;
	if (dlen > (u_int)MLEN)
		dlen = MLEN;
	memcpy(mtod(mh, char *), data, dlen);
	mh->m_len = (int)dlen;
	mh->m_next = m;
	bpf_deliver(bp, bpf_mcpy, (const u_char *)mh, pktlen, 0, outgoing);
	// The chain still belongs to the caller, so it is unlinked and only the header record is
	// freed.
	mh->m_next = nullptr;
	m_free(mh);
}

void
_bpf_mtap_af(struct bpf_if *bp, uint32_t af, struct mbuf *m)
{
	// The address of a local is enough, since the bytes are copied into an mbuf before the call
	// returns.
	_bpf_mtap2(bp, &af, sizeof(af), m);
}

void
_bpf_mtap_sl_in(struct bpf_if *bp, u_char *chdr, struct mbuf **mp)
{
	u_char hdr[16];
	// The first byte gives the direction, 0 here and 1 in _bpf_mtap_sl_out. The other 15 are
	// always copied, so chdr must point to at least that many readable bytes.
	hdr[0] = 0;
	memcpy(hdr + 1, chdr, 15);
	const int s = splnet();
	_bpf_mtap2(bp, hdr, sizeof(hdr), *mp);
	splx(s);
}

void
_bpf_mtap_sl_out(struct bpf_if *bp, u_char *chdr, struct mbuf *m)
{
	u_char hdr[16];
	hdr[0] = 1;
	memcpy(hdr + 1, chdr, 15);
	const int s = splnet();
	_bpf_mtap2(bp, hdr, sizeof(hdr), m);
	splx(s);
	// Unlike the inbound variant, this one consumes the mbuf chain, so the caller must not use it
	// afterwards.
	m_freem(m);
}

// The initializers are positional and must follow the order of the members of struct bpf_ops.
struct bpf_ops bpf_ops_kernel = {
	_bpfattach, _bpfdetach, _bpf_change_type, _bpf_tap, _bpf_mtap, _bpf_mtap2,
	_bpf_mtap_af, _bpf_mtap_sl_in, _bpf_mtap_sl_out,
};

// Descriptors.

void
reset_d(struct bpf_d *d)
{
	// Unread data is discarded by turning the hold buffer back into the free one. The counters
	// restart as well, so a change of filter or interface also resets the statistics. Callers hold
	// splnet.
	if (d->bd_hbuf != nullptr) {
		d->bd_fbuf = d->bd_hbuf;
		d->bd_hbuf = nullptr;
	}
	d->bd_slen = 0;
	d->bd_hlen = 0;
	d->bd_rcount = 0;
	d->bd_dcount = 0;
	d->bd_ccount = 0;
}

// Hands the store buffer to the reader before it is full. Callers check at splnet that there is no
// hold buffer and that bytes are stored, so a free buffer is available to take over.
void
rotate(struct bpf_d *d)
{
	d->bd_hbuf = d->bd_sbuf;
	d->bd_hlen = d->bd_slen;
	d->bd_sbuf = d->bd_fbuf;
	d->bd_slen = 0;
	d->bd_fbuf = nullptr;
}

int
bpf_allocbufs(struct bpf_d *d)
{
	d->bd_fbuf = malloc((u_long)d->bd_bufsize, M_DEVBUF, M_WAITOK);
	if (d->bd_fbuf == nullptr)
		return ENOBUFS;
	d->bd_sbuf = malloc((u_long)d->bd_bufsize, M_DEVBUF, M_WAITOK);
	// Either both buffers exist or neither does; bpf_setif tests only bd_sbuf to decide whether to
	// allocate.
	if (d->bd_sbuf == nullptr) {
		free(d->bd_fbuf, M_DEVBUF);
		d->bd_fbuf = nullptr;
		return ENOBUFS;
	}
	d->bd_slen = 0;
	d->bd_hlen = 0;
	return 0;
}

void
bpf_timed_out(void *arg)
{
	struct bpf_d *d = (struct bpf_d *)arg;
	const int s = splnet();
	// A read, ioctl or close may have moved the state back to idle before the callout ran; then
	// nothing is done. If no bytes are stored there is no wakeup yet, but the timed-out state
	// makes catchpacket wake the waiter on the next packet.
	if (d->bd_state == BPF_WAITING) {
		d->bd_state = BPF_TIMED_OUT;
		if (d->bd_slen != 0)
			bpf_wakeup(d);
	}
	splx(s);
}

int
bpf_setif(struct bpf_d *d, struct ifreq *ifr)
{
	char *cp = ifr->ifr_name;
	cp[IFNAMSIZ - 1] = '\0';
	bool digit = false;
	for (int i = 1; cp[i] != '\0'; i++)
		if (cp[i] >= '0' && cp[i] <= '9')
			digit = true;
	if (!digit) {
		for (int i = 0; i < IFNAMSIZ - 1; i++)
			if (!((cp[i] >= 'a' && cp[i] <= 'z') || (cp[i] >= 'A' && cp[i] <= 'Z')))
				cp[i] = '0';
	}
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bif_next) {
		struct ifnet *ifp = bp->bif_ifp;
		// Binding by name picks the interface's main point; its other link types are reached
		// through bpf_setdlt.
		if (ifp == nullptr || strcmp(ifp->if_xname, cp) != 0 ||
		    bp->bif_driverp != (struct bpf_if **)&ifp->if_bpf)
			continue;
		// Buffers are allocated at the first successful bind, using the size set by then, and
		// before splnet because the allocation may sleep.
		if (d->bd_sbuf == nullptr) {
			const int error = bpf_allocbufs(d);
			if (error != 0)
				return error;
		}
		const int s = splnet();
		// Binding again to the same point only resets the buffers and keeps promiscuous mode;
		// moving to another point gives it up through bpf_detachd.
		if (bp != d->bd_bif) {
			if (d->bd_bif != nullptr)
				bpf_detachd(d);
			bpf_attachd(d, bp);
		}
		reset_d(d);
		splx(s);
		return 0;
	}
	return ENXIO;
}

int
bpf_setf(struct bpf_d *d, struct bpf_program *fp)
{
	struct bpf_insn *fcode = nullptr, *old;
	const u_int flen = fp->bf_len;
	// No instructions and a zero length removes the current filter; fcode then stays null.
	if (fp->bf_insns == nullptr) {
		if (flen != 0)
			return EINVAL;
	} else {
		if (flen > BPF_MAXINSNS)
			return EINVAL;
		const size_t size = flen * sizeof(*fp->bf_insns);
		fcode = (struct bpf_insn *)malloc(size ? size : 1, M_DEVBUF, M_WAITOK);
		// The program is checked in its kernel copy, which the caller can no longer change after
		// validation.
		if (copyin(fp->bf_insns, fcode, size) != 0 || !bpf_validate(fcode, (int)flen)) {
			free(fcode, M_DEVBUF);
			return EINVAL;
		}
	}
	// The swap and reset happen together at splnet, so a tap runs either the old or the new
	// program and no packet chosen by the old one remains. The old program is freed only after it
	// is out of reach.
	const int s = splnet();
	old = d->bd_filter;
	d->bd_filter = fcode;
	reset_d(d);
	splx(s);
	if (old != nullptr)
		free(old, M_DEVBUF);
	return 0;
}

int
bpf_setdlt(struct bpf_d *d, u_int dlt)
{
	if (d->bd_bif->bif_dlt == dlt)
		return 0;
	struct ifnet *ifp = d->bd_bif->bif_ifp;
	struct bpf_if *bp;
	for (bp = bpf_iflist; bp != nullptr; bp = bp->bif_next)
		if (bp->bif_ifp == ifp && bp->bif_dlt == dlt)
			break;
	if (bp == nullptr)
		return EINVAL;
	const int s = splnet();
	// Remembered because bpf_detachd clears bd_promisc and withdraws the request. If it cannot be
	// renewed, the new link type stays selected without promiscuous mode and the call still
	// succeeds.
	const int opromisc = d->bd_promisc;
	bpf_detachd(d);
	bpf_attachd(d, bp);
	reset_d(d);
	if (opromisc) {
		const int error = ifpromisc(bp->bif_ifp, 1);
		if (error != 0)
			printf("%s: bpf_setdlt: ifpromisc failed (%d)\n", bp->bif_ifp->if_xname, error);
		else
			d->bd_promisc = 1;
	}
	splx(s);
	return 0;
}

int
bpf_getdltlist(struct bpf_d *d, struct bpf_dltlist *bfl)
{
	struct ifnet *ifp = d->bd_bif->bif_ifp;
	u_int n = 0;
	int error = 0;
	uint32_t *dst = (uint32_t *)(uintptr_t)bfl->bfl_list;
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bif_next) {
		if (bp->bif_ifp != ifp)
			continue;
		// A null list asks only for the number of link types, which lets a caller size its array.
		// With an array that is too short the call fails with ENOMEM and bfl_len is left
		// unchanged.
		if (dst != nullptr) {
			if (n >= bfl->bfl_len)
				return ENOMEM;
			const uint32_t v = bp->bif_dlt;
			error = copyout(&v, dst + n, sizeof(v));
		}
		n++;
	}
	bfl->bfl_len = n;
	return error;
}

void
set_timeout(struct bpf_d *d, uint32_t sec, uint32_t usec)
{
	// With hz 100 and tick 10000, 1 second and 500000 microseconds give 100 + 50 = 150 ticks. 5000
	// microseconds would round to 0, which means no timeout, so a nonzero request becomes at least
	// one tick.
	int ticks = (int)(sec * (uint32_t)hz + usec / (uint32_t)tick);
	if (ticks == 0 && (sec != 0 || usec != 0))
		ticks = 1;
	d->bd_rtout = ticks;
}

// Device side.

int bpfclose(dev_t, int, int, struct lwp *) { return ENODEV; }
// Programs never get this far in normal use: bpfopen gives them a cloned file, whose calls go
// through bpf_fileops instead of the device entries.
int bpfread(dev_t, struct uio *, int) { return ENODEV; }
int bpfwrite(dev_t, struct uio *, int) { return ENODEV; }
int bpfioctl(dev_t, u_long, void *, int, struct lwp *) { return ENODEV; }
void bpfstop(struct tty *, int) {}
int bpfselect(dev_t, int, struct lwp *) { return 1; }
paddr_t bpfmmap(dev_t, off_t, int) { return (paddr_t)-1; }
int bpfkqfilter_dev(dev_t, struct knote *) { return ENODEV; }

// File side.

int
bpf_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	// The non-blocking flag is read from the file on each call, so a later change to it takes
	// effect at once.
	return bpf_d_read((struct bpf_d *)fp->f_data, uio, (fp->f_flag & FNONBLOCK) != 0);
}

int
bpf_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	return bpf_d_write((struct bpf_d *)fp->f_data, uio);
}

int
bpf_ioctl(struct file *fp, u_long cmd, void *data)
{
	return bpf_d_ioctl((struct bpf_d *)fp->f_data, cmd, data);
}

int
bpf_poll(struct file *fp, int events)
{
	return bpf_d_poll((struct bpf_d *)fp->f_data, events);
}

void
to_stat_time(const struct timespec &ts, struct stat_timespec *st)
{
	st->tv_sec = ts.tv_sec;
	st->tv_nsec = (int32_t)ts.tv_nsec;
}

int
bpf_stat(struct file *fp, struct stat *st)
{
	struct bpf_d *d = (struct bpf_d *)fp->f_data;
	memset(st, 0, sizeof(*st));
	const int major = cdevsw_lookup_major(&bpf_cdevsw);
	// The minor part is the process id last recorded on the descriptor, which open, poll and ioctl
	// update; it is not a unit number.
	st->st_dev = makedev(major < 0 ? 0 : (uint32_t)major, (uint32_t)d->bd_pid);
	st->st_mode = S_IFCHR;
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	to_stat_time(d->bd_atime, &st->st_atimespec);
	to_stat_time(d->bd_mtime, &st->st_mtimespec);
	to_stat_time(d->bd_btime, &st->st_ctimespec);
	to_stat_time(d->bd_btime, &st->st_birthtimespec);
	return 0;
}

int
bpf_close(struct file *fp)
{
	struct bpf_d *d = (struct bpf_d *)fp->f_data;
	fp->f_data = nullptr;
	bpf_d_close(d);
	return 0;
}

void
filt_bpfrdetach(struct knote *kn)
{
	struct bpf_d *d = (struct bpf_d *)kn->kn_hook;
	const int s = splnet();
	SLIST_REMOVE(&d->bd_sel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_bpfread(struct knote *kn, long)
{
	struct bpf_d *d = (struct bpf_d *)kn->kn_hook;
	const int s = splnet();
	// Ready means at least one byte in the hold buffer, plus the store buffer in immediate mode.
	// Unlike bpf_d_poll, a timed-out state is not considered here.
	kn->kn_data = d->bd_hlen;
	if (d->bd_immediate)
		kn->kn_data += d->bd_slen;
	const int ready = kn->kn_data > 0;
	splx(s);
	return ready;
}

// There is no attach function because bpf_kqfilter links the knote itself; filt_bpfrdetach undoes
// that.
constexpr struct filterops bpfread_filtops = {1, nullptr, filt_bpfrdetach, filt_bpfread};

int
bpf_kqfilter(struct file *fp, struct knote *kn)
{
	struct bpf_d *d = (struct bpf_d *)fp->f_data;
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	kn->kn_fop = &bpfread_filtops;
	kn->kn_hook = d;
	const int s = splnet();
	SLIST_INSERT_HEAD(&d->bd_sel.sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

const struct fileops bpf_fileops = {
	bpf_read, bpf_write, bpf_ioctl, fnullop_fcntl, bpf_poll,
	bpf_stat, bpf_close, bpf_kqfilter, fnullop_restart, nullptr, nullptr,
};

// Lets bpf_modcmd be called twice, through bpfilterattach and as a module, without wiping the list
// of open descriptors.
bool bpf_started;

} // namespace

void
bpf_d_open(struct bpf_d **out)
{
	struct bpf_d *d = (struct bpf_d *)malloc(sizeof(*d), M_DEVBUF, M_WAITOK | M_ZERO);
	// Only the size is set; the buffers are allocated in bpf_setif, which leaves time to change it
	// with BPFCTL_SETBLEN.
	d->bd_bufsize = bpf_bufsize;
	d->bd_seesent = 1;
	d->bd_feedback = 0;
	d->bd_pid = curproc != nullptr ? curproc->p_pid : 0;
	getnanotime(&d->bd_btime);
	d->bd_atime = d->bd_mtime = d->bd_btime;
	callout_init(&d->bd_callout, 0);
	selinit(&d->bd_sel);
	// Linked last, once the fields are set, because the peers sysctl can read the descriptor as
	// soon as it is on the list.
	mutex_enter(&bpf_mtx);
	LIST_INSERT_HEAD(&bpf_list, d, bd_list);
	mutex_exit(&bpf_mtx);
	*out = d;
}

void
bpf_d_close(struct bpf_d *d)
{
	d->bd_pid = curproc != nullptr ? curproc->p_pid : 0;
	const int s = splnet();
	if (d->bd_state == BPF_WAITING)
		callout_stop(&d->bd_callout);
	d->bd_state = BPF_IDLE;
	// Detaching at splnet comes before the frees: after it no tap can reach the descriptor, so its
	// buffers and filter are no longer in use by capture.
	if (d->bd_bif != nullptr)
		bpf_detachd(d);
	splx(s);
	if (d->bd_sbuf != nullptr)
		free(d->bd_sbuf, M_DEVBUF);
	if (d->bd_hbuf != nullptr)
		free(d->bd_hbuf, M_DEVBUF);
	if (d->bd_fbuf != nullptr)
		free(d->bd_fbuf, M_DEVBUF);
	if (d->bd_filter != nullptr)
		free(d->bd_filter, M_DEVBUF);
	// The descriptor may still be seen by the peers sysctl until this point, but that reads
	// neither buffers nor filter. It has to be off the list before it is freed.
	mutex_enter(&bpf_mtx);
	LIST_REMOVE(d, bd_list);
	mutex_exit(&bpf_mtx);
	callout_stop(&d->bd_callout);
	seldestroy(&d->bd_sel);
	free(d, M_DEVBUF);
}

int
bpf_d_read(struct bpf_d *d, struct uio *uio, bool nonblock)
{
	getnanotime(&d->bd_atime);
	// A read must ask for exactly the buffer size, because a hold buffer is handed over in one
	// piece and nothing is kept for a later read.
	if (uio->uio_resid != d->bd_bufsize)
		return EINVAL;
	int s = splnet();
	if (d->bd_state == BPF_WAITING)
		callout_stop(&d->bd_callout);
	// Saved before the state returns to idle, so that a read following a poll timeout takes a
	// partly filled buffer instead of sleeping.
	const bool timed_out = d->bd_state == BPF_TIMED_OUT;
	d->bd_state = BPF_IDLE;
	while (d->bd_hbuf == nullptr) {
		if (nonblock) {
			if (d->bd_slen == 0) {
				splx(s);
				return EWOULDBLOCK;
			}
			rotate(d);
			break;
		}
		if ((d->bd_immediate || timed_out) && d->bd_slen != 0) {
			rotate(d);
			break;
		}
		// bpf_wakeup uses the same address. A timeout of 0 sleeps without limit, and after an
		// ordinary wakeup the loop checks the buffers again.
		const int error = tsleep(d, PCATCH, "bpf", d->bd_rtout);
		if (error == EINTR || error == ERESTART) {
			splx(s);
			return error;
		}
		if (error == EWOULDBLOCK) {
			// The timeout expired. The buffer may have rotated in the meantime, in which case it
			// is used as it is; otherwise stored bytes are taken early, and with none stored the
			// read returns 0 with no data.
			if (d->bd_hbuf != nullptr)
				break;
			if (d->bd_slen == 0) {
				splx(s);
				return 0;
			}
			rotate(d);
			break;
		}
	}
	// The copy may fault on user memory, so the interrupt level is lowered first. Taps keep
	// filling the store buffer and do not write to the hold buffer.
	splx(s);
	const int error = uiomove(d->bd_hbuf, (size_t)d->bd_hlen, uio);
	s = splnet();
	// The buffer is recycled even when the copy failed, so its packets are then lost.
	d->bd_fbuf = d->bd_hbuf;
	d->bd_hbuf = nullptr;
	d->bd_hlen = 0;
	splx(s);
	return error;
}

int
bpf_d_write(struct bpf_d *d, struct uio *uio)
{
	if (d->bd_bif == nullptr)
		return ENXIO;
	getnanotime(&d->bd_mtime);
	struct ifnet *ifp = d->bd_bif->bif_ifp;
	if (uio->uio_resid == 0)
		return 0;
	int hlen, align;
	// The link header goes into sa_data, 14 bytes long; the longest header
	// (16 bytes) needs the room past it.
	union {
		struct sockaddr sa;
		char room[2 + 16];
	} dstu;
	memset(&dstu, 0, sizeof(dstu));
	struct sockaddr &dst = dstu.sa;
	dst.sa_len = sizeof(dst);
	switch (d->bd_bif->bif_dlt) {
	// Each case chooses align so that hlen + align is a multiple of 4 (14 + 2, 3 + 5, 6 + 2, 16 +
	// 0), which puts the payload on a 4-byte boundary relative to the start of the mbuf data.
	case 0:
	case 9:
		hlen = 0, align = 0, dst.sa_family = AF_UNSPEC;
		break;
	case 1:
		hlen = 14, align = 2, dst.sa_family = AF_UNSPEC;
		break;
	case 7:
		hlen = 3, align = 5, dst.sa_family = AF_UNSPEC;
		break;
	case 8:
		hlen = 0, align = 0, dst.sa_family = AF_INET;
		break;
	case 10:
		hlen = 16, align = 0, dst.sa_family = AF_LINK;
		break;
	case 115:
		hlen = 6, align = 2, dst.sa_family = AF_UNSPEC;
		break;
	default:
		return EIO;
	}
	const int len = uio->uio_resid;
	// The limit applies to the payload alone: with an MTU of 1500 and a 14-byte link header, up to
	// 1514 bytes may be written.
	if (len < hlen || len - hlen > (int)ifp->if_mtu)
		return EMSGSIZE;
	// The frame must fit one mbuf cluster together with its leading padding, since no chain is
	// built.
	if (len + align > MCLBYTES)
		return EIO;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	if (len + align > MHLEN) {
		(void)m_clget(m, M_WAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	// A null receive interface is what _bpf_mtap takes as the sign of an outgoing packet.
	m->m_pkthdr.rcvif = nullptr;
	// The packet length leaves out the link header from the start, while m_len includes it until
	// the header is stripped below.
	m->m_pkthdr.len = len - hlen;
	m->m_len = len;
	m->m_data = mtod(m, char *) + align;
	int error = uiomove(mtod(m, char *), (size_t)len, uio);
	if (error != 0) {
		m_freem(m);
		return error;
	}
	if (hlen != 0) {
		// The link header moves into the address passed to if_output, and the mbuf then begins at
		// the payload.
		memcpy(dst.sa_data, mtod(m, char *), (size_t)hlen);
		m->m_data = mtod(m, char *) + hlen;
		m->m_len -= hlen;
	}
	if (d->bd_hdrcmplt)
		dst.sa_family = 30; // header complete: the frame carries its source
	struct mbuf *mc = nullptr;
	if (d->bd_feedback) {
		// The copy is made before if_output, which takes over the original. If it cannot be made,
		// the packet is still sent, only without feedback.
		mc = m_dup(m, 0, M_COPYALL, M_DONTWAIT);
		if (mc != nullptr)
			mc->m_pkthdr.rcvif = ifp;
		m->m_flags |= M_LINK1;
	}
	const int s = splsoftnet();
	error = ifp->if_output(ifp, m, &dst, nullptr);
	if (mc != nullptr) {
		// The copy is presented as received input only if sending succeeded; otherwise it is freed
		// here.
		if (error == 0)
			ifp->if_input(ifp, mc);
		else
			m_freem(mc);
	}
	splx(s);
	return error;
}

int
bpf_d_poll(struct bpf_d *d, int events)
{
	const int s = splnet();
	d->bd_pid = curproc != nullptr ? curproc->p_pid : 0;
	int revents = events & (POLLOUT | POLLWRNORM);
	if (events & (POLLIN | POLLRDNORM)) {
		// The store buffer counts only in immediate mode or after a timeout; otherwise a reader
		// waits for a full buffer.
		if (d->bd_hlen != 0 ||
		    ((d->bd_immediate || d->bd_state == BPF_TIMED_OUT) && d->bd_slen != 0)) {
			revents |= events & (POLLIN | POLLRDNORM);
		} else {
			selrecord(curlwp, &d->bd_sel);
			// The callout is started only from idle, so repeated polls do not push the deadline
			// back. When it fires, bpf_timed_out wakes the poller if bytes are stored, and the
			// next poll finds the timed-out state and reports ready.
			if (d->bd_rtout > 0 && d->bd_state == BPF_IDLE) {
				callout_reset(&d->bd_callout, d->bd_rtout, bpf_timed_out, d);
				d->bd_state = BPF_WAITING;
			}
		}
	}
	splx(s);
	return revents;
}

int
bpf_d_ioctl(struct bpf_d *d, u_long cmd, void *addr)
{
	int error = 0;
	d->bd_pid = curproc != nullptr ? curproc->p_pid : 0;
	int s = splnet();
	// Each ioctl, even one that only reads a value, cancels a pending poll timeout and returns the
	// state to idle.
	if (d->bd_state == BPF_WAITING)
		callout_stop(&d->bd_callout);
	d->bd_state = BPF_IDLE;
	splx(s);

	switch (cmd) {
	case BPFCTL_GETBLEN:
		*(uint32_t *)addr = (uint32_t)d->bd_bufsize;
		break;
	case BPFCTL_SETBLEN:
		if (d->bd_bif != nullptr) {
			error = EINVAL;
		} else {
			uint32_t size = *(uint32_t *)addr;
			// An out-of-range size is clamped, not refused, and the size chosen is written back
			// for the caller to see.
			if (size > (uint32_t)bpf_maxbufsize)
				size = (uint32_t)bpf_maxbufsize;
			else if (size < BPF_MINBUFSIZE)
				size = BPF_MINBUFSIZE;
			*(uint32_t *)addr = size;
			d->bd_bufsize = (int)size;
		}
		break;
	case BPFCTL_SETF: {
		struct bpf_program32 *p = (struct bpf_program32 *)addr;
		// The caller's structure has a 32-bit instruction address, which is widened into the
		// kernel's layout before bpf_setf.
		struct bpf_program prog = {p->bf_len, (struct bpf_insn *)(uintptr_t)p->bf_insns};
		error = bpf_setf(d, &prog);
		break;
	}
	case BPFCTL_FLUSH:
		s = splnet();
		reset_d(d);
		splx(s);
		break;
	case BPFCTL_PROMISC:
		if (d->bd_bif == nullptr) {
			error = EINVAL;
			break;
		}
		s = splnet();
		// A descriptor makes at most one promiscuous request however often this is called,
		// matching the single withdrawal in bpf_detachd.
		if (d->bd_promisc == 0) {
			error = ifpromisc(d->bd_bif->bif_ifp, 1);
			if (error == 0)
				d->bd_promisc = 1;
		}
		splx(s);
		break;
	case BPFCTL_GETDLT:
		if (d->bd_bif == nullptr)
			error = EINVAL;
		else
			*(uint32_t *)addr = d->bd_bif->bif_dlt;
		break;
	case BPFCTL_GETDLTLIST:
		if (d->bd_bif == nullptr)
			error = EINVAL;
		else
			error = bpf_getdltlist(d, (struct bpf_dltlist *)addr);
		break;
	case BPFCTL_SETDLT:
		if (d->bd_bif == nullptr)
			error = EINVAL;
		else
			error = bpf_setdlt(d, *(uint32_t *)addr);
		break;
	case BPFCTL_GETIF:
	case BPFCTL_GETIF_32:
		if (d->bd_bif == nullptr)
			error = EINVAL;
		else
			memcpy(((struct ifreq *)addr)->ifr_name, d->bd_bif->bif_ifp->if_xname, IFNAMSIZ);
		break;
	case BPFCTL_SETIF:
	case BPFCTL_SETIF_32:
		error = bpf_setif(d, (struct ifreq *)addr);
		break;
	case BPFCTL_SETRTIMEOUT_OLD: {
		const uint32_t *tv = (const uint32_t *)addr;
		set_timeout(d, tv[0], tv[1]);
		break;
	}
	case BPFCTL_GETRTIMEOUT_OLD: {
		uint32_t *tv = (uint32_t *)addr;
		// Reverses set_timeout to tick precision: with hz 100 and tick 10000, 150 ticks read back
		// as 1 second and 500000 microseconds.
		tv[0] = (uint32_t)(d->bd_rtout / hz);
		tv[1] = (uint32_t)((d->bd_rtout % hz) * tick);
		break;
	}
	case BPFCTL_SETRTIMEOUT: {
		uint32_t w[3];
		memcpy(w, addr, sizeof(w));
		// This layout has three words; w[1] is ignored on the way in and returned as 0 by
		// BPFCTL_GETRTIMEOUT.
		set_timeout(d, w[0], w[2]);
		break;
	}
	case BPFCTL_GETRTIMEOUT: {
		uint32_t w[3] = {(uint32_t)(d->bd_rtout / hz), 0,
		    (uint32_t)((d->bd_rtout % hz) * tick)};
		memcpy(addr, w, sizeof(w));
		break;
	}
	case BPFCTL_GETSTATS_OLD: {
		uint32_t *st = (uint32_t *)addr;
		st[0] = d->bd_rcount;
		st[1] = d->bd_dcount;
		break;
	}
	case BPFCTL_GETSTATS: {
		// Unlike the older request, this one returns 64-bit values and adds the count of accepted
		// packets.
		const uint64_t v[3] = {d->bd_rcount, d->bd_dcount, d->bd_ccount};
		memcpy(addr, v, sizeof(v));
		break;
	}
	case BPFCTL_IMMEDIATE:
		d->bd_immediate = (uint8_t)*(uint32_t *)addr;
		break;
	case BPFCTL_VERSION: {
		uint16_t *bv = (uint16_t *)addr;
		bv[0] = 1;
		bv[1] = 1;
		break;
	}
	case BPFCTL_GETHDRCMPLT:
		*(uint32_t *)addr = d->bd_hdrcmplt;
		break;
	case BPFCTL_SETHDRCMPLT:
		d->bd_hdrcmplt = *(uint32_t *)addr != 0;
		break;
	case BPFCTL_GETSEESENT:
		*(uint32_t *)addr = d->bd_seesent;
		break;
	case BPFCTL_SETSEESENT:
		d->bd_seesent = *(uint32_t *)addr;
		break;
	case BPFCTL_GETFEEDBACK:
		*(uint32_t *)addr = d->bd_feedback;
		break;
	case BPFCTL_SETFEEDBACK:
		d->bd_feedback = *(uint32_t *)addr;
		break;
	case 0x8004667eUL: // non-blocking: the file's own flag is used
		break;
	case 0x8004667dUL:
		d->bd_async = *(uint32_t *)addr;
		break;
	case 0x8004667cUL:
	case 0x80047476UL:
		error = fsetown(&d->bd_pgid, cmd, addr);
		break;
	case 0x4004667bUL:
	case 0x40047477UL:
		error = fgetown(d->bd_pgid, cmd, addr);
		break;
	case 0x4004667fUL:
		// Both buffers are counted whatever the mode, so this can be nonzero while poll reports
		// nothing to read.
		s = splnet();
		*(uint32_t *)addr = (uint32_t)(d->bd_slen + (d->bd_hbuf != nullptr ? d->bd_hlen : 0));
		splx(s);
		break;
	default:
		error = EINVAL;
		break;
	}
	return error;
}

int
bpfopen(dev_t, int flag, int, struct lwp *)
{
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0)
		return error;
	struct bpf_d *d;
	bpf_d_open(&d);
	// Each open creates its own descriptor and file, so programs sharing the device do not share
	// filters, buffers or counters.
	return fd_clone(fp, (unsigned)fd, flag, &bpf_fileops, d);
}

const struct cdevsw bpf_cdevsw = {
	bpfopen, bpfclose, bpfread, bpfwrite, bpfioctl, bpfstop, nullptr,
	bpfselect, bpfmmap, bpfkqfilter_dev, D_OTHER,
};
DEVSW_RECORD(bpf, nullptr, &bpf_cdevsw);

int
bpf_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		if (bpf_started)
			return 0;
		bpf_started = true;
		// The lock, list and counters must be ready before the swap below, because drivers may
		// call the new operations as soon as bpf_ops points to them.
		mutex_init(&bpf_mtx, MUTEX_DEFAULT, IPL_NONE);
		LIST_INIT(&bpf_list);
		memset(&bpf_gstats, 0, sizeof(bpf_gstats));
		bpf_ops_handover_enter(&bpf_ops_kernel);
		atomic_swap_ptr(&bpf_ops, &bpf_ops_kernel);
		bpf_ops_handover_exit();
		return 0;
	case 1:
		// Unloading is refused, so bpf_ops_kernel stays installed once it has been put in place.
		return EOPNOTSUPP;
	default:
		return ENOTTY;
	}
}

// Built in, so that the modules that capture (pf) can name it.
MODULE(MODULE_CLASS_DRIVER, bpf, nullptr);

void
bpfilterattach(int)
{
	(void)bpf_modcmd(0, nullptr);
}

namespace {

int
sysctl_net_bpf_maxbufsize(SYSCTLFN_ARGS)
{
	int v = bpf_maxbufsize;
	struct sysctlnode node = *rnode;
	// The lookup writes to a local copy, so a value outside the range never reaches
	// bpf_maxbufsize. A new limit affects later BPFCTL_SETBLEN calls, not sizes already set.
	node.sysctl_data = &v;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (v < BPF_MINBUFSIZE || v > 16777216)
		return EINVAL;
	bpf_maxbufsize = v;
	return 0;
}

// One descriptor as the "peers" node shows it.
struct bpf_d_ext {
	int32_t bde_bufsize;
	uint8_t bde_promisc;
	uint8_t bde_state;
	uint8_t bde_immediate;
	uint8_t bde__pad;
	int32_t bde_hdrcmplt;
	int32_t bde_seesent;
	int32_t bde_pid;
	// Packing with 4-byte alignment puts this at offset 20, right after five 4-byte groups;
	// natural 64-bit alignment could move it to 24 and change the layout programs read.
	uint64_t bde_rcount;
	uint64_t bde_dcount;
	uint64_t bde_ccount;
	char bde_ifname[IFNAMSIZ];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct bpf_d_ext) == 60);
static_assert(__builtin_offsetof(struct bpf_d_ext, bde_rcount) == 20);
static_assert(__builtin_offsetof(struct bpf_d_ext, bde_ifname) == 44);

// The interface action's privileged-get request.
constexpr int BPF_REQ_PRIV_GET = 18;

int
sysctl_net_bpf_peers(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (kauth_authorize_network(l->l_cred, KAUTH_NETWORK_INTERFACE, BPF_REQ_PRIV_GET, nullptr,
	    nullptr, nullptr) != 0)
		return EPERM;
	if (namelen != 2 || name[0] < 1 || name[1] < 0)
		return EINVAL;
	// The two name components are the caller's record size and the largest number of records it
	// wants. A smaller size than the structure gets truncated records.
	const size_t elem_size = (size_t)name[0];
	int elem_count = name[1];
	const size_t size = MIN(elem_size, sizeof(struct bpf_d_ext));
	size_t room = oldp != nullptr ? *oldlenp : 0;

	// The records are gathered under the list lock and copied out after it.
	size_t cap = 0;
	mutex_enter(&bpf_mtx);
	struct bpf_d *d;
	LIST_FOREACH(d, &bpf_list, bd_list)
	{
		cap++;
	}
	mutex_exit(&bpf_mtx);
	// Allocated with the lock released because it may sleep. The list can grow or shrink
	// meanwhile, so the second walk stops filling at cap and reports only the n records it filled.
	struct bpf_d_ext *recs = cap > 0 && oldp != nullptr ?
	    (struct bpf_d_ext *)malloc(cap * sizeof(*recs), M_TEMP, M_WAITOK | M_ZERO) : nullptr;
	size_t n = 0, needed = 0;
	mutex_enter(&bpf_mtx);
	LIST_FOREACH(d, &bpf_list, bd_list)
	{
		if (recs != nullptr && n < cap && room >= elem_size && elem_count > 0) {
			struct bpf_d_ext *e = &recs[n++];
			const int s = splnet();
			e->bde_bufsize = d->bd_bufsize;
			e->bde_promisc = d->bd_promisc;
			e->bde_state = d->bd_state;
			e->bde_immediate = d->bd_immediate;
			e->bde_hdrcmplt = d->bd_hdrcmplt;
			e->bde_seesent = d->bd_seesent;
			e->bde_pid = d->bd_pid;
			e->bde_rcount = d->bd_rcount;
			e->bde_dcount = d->bd_dcount;
			e->bde_ccount = d->bd_ccount;
			// For an unbound descriptor the name stays empty, since the records were allocated
			// zeroed.
			if (d->bd_bif != nullptr)
				strlcpy(e->bde_ifname, d->bd_bif->bif_ifp->if_xname, IFNAMSIZ - 1);
			splx(s);
			room -= elem_size;
		}
		// The size counts descriptors that did not fit as well, so a call without a buffer learns
		// how much room to provide.
		needed += elem_size;
		if (elem_count != INT32_MAX && elem_count > 0)
			elem_count--;
	}
	mutex_exit(&bpf_mtx);
	int error = 0;
	char *where = (char *)oldp;
	for (size_t i = 0; error == 0 && i < n; i++) {
		// Steps through the caller's buffer by its own record size; when that is larger than the
		// structure, the extra bytes of each record are left untouched.
		error = sysctl_copyout(l, &recs[i], where, size);
		where += elem_size;
	}
	if (recs != nullptr)
		free(recs, M_TEMP);
	*oldlenp = needed;
	return error;
}

} // namespace

SYSCTL_SETUP(sysctl_net_bpf_setup, "bpf sysctl")
{
	const struct sysctlnode *node = nullptr;
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "bpf",
	    "BPF options", nullptr, 0, nullptr, 0, CTL_NET, CTL_CREATE, CTL_EOL);
	// The parent's number is assigned at creation and the entries below are placed under it, so
	// without the node there is nothing to attach them to.
	if (node == nullptr)
		return;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxbufsize", "Maximum size for data capture buffer",
	    sysctl_net_bpf_maxbufsize, 0, &bpf_maxbufsize, 0, CTL_NET, node->sysctl_num,
	    CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "stats",
	    "BPF stats", nullptr, 0, &bpf_gstats, sizeof(bpf_gstats), CTL_NET,
	    node->sysctl_num, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "peers",
	    "BPF peers", sysctl_net_bpf_peers, 0, nullptr, 0, CTL_NET, node->sysctl_num,
	    CTL_CREATE, CTL_EOL);
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(bpfilter);
