// Chain builder and parser: where appends allocate, reads across records and
// empty mbufs, byte orders and I/O vectors; the pass-through conversion.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/mbuf.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/iconv.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/netsmb/netsmb_env.h"

namespace {

// Builds mbuf chains with the mb_ calls, passes them through mb_detach and md_initm to the md_
// parser, and checks the bytes, counts and errors that come back. A chain has one owner at a time:
// detaching empties the builder, and md_done or m_freem ends the chain's life. Several tests
// compare netsmb_mbufs_out before and after, so a chain dropped on any path shows up as a
// difference. The two counting helpers walk m_next to tell how many mbufs an append added and how
// many of them carry clusters. The iconv test uses no chains.
int
chain_count(struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n++;
	return n;
}

// Counts the mbufs flagged M_EXT, which keep their data in external storage; here that means
// clusters. The comparison adds 0 or 1 for each mbuf, whatever the flag's bit value is.
int
cluster_count(struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += (m->m_flags & M_EXT) != 0;
	return n;
}

// A builder whose only mbuf has no room left.
void
full_chain(struct mbchain *mbp)
{
	// The builder must be empty on entry, since mb_init starts a new chain. On return the next
	// append of even one byte has to allocate, so callers can attribute every further mbuf to
	// their own append.
	KT_ASSERT_EQ(mb_init(mbp), 0);
	static char fill[MHLEN];
	KT_EXPECT_EQ(mb_put_mem(mbp, fill, (size_t)mbp->mb_left, MB_COPY_SYSTEM), 0);
	KT_EXPECT_EQ(mbp->mb_left, 0);
	KT_EXPECT_EQ(chain_count(mbp->mb_top), 1);
}

} // namespace

