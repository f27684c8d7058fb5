// Bring-up on the IOC model: the facts kept, reply frames lent by the
// credits, the parallel-SCSI pages brought to a known state, a Fibre
// Channel port without them; the request pool and the configuration
// exchange with its failures.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/ic/mptvar.h"
#include "tests/dev/ic/mpt/mpt_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"

namespace {

struct mpt_softc sc;

int64_t
get(int what)
{
	return mpt_env_hook("mpt.get", what);
}

} // namespace

KTEST(mpt_init, brings_a_parallel_port_up_running_with_its_pages)
{
	mpt_env_console_start();
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	KT_EXPECT_EQ(get(0), 2);
	KT_EXPECT_EQ(get(1), 4);
	KT_EXPECT(sc.is_scsi);
	KT_EXPECT_EQ(sc.mpt_max_devices, 16);
	KT_EXPECT_EQ(sc.mpt_ini_id, 7);
	KT_EXPECT_EQ(sc.request_frame_size, 32);
	KT_EXPECT_EQ(sc.mpt_disc_enable, 0x00ff);
	KT_EXPECT_EQ(mpt_read(&sc, MPT_OFFSET_INTR_MASK), 1u);
	KT_EXPECT_EQ(sc.mpt_port_page0.Capabilities, 0x003e0900u);
	// The port answers at 7 only, so its page 1 stays as it was.
	KT_EXPECT_EQ(sc.mpt_port_page1.Configuration, 7u | 1u << 23);
	// Every target asynchronous and narrow until the midlayer sets a mode.
	for (int t = 0; t < 16; t++) {
		KT_EXPECT_EQ(mpt_env_hook("mpt.dev1", t), 0);
		KT_EXPECT_EQ(sc.mpt_dev_page1[t].RequestedParameters, 0u);
	}
	KT_EXPECT(!mpt_env_console_has("failed"));
}

KTEST(mpt_init, frames_lent_by_the_credits)
{
	struct Case {
		int credits;
		int64_t lent;
	} cases[] = {{8, 7}, {64, 31}, {200, 31}};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(mpt_env_up(&sc, (int64_t)c.credits << 8), 0);
		KT_EXPECT_EQ(get(4), c.lent);
		KT_EXPECT_EQ(sc.mpt_global_credits, c.credits);
	}
}

KTEST(mpt_init, an_initiator_id_from_the_properties_is_written_to_port_page_1)
{
	// The port reports 6 as its own and answers to 7: the page is mended.
	KT_ASSERT_EQ(mpt_env_up(&sc, (int64_t)7 << 16), 0);
	KT_EXPECT_EQ(sc.mpt_ini_id, 6);
	KT_EXPECT_EQ(sc.mpt_port_page1.Configuration, 6u + 0x400000u);
	KT_EXPECT_EQ(get(13), 6 + 0x400000);
}

KTEST(mpt_init, a_fibre_channel_port_reads_no_scsi_pages)
{
	KT_ASSERT_EQ(mpt_env_up(&sc, 1), 0);
	KT_EXPECT(sc.is_fc);
	KT_EXPECT(!sc.is_scsi);
	KT_EXPECT_EQ(sc.mpt_max_devices, 255);
	KT_EXPECT_EQ(get(12), 0);
	// Event notification and port enable only.
	KT_EXPECT_EQ(get(11), 2);
}

KTEST(mpt_init, a_port_without_the_initiator_role_is_refused)
{
	mpt_env_console_start();
	KT_EXPECT_EQ(mpt_env_up(&sc, 1 << 21), ENXIO);
	KT_EXPECT(mpt_env_console_has("initiator role unsupported"));
}

KTEST(mpt_init, a_lost_event_request_is_harmless)
{
	mpt_env_softc(&sc);
	mpt_env_console_start();
	// Nothing waits on the event request.
	mpt_env_hook("mpt.fault", 3);
	KT_EXPECT_EQ(mpt_init(&sc, MPI_WHOINIT_HOST_DRIVER), 0);
	KT_EXPECT(!mpt_env_console_has("failed"));
}

