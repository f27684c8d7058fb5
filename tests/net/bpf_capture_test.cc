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
#include "sys/resource.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/filedesc.h"
#include "sys/file.h"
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

namespace {
struct ifnet rawif[8];
struct {
	int calls;
	uint8_t dst[2 + 16];	// a sockaddr and the longest link header in its data
	int pktlen, len, lead;
	bool ext;
	uint8_t data[2100];
} out;

int
raw_output(struct ifnet *, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	out.calls++;
	memcpy(out.dst, dst, sizeof(out.dst));
	out.pktlen = m->m_pkthdr.len;
	out.len = m->m_len;
	out.ext = (m->m_flags & M_EXT) != 0;
	out.lead = (int)(mtod(m, char *) - (out.ext ? (char *)m->m_ext.ext_buf : m->m_pktdat));
	m_copydata(m, 0, m->m_pkthdr.len, out.data);
	m_freem(m);
	return 0;
}

struct ifnet *
raw_attach(int unit, u_int dlt, u_int hdrlen, u_int mtu)
{
	struct ifnet *ifp = &rawif[unit];
	memset(ifp, 0, sizeof(*ifp));
	if_initname(ifp, "raw", unit);
	ifp->if_mtu = mtu;
	ifp->if_output = raw_output;
	if_attach(ifp);
	bpf_attach(ifp, dlt, hdrlen, (struct bpf_if **)&ifp->if_bpf);
	return ifp;
}

void
raw_detach(struct ifnet *ifp)
{
	bpf_detach(ifp);
	if_detach(ifp);
}
} // namespace

// What a write hands the interface, by its link type: the link header (its
// length fixed by the type) goes into the destination's bytes and off the
// packet, the packet starts at the type's alignment past the header, the
// destination's family is the type's (or the complete-header one). A write
// one byte short of the header or one past the MTU is refused; so is a
// link type writes do not know.
KTEST(bpf, writes_by_link_type)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	static const struct {
		u_int dlt;
		int hlen, align, family;
	} types[] = {
		{0, 0, 0, AF_UNSPEC}, {9, 0, 0, AF_UNSPEC}, {1, 14, 2, AF_UNSPEC},
		{7, 3, 5, AF_UNSPEC}, {8, 0, 0, AF_INET}, {10, 16, 0, AF_LINK},
		{115, 6, 2, AF_UNSPEC},
	};
	const int mtu = 100;
	uint8_t buf[16 + 101];
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (uint8_t)(0x11 + i);
	int unit = 0;
	for (const auto &t : types) {
		struct ifnet *ifp = raw_attach(unit, t.dlt, (u_int)t.hlen, mtu);
		struct bpf_d *d;
		bpf_d_open(&d);
		char name[IFNAMSIZ];
		snprintf(name, sizeof(name), "raw%d", unit);
		KT_ASSERT_EQ(setif(d, name), 0);
		uint32_t dlt = 999;
		KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_GETDLT, &dlt), 0);
		KT_EXPECT_EQ(dlt, t.dlt);
		const struct {
			int len, error;
		} lens[] = {{t.hlen - 1, EMSGSIZE}, {t.hlen + 1, 0}, {t.hlen + mtu, 0},
		    {t.hlen + mtu + 1, EMSGSIZE}};
		for (const auto &l : lens) {
			if (l.len < 1)
				continue;
			memset(&out, 0, sizeof(out));
			KT_EXPECT_EQ(d_write(d, buf, (size_t)l.len), l.error);
			KT_EXPECT_EQ(out.calls, l.error == 0 ? 1 : 0);
			if (l.error != 0)
				continue;
			KT_EXPECT_EQ(out.dst[1], t.family);
			KT_EXPECT_EQ(memcmp(out.dst + 2, buf, (size_t)t.hlen), 0);
			KT_EXPECT_EQ(out.pktlen, l.len - t.hlen);
			KT_EXPECT_EQ(out.len, l.len - t.hlen);
			KT_EXPECT_EQ(out.lead, t.align + t.hlen);
			KT_EXPECT_EQ(memcmp(out.data, buf + t.hlen, (size_t)(l.len - t.hlen)), 0);
		}
		uint32_t v = 1;
		KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETHDRCMPLT, &v), 0);
		memset(&out, 0, sizeof(out));
		KT_EXPECT_EQ(d_write(d, buf, (size_t)t.hlen + 4), 0);
		KT_EXPECT_EQ(out.dst[1], 30);
		bpf_d_close(d);
		raw_detach(ifp);
		unit++;
	}
	struct ifnet *ifp = raw_attach(unit, 105, 0, mtu);
	struct bpf_d *d;
	bpf_d_open(&d);
	KT_ASSERT_EQ(setif(d, "raw7"), 0);
	memset(&out, 0, sizeof(out));
	KT_EXPECT_EQ(d_write(d, buf, 20), EIO);
	KT_EXPECT_EQ(d_write(d, buf, 0), 0);
	KT_EXPECT_EQ(out.calls, 0);
	bpf_d_close(d);
	raw_detach(ifp);
}

