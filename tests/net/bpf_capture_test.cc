// Capture through kernel entry points: the hand-over of registrations made
// before capture started, attach by name, buffer sizes, records captured
// from loopback output, counting without capture, the read rules, and an
// interface detached under a descriptor.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/bpfdesc.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/net/net_env.h"
#include "tests/kern/proc/proc_env.h"

namespace {

struct ethercom early, late;
const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 9};

void
attach_ether(struct ethercom *ec, const char *name)
{
	struct ifnet *ifp = &ec->ec_if;
	if_initname(ifp, name, 0);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX;
	if_attach(ifp);
	ether_ifattach(ifp, mac);
}

int
d_ioctl_u32(struct bpf_d *d, u_long cmd, uint32_t *v)
{
	return bpf_d_ioctl(d, cmd, v);
}

int
setif(struct bpf_d *d, const char *name)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, name, sizeof(ifr.ifr_name));
	return bpf_d_ioctl(d, BPFCTL_SETIF, &ifr);
}

void
send_lo(int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = len;
	m->m_pkthdr.rcvif = nullptr;
	for (int i = 0; i < len; i++)
		mtod(m, u_char *)[i] = (u_char)(0x40 + i);
	struct sockaddr dst;
	memset(&dst, 0, sizeof(dst));
	dst.sa_len = sizeof(dst);
	dst.sa_family = AF_INET;
	(void)looutput(lo0ifp, m, &dst, nullptr);
}

u_char rbuf[BPF_BUFSIZE];

int
d_read(struct bpf_d *d, size_t size, bool nonblock, int *got)
{
	struct iovec iov = {rbuf, size};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)size;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = bpf_d_read(d, &uio, nonblock);
	*got = (int)size - uio.uio_resid;
	return error;
}

} // namespace