KTEST(mpt_pool, hands_out_the_highest_index_first_and_takes_back_last_in_first_out)
{
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	mpt_build_free_list(&sc);
	request_t *a = mpt_get_request(&sc);
	request_t *b = mpt_get_request(&sc);
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(a->index, 255);
	KT_EXPECT_EQ(b->index, 254);
	KT_EXPECT_EQ(a->debug, (uint32_t)REQ_IN_PROGRESS);
	KT_EXPECT_EQ(a->sense_pbuf, a->req_pbuf + 480);
	mpt_free_request(&sc, a);
	KT_EXPECT_EQ(mpt_get_request(&sc), a);
	mpt_free_request(&sc, a);
	mpt_free_request(&sc, b);
}

KTEST(mpt_pool, descriptors_name_frames_of_the_reply_page_only)
{
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	const uint32_t base = (uint32_t)sc.reply_phys;
	struct Case {
		uint32_t desc;
		long off;	// -1: refused
	} cases[] = {
		{0x80000000u | (base + 0x80) >> 1, 0x80},
		{0x80000000u | (base + 0xf80) >> 1, 0xf80},
		{0x80000000u | (base + 0x1000) >> 1, -1},
		{0x80000000u | (base + 0x40) >> 1, -1},
		{0x80000000u | (base - 0x80) >> 1, -1},
	};
	for (const auto &c : cases) {
		void *p = mpt_reply_ptr(&sc, c.desc);
		if (c.off < 0)
			KT_EXPECT(p == nullptr);
		else
			KT_EXPECT(p == sc.reply + c.off);
	}
	// 0x80000040 names bus address 0x80.
	KT_EXPECT_EQ((uint32_t)(0x80000040u << 1), 0x00000080u);
	// A stray one on the queue is printed and skipped; the handler goes on.
	mpt_env_console_start();
	mpt_env_hook("mpt.desc", 0x80000000u | (base + 0x1040) >> 1);
	mpt_env_hook("mpt.desc", 0x123);
	KT_EXPECT_EQ(mpt_intr(&sc), 1);
	char want[64];
	snprintf(want, sizeof(want), "mpt_done: invalid index (0x%x) in reply",
	    0x80000000u | (base + 0x1040) >> 1);
	KT_EXPECT(mpt_env_console_has(want));
	KT_EXPECT(mpt_env_console_has("mpt_done: invalid index (0x123) in reply"));
	KT_EXPECT_EQ(mpt_intr(&sc), 0);
}