// A written packet fits one mbuf up to its header room, a cluster past it,
// and no more than a cluster (counting the link type's alignment).
KTEST(bpf, writes_at_the_mbuf_and_cluster_bounds)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	static uint8_t big[2100];
	for (int i = 0; i < (int)sizeof(big); i++)
		big[i] = (uint8_t)(i * 7);
	static const struct {
		u_int dlt;
		int hlen, len, error;
		bool ext;
	} cases[] = {
		{0, 0, MHLEN, 0, false}, {0, 0, MHLEN + 1, 0, true},
		{0, 0, MCLBYTES, 0, true}, {0, 0, MCLBYTES + 1, EIO, false},
		{1, 14, MHLEN - 2, 0, false}, {1, 14, MHLEN - 1, 0, true},
		{1, 14, MCLBYTES - 2, 0, true}, {1, 14, MCLBYTES - 1, EIO, false},
	};
	int unit = 0;
	for (const auto &c : cases) {
		struct ifnet *ifp = raw_attach(unit, c.dlt, (u_int)c.hlen, 4000);
		struct bpf_d *d;
		bpf_d_open(&d);
		char name[IFNAMSIZ];
		snprintf(name, sizeof(name), "raw%d", unit);
		KT_ASSERT_EQ(setif(d, name), 0);
		memset(&out, 0, sizeof(out));
		KT_EXPECT_EQ(d_write(d, big, (size_t)c.len), c.error);
		KT_EXPECT_EQ(out.calls, c.error == 0 ? 1 : 0);
		if (c.error == 0) {
			KT_EXPECT_EQ(out.ext, c.ext);
			KT_EXPECT_EQ(out.pktlen, c.len - c.hlen);
			KT_EXPECT_EQ(memcmp(out.data, big + c.hlen, (size_t)(c.len - c.hlen)), 0);
		}
		bpf_d_close(d);
		raw_detach(ifp);
		unit = (unit + 1) % 8;
	}
}