KTEST(bpf, capture_from_loopback_after_the_hand_over)
{
	net_boot();
	loopattach(0);
	// Registered and gone before capture starts: nothing is left of it.
	attach_ether(&early, "ear");
	ether_ifdetach(&early.ec_if);
	if_detach(&early.ec_if);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(bpf_modcmd(1, nullptr), EOPNOTSUPP);

	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = 10;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_EXPECT_EQ(v, 32u);
	v = 4u << 20;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_EXPECT_EQ(v, (uint32_t)BPF_MAXBUFSIZE);
	v = BPF_BUFSIZE;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_EXPECT_EQ(setif(d, "lo"), ENXIO);
	KT_EXPECT_EQ(setif(d, "ear0"), ENXIO);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), EINVAL);
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_GETDLT, &v), 0);
	KT_EXPECT_EQ(v, 0u);
	KT_EXPECT(lo0ifp->if_bpf != nullptr);

	int got;
	KT_EXPECT_EQ(d_read(d, BPF_BUFSIZE, true, &got), EWOULDBLOCK);
	send_lo(20);
	send_lo(3);
	// The wrong size is refused even with data waiting.
	KT_EXPECT_EQ(d_read(d, 100, true, &got), EINVAL);
	KT_ASSERT_EQ(d_read(d, BPF_BUFSIZE, true, &got), 0);
	// Loopback: a 4-byte family header, so records have a 20-byte header
	// and the second starts at the 4-aligned end of the first.
	struct bpf_hdr h;
	memcpy(&h, rbuf, BPF_HDRLEN_RAW);
	KT_EXPECT_EQ(h.bh_hdrlen, 20);
	KT_EXPECT_EQ(h.bh_caplen, 24u);
	KT_EXPECT_EQ(h.bh_datalen, 24u);
	uint32_t af;
	memcpy(&af, rbuf + 20, 4);
	KT_EXPECT_EQ(af, (uint32_t)AF_INET);
	KT_EXPECT_EQ(rbuf[24], 0x40);
	KT_EXPECT_EQ(rbuf[43], 0x40 + 19);
	memcpy(&h, rbuf + 44, BPF_HDRLEN_RAW);
	KT_EXPECT_EQ(h.bh_caplen, 7u);
	KT_EXPECT_EQ(got, 44 + 20 + 7);

	// A flush zeroes the counters; a filter returning 0 counts packets
	// without capturing them.
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_FLUSH, nullptr), 0);
	struct bpf_insn *none = (struct bpf_insn *)malloc(sizeof(*none), M_DEVBUF, M_WAITOK);
	*none = bpf_insn{BPF_RET | BPF_K, 0, 0, 0};
	d->bd_filter = none;
	send_lo(10);
	send_lo(10);
	uint64_t st[16];
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETSTATS, st), 0);
	KT_EXPECT_EQ(st[0], 2u);
	KT_EXPECT_EQ(st[2], 0u);
	KT_EXPECT_EQ(d_read(d, BPF_BUFSIZE, true, &got), EWOULDBLOCK);
	// Too long a program is refused and the old one kept.
	struct bpf_program32 prog = {BPF_MAXINSNS + 1, 0x1000};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_SETF, &prog), EINVAL);
	KT_EXPECT(d->bd_filter == none);
	prog = {0, 0};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_SETF, &prog), 0);
	KT_EXPECT(d->bd_filter == nullptr);

	// An interface attached after the start, detached under a descriptor.
	attach_ether(&late, "lat");
	KT_ASSERT_EQ(setif(d, "lat0"), 0);
	KT_EXPECT(lo0ifp->if_bpf == nullptr);
	KT_EXPECT(late.ec_if.if_bpf != nullptr);
	// Two promiscuous descriptors: the interface stays promiscuous until
	// both are gone; promiscuous mode needs an attachment.
	struct bpf_d *p1, *p2;
	bpf_d_open(&p1);
	bpf_d_open(&p2);
	KT_EXPECT_EQ(bpf_d_ioctl(p1, BPFCTL_PROMISC, nullptr), EINVAL);
	KT_ASSERT_EQ(setif(p1, "lat0"), 0);
	KT_ASSERT_EQ(setif(p2, "lat0"), 0);
	KT_EXPECT_EQ(bpf_d_ioctl(p1, BPFCTL_PROMISC, nullptr), 0);
	KT_EXPECT_EQ(bpf_d_ioctl(p1, BPFCTL_PROMISC, nullptr), 0);
	KT_EXPECT_EQ(bpf_d_ioctl(p2, BPFCTL_PROMISC, nullptr), 0);
	KT_EXPECT((late.ec_if.if_flags & IFF_PROMISC) != 0);
	bpf_d_close(p1);
	KT_EXPECT((late.ec_if.if_flags & IFF_PROMISC) != 0);
	bpf_d_close(p2);
	KT_EXPECT((late.ec_if.if_flags & IFF_PROMISC) == 0);
	KT_EXPECT_EQ(late.ec_if.if_pcount, 0);
	ether_ifdetach(&late.ec_if);
	KT_EXPECT(d->bd_bif == nullptr);
	if_detach(&late.ec_if);
	KT_EXPECT_EQ(setif(d, "lat0"), ENXIO);
	bpf_d_close(d);
}