KTEST(mchain, appends_allocate_clusters_only_above_425_bytes)
{
	netsmb_env_boot();
	const unsigned int start = netsmb_mbufs_out();
	static char buf[1000];
	struct {
		size_t size;
		int mbufs;	// new ones
		int clusters;
	} const cases[] = {
		{0, 0, 0}, {1, 1, 0}, {224, 1, 0}, {225, 2, 0}, {425, 2, 0}, {426, 1, 1},
		{2048, 1, 1}, {2049, 2, 1}, {2048 + 426, 2, 2},
	};
	// The choice is made again for whatever is still left. 425 bytes go as 224 + 201 into two
	// plain mbufs, while 426 take one cluster. 2049 fill a cluster and leave 1 byte for a plain
	// mbuf; 2474 leave 426, enough for a second cluster.
	for (const auto &c : cases) {
		struct mbchain mb;
		full_chain(&mb);
		// Taken after the filling, so that the difference below is the tested append alone.
		const int count0 = mb.mb_count;
		KT_EXPECT_EQ(mb_put_mem(&mb, buf, c.size, MB_COPY_SYSTEM), 0);
		// The one subtracted is the full mbuf that full_chain left at the head.
		KT_EXPECT_EQ(chain_count(mb.mb_top) - 1, c.mbufs);
		KT_EXPECT_EQ(cluster_count(mb.mb_top), c.clusters);
		KT_EXPECT_EQ(mb.mb_count - count0, (int)c.size);
		// mb_fixhdr both returns the chain's total length and stores it in the packet header; the
		// total includes the MHLEN bytes of filling.
		KT_EXPECT_EQ(mb_fixhdr(&mb), (int)c.size + MHLEN);
		KT_EXPECT_EQ(mb.mb_top->m_pkthdr.len, (int)c.size + MHLEN);
		mb_done(&mb);
		KT_EXPECT(mb.mb_top == nullptr);
	}

	// Exactly filling the room allocates nothing until the next append.
	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	KT_EXPECT_EQ(mb_put_mem(&mb, buf, MHLEN, MB_COPY_INLINE), 0);
	KT_EXPECT_EQ(mb.mb_left, 0);
	KT_EXPECT_EQ(chain_count(mb.mb_top), 1);
	KT_EXPECT_EQ(mb_put_uint8(&mb, 7), 0);
	KT_EXPECT_EQ(chain_count(mb.mb_top), 2);
	KT_EXPECT_EQ(mb.mb_left, MLEN - 1);
	mb_done(&mb);
	// Holds only if mb_done freed every chain built above, clusters included.
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(mchain, reserve_takes_up_to_224_bytes_in_one_piece)
{
	netsmb_env_boot();
	struct mbchain mb;
	full_chain(&mb);
	// With no room left, the reservation opens a new mbuf and takes all of it, so the pointer is
	// the start of that mbuf's data.
	uint8_t *p = (uint8_t *)mb_reserve(&mb, MLEN);
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(chain_count(mb.mb_top), 2);
	KT_EXPECT(p == mtod(mb.mb_cur, uint8_t *));
	KT_EXPECT_EQ(mb.mb_cur->m_len, MLEN);
	KT_EXPECT_EQ(mb.mb_left, 0);
	KT_EXPECT_EQ(mb.mb_count, MHLEN + MLEN);
	// The full mbuf forces a third one. The two reserved bytes count as used at once, so the
	// 16-bit value that follows lands at index 2, low byte first.
	uint8_t *q = (uint8_t *)mb_reserve(&mb, 2);
	KT_EXPECT_EQ(chain_count(mb.mb_top), 3);
	q[0] = 0xab;
	KT_EXPECT_EQ(mb_put_uint16le(&mb, 0x1234), 0);
	KT_EXPECT_EQ(mtod(mb.mb_cur, uint8_t *)[2], 0x34);
	mb_done(&mb);
}

// Run by the failure test only: more than a plain mbuf holds is a
// programming error.
KTEST(mchain, DISABLED_reserving_225_bytes_panics)
{
	ktest_console_to_host();
	netsmb_env_boot();
	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	// Nothing is checked after this call, because it is expected not to return.
	mb_reserve(&mb, MLEN + 1);
}

KTEST(mchain, integers_go_out_in_the_order_named_and_come_back)
{
	netsmb_env_boot();
	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	// The values are picked so that correct byte orders put 1, 2, 3 up to 29 on the wire: 0x0203
	// big-endian gives 2, 3 and 0x0504 little-endian gives 4, 5. The sizes add up to 1 + 2 + 2 + 4
	// + 4 + 8 + 8 = 29.
	mb_put_uint8(&mb, 0x01);
	mb_put_uint16be(&mb, 0x0203);
	mb_put_uint16le(&mb, 0x0504);
	mb_put_uint32be(&mb, 0x06070809);
	mb_put_uint32le(&mb, 0x0d0c0b0a);
	mb_put_int64be(&mb, 0x0e0f101112131415);
	mb_put_int64le(&mb, 0x1d1c1b1a19181716);
	KT_EXPECT_EQ(mb.mb_count, 29);
	for (int i = 0; i < 29; i++)
		KT_EXPECT_EQ(mtod(mb.mb_top, uint8_t *)[i], i + 1);
	// The header length has to be set while the builder still holds the chain; after mb_detach its
	// mb_top is null.
	mb_fixhdr(&mb);

	struct mdchain md;
	md_initm(&md, mb_detach(&mb));
	KT_EXPECT(mb.mb_top == nullptr);
	uint8_t b;
	uint16_t s;
	uint32_t w;
	int64_t q;
	KT_EXPECT_EQ(md_get_uint8(&md, &b), 0);
	KT_EXPECT_EQ(b, 1);
	KT_EXPECT_EQ(md_get_uint16be(&md, &s), 0);
	KT_EXPECT_EQ(s, 0x0203);
	KT_EXPECT_EQ(md_get_uint16le(&md, &s), 0);
	KT_EXPECT_EQ(s, 0x0504);
	KT_EXPECT_EQ(md_get_uint32be(&md, &w), 0);
	KT_EXPECT_EQ(w, 0x06070809u);
	KT_EXPECT_EQ(md_get_uint32le(&md, &w), 0);
	KT_EXPECT_EQ(w, 0x0d0c0b0au);
	KT_EXPECT_EQ(md_get_int64be(&md, &q), 0);
	KT_EXPECT_EQ(q, 0x0e0f101112131415);
	KT_EXPECT_EQ(md_get_int64le(&md, &q), 0);
	KT_EXPECT_EQ(q, 0x1d1c1b1a19181716);
	// All 29 bytes are consumed, so a thirtieth fails and leaves the parser without a current
	// mbuf.
	KT_EXPECT_EQ(md_get_uint8(&md, &b), EBADRPC);
	KT_EXPECT(md.md_cur == nullptr);
	md_done(&md);

	// 0x12 0x34 in both orders, and raw.
	static const uint8_t bytes[2] = {0x12, 0x34};
	KT_ASSERT_EQ(mb_init(&mb), 0);
	// One copy of the pair for each of the three reads below.
	for (int i = 0; i < 3; i++)
		mb_put_mem(&mb, (const char *)bytes, 2, MB_COPY_SYSTEM);
	md_initm(&md, mb_detach(&mb));
	md_get_uint16be(&md, &s);
	KT_EXPECT_EQ(s, 0x1234);
	md_get_uint16le(&md, &s);
	KT_EXPECT_EQ(s, 0x3412);
	md_get_uint16(&md, &s);
	KT_EXPECT_EQ(s, 0x3412);	// raw, on a little-endian host
	md_done(&md);
}

KTEST(mchain, reads_pass_empty_mbufs_and_stop_at_the_end)
{
	netsmb_env_boot();
	const unsigned int start = netsmb_mbufs_out();
	// Built by hand to get a zero-length mbuf in the middle: "abc", nothing, "def".
	struct mbuf *top = m_gethdr(M_WAIT, MT_DATA);
	struct mbuf *empty = m_get(M_WAIT, MT_DATA);
	struct mbuf *last = m_get(M_WAIT, MT_DATA);
	top->m_next = empty;
	empty->m_next = last;
	top->m_len = 3;
	empty->m_len = 0;
	last->m_len = 3;
	memcpy(mtod(top, char *), "abc", 3);
	memcpy(mtod(last, char *), "def", 3);
	top->m_pkthdr.len = 6;

	struct mdchain md;
	md_initm(&md, top);
	// Zeroed, so that whatever has been copied so far is always a terminated string for the
	// comparisons.
	char out[8] = {};
	KT_EXPECT_EQ(md_get_mem(&md, out, 2, MB_COPY_SYSTEM), 0);
	// Takes "c" from the first mbuf, steps over the empty one and takes "d" from the last.
	KT_EXPECT_EQ(md_get_mem(&md, out + 2, 2, MB_COPY_INLINE), 0);
	KT_EXPECT_STREQ(out, "abcd");
	KT_EXPECT(md.md_cur == last);
	// One byte more than is left: the rest is consumed, then EBADRPC.
	KT_EXPECT_EQ(md_get_mem(&md, out + 4, 3, MB_COPY_SYSTEM), EBADRPC);
	// A failed read is not undone: "ef" was copied before the data ran out, so a caller must not
	// treat the buffer as untouched after EBADRPC.
	KT_EXPECT_STREQ(out, "abcdef");
	KT_EXPECT(md.md_cur == nullptr);
	KT_EXPECT_EQ(md_get_mem(&md, nullptr, 1, MB_COPY_SYSTEM), EBADRPC);
	// Asking for nothing succeeds even at the end, where one byte fails.
	KT_EXPECT_EQ(md_get_mem(&md, nullptr, 0, MB_COPY_SYSTEM), 0);
	md_done(&md);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(mchain, records_follow_one_another_and_the_last_ends_with_enoent)
{
	netsmb_env_boot();
	const unsigned int start = netsmb_mbufs_out();
	struct mdchain md;
	// An all-zero parser is a valid empty one; records can be appended to it without md_initm.
	memset(&md, 0, sizeof(md));
	KT_EXPECT_EQ(md_next_record(&md), ENOENT);
	for (int i = 0; i < 3; i++) {
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 1;
		*mtod(m, uint8_t *) = (uint8_t)(10 + i);
		md_append_record(&md, m);
	}
	// The first appended record is current at once, so each pass reads before it moves on.
	// md_next_record frees the record it leaves, and after the third it finds none.
	for (int i = 0; i < 3; i++) {
		uint8_t b = 0;
		KT_EXPECT_EQ(md_get_uint8(&md, &b), 0);
		KT_EXPECT_EQ(b, 10 + i);
		KT_EXPECT_EQ(md_next_record(&md), i < 2 ? 0 : ENOENT);
	}
	KT_EXPECT(md.md_top == nullptr);
	// Past a record freed unread, by either way out, reads find nothing.
	for (int by_done = 0; by_done < 2; by_done++) {
		// Two bytes that nobody reads, so the parser's position is still inside this record when
		// it is freed. If that position were kept, the reads below would touch freed memory.
		struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
		m->m_len = m->m_pkthdr.len = 2;
		md_append_record(&md, m);
		if (by_done)
			md_done(&md);
		else
			KT_EXPECT_EQ(md_next_record(&md), ENOENT);
		uint8_t b = 0;
		struct mbuf *rm = nullptr;
		KT_EXPECT_EQ(md_get_uint8(&md, &b), EBADRPC);
		KT_EXPECT_EQ(md_get_mbuf(&md, 1, &rm), EBADRPC);
		KT_EXPECT(rm == nullptr);
	}
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(mchain, chains_move_in_and_out_by_reference)
{
	netsmb_env_boot();
	const unsigned int start = netsmb_mbufs_out();
	static char data[3000];
	// Multiples of 7 repeat only every 256 bytes, so a piece copied from a slightly wrong offset
	// fails the comparison.
	for (int i = 0; i < 3000; i++)
		data[i] = (char)(i * 7);
	struct mbchain mb, part;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	KT_ASSERT_EQ(mb_init(&part), 0);
	mb_put_mem(&part, data, 3000, MB_COPY_SYSTEM);
	mb_put_uint8(&mb, 0x55);
	KT_EXPECT_EQ(mb_put_mbuf(&mb, mb_detach(&part)), 0);
	KT_EXPECT_EQ(mb.mb_count, 3001);
	// The builder has to go on from the last mbuf of the chain it was given; room remembered from
	// its old mbuf would make the next append write in the wrong place.
	KT_EXPECT_EQ(mb.mb_left, M_TRAILINGSPACE(mb.mb_cur));
	KT_EXPECT(mb.mb_cur->m_next == nullptr);
	mb_fixhdr(&mb);

	struct mdchain md;
	md_initm(&md, mb_detach(&mb));
	uint8_t b;
	// Steps over the 0x55 put in front, leaving exactly the 3000 data bytes.
	md_get_uint8(&md, &b);
	struct mbuf *m = nullptr;
	KT_EXPECT_EQ(md_get_mbuf(&md, 2500, &m), 0);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m_length(m), 2500);
	static char back[3000];
	m_copydata(m, 0, 2500, back);
	KT_EXPECT_EQ(memcmp(back, data, 2500), 0);
	// The extracted chain belongs to the caller and has to be freed apart from the parser.
	m_freem(m);
	// Asking for more than the reply holds is refused; the rest stays.
	KT_EXPECT_EQ(md_get_mbuf(&md, 501, &m), EBADRPC);
	KT_EXPECT(m == nullptr);
	// Exactly the 500 left, which shows that the refused request for 501 consumed nothing.
	KT_EXPECT_EQ(md_get_mbuf(&md, 500, &m), 0);
	m_copydata(m, 0, 500, back);
	KT_EXPECT_EQ(memcmp(back, data + 2500, 500), 0);
	m_freem(m);
	md_done(&md);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

KTEST(mchain, io_vectors_stop_at_the_residual_count)
{
	netsmb_env_boot();
	static char a[10], b[20], back[30];
	for (int i = 0; i < 10; i++)
		a[i] = (char)('a' + i);
	for (int i = 0; i < 20; i++)
		b[i] = (char)('A' + i);
	// 30 bytes in all, with an empty vector in the middle that must be skipped rather than taken
	// for the end.
	struct iovec iov[3] = {{a, 10}, {nullptr, 0}, {b, 20}};
	struct uio uio;
	uio.uio_iov = iov;
	uio.uio_iovcnt = 3;
	uio.uio_offset = 100;
	uio.uio_resid = 25;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);

	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	// Three limits compete: 40 asked for, 30 in the vectors, 25 in uio_resid. The smallest wins,
	// so the last vector gives 15 of its 20 bytes and keeps 5.
	KT_EXPECT_EQ(mb_put_uio(&mb, &uio, 40), 0);
	KT_EXPECT_EQ(mb.mb_count, 25);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(uio.uio_offset, 125);
	KT_EXPECT_EQ(iov[2].iov_len, 5u);

	// No vector left while bytes are still wanted.
	struct iovec one = {a, 10};
	uio.uio_iov = &one;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 15;
	KT_EXPECT_EQ(mb_put_uio(&mb, &uio, 15), EFBIG);
	// The 10 bytes the vector had were appended before the error: 25 + 10. A failed call can leave
	// the chain longer.
	KT_EXPECT_EQ(mb.mb_count, 35);
	mb_fixhdr(&mb);

	struct mdchain md;
	md_initm(&md, mb_detach(&mb));
	struct iovec in[2] = {{back, 5}, {back + 5, 25}};
	uio.uio_iov = in;
	uio.uio_iovcnt = 2;
	uio.uio_resid = 30;
	uio.uio_rw = UIO_READ;
	// The 25 bytes are split as 5 and 20 over the two vectors, and 5 of the 30 wanted remain. The
	// chain's last 10 bytes stay unread until md_done.
	KT_EXPECT_EQ(md_get_uio(&md, &uio, 25), 0);
	KT_EXPECT_EQ(memcmp(back, "abcdefghijABCDEFGHIJKLMNO", 25), 0);
	KT_EXPECT_EQ(uio.uio_resid, 5);
	md_done(&md);
}

KTEST(iconv, conversions_are_plain_copies)
{
	netsmb_env_boot();
	void *h = nullptr;
	KT_EXPECT_EQ(iconv_open("tolower", "ISO8859-1", &h), 0);
	KT_EXPECT(h == nullptr);
	KT_EXPECT_EQ(iconv_close(h), 0);

	char dst[8];
	memset(dst, 'z', sizeof(dst));
	// The size counts the terminator: 4 leaves room for "AbC" and its zero, and the rest of the
	// source is cut off.
	KT_EXPECT(iconv_convstr(nullptr, dst, "AbCdE", 4) == dst);
	KT_EXPECT_STREQ(dst, "AbC");

	char in[11] = "0123456789", out[10] = {};
	const char *ip = in;
	char *op = out;
	size_t il = 10, ol = 9;
	// Only its address matters: it serves as a handle that is not null.
	int x = 1;
	// One byte too little room converts nothing at all, so both pointers and both counts must stay
	// as they were and the caller can retry.
	KT_EXPECT_EQ(iconv_conv(&x, &ip, &il, &op, &ol), E2BIG);
	KT_EXPECT(ip == in && op == out && il == 10 && ol == 9);
	ol = 10;
	KT_EXPECT_EQ(iconv_conv(&x, &ip, &il, &op, &ol), 0);
	KT_EXPECT(ip == in + 10 && op == out + 10 && il == 0 && ol == 0);
	KT_EXPECT_EQ(memcmp(out, in, 10), 0);
	// A call without input has nothing to convert and succeeds, even with no room left.
	KT_EXPECT_EQ(iconv_conv(&x, nullptr, nullptr, &op, &ol), 0);

	// With a handle: the source's own length, terminated.
	memset(dst, 'z', sizeof(dst));
	KT_EXPECT(iconv_convstr(&x, dst, "Name", sizeof(dst)) == dst);
	KT_EXPECT_STREQ(dst, "Name");
	char m[4] = {'q', 'q', 'q', 'q'};
	KT_EXPECT(iconv_convmem(nullptr, m, "AB", 2) == m);
	// Memory conversion adds no terminator, so two pieces can be placed side by side.
	KT_EXPECT(iconv_convmem(&x, m + 2, "cd", 2) == m + 2);
	KT_EXPECT_EQ(memcmp(m, "ABcd", 4), 0);
	KT_EXPECT(iconv_convmem(nullptr, m, nullptr, 0) == m);

	const char *none[] = {nullptr};
	const char *some[] = {"ISO8859-1", "UTF-8", nullptr};
	// The list ends at its null pointer, and names have to match exactly, case included.
	KT_EXPECT_EQ(iconv_lookupcp(none, "UTF-8"), ENOENT);
	KT_EXPECT_EQ(iconv_lookupcp(some, "UTF-8"), 0);
	KT_EXPECT_EQ(iconv_lookupcp(some, "utf-8"), ENOENT);
}