// The other capture entries: a flat buffer, one mbuf, a chain without a
// packet header (its length the sum of its mbufs), an outgoing packet the
// descriptor wrote itself (skipped once, its mark taken off), and the
// compressed-serial-line forms with their direction byte ahead of the
// 15 header bytes. A changed link type is what the descriptor reads and
// sizes its records by.
KTEST(bpf, taps_of_every_form)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct ifnet *ifp = raw_attach(0, 0, 0, 1500);
	struct bpf_if *bp = nullptr;
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = BPF_BUFSIZE;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	KT_ASSERT_EQ(setif(d, "raw0"), 0);
	bp = (struct bpf_if *)ifp->if_bpf;
	KT_ASSERT(bp != nullptr);
	uint8_t pkt[40];
	for (int i = 0; i < 40; i++)
		pkt[i] = (uint8_t)(0xa0 + i);
	bpf_tap(bp, pkt, 30);

	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, void *), pkt, 12);
	m->m_len = m->m_pkthdr.len = 12;
	m->m_pkthdr.rcvif = ifp;
	bpf_mtap(bp, m);
	// Outgoing and marked as written here: not seen, and the mark is gone.
	m->m_pkthdr.rcvif = nullptr;
	m->m_flags |= M_LINK1;
	bpf_mtap(bp, m);
	KT_EXPECT((m->m_flags & M_LINK1) == 0);
	m_freem(m);

	struct mbuf *a = m_get(M_WAIT, MT_DATA), *b = m_get(M_WAIT, MT_DATA);
	memcpy(mtod(a, void *), pkt, 5);
	a->m_len = 5;
	memcpy(mtod(b, void *), pkt + 5, 6);
	b->m_len = 6;
	a->m_next = b;
	bpf_mtap(bp, a);

	u_char chdr[16];
	for (int i = 0; i < 16; i++)
		chdr[i] = (u_char)(0x30 + i);
	bpf_ops->bpf_mtap_sl_in(bp, chdr, &a);
	struct mbuf *o = m_get(M_WAIT, MT_DATA);
	memcpy(mtod(o, void *), pkt, 3);
	o->m_len = 3;
	bpf_ops->bpf_mtap_sl_out(bp, chdr, o);	// takes the packet
	m_freem(a);

	uint32_t st_old[2] = {99, 99};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETSTATS_OLD, st_old), 0);
	KT_EXPECT_EQ(st_old[0], 5u);
	KT_EXPECT_EQ(st_old[1], 0u);
	uint32_t waiting = 0;
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x4004667fUL, &waiting), 0);
	int got;
	KT_ASSERT_EQ(d_read(d, BPF_BUFSIZE, true, &got), 0);
	KT_EXPECT_EQ((int)waiting, got);
	static const struct {
		uint32_t len;
		int dir;	// -1: no direction byte, else its value
		int skip;	// packet bytes after the 16-byte line header
	} recs[] = {{30, -1, 0}, {12, -1, 0}, {11, -1, 0}, {16 + 11, 0, 0}, {16 + 3, 1, 0}};
	int at = 0;
	for (const auto &r : recs) {
		struct bpf_hdr h;
		memcpy(&h, rbuf + at, BPF_HDRLEN_RAW);
		KT_EXPECT_EQ(h.bh_hdrlen, 20);
		KT_EXPECT_EQ(h.bh_caplen, r.len);
		KT_EXPECT_EQ(h.bh_datalen, r.len);
		const u_char *p = rbuf + at + 20;
		if (r.dir >= 0) {
			KT_EXPECT_EQ(p[0], r.dir);
			KT_EXPECT_EQ(memcmp(p + 1, chdr, 15), 0);
			p += 16;
		}
		const uint32_t n = r.dir >= 0 ? r.len - 16 : r.len;
		KT_EXPECT_EQ(memcmp(p, pkt, n), 0);
		at += (int)((20 + r.len + 3) & ~3u);
	}
	KT_EXPECT_EQ(got, at - (int)(((20 + recs[4].len + 3) & ~3u) - (20 + recs[4].len)));

	// A new link type and header length: records are sized by it.
	bpf_change_type(ifp, 12, 2);
	uint32_t dlt = 0;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_GETDLT, &dlt), 0);
	KT_EXPECT_EQ(dlt, 12u);
	bpf_tap(bp, pkt, 9);
	KT_ASSERT_EQ(d_read(d, BPF_BUFSIZE, true, &got), 0);
	struct bpf_hdr h;
	memcpy(&h, rbuf, BPF_HDRLEN_RAW);
	KT_EXPECT_EQ(h.bh_hdrlen, 18);	// 2 + 18 ends 4-aligned
	KT_EXPECT_EQ(got, 18 + 9);
	bpf_d_close(d);
	raw_detach(ifp);
}