// A filter accepting fewer bytes than a packet holds: the record keeps
// the packet's length on the wire apart from the bytes captured, which are
// the packet's first ones; a packet shorter than the filter's answer is
// captured whole; the next record starts at the 4-aligned end.
KTEST(bpf, captured_length_apart_from_the_wire_length)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = BPF_BUFSIZE;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	struct bpf_insn *ten = (struct bpf_insn *)malloc(sizeof(*ten), M_DEVBUF, M_WAITOK);
	*ten = bpf_insn{BPF_RET | BPF_K, 0, 0, 10};
	d->bd_filter = ten;
	send_lo(20);
	send_lo(5);
	send_lo(6);
	int got;
	KT_ASSERT_EQ(d_read(d, BPF_BUFSIZE, true, &got), 0);
	static const struct {
		int at;
		uint32_t caplen, datalen;
	} recs[] = {{0, 10, 24}, {32, 9, 9}, {64, 10, 10}};
	for (const auto &r : recs) {
		struct bpf_hdr h;
		memcpy(&h, rbuf + r.at, BPF_HDRLEN_RAW);
		KT_EXPECT_EQ(h.bh_hdrlen, 20);
		KT_EXPECT_EQ(h.bh_caplen, r.caplen);
		KT_EXPECT_EQ(h.bh_datalen, r.datalen);
		// The family header, then the packet's first bytes.
		uint32_t af;
		memcpy(&af, rbuf + r.at + 20, 4);
		KT_EXPECT_EQ(af, (uint32_t)AF_INET);
		bool first = true;
		for (uint32_t i = 4; i < r.caplen; i++)
			first = first && rbuf[r.at + 20 + i] == (u_char)(0x40 + i - 4);
		KT_EXPECT(first);
	}
	KT_EXPECT_EQ(got, 64 + 20 + 10);
	bpf_d_close(d);
}

// A packet tapped while no mbuf can be had for the record's header is not
// seen by the listener: no record, not counted, nothing kept; the packet
// itself goes on, and the next one is captured whole.
KTEST(bpf, a_tap_without_its_header_mbuf_sees_nothing_and_keeps_nothing)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = BPF_BUFSIZE;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	IF_PURGE(&ipintrq);
	const struct ktest_mem_out before = ktest_mem_out();
	const uint64_t opackets = lo0ifp->if_opackets;
	ktest_allocfail_nth(1);
	send_lo(20);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(lo0ifp->if_opackets, opackets + 1);
	KT_EXPECT_EQ(ipintrq.ifq_len, 1);
	IF_PURGE(&ipintrq);
	KT_EXPECT_MEM_OUT(before);
	uint64_t st[16];
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETSTATS, st), 0);
	KT_EXPECT_EQ(st[0], 0u);
	int got;
	KT_EXPECT_EQ(d_read(d, BPF_BUFSIZE, true, &got), EWOULDBLOCK);
	send_lo(20);
	IF_PURGE(&ipintrq);
	KT_ASSERT_EQ(d_read(d, BPF_BUFSIZE, true, &got), 0);
	struct bpf_hdr h;
	memcpy(&h, rbuf, BPF_HDRLEN_RAW);
	KT_EXPECT_EQ(h.bh_caplen, 24u);
	KT_EXPECT_EQ(got, 20 + 24);
	bpf_d_close(d);
}

// A record that does not fit what is left of the store buffer moves the
// store to the hold side and starts the next buffer; with the hold side
// still unread the record is dropped and counted. Reads give the hold
// buffer first, then (not waiting) what the store holds.
KTEST(bpf, a_full_store_buffer_rotates_once_then_drops)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = 100;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_ASSERT_EQ(v, 100u);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	// Records of 44 + i bytes (a 20-byte header, the family word, 20 + i
	// bytes), each starting 4-aligned: 0 and 44 fill 89 bytes; the third
	// (at 92, 46 long) does not fit and rotates; the fourth goes at 48;
	// the fifth (at 96) finds no free buffer.
	for (int i = 0; i < 5; i++)
		send_lo(20 + i);
	IF_PURGE(&ipintrq);
	uint64_t st[16];
	KT_ASSERT_EQ(bpf_d_ioctl(d, BPFCTL_GETSTATS, st), 0);
	KT_EXPECT_EQ(st[0], 5u);	// received
	KT_EXPECT_EQ(st[1], 1u);	// dropped
	static const struct {
		int got;
		int at[2];
		uint32_t datalen[2];
	} reads[] = {
		{89, {0, 44}, {24, 25}},	// the hold buffer
		{95, {0, 48}, {26, 27}},	// then the store
	};
	for (const auto &r : reads) {
		int got;
		KT_ASSERT_EQ(d_read(d, 100, true, &got), 0);
		KT_EXPECT_EQ(got, r.got);
		for (int k = 0; k < 2; k++) {
			struct bpf_hdr h;
			memcpy(&h, rbuf + r.at[k], BPF_HDRLEN_RAW);
			KT_EXPECT_EQ(h.bh_hdrlen, 20);
			KT_EXPECT_EQ(h.bh_datalen, r.datalen[k]);
			KT_EXPECT_EQ(h.bh_caplen, r.datalen[k]);
		}
	}
	int got;
	KT_EXPECT_EQ(d_read(d, 100, true, &got), EWOULDBLOCK);
	bpf_d_close(d);
}