KTEST(mpt_cfg, reads_writes_and_refusals)
{
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	// Port page 2 copies exactly its 76 bytes.
	uint8_t buf[128];
	memset(buf, 0xcc, sizeof(buf));
	memcpy(buf, &sc.mpt_port_page2.Header, 4);
	KT_EXPECT_EQ(mpt_read_cfg_page(&sc, 0, (struct mpt_cfg_header *)buf), 0);
	KT_EXPECT_EQ(buf[75], 0);
	KT_EXPECT_EQ(buf[76], 0xcc);
	// Still 76 bytes when the header gives a short page (4 words, all the
	// IOC sends): the rest are zeros, never what the frames held before.
	for (int i = 0; i < MPT_MAX_REQUESTS; i++)
		memset((uint8_t *)sc.request_pool[i].req_vbuf + MPT_CFG_DATA_OFFSET, 0xee, 352);
	memset(buf, 0xcc, sizeof(buf));
	memcpy(buf, &sc.mpt_port_page2.Header, 4);
	((struct mpt_cfg_header *)buf)->PageLength = 4;
	KT_EXPECT_EQ(mpt_read_cfg_page(&sc, 0, (struct mpt_cfg_header *)buf), 0);
	KT_EXPECT(memcmp(buf + 4, (const uint8_t *)&sc.mpt_port_page2 + 4, 12) == 0);
	int stale = 0;
	for (int i = 16; i < 76; i++)
		stale += buf[i] != 0;
	KT_EXPECT_EQ(stale, 0);
	KT_EXPECT_EQ(buf[76], 0xcc);
	// The frame holds 352 bytes of page after its first 128: a header
	// claiming a longer page is refused unposted, since the IOC would be
	// told to write past the frame into the next request's.
	static const struct {
		uint8_t words;
		int result;
	} lengths[] = {{88, 0}, {89, -1}, {255, -1}};
	for (const auto &c : lengths) {
		for (int write = 0; write < 2; write++) {
			const int64_t before = get(11);
			struct mpt_spi_port2 p2 = sc.mpt_port_page2;
			p2.Header.PageLength = c.words;
			p2.Header.PageType = (uint8_t)(0x03 | 0x10);
			const int r = write ? mpt_write_cfg_page(&sc, 0, &p2.Header) :
			    mpt_read_cfg_page(&sc, 0, &p2.Header);
			KT_EXPECT_EQ(r, c.result);
			KT_EXPECT_EQ(get(11) - before, c.result == 0 ? 1 : 0);
		}
	}
	// A read-only page (attribute 0) and attribute 3 are refused unposted.
	const int64_t posted = get(11);
	static const uint8_t attrs[] = {0x00, 0x30};
	for (uint8_t attr : attrs) {
		struct mpt_spi_dev0 d = sc.mpt_dev_page0[0];
		d.Header.PageType = (uint8_t)(0x04 | attr);
		mpt_env_console_start();
		KT_EXPECT_EQ(mpt_write_cfg_page(&sc, 0, &d.Header), -1);
		KT_EXPECT(mpt_env_console_has("page type 0x4 not changeable"));
	}
	KT_EXPECT_EQ(get(11), posted);
	// An error status: -1, and the frame and the request come back.
	const int64_t held = get(5);
	request_t *head = sc.request_free_list;
	mpt_env_hook("mpt.cfg_status", 0x22 | 1 << 16);
	mpt_env_console_start();
	struct mpt_cfg_header h;
	KT_EXPECT_EQ(mpt_read_cfg_header(&sc, 3, 0, 0, &h), -1);
	KT_EXPECT(mpt_env_console_has("mpt_read_cfg_header: Config Info Status 22"));
	KT_EXPECT_EQ(get(5), held);
	KT_EXPECT_EQ(sc.request_free_list, head);
	// A header naming another page than the one asked for is refused and
	// leaves the caller's header alone, since a later read would copy that
	// page's size into a record of this one's.
	static const struct {
		int type, num, renumber, result;
	} headers[] = {
	    {3, 0, 0, 0}, {3, 0, 1, -1}, {3, 0, 2, -1}, {3, 1, 0, 0}, {4, 0, 1, -1}, {4, 1, 0, 0},
	};
	for (const auto &c : headers) {
		mpt_env_hook("mpt.cfg_renumber", c.renumber);
		memset(&h, 0xcc, sizeof(h));
		KT_EXPECT_EQ(mpt_read_cfg_header(&sc, c.type, c.num, 0, &h), c.result);
		if (c.result == 0) {
			KT_EXPECT_EQ(h.PageNumber, c.num);
			KT_EXPECT_EQ(h.PageType & 0x0f, c.type);
		} else {
			KT_EXPECT_EQ(h.PageNumber, 0xcc);
		}
		KT_EXPECT_EQ(get(5), held);
		KT_EXPECT_EQ(sc.request_free_list, head);
	}
	// A lost reply times out after about half a second.
	mpt_env_hook("mpt.fault", 3);
	mpt_env_console_start();
	KT_EXPECT_EQ(mpt_read_cfg_header(&sc, 3, 0, 0, &h), -1);
	KT_EXPECT(mpt_env_console_has("read_cfg_header timed out"));
}

// An IOC must lend at least three credits, the two requests kept back and
// one more: two are refused and said, three bring the port up.
KTEST(mpt_init, an_ioc_with_fewer_than_three_credits_is_refused)
{
	static const struct {
		int credits;
		bool up;
	} cases[] = {{1, false}, {2, false}, {3, true}, {4, true}};
	for (const auto &c : cases) {
		mpt_env_console_start();
		const int e = mpt_env_up(&sc, (int64_t)c.credits << 8);
		KT_EXPECT_EQ(e == 0, c.up);
		char line[80];
		snprintf(line, sizeof(line), "unusable IOC facts: Request Frame Size 32 GlobalCredits %d",
		    c.credits);
		KT_EXPECT_EQ(mpt_env_console_has(line), !c.up);
		if (c.up) {
			KT_EXPECT_EQ(sc.mpt_global_credits, c.credits);
			KT_EXPECT_EQ(get(4), c.credits - 1);
		}
	}
}