// The requests that report: the buffer size, the interface's name (refused
// before there is one), the version, what waits to be read, the asynchronous
// switch; a request nobody knows is refused.
KTEST(bpf, requests_that_report)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	struct bpf_d *d;
	bpf_d_open(&d);
	uint32_t v = 333;
	KT_ASSERT_EQ(d_ioctl_u32(d, BPFCTL_SETBLEN, &v), 0);
	v = 0;
	KT_EXPECT_EQ(d_ioctl_u32(d, BPFCTL_GETBLEN, &v), 0);
	KT_EXPECT_EQ(v, 333u);
	struct ifreq ifr;
	memset(&ifr, 0x55, sizeof(ifr));
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETIF, &ifr), EINVAL);
	KT_ASSERT_EQ(setif(d, "lo0"), 0);
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETIF, &ifr), 0);
	KT_EXPECT_EQ(strcmp(ifr.ifr_name, "lo0"), 0);
	memset(&ifr, 0x55, sizeof(ifr));
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETIF_32, &ifr), 0);
	KT_EXPECT_EQ(strcmp(ifr.ifr_name, "lo0"), 0);
	uint16_t ver[2] = {0, 0};
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_VERSION, ver), 0);
	KT_EXPECT_EQ(ver[0], 1);
	KT_EXPECT_EQ(ver[1], 1);
	uint32_t n = 99;
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x4004667fUL, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	send_lo(20);	// 44 bytes in the store
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x4004667fUL, &n), 0);
	KT_EXPECT_EQ(n, 44u);
	send_lo(20);
	send_lo(20);
	send_lo(20);
	send_lo(20);
	send_lo(20);
	send_lo(20);
	send_lo(20);	// 8 records of 44 (aligned to 44): 352 > 333, so a rotation
	IF_PURGE(&ipintrq);
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x4004667fUL, &n), 0);
	KT_EXPECT_EQ(n, 7u * 44 + 44);	// the hold side's 7 and the store's one
	uint32_t on = 1;
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x8004667dUL, &on), 0);
	KT_EXPECT_EQ(d->bd_async, 1);
	on = 0;
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x8004667dUL, &on), 0);
	KT_EXPECT_EQ(d->bd_async, 0);
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x8004667eUL, &on), 0);
	KT_EXPECT_EQ(bpf_d_ioctl(d, 0x20004201UL, &on), EINVAL);
	bpf_d_close(d);
}