namespace {
struct ethercom twin;
struct bpf_if *twin_raw;	// the second attachment's point
} // namespace

// An interface attached twice (its frames and a raw form): the list of
// link types has both, a list too short for them is refused, a link type
// the interface lacks is refused, and choosing the other one moves the
// descriptor there.
KTEST(bpf, link_types_of_an_interface_attached_twice)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	attach_ether(&twin, "twn");
	bpf_attach(&twin.ec_if, 0, 4, &twin_raw);
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = BPF_BUFSIZE;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	struct bpf_dltlist bl = {0, 0};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETDLTLIST, &bl), EINVAL);	// no interface yet
	KT_ASSERT_EQ(setif(d, "twn0"), 0);
	uint32_t first = 99;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_GETDLT, &first), 0);
	KT_EXPECT(first == 0 || first == 1);
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETDLTLIST, &bl), 0);	// the count only
	KT_EXPECT_EQ(bl.bfl_len, 2u);
	uint32_t *list = (uint32_t *)ukva(UBASE);
	list[0] = list[1] = 77;
	bl = {1, (uint32_t)UBASE};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETDLTLIST, &bl), ENOMEM);
	bl = {2, (uint32_t)UBASE};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETDLTLIST, &bl), 0);
	KT_EXPECT_EQ(bl.bfl_len, 2u);
	KT_EXPECT_EQ(list[0] + list[1], 1u);	// 0 and 1, in either order
	KT_EXPECT_EQ(list[0] * list[1], 0u);
	uint32_t dlt = 105;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETDLT, &dlt), EINVAL);
	KT_EXPECT(d->bd_bif != nullptr && d->bd_bif->bif_dlt == first);
	dlt = first;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETDLT, &dlt), 0);
	dlt = 1 - first;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_SETDLT, &dlt), 0);
	uint32_t now = 99;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_GETDLT, &now), 0);
	KT_EXPECT_EQ(now, 1 - first);
	// Only the chosen attachment has a listener now.
	KT_EXPECT_EQ(twin_raw != nullptr, dlt == 0);
	KT_EXPECT_EQ(twin.ec_if.if_bpf != nullptr, dlt == 1);
	bpf_d_close(d);
	bpf_detach(&twin.ec_if);
	if_detach(&twin.ec_if);
}