// What bring-up says by debugging level: nothing extra at 0, the soft
// reset of an IOC found running from 1, each step, the facts, the port's
// pages and every target's pages (all sixteen, no more) from 2.
KTEST(mpt_init, bring_up_says_more_at_each_debugging_level)
{
	for (int level = 0; level <= 3; level++) {
		mpt_env_softc(&sc, 2);	// the IOC is found running
		sc.debug = level;
		mpt_env_console_start();
		KT_ASSERT_EQ(mpt_init(&sc, MPI_WHOINIT_HOST_DRIVER), 0);
		KT_EXPECT_EQ(mpt_env_console_has("soft reset"), level >= 1);
		static const char *const at2[] = {"IOC now at RUNSTATE", "mpt_send_ioc_init ok",
			"enabling interrupts", "IOCFACTS: GlobalCredits=", "PORTFACTS: Type ",
			"doorbell req = ", "abling async events", "enabling port 0", "enabled port 0",
			"SPI Port Page 0: Capabilities ", "SPI Port Page 1: Configuration ",
			"SPI Port Page 2: Flags ", "SPI Tgt 15 Page 1: RParms "};
		for (const char *l : at2)
			if (mpt_env_console_has(l) != (level >= 2))
				ktest_fail(__FILE__, __LINE__, l);
		KT_EXPECT_EQ(mpt_env_console_has("SPI Tgt 0 Page 0: NParms"), level >= 2);
		KT_EXPECT_EQ(mpt_env_console_has("SPI Tgt 15 Page 0: NParms"), level >= 2);
		KT_EXPECT(!mpt_env_console_has("SPI Tgt 16 "));
		KT_EXPECT(!mpt_env_console_has("cannot read"));
	}
}

namespace {

// Byte k of the last request of a function the IOC was posted.
uint8_t
req_byte(uint8_t func, int k)
{
	return (uint8_t)mpt_env_hook("mpt.req", (int64_t)func << 8 | k);
}

uint32_t
req_word(uint8_t func, int k)
{
	return (uint32_t)req_byte(func, k) | (uint32_t)req_byte(func, k + 1) << 8 |
	    (uint32_t)req_byte(func, k + 2) << 16 | (uint32_t)req_byte(func, k + 3) << 24;
}

} // namespace

// The requests bring-up posts, as the IOC reads them: events turned on
// (Switch 1, function 7) and port 0 enabled (function 6, the port in byte
// 6), every other header byte 0 and the context naming a request of the
// pool with the top bit set; a configuration header request for a page
// type and number with no data.
KTEST(mpt_init, the_requests_posted_at_bring_up_byte_by_byte)
{
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	const struct {
		uint8_t func;
		uint8_t head[8];
	} frames[] = {
		{0x07, {0x01, 0, 0, 0x07, 0, 0, 0, 0}},
		{0x06, {0, 0, 0, 0x06, 0, 0, 0x00, 0}},
	};
	for (const auto &f : frames) {
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(req_byte(f.func, k), f.head[k]);
		const uint32_t ctx = req_word(f.func, 8);
		KT_EXPECT_EQ(ctx & 0x80000000u, 0x80000000u);
		KT_EXPECT((ctx & 0x7fffffffu) < (uint32_t)MPT_MAX_REQUESTS);
	}
	// The last configuration request: a header or a page read or write
	// of a device page of the last target, its address the target's.
	KT_EXPECT_EQ(req_byte(0x04, 3), 0x04);
	KT_EXPECT_EQ(req_byte(0x04, 1), 0);
	KT_EXPECT_EQ(req_byte(0x04, 2), 0);
	KT_EXPECT_EQ(req_word(0x04, 8) & 0x80000000u, 0x80000000u);
}