// The device's file: opening gives a descriptor of its own whose file
// reads, writes, asks and polls the capture as the descriptor entry points
// do, tells its kind, owner and device in a stat, and closes the capture
// with it. The device's own entries refuse all but open.
KTEST(bpf, the_opened_file_reaches_the_capture)
{
	net_boot();
	loopattach(0);
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	// A process with a descriptor table, as start-up gives the first one.
	fd_sys_init();
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	if (l->l_cred == nullptr)
		l->l_cred = kauth_cred_alloc();
	resource_init();
	if (p->p_limit == nullptr)
		p->p_limit = &limit0;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 64;
	p->p_fd = fd_init(&filedesc0);
	l->l_fd = p->p_fd;
	KT_ASSERT_EQ(bpf_cdevsw.d_open(0, FREAD | FWRITE, 0, curlwp), EMOVEFD);
	const int fd = curlwp->l_dupfd;
	struct file *fp = fd_getfile((unsigned)fd);
	KT_ASSERT(fp != nullptr);
	KT_EXPECT_EQ(fp->f_type, DTYPE_MISC);
	KT_EXPECT_EQ(fp->f_flag & (FREAD | FWRITE), FREAD | FWRITE);
	struct bpf_d *d = (struct bpf_d *)fp->f_data;
	KT_ASSERT(d != nullptr);
	uint32_t v = BPF_BUFSIZE;
	KT_EXPECT_EQ(fp->f_ops->fo_ioctl(fp, BPFCTL_SETBLEN, &v), 0);
	KT_EXPECT_EQ(d->bd_bufsize, BPF_BUFSIZE);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strlcpy(ifr.ifr_name, "lo0", sizeof(ifr.ifr_name));
	KT_ASSERT_EQ(fp->f_ops->fo_ioctl(fp, BPFCTL_SETIF, &ifr), 0);
	send_lo(20);
	IF_PURGE(&ipintrq);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLOUT), POLLOUT);
	v = 1;
	KT_ASSERT_EQ(fp->f_ops->fo_ioctl(fp, BPFCTL_IMMEDIATE, &v), 0);
	KT_EXPECT_EQ(fp->f_ops->fo_poll(fp, POLLIN), POLLIN);
	struct iovec iov = {rbuf, BPF_BUFSIZE};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = BPF_BUFSIZE;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	fp->f_flag |= FNONBLOCK;
	KT_EXPECT_EQ(fp->f_ops->fo_read(fp, &fp->f_offset, &uio, fp->f_cred, 0), 0);
	KT_EXPECT_EQ(BPF_BUFSIZE - (int)uio.uio_resid, 20 + 24);
	uio.uio_iov = &iov;
	iov = {rbuf, BPF_BUFSIZE};
	uio.uio_iovcnt = 1;
	uio.uio_resid = BPF_BUFSIZE;
	KT_EXPECT_EQ(fp->f_ops->fo_read(fp, &fp->f_offset, &uio, fp->f_cred, 0), EWOULDBLOCK);
	// A write goes through to the descriptor's write: all of it taken.
	uint8_t pkt[24];
	memset(pkt, 0x45, sizeof(pkt));
	struct iovec wiov = {pkt, sizeof(pkt)};
	struct uio wuio;
	memset(&wuio, 0, sizeof(wuio));
	wuio.uio_iov = &wiov;
	wuio.uio_iovcnt = 1;
	wuio.uio_resid = sizeof(pkt);
	wuio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&wuio);
	(void)fp->f_ops->fo_write(fp, &fp->f_offset, &wuio, fp->f_cred, 0);
	KT_EXPECT_EQ(wuio.uio_resid, 0);
	IF_PURGE(&ipintrq);
	struct stat st;
	memset(&st, 0xff, sizeof(st));
	KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)S_IFCHR);
	KT_EXPECT_EQ(st.st_uid, kauth_cred_geteuid(fp->f_cred));
	KT_EXPECT_EQ(st.st_gid, kauth_cred_getegid(fp->f_cred));
	KT_EXPECT_EQ(minor(st.st_dev), (uint32_t)d->bd_pid);
	KT_EXPECT_EQ(st.st_ctimespec.tv_sec, st.st_birthtimespec.tv_sec);
	KT_EXPECT_EQ(fd_close((unsigned)fd), 0);	// takes the reference fd_getfile gave
	KT_EXPECT(lo0ifp->if_bpf == nullptr);
	// The device's other entries.
	KT_EXPECT_EQ(bpf_cdevsw.d_close(0, 0, 0, curlwp), ENODEV);
	KT_EXPECT_EQ(bpf_cdevsw.d_read(0, &uio, 0), ENODEV);
	KT_EXPECT_EQ(bpf_cdevsw.d_write(0, &uio, 0), ENODEV);
	KT_EXPECT_EQ(bpf_cdevsw.d_ioctl(0, BPFCTL_FLUSH, nullptr, 0, curlwp), ENODEV);
}

// An interface name without a digit is made up to 15 bytes with '0's in
// place of anything but letters, so "abcdefghijklmn" names the unit
// "abcdefghijklmn0"; a shorter one names a unit padded the same way,
// which does not exist; a name with a digit is taken as it is.
KTEST(bpf, interface_names_without_a_unit_are_padded_with_zeros)
{
	net_boot();
	KT_ASSERT_EQ(bpf_modcmd(0, nullptr), 0);
	static struct ifnet longif;
	if_initname(&longif, "abcdefghijklmn", 0);
	longif.if_mtu = 1500;
	longif.if_output = raw_output;
	if_attach(&longif);
	bpf_attach(&longif, 1, 14, (struct bpf_if **)&longif.if_bpf);
	KT_EXPECT_STREQ(longif.if_xname, "abcdefghijklmn0");
	struct bpf_d *d;
	bpf_d_open(&d);
	const struct {
		const char *name;
		int error;
	} cases[] = {
		{"abcdefghijklmn", 0},
		{"abcdefghijklmn0", 0},
		{"abcdefghijkl", ENXIO},
		{"abcdefghijklm.", ENXIO},
		{"abcdefghijklmn1", ENXIO},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(setif(d, c.name), c.error);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	KT_EXPECT_EQ(bpf_d_ioctl(d, BPFCTL_GETIF, &ifr), 0);
	KT_EXPECT_STREQ(ifr.ifr_name, "abcdefghijklmn0");
	bpf_d_close(d);
	bpf_detach(&longif);
	if_detach(&longif);
}
