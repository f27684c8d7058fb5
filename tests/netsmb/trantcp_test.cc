// The session-service transport on a local stream socket pair: the test
// plays the server on the far end, writing its answers before the
// transport reads them and reading back what the transport sent.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/uio.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/netbios.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/netsmb/netsmb_env.h"

namespace {

void
boot(void)
{
	netsmb_env_boot();
}

// One connection seen from both ends. The transport works on vc, nbp and ours; the test plays the
// server through theirs. Once ours is handed to the transport, closing it is the transport's job,
// and the test closes theirs.
struct peer {
	struct smb_vc vc;
	struct nbpcb *nbp;
	struct socket *ours;
	struct socket *theirs;
};

// Puts a transport straight into the wanted state without dialling: it creates the control block,
// joins two local stream sockets and installs one of them as the transport's own.
void
peer_open(struct peer *p, enum nbstate state)
{
	memset(&p->vc, 0, sizeof(p->vc));
	KT_EXPECT_EQ(smb_nbst_create(&p->vc, curlwp), 0);
	p->nbp = (struct nbpcb *)p->vc.vc_tdata;
	KT_EXPECT(p->nbp->nbp_vc == &p->vc);
	KT_EXPECT_EQ(socreate(AF_LOCAL, &p->ours, SOCK_STREAM, 0, curlwp, nullptr), 0);
	// The second socket is created with the first as its lock partner, so the one solock below
	// covers both ends while they are connected and sized.
	KT_EXPECT_EQ(socreate(AF_LOCAL, &p->theirs, SOCK_STREAM, 0, curlwp, p->ours), 0);
	solock(p->ours);
	KT_EXPECT_EQ(soconnect2(p->ours, p->theirs), 0);
	// Everything is written before the other end reads, so a whole message must fit into the
	// buffer. The longest here is 0x1ffff bytes plus a 4-byte header, 131075 in all; with less
	// room the send could not complete.
	KT_EXPECT_EQ(soreserve(p->ours, 200000, 200000), 0);
	KT_EXPECT_EQ(soreserve(p->theirs, 200000, 200000), 0);
	sounlock(p->ours);
	p->nbp->nbp_tso = p->ours;
	p->nbp->nbp_state = state;
}

// Takes both ends down and checks that a repeated disconnect or done answers ENOTCONN. The control
// block must survive until the disconnects are through, so done comes last.
void
peer_close(struct peer *p)
{
	// The socket may be gone already, as after a retarget; then the first disconnect is left out
	// and the second still has to fail.
	if (p->nbp->nbp_tso != nullptr)
		KT_EXPECT_EQ(smb_nbst_disconnect(&p->vc, curlwp), 0);
	KT_EXPECT_EQ(smb_nbst_disconnect(&p->vc, curlwp), ENOTCONN);
	soclose(p->theirs);
	KT_EXPECT_EQ(smb_nbst_done(&p->vc, curlwp), 0);
	KT_EXPECT_EQ(smb_nbst_done(&p->vc, curlwp), ENOTCONN);
}

void
peer_write(struct peer *p, const void *data, size_t len)
{
	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	mb_put_mem(&mb, (const char *)data, len, MB_COPY_SYSTEM);
	// Sets the packet length in the header mbuf, which sosend takes as the amount to send.
	// mb_detach then gives the chain away, so no mb_done follows.
	mb_fixhdr(&mb);
	KT_EXPECT_EQ(sosend(p->theirs, nullptr, nullptr, mb_detach(&mb), nullptr, 0, curlwp), 0);
}

// What is waiting at the server's end, up to max bytes.
size_t
peer_read(struct peer *p, uint8_t *buf, size_t max)
{
	// One soreceive may return less than asked for, so the loop goes on until the buffer is full,
	// nothing is waiting or an error comes.
	size_t got = 0;
	while (got < max) {
		struct iovec iov = {buf + got, max - got};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (int)(max - got);
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		// Set again in each pass, because soreceive can write back through the pointer. Without
		// MSG_DONTWAIT an empty socket would block the test for good.
		int flags = MSG_DONTWAIT;
		int error = soreceive(p->theirs, nullptr, &uio, nullptr, nullptr, &flags);
		// Taken from the remaining count before the error is looked at, so that bytes delivered
		// along with an error still count.
		const size_t n = max - got - (size_t)uio.uio_resid;
		got += n;
		if (error != 0 || n == 0)
			break;
	}
	return got;
}

// A NetBIOS address of the name in first-level encoding.
void
nb_address(struct sockaddr_nb *snb, const char *name)
{
	memset(snb, 0, sizeof(*snb));
	snb->snb_len = sizeof(*snb);
	snb->snb_family = AF_NETBIOS;
	char padded[16];
	memset(padded, ' ', sizeof(padded));
	memcpy(padded, name, strlen(name));
	snb->snb_name[0] = NB_ENCNAMELEN;
	for (int i = 0; i < 16; i++) {
		snb->snb_name[1 + 2 * i] = (uint8_t)('A' + (((uint8_t)padded[i] >> 4) & 0xf));
		snb->snb_name[2 + 2 * i] = (uint8_t)('A' + ((uint8_t)padded[i] & 0xf));
	}
}

} // namespace