// A configuration request as the IOC reads it, for a header, a read and a
// write of target 3's device page 1: the action, the header with the type
// only (its attribute bits dropped), the page address, the element's
// flags and length (no data for a header, the page's words x 4 into the
// host or out of it), the data where the element points.
KTEST(mpt_cfg, each_request_byte_by_byte)
{
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	struct mpt_cfg_header h;
	memset(&h, 0, sizeof(h));
	KT_ASSERT_EQ(mpt_read_cfg_header(&sc, MPI_CONFIG_PAGETYPE_SCSI_DEVICE, 1, 3, &h), 0);
	KT_EXPECT_EQ(req_byte(0x04, 0), MPI_CONFIG_ACTION_PAGE_HEADER);
	KT_EXPECT_EQ(req_byte(0x04, 22), 1);				// page number
	KT_EXPECT_EQ(req_byte(0x04, 23), MPI_CONFIG_PAGETYPE_SCSI_DEVICE);
	KT_EXPECT_EQ(req_byte(0x04, 20), 0);
	KT_EXPECT_EQ(req_byte(0x04, 21), 0);
	KT_EXPECT_EQ(req_word(0x04, 24), 3u);			// page address
	KT_EXPECT_EQ(req_word(0x04, 28), MPI_SGE_NO_DATA);
	KT_EXPECT_EQ(req_word(0x04, 32), 0u);
	for (int k = 12; k < 20; k++)
		KT_EXPECT_EQ(req_byte(0x04, k), 0);
	KT_ASSERT(h.PageLength > 0);
	const uint8_t type_with_attr = h.PageType;
	KT_ASSERT_EQ(mpt_read_cfg_page(&sc, 3, &h), 0);
	KT_EXPECT_EQ(req_byte(0x04, 0), MPI_CONFIG_ACTION_PAGE_READ_CURRENT);
	KT_EXPECT_EQ(req_byte(0x04, 21), h.PageLength);
	KT_EXPECT_EQ(req_byte(0x04, 22), 1);
	KT_EXPECT_EQ(req_byte(0x04, 23), type_with_attr & 0x0f);
	KT_EXPECT_EQ(req_word(0x04, 28), MPI_SGE_NO_DATA | (uint32_t)h.PageLength * 4);
	const uint32_t data = req_word(0x04, 32);
	KT_ASSERT_EQ(mpt_write_cfg_page(&sc, 3, &h), 0);
	KT_EXPECT_EQ(req_byte(0x04, 0), MPI_CONFIG_ACTION_PAGE_WRITE_CURRENT);
	KT_EXPECT_EQ(req_word(0x04, 28),
	    (MPI_SGE_NO_DATA | (uint32_t)MPI_SGE_FLAGS_HOST_TO_IOC << 24) |
	    (uint32_t)h.PageLength * 4);
	// Read and write use the same place of their own frames.
	KT_EXPECT_EQ(req_word(0x04, 32) % 512, data % 512);
	KT_EXPECT_EQ(data % 512, (uint32_t)MPT_CFG_DATA_OFFSET);
}

// The handshake messages of bring-up as the IOC took them, word by word:
// IOC FACTS and PORT FACTS (function 3 and 5, the port's number in byte
// 5 of PORT FACTS), then IOC INIT (function 2) from the host with the
// device count, one bus, its context and the reply frame size.
KTEST(mpt_init, the_handshake_messages_word_by_word)
{
	KT_ASSERT_EQ(mpt_env_up(&sc), 0);
	const int64_t n = mpt_env_hook("mpt.get", 14);
	KT_ASSERT(n >= 3);
	int init = -1, facts = -1, port_facts = -1;
	for (int i = 0; i < n; i++) {
		const int64_t w0 = mpt_env_hook("mpt.msg", (int64_t)i << 8);
		const int f = (int)((w0 >> 24) & 0xff);
		if (f == 0x02 && init < 0)
			init = i;
		if (f == 0x03 && facts < 0)
			facts = i;
		if (f == 0x05 && port_facts < 0)
			port_facts = i;
	}
	KT_ASSERT(init >= 0 && facts > init && port_facts > init);
	auto word = [](int m, int k) { return mpt_env_hook("mpt.msg", (int64_t)m << 8 | k); };
	// IOC INIT: 24 bytes.
	KT_EXPECT_EQ(word(init, 0), (int64_t)(0x02u << 24 | 4u));
	KT_EXPECT_EQ(word(init, 1), (int64_t)(1u << 16 | 16u << 8));
	KT_EXPECT_EQ(word(init, 2), (int64_t)0x12071941);
	KT_EXPECT_EQ(word(init, 3), (int64_t)MPT_REPLY_SIZE);
	KT_EXPECT_EQ(word(init, 4), 0);
	KT_EXPECT_EQ(word(init, 5), 0);
	KT_EXPECT_EQ(word(init, 6), -1);
	// IOC FACTS: its header only; PORT FACTS: port 0.
	KT_EXPECT_EQ(word(facts, 0) & 0x00ffffff, 0);
	KT_EXPECT_EQ(word(port_facts, 0) & 0x00ffffff, 0);
	KT_EXPECT_EQ(word(port_facts, 1) & 0x0000ff00, 0);
}