// Read timeouts go in whole ticks of 10 ms (HZ 100): a nonzero time below
// one tick is one tick, the rest rounds down; both request forms give back
// what was kept.
KTEST(bpf, read_timeouts_round_to_ticks)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d;
	bpf_d_open(&d);
	static const struct {
		uint32_t sec, usec, ticks, back_usec;
	} cases[] = {
		{0, 0, 0, 0},
		{0, 1, 1, 10000},
		{0, 9999, 1, 10000},
		{0, 10000, 1, 10000},
		{0, 19999, 1, 10000},
		{0, 25000, 2, 20000},
		{2, 500000, 250, 500000},
		{1, 0, 100, 0},
	};
	for (const auto &c : cases) {
		uint32_t old[2] = {c.sec, c.usec};
		KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_SETRTIMEOUT_OLD, old), 0);
		KT_EXPECT_EQ(d->bd_rtout, (int)c.ticks);
		uint32_t back[2] = {99, 99};
		KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETRTIMEOUT_OLD, back), 0);
		KT_EXPECT_EQ(back[0], c.sec);
		KT_EXPECT_EQ(back[1], c.back_usec);
		uint32_t tv[3] = {c.sec, 0, c.usec};
		KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_SETRTIMEOUT, tv), 0);
		KT_EXPECT_EQ(d->bd_rtout, (int)c.ticks);
		uint32_t nb[3] = {99, 99, 99};
		KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETRTIMEOUT, nb), 0);
		KT_EXPECT_EQ(nb[0], c.sec);
		KT_EXPECT_EQ(nb[1], 0u);
		KT_EXPECT_EQ(nb[2], c.back_usec);
	}
	bpf_d_close(d);
}

namespace {
struct ethercom wire;
int wire_inputs;

void
wire_input(struct ifnet *, struct mbuf *m)
{
	wire_inputs++;
	m_freem(m);
}

int
d_write(struct bpf_d *d, const uint8_t *p, size_t n)
{
	static uint8_t wbuf[2100];
	memcpy(wbuf, p, n);
	struct iovec iov = {wbuf, n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)n;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	return bpf_d_write(d, &uio);
}
} // namespace

// Frames written to an Ethernet interface: the 14-byte header and at most
// the MTU after it, one byte either side refused with EMSGSIZE; a written
// frame leaves on the interface's queue. With feedback on, a copy comes
// back in as well; a copy that cannot be had is only not fed back, and the
// frame still leaves.
KTEST(bpf, writes_by_length_and_feedback_without_its_copy)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	attach_ether(&wire, "wrt");
	wire.ec_if.if_flags |= IFF_UP | IFF_RUNNING;
	wire.ec_if.if_input = wire_input;
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = BPF_BUFSIZE;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	uint8_t frame[14 + 1501];
	memset(frame, 0x5a, sizeof(frame));
	memcpy(frame, mac, 6);
	frame[12] = 0x08;
	frame[13] = 0x00;
	KT_EXPECT_EQ(d_write(d, frame, 60), ENXIO);	// no interface yet
	KT_ASSERT_EQ(setif(d, "wrt0"), 0);
	const int mtu = (int)wire.ec_if.if_mtu;
	KT_ASSERT_EQ(mtu, 1500);
	static const struct {
		int len, error;
	} cases[] = {{13, EMSGSIZE}, {14, 0}, {60, 0}, {14 + 1500, 0}, {14 + 1501, EMSGSIZE}};
	for (const auto &c : cases) {
		IF_PURGE(&wire.ec_if.if_snd);
		KT_EXPECT_EQ(d_write(d, frame, (size_t)c.len), c.error);
		KT_EXPECT_EQ(wire.ec_if.if_snd.ifq_len, c.error == 0 ? 1 : 0);
		if (wire.ec_if.if_snd.ifq_len == 1)
			KT_EXPECT_EQ(wire.ec_if.if_snd.ifq_head->m_pkthdr.len, c.len);
	}
	IF_PURGE(&wire.ec_if.if_snd);
	v = 1;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETFEEDBACK, &v), 0);
	for (u_int n = 1; n <= 2; n++) {
		const struct ktest_mem_out before = ktest_mem_out();
		wire_inputs = 0;
		ktest_allocfail_nth(n);
		KT_EXPECT_EQ(d_write(d, frame, 60), 0);
		const u_int failed = ktest_allocfail_off();
		KT_EXPECT_EQ(wire.ec_if.if_snd.ifq_len, 1);
		KT_EXPECT_EQ(wire_inputs, failed ? 0 : 1);
		IF_PURGE(&wire.ec_if.if_snd);
		KT_EXPECT_MEM_OUT(before);
		if (failed == 0)
			break;
	}
	bpf_d_close(d);
	ether_ifdetach(&wire.ec_if);
	if_detach(&wire.ec_if);
}