KTEST(nbtcp, message_headers_carry_17_bits_of_length)
{
	boot();
	// Compared again at the end: a chain lost on one of the paths, refused sends included, would
	// leave more mbufs out than before.
	const unsigned int start = netsmb_mbufs_out();
	struct {
		int len;
		bool room;	// leading space in the first mbuf
		// The length's low 16 bits are in the last two bytes and its bit 16 is the lowest bit of
		// the second byte, so 65537 is 00 01 00 01.
		uint8_t hdr[4];
		int error;
	} const cases[] = {
		{0, false, {0, 0, 0, 0}, 0},
		{5, true, {0, 0, 0, 5}, 0},
		{65535, false, {0x00, 0x00, 0xff, 0xff}, 0},
		{65536, true, {0x00, 0x01, 0x00, 0x00}, 0},
		{65537, false, {0x00, 0x01, 0x00, 0x01}, 0},
		{0x1ffff, true, {0x00, 0x01, 0xff, 0xff}, 0},		// the longest
		{0x20000, false, {}, EMSGSIZE},				// one past it
	};
	// A few bytes larger than the longest message with its header, so that surplus output would
	// show in the count.
	static uint8_t back[0x20000 + 8];
	for (const auto &c : cases) {
		struct peer p;
		peer_open(&p, NBST_SESSION);
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		// Leaves 8 free bytes before the data, enough for the 4-byte header to go in front; in the
		// other rows it has to find room elsewhere.
		if (c.room)
			m->m_data = (char *)m->m_data + 8;
		m->m_len = 0;
		struct mbchain mb;
		mb_initm(&mb, m);
		// The body is one 0xff followed by zeros. Finding the 0xff at back[4] shows that the data
		// starts directly after the header.
		mb_put_uint8(&mb, 0xff);
		mb_put_mem(&mb, nullptr, (size_t)c.len - (c.len > 0 ? 1 : 0), MB_COPY_ZERO);
		// The marker byte has already been added, so for a length of 0 the chain is dropped and
		// replaced by an empty one.
		if (c.len == 0) {
			mb_done(&mb);
			mb_init(&mb);
		}
		mb_fixhdr(&mb);
		KT_EXPECT_EQ(smb_nbst_send(&p.vc, mb_detach(&mb), curlwp), c.error);
		const size_t got = peer_read(&p, back, sizeof(back));
		if (c.error != 0) {
			KT_EXPECT_EQ(got, 0u);
			peer_close(&p);
			continue;
		}
		KT_EXPECT_EQ(got, (size_t)c.len + 4);
		KT_EXPECT_EQ(memcmp(back, c.hdr, 4), 0);
		if (c.len > 0)
			KT_EXPECT_EQ(back[4], 0xff);
		peer_close(&p);
	}

	// Outside an established session nothing is sent and the chain is freed.
	struct peer p;
	peer_open(&p, NBST_RQSENT);
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 1;
	// The send takes the chain over even when it refuses it, so the test must not free m; the
	// final mbuf count checks that it was released.
	KT_EXPECT_EQ(smb_nbst_send(&p.vc, m, curlwp), ENOTCONN);
	KT_EXPECT_EQ(peer_read(&p, back, 8), 0u);
	peer_close(&p);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(nbtcp, receive_skips_keepalives_and_foreign_packets_in_the_session)
{
	boot();
	const unsigned int start = netsmb_mbufs_out();
	struct peer p;
	peer_open(&p, NBST_SESSION);
	// The first byte is the packet type: 0x85 is a keepalive, 0x00 a message and 0x82 a positive
	// session response, which has no place in an established session. The big header's length is
	// 0x10000, or 65536.
	static const uint8_t keepalive[4] = {0x85, 0, 0, 0};
	static const uint8_t hello[9] = {0x00, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
	static const uint8_t stray[4] = {0x82, 0, 0, 0};
	static const uint8_t empty[4] = {0x00, 0, 0, 0};
	static const uint8_t big[4] = {0x00, 0x01, 0x00, 0x00};
	static uint8_t body[65536];
	// The value changes from byte to byte, so a body shifted by a few bytes would not compare
	// equal.
	for (int i = 0; i < 65536; i++)
		body[i] = (uint8_t)(i * 31 + 7);
	peer_write(&p, keepalive, 4);
	peer_write(&p, hello, 9);
	peer_write(&p, stray, 4);
	peer_write(&p, keepalive, 4);
	peer_write(&p, empty, 4);
	peer_write(&p, big, 4);
	peer_write(&p, body, sizeof(body));

	struct mbuf *m = nullptr;
	// Three receives use up the seven writes. The first passes the keepalive and returns "hello",
	// the second passes the stray response and another keepalive and returns the empty message,
	// the third returns the large body. An empty message still yields an mbuf, which the caller
	// frees.
	KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), 0);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 5);
	KT_EXPECT_EQ(m_length(m), 5);
	char text[6] = {};
	m_copydata(m, 0, 5, text);
	KT_EXPECT_STREQ(text, "hello");
	m_freem(m);
	KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), 0);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m_length(m), 0);
	m_freem(m);
	KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), 0);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->m_pkthdr.len, 65536);
	static uint8_t back[65536];
	m_copydata(m, 0, 65536, back);
	KT_EXPECT_EQ(memcmp(back, body, sizeof(body)), 0);
	m_freem(m);
	KT_EXPECT_EQ((p.nbp->nbp_flags & NBF_RECVLOCK), 0);

	// Nothing waiting: the header read does not block.
	KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), EWOULDBLOCK);
	// Flag bits beyond the length's seventeenth.
	static const uint8_t badflags[4] = {0x00, 0x02, 0x00, 0x01};
	peer_write(&p, badflags, 4);
	KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), EPIPE);

	// The server goes away.
	solock(p.theirs);
	// Ends the server's sending side. With nothing left in the buffer the transport reads end of
	// file, which it reports as ECONNRESET, and it closes the session state.
	soshutdown(p.theirs, 1);
	sounlock(p.theirs);
	KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), ECONNRESET);
	KT_EXPECT_EQ(p.nbp->nbp_state, NBST_CLOSED);
	peer_close(&p);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(nbtcp, the_session_request_and_its_answers)
{
	boot();
	const unsigned int start = netsmb_mbufs_out();
	struct sockaddr_nb server, local, bad;
	nb_address(&server, "SERVER");
	nb_address(&local, "ZORVEX");
	static const uint8_t pos[4] = {0x82, 0, 0, 0};
	static const uint8_t neg[5] = {0x83, 0, 0, 1, 0x8f};
	static const uint8_t rtg_short[6] = {0x84, 0, 0, 2, 1, 2};
	static const uint8_t rtg[10] = {0x84, 0, 0, 6, 127, 0, 0, 1, 0x01, 0xbd};
	struct {
		const uint8_t *answer;
		size_t len;
		// -1 stands for any nonzero error.
		int error;
		enum nbstate state;
	} const cases[] = {
		{pos, sizeof(pos), 0, NBST_SESSION},
		{neg, sizeof(neg), ECONNABORTED, NBST_RQSENT},
		{rtg_short, sizeof(rtg_short), ECONNABORTED, NBST_RQSENT},
		// The new address is dialled over TCP, which this kernel lacks.
		{rtg, sizeof(rtg), -1, NBST_RETARGET},
	};
	for (const auto &c : cases) {
		struct peer p;
		peer_open(&p, NBST_CLOSED);
		KT_EXPECT_EQ(smb_nbst_bind(&p.vc, (struct sockaddr *)&local, curlwp), 0);
		// A second bind is refused while a local name is set.
		KT_EXPECT_EQ(smb_nbst_bind(&p.vc, (struct sockaddr *)&local, curlwp), EINVAL);
		// Connecting is bypassed here, so the peer's name is installed by hand. It is heap memory
		// that belongs to the control block from here on; the test does not free it.
		p.nbp->nbp_paddr = (struct sockaddr_nb *)malloc(sizeof(server), M_SMBSTR, M_WAITOK);
		memcpy(p.nbp->nbp_paddr, &server, sizeof(server));
		// The answer must be waiting before the request starts, since nbssn_rq_request sends and
		// then reads the reply in this same thread.
		peer_write(&p, c.answer, c.len);
		const int error = nbssn_rq_request(p.nbp, curlwp);
		if (c.error >= 0)
			KT_EXPECT_EQ(error, c.error);
		else
			KT_EXPECT_NE(error, 0);
		KT_EXPECT_EQ(p.nbp->nbp_state, c.state);
		KT_EXPECT_EQ((p.nbp->nbp_flags & NBF_CONNECTED) != 0, c.error == 0);
		// A transport with its socket does not dial again.
		if (c.error == 0)
			KT_EXPECT_EQ(smb_nbst_connect(&p.vc, (struct sockaddr *)&server, curlwp),
			    EISCONN);
		if (c.state != NBST_RETARGET) {
			uint8_t req[80];
			// 72 bytes are the 4-byte header and two 34-byte names, the server's first and then
			// the local one. The header's length leaves itself out, hence 68.
			KT_EXPECT_EQ(peer_read(&p, req, sizeof(req)), 72u);
			static const uint8_t hdr[4] = {0x81, 0, 0, 68};
			KT_EXPECT_EQ(memcmp(req, hdr, 4), 0);
			KT_EXPECT_EQ(memcmp(req + 4, server.snb_name, 34), 0);
			KT_EXPECT_EQ(memcmp(req + 38, local.snb_name, 34), 0);
		} else {
			// Following a retarget drops the old socket, and with no TCP to dial none takes its
			// place.
			KT_EXPECT(p.nbp->nbp_tso == nullptr);
		}
		peer_close(&p);
	}

	// A request that cannot go out (the server's end gone) fails with the
	// send's error, and nothing is waited for.
	{
		struct peer p;
		peer_open(&p, NBST_CLOSED);
		KT_EXPECT_EQ(smb_nbst_bind(&p.vc, (struct sockaddr *)&local, curlwp), 0);
		p.nbp->nbp_paddr = (struct sockaddr_nb *)malloc(sizeof(server), M_SMBSTR, M_WAITOK);
		memcpy(p.nbp->nbp_paddr, &server, sizeof(server));
		// The server's end is closed here, so peer_close cannot be used afterwards: it would close
		// it a second time. The remaining teardown is written out below.
		soclose(p.theirs);
		const int error = nbssn_rq_request(p.nbp, curlwp);
		KT_EXPECT_EQ(error, EPIPE);
		KT_EXPECT_EQ(p.nbp->nbp_state, NBST_CLOSED);
		KT_EXPECT_EQ(p.nbp->nbp_flags & NBF_CONNECTED, 0);
		KT_EXPECT_EQ(smb_nbst_disconnect(&p.vc, curlwp), 0);
		KT_EXPECT_EQ(smb_nbst_done(&p.vc, curlwp), 0);
	}

	// Names the transport refuses to send: empty, or a label longer than
	// the name field.
	for (int which = 0; which < 2; which++) {
		struct peer p;
		peer_open(&p, NBST_CLOSED);
		KT_EXPECT_EQ(smb_nbst_bind(&p.vc, (struct sockaddr *)&local, curlwp), 0);
		nb_address(&bad, "X");
		// The first byte of a name is its label's length. 0 makes the name empty, and 0x40 claims
		// 64 bytes in a field of 34. No answer is queued, so the refusal has to come before the
		// transport waits for one.
		if (which == 0)
			bad.snb_name[0] = 0;
		else
			bad.snb_name[0] = 0x40;
		p.nbp->nbp_paddr = (struct sockaddr_nb *)malloc(sizeof(bad), M_SMBSTR, M_WAITOK);
		memcpy(p.nbp->nbp_paddr, &bad, sizeof(bad));
		KT_EXPECT_EQ(nbssn_rq_request(p.nbp, curlwp), EINVAL);
		uint8_t req[8];
		KT_EXPECT_EQ(peer_read(&p, req, sizeof(req)), 0u);
		peer_close(&p);
	}
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(nbtcp, names_that_fill_the_field_go_out_whole_and_one_past_it_are_refused)
{
	boot();
	const unsigned int start = netsmb_mbufs_out();
	struct sockaddr_nb local;
	nb_address(&local, "ZORVEX");
	static const uint8_t pos[4] = {0x82, 0, 0, 0};
	// Labels laid into the 34-byte name field as given.
	struct {
		// Each label takes a length byte plus its text. 16 and 15 use 17 + 16 = 33 bytes and the
		// zero is the 34th; 16 and 16 use all 34 and leave none for the zero; after 32 the next
		// length byte is the field's last, and its text would lie outside.
		uint8_t labels[3];
		bool	taken;
	} const cases[] = {
		{{16, 15, 0}, true},	// the ending zero in the field's last byte
		{{16, 16, 0}, false},	// no room left for the ending zero
		{{32, 1, 0}, false},	// a second label running past the field
	};
	for (const auto &c : cases) {
		struct sockaddr_nb name;
		memset(&name, 0, sizeof(name));
		name.snb_len = sizeof(name);
		name.snb_family = AF_NETBIOS;
		int at = 0;
		for (uint8_t l : c.labels) {
			// Both bounds checks stop at the field's end, so the rows that do not fit are cut off
			// here and nothing is written past the field.
			if (at >= (int)sizeof(name.snb_name))
				break;
			name.snb_name[at++] = l;
			for (int i = 0; i < l && at < (int)sizeof(name.snb_name); i++)
				name.snb_name[at++] = (uint8_t)('A' + l % 16 + i % 3);
			if (l == 0)
				break;
		}
		struct peer p;
		peer_open(&p, NBST_CLOSED);
		KT_EXPECT_EQ(smb_nbst_bind(&p.vc, (struct sockaddr *)&local, curlwp), 0);
		p.nbp->nbp_paddr = (struct sockaddr_nb *)malloc(sizeof(name), M_SMBSTR, M_WAITOK);
		memcpy(p.nbp->nbp_paddr, &name, sizeof(name));
		// Queued for the refused names too: a transport that sent them anyway would find a good
		// answer and return 0 where EINVAL is expected.
		peer_write(&p, pos, sizeof(pos));
		KT_EXPECT_EQ(nbssn_rq_request(p.nbp, curlwp), c.taken ? 0 : EINVAL);
		uint8_t req[80];
		const size_t got = peer_read(&p, req, sizeof(req));
		if (c.taken) {
			KT_EXPECT_EQ(got, 72u);
			KT_EXPECT_EQ(req[3], 68);
			KT_EXPECT_EQ(memcmp(req + 4, name.snb_name, 34), 0);
			KT_EXPECT_EQ(memcmp(req + 38, local.snb_name, 34), 0);
		} else {
			KT_EXPECT_EQ(got, 0u);
		}
		peer_close(&p);
	}
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(nbtcp, a_message_counting_more_than_the_peer_sends_before_closing_is_not_delivered)
{
	boot();
	const unsigned int start = netsmb_mbufs_out();
	// The header's length (3 header bytes alone when -1) against the
	// bytes that follow, and whether the peer then closes its end.
	struct {
		int	counted, sent;
		bool	close;
		int	error;
	} const cases[] = {
		{10, 10, false, 0},
		{70000, 70000, false, 0},
		{10, 9, true, ECONNRESET},
		{70000, 69999, true, ECONNRESET},
		{-1, 0, false, EPIPE},
	};
	static uint8_t body[70000];
	for (int i = 0; i < (int)sizeof(body); i++)
		body[i] = (uint8_t)(i * 13 + 1);
	static uint8_t back[70000];
	for (const auto &c : cases) {
		struct peer p;
		peer_open(&p, NBST_SESSION);
		const int n = MAX(c.counted, 0);
		// The length is split over three bytes, with bit 16 in the second: 70000 is 0x11170 and
		// gives 00 01 11 70. The -1 row counts as 0, and just the first three of these bytes are
		// sent.
		uint8_t hdr[4] = {0, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
		peer_write(&p, hdr, c.counted < 0 ? 3 : 4);
		if (c.sent > 0)
			peer_write(&p, body, (size_t)c.sent);
		// Closing comes after the writes, so the bytes already queued are still read and the end
		// of file appears one byte short of the counted length.
		if (c.close) {
			solock(p.theirs);
			soshutdown(p.theirs, 1);
			sounlock(p.theirs);
		}
		struct mbuf *m = nullptr;
		KT_EXPECT_EQ(smb_nbst_recv(&p.vc, &m), c.error);
		if (c.error == 0) {
			KT_ASSERT(m != nullptr);
			KT_EXPECT_EQ(m->m_pkthdr.len, c.counted);
			KT_EXPECT_EQ(m_length(m), c.counted);
			m_copydata(m, 0, c.counted, back);
			KT_EXPECT_EQ(memcmp(back, body, (size_t)c.counted), 0);
			m_freem(m);
		} else {
			// A message cut short must not be handed over in part.
			KT_EXPECT(m == nullptr);
		}
		// A closed peer ends the session; the short header alone gives EPIPE and leaves the state
		// as it was.
		KT_EXPECT_EQ(p.nbp->nbp_state, c.close ? NBST_CLOSED : NBST_SESSION);
		peer_close(&p);
	}
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(nbtcp, binding_connecting_and_parameters)
{
	boot();
	struct smb_vc vc;
	memset(&vc, 0, sizeof(vc));
	KT_EXPECT_EQ(smb_nbst_create(&vc, curlwp), 0);
	struct sockaddr_nb a;
	nb_address(&a, "ZORVEX");
	// 52 is the full size of the address. Both bind and connect must take it and refuse 51.
	a.snb_len = 52;
	KT_EXPECT_EQ(smb_nbst_connect(&vc, (struct sockaddr *)&a, curlwp), EINVAL);	// not bound
	KT_EXPECT_EQ(smb_nbst_bind(&vc, nullptr, curlwp), EINVAL);
	a.snb_len = 51;
	KT_EXPECT_EQ(smb_nbst_bind(&vc, (struct sockaddr *)&a, curlwp), EINVAL);
	KT_EXPECT_EQ(smb_nbst_connect(&vc, (struct sockaddr *)&a, curlwp), EINVAL);
	a.snb_len = 52;
	KT_EXPECT_EQ(smb_nbst_bind(&vc, (struct sockaddr *)&a, curlwp), 0);
	a.snb_len = 51;
	KT_EXPECT_EQ(smb_nbst_connect(&vc, (struct sockaddr *)&a, curlwp), EINVAL);
	{
		// An address of exactly its size is dialled (over TCP, which
		// this program lacks).
		a.snb_len = 52;
		const int error = smb_nbst_connect(&vc, (struct sockaddr *)&a, curlwp);
		KT_EXPECT(error != 0 && error != EINVAL);
	}
	// The failed dial must leave no socket behind, so there is nothing to disconnect.
	KT_EXPECT_EQ(smb_nbst_disconnect(&vc, curlwp), ENOTCONN);
	// Nothing to receive from without a socket.
	struct mbuf *got = nullptr;
	KT_EXPECT_EQ(smb_nbst_recv(&vc, &got), ENOTCONN);
	KT_EXPECT(got == nullptr);

	int v = 0;
	KT_EXPECT_EQ(smb_nbst_getparam(&vc, SMBTP_SNDSZ, &v), 0);
	KT_EXPECT_EQ(v, 65536);
	KT_EXPECT_EQ(smb_nbst_getparam(&vc, SMBTP_RCVSZ, &v), 0);
	KT_EXPECT_EQ(v, 65536);
	struct timespec ts;
	// Filled with ones beforehand, so the 0 expected in tv_nsec shows that the call wrote that
	// field too.
	memset(&ts, 0xff, sizeof(ts));
	KT_EXPECT_EQ(smb_nbst_getparam(&vc, SMBTP_TIMEOUT, &ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, 15);
	KT_EXPECT_EQ(ts.tv_nsec, 0);
	KT_EXPECT_EQ(smb_nbst_getparam(&vc, SMBTP_SELECTID, &v), EINVAL);
	KT_EXPECT_EQ(smb_nbst_setparam(&vc, SMBTP_SELECTID, &v), 0);
	// The pointer itself is kept, not the value it points to, so v has to live as long as the
	// transport may use it. This parameter can be set but not read, and the send size the other
	// way round.
	KT_EXPECT(((struct nbpcb *)vc.vc_tdata)->nbp_selectid == &v);
	KT_EXPECT_EQ(smb_nbst_setparam(&vc, SMBTP_SNDSZ, &v), EINVAL);

	// ECONNRESET, EPIPE and ETIMEDOUT are not fatal here, although receives in the tests above
	// report the first two.
	static const struct {
		int error;
		int fatal;
	} fatal[] = {{ENETRESET, 1}, {ECONNABORTED, 1}, {ENOTCONN, 1}, {ECONNRESET, 0},
	    {EPIPE, 0}, {ETIMEDOUT, 0}, {0, 0}};
	for (const auto &f : fatal)
		KT_EXPECT_EQ(smb_nbst_fatal(&vc, f.error), f.fatal);
	KT_EXPECT(smb_tran_nbtcp_desc.tr_type == SMBT_NBTCP);
	KT_EXPECT(smb_tran_nbtcp_desc.tr_send == smb_nbst_send);
	KT_EXPECT(smb_tran_nbtcp_desc.tr_fatal == smb_nbst_fatal);
	KT_EXPECT_EQ(smb_nbst_done(&vc, curlwp), 0);
}