namespace {

// The test's DMA tag over the plain one: each call numbered in turn, the
// one numbered fail_at failing with its number plus 100, what is made and
// undone counted, each call's sizes kept.
struct dma_log {
	int calls, fail_at;
	int allocs, frees, maps, unmaps, creates, destroys, loads, unloads;
	bus_size_t size[300], maxseg[300];
	int nsegs[300];
	char kind[300];
} dl;

bool
dma_fails(char kind, bus_size_t size, int nsegs, bus_size_t maxseg)
{
	const int n = dl.calls++;
	if (n < 300) {
		dl.kind[n] = kind;
		dl.size[n] = size;
		dl.nsegs[n] = nsegs;
		dl.maxseg[n] = maxseg;
	}
	return n + 1 == dl.fail_at;
}

int
l_create(bus_dma_tag_t, bus_size_t s, int n, bus_size_t m, bus_size_t b, int f, bus_dmamap_t *mp)
{
	if (dma_fails('c', s, n, m))
		return 100 + dl.calls;
	dl.creates++;
	return tsup_dma_tag._dmamap_create(&tsup_dma_tag, s, n, m, b, f, mp);
}

void
l_destroy(bus_dma_tag_t, bus_dmamap_t m)
{
	dl.destroys++;
	tsup_dma_tag._dmamap_destroy(&tsup_dma_tag, m);
}

int
l_load(bus_dma_tag_t, bus_dmamap_t m, void *b, bus_size_t s, struct proc *p, int f)
{
	if (dma_fails('l', s, 0, 0))
		return 100 + dl.calls;
	dl.loads++;
	return tsup_dma_tag._dmamap_load(&tsup_dma_tag, m, b, s, p, f);
}

void
l_unload(bus_dma_tag_t, bus_dmamap_t m)
{
	dl.unloads++;
	tsup_dma_tag._dmamap_unload(&tsup_dma_tag, m);
}

int
l_alloc(bus_dma_tag_t, bus_size_t s, bus_size_t a, bus_size_t b, bus_dma_segment_t *sg, int n,
    int *rn, int f)
{
	if (dma_fails('a', s, n, a))
		return 100 + dl.calls;
	dl.allocs++;
	return tsup_dma_tag._dmamem_alloc(&tsup_dma_tag, s, a, b, sg, n, rn, f);
}

void
l_free(bus_dma_tag_t, bus_dma_segment_t *sg, int n)
{
	dl.frees++;
	tsup_dma_tag._dmamem_free(&tsup_dma_tag, sg, n);
}

int
l_map(bus_dma_tag_t, bus_dma_segment_t *sg, int n, size_t s, void **k, int f)
{
	if (dma_fails('m', s, n, 0))
		return 100 + dl.calls;
	dl.maps++;
	return tsup_dma_tag._dmamem_map(&tsup_dma_tag, sg, n, s, k, f);
}

void
l_unmap(bus_dma_tag_t, void *k, size_t s)
{
	dl.unmaps++;
	tsup_dma_tag._dmamem_unmap(&tsup_dma_tag, k, s);
}

struct arm32_bus_dma_tag logging_tag = [] {
	struct arm32_bus_dma_tag t = tsup_dma_tag;
	t._dmamap_create = l_create;
	t._dmamap_destroy = l_destroy;
	t._dmamap_load = l_load;
	t._dmamap_unload = l_unload;
	t._dmamem_alloc = l_alloc;
	t._dmamem_free = l_free;
	t._dmamem_map = l_map;
	t._dmamem_unmap = l_unmap;
	return t;
}();

} // namespace