// The descriptor's switches read back as set (the complete-header switch
// as 0 or 1); a descriptor that does not want to see sent packets neither
// counts nor captures them, one beside it that does sees each.
KTEST(bpf, switches_read_back_and_sent_packets_only_where_wanted)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d, *e;
	bpf_d_open(&d);
	bpf_d_open(&e);
	static const struct {
		u_long set, get;
		uint32_t in, out;
	} sw[] = {
		{BPFCTL_SETHDRCMPLT, BPFCTL_GETHDRCMPLT, 7, 1},
		{BPFCTL_SETHDRCMPLT, BPFCTL_GETHDRCMPLT, 0, 0},
		{BPFCTL_SETFEEDBACK, BPFCTL_GETFEEDBACK, 1, 1},
		{BPFCTL_SETFEEDBACK, BPFCTL_GETFEEDBACK, 0, 0},
		{BPFCTL_SETSEESENT, BPFCTL_GETSEESENT, 0, 0},
		{BPFCTL_SETSEESENT, BPFCTL_GETSEESENT, 1, 1},
	};
	for (const auto &s : sw) {
		uint32_t v = s.in;
		KT_EXPECT_EQ(d_ioctl_u32(d, s.set, &v), 0);
		v = 99;
		KT_EXPECT_EQ(d_ioctl_u32(d, s.get, &v), 0);
		KT_EXPECT_EQ(v, s.out);
	}
	uint32_t v = 0;
	KT_EXPECT_EQ(d_ioctl_u32(e, BPFCTL_GETSEESENT, &v), 0);
	KT_EXPECT_EQ(v, 1u);	// sent packets seen unless asked not to
	v = 0;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETSEESENT, &v), 0);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	KT_ASSERT_EQ(setif(e, "lo0"), 0);
	send_lo(20);
	send_lo(21);
	IF_PURGE(&ipintrq);
	uint64_t st[16];
	KT_ASSERT_EQ(bpf_d_ioctl(d, BPFCTL_GETSTATS, st), 0);
	KT_EXPECT_EQ(st[0], 0u);
	KT_ASSERT_EQ(bpf_d_ioctl(e, BPFCTL_GETSTATS, st), 0);
	KT_EXPECT_EQ(st[0], 2u);
	int got;
	KT_EXPECT_EQ(d_read(d, BPF_BUFSIZE, true, &got), EWOULDBLOCK);
	KT_EXPECT_EQ(d_read(e, BPF_BUFSIZE, true, &got), 0);
	KT_EXPECT_EQ(got, 44 + 45);
	bpf_d_close(d);
	bpf_d_close(e);
}

// Poll (with data waiting, so that it never has to wait): readable with a
// hold buffer, or with anything in the store when immediate; always
// writable.
KTEST(bpf, poll_reads_the_buffers)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = 100;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	const int both = POLLIN | POLLOUT;
	KT_EXPECT_EQ(bpf_d_poll(d, POLLOUT | POLLWRNORM), POLLOUT | POLLWRNORM);
	send_lo(20);	// in the store
	v = 1;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_IMMEDIATE, &v), 0);
	KT_EXPECT_EQ(bpf_d_poll(d, both), both);
	v = 0;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_IMMEDIATE, &v), 0);
	send_lo(21);
	send_lo(22);	// does not fit: the store moves to the hold side
	IF_PURGE(&ipintrq);
	KT_EXPECT_EQ(bpf_d_poll(d, both), both);
	KT_EXPECT_EQ(bpf_d_poll(d, POLLRDNORM), POLLRDNORM);
	int got;
	KT_ASSERT_EQ(d_read(d, 100, true, &got), 0);
	KT_EXPECT_EQ(got, 89);
	bpf_d_close(d);
}