// The pool's DMA areas: a page of replies and 256 frames of 512 bytes,
// each frame's own map of up to 49 segments; each step that fails is
// said, its error returned, and everything made before it undone.
KTEST(mpt_pool, each_failing_dma_step_is_said_and_undone)
{
	static const struct {
		int step;
		const char *line;
	} cases[] = {
		{1, "mpt: unable to allocate reply area, error = 101\n"},
		{2, "mpt: unable to map reply area, error = 102\n"},
		{3, "mpt: unable to create reply DMA map, error = 103\n"},
		{4, "mpt: unable to load reply DMA map, error = 104\n"},
		{5, "mpt: unable to allocate request area, error = 105\n"},
		{6, "mpt: unable to map request area, error = 106\n"},
		{7, "mpt: unable to create request DMA map, error = 107\n"},
		{8, "mpt: unable to load request DMA map, error = 108\n"},
		{9, "mpt: unable to create req 0 DMA map, error = 109\n"},
		{10, "mpt: unable to create req 1 DMA map, error = 110\n"},
		{264, "mpt: unable to create req 255 DMA map, error = 364\n"},
		{0, nullptr},
	};
	static struct mpt_softc mpt;
	(void)mpt_env_model();
	for (const auto &c : cases) {
		memset(&mpt, 0, sizeof(mpt));
		mpt.sc_dmat = &logging_tag;
		memset(&dl, 0, sizeof(dl));
		dl.fail_at = c.step;
		mpt_env_console_start();
		const int error = mpt_dma_mem_alloc(&mpt);
		if (c.line == nullptr) {
			KT_ASSERT_EQ(error, 0);
			break;
		}
		KT_EXPECT_EQ(error, 100 + c.step);
		KT_EXPECT(mpt_env_console_has(c.line));
		KT_EXPECT_EQ(dl.calls, c.step);
		KT_EXPECT_EQ(dl.frees, dl.allocs);
		KT_EXPECT_EQ(dl.unmaps, dl.maps);
		KT_EXPECT_EQ(dl.destroys, dl.creates);
		KT_EXPECT_EQ(dl.unloads, dl.loads);
		KT_EXPECT(mpt.reply == nullptr);
		KT_EXPECT(mpt.request == nullptr);
		KT_EXPECT(mpt.request_pool == nullptr);
	}
	// All of it made: the calls in turn, by their sizes.
	KT_EXPECT_EQ(dl.calls, 8 + MPT_MAX_REQUESTS);
	static const struct {
		char kind;
		bus_size_t size;
		int nsegs;
		bus_size_t maxseg;
	} made[] = {
		{'a', 4096, 1, 4096},	// reply page, page aligned
		{'m', 4096, 1, 0},
		{'c', 4096, 1, 4096},
		{'l', 4096, 0, 0},
		{'a', 512 * 256, 1, 4096},
		{'m', 512 * 256, 1, 0},
		{'c', 512 * 256, 1, 512 * 256},
		{'l', 512 * 256, 0, 0},
		{'c', 65536, 49, 65536},	// the first frame's map
	};
	for (int i = 0; i < 9; i++) {
		KT_EXPECT_EQ(dl.kind[i], made[i].kind);
		KT_EXPECT_EQ(dl.size[i], made[i].size);
		KT_EXPECT_EQ(dl.nsegs[i], made[i].nsegs);
		KT_EXPECT_EQ(dl.maxseg[i], made[i].maxseg);
	}
	KT_EXPECT_EQ(dl.kind[263], 'c');
	KT_EXPECT_EQ(dl.nsegs[263], 49);
	KT_EXPECT(mpt.reply_phys == mpt.reply_dmap->dm_segs[0].ds_addr);
	KT_EXPECT(mpt.request_phys == mpt.request_dmap->dm_segs[0].ds_addr);
	static const int frames[] = {0, 1, 255};
	for (int i : frames) {
		const request_t *r = &mpt.request_pool[i];
		KT_EXPECT_EQ(r->index, i);
		KT_EXPECT(r->req_pbuf == mpt.request_phys + (bus_addr_t)i * 512);
		KT_EXPECT(r->req_vbuf == mpt.request + i * 512);
		KT_EXPECT(r->sense_pbuf == r->req_pbuf + 480);
		KT_EXPECT(r->sense_vbuf == (uint8_t *)r->req_vbuf + 480);
	}
	// A second call finds the areas made.
	memset(&dl, 0, sizeof(dl));
	KT_EXPECT_EQ(mpt_dma_mem_alloc(&mpt), 0);
	KT_EXPECT_EQ(dl.calls, 0);
}
