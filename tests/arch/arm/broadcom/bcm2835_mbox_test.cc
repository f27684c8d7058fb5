// The VideoCore mailbox over a stand-in mailbox and DMA tag: a message
// written only once the mailbox is not full, channel in the low four
// bits; a read that waits while it is empty and drops other channels'
// messages; a request's buffer copied to DMA-safe memory, synced around
// the exchange in order and copied back with the firmware's answer; each
// failing step of the set-up undone exactly; and the attachment.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

extern struct cfattach bcmmbox_ca;

namespace {

// The mailbox by hand: read at 0x00, status at 0x18, write at 0x20.
constexpr bus_size_t M_READ = 0x00, M_STATUS = 0x18, M_WRITE = 0x20;
constexpr uint32_t FULL = 0x80000000u, EMPTY = 0x40000000u;
constexpr bus_space_handle_t MBOX = 0x2000b880;

int full_reads;		// status reads that still say full
uint32_t inbox[4];	// messages waiting to be read
int ninbox, inbox_at, empty_reads;
uint32_t written[4];
int nwritten;
char trace[512];

void
note(const char *s)
{
	strlcat(trace, s, sizeof(trace));
}

// The firmware: answers a request on channel 8 by writing over its buffer.
uint8_t *dma_kva;
bool firmware_on;

uint32_t
t_r4(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(h, MBOX);
	if (o == M_STATUS) {
		if (full_reads > 0) {
			full_reads--;
			return FULL;
		}
		if (empty_reads > 0) {
			empty_reads--;
			return EMPTY;
		}
		return inbox_at < ninbox ? 0 : EMPTY;
	}
	KT_EXPECT_EQ(o, M_READ);
	note("R ");
	return inbox_at < ninbox ? inbox[inbox_at++] : 0xdeadbeef;
}

void
t_w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	KT_EXPECT_EQ(h, MBOX);
	KT_EXPECT_EQ(o, M_WRITE);
	// Never written while full.
	KT_EXPECT_EQ(full_reads, 0);
	if (nwritten < 4)
		written[nwritten++] = v;
	note("W ");
	if (firmware_on && dma_kva != nullptr) {
		uint32_t w[2];
		memcpy(w, dma_kva, 8);
		w[1] = 0x80000000u | w[0];
		memcpy(dma_kva, w, 8);
		// Another channel's message first, then the answer.
		inbox[ninbox++] = 0x1230u | 0x1;
		inbox[ninbox++] = (v & ~0xfu) | (v & 0xfu);
	}
}

void
t_barrier(void *, bus_space_handle_t h, bus_size_t o, bus_size_t len, int flags)
{
	KT_EXPECT_EQ(h, MBOX);
	KT_EXPECT_EQ(o, 0u);
	KT_EXPECT_EQ(len, 0x80u);
	note(flags == BUS_SPACE_BARRIER_READ ? "br " : flags == BUS_SPACE_BARRIER_WRITE ? "bw " :
	    "b? ");
}

int
t_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h)
{
	KT_EXPECT_EQ(a, 0x2000b880u);
	KT_EXPECT_EQ(s, 0x80u);
	KT_EXPECT_EQ(flags, 0);
	*h = MBOX;
	return 0;
}

struct bus_space tag;

// The DMA tag: each step recorded; fail_at names the step that fails.
enum { S_ALLOC = 1, S_MAP, S_CREATE, S_LOAD };
int fail_at;
uint8_t dma_mem[256] __attribute__((aligned(16)));
uint64_t map_mem[32];
bus_size_t alloc_len, alloc_align;

int
d_alloc(bus_dma_tag_t, bus_size_t len, bus_size_t align, bus_size_t boundary,
    bus_dma_segment_t *seg, int nseg, int *rseg, int flags)
{
	note("alloc ");
	alloc_len = len;
	alloc_align = align;
	KT_EXPECT_EQ(boundary, 0u);
	KT_EXPECT_EQ(nseg, 1);
	KT_EXPECT_EQ(flags, BUS_DMA_WAITOK);
	if (fail_at == S_ALLOC)
		return ENOMEM;
	seg->ds_addr = 0x3f000000;
	seg->ds_len = len;
	*rseg = 1;
	return 0;
}

void
d_free(bus_dma_tag_t, bus_dma_segment_t *seg, int nseg)
{
	KT_EXPECT_EQ(seg->ds_addr, 0x3f000000u);
	KT_EXPECT_EQ(nseg, 1);
	note("free ");
}

int
d_map(bus_dma_tag_t, bus_dma_segment_t *seg, int nseg, size_t len, void **kva, int)
{
	note("map ");
	KT_EXPECT_EQ(seg->ds_addr, 0x3f000000u);
	KT_EXPECT_EQ(nseg, 1);
	if (fail_at == S_MAP)
		return EINVAL;
	KT_EXPECT(len <= sizeof(dma_mem));
	memset(dma_mem, 0, sizeof(dma_mem));
	*kva = dma_kva = dma_mem;
	return 0;
}

void
d_unmap(bus_dma_tag_t, void *kva, size_t)
{
	KT_EXPECT(kva == dma_mem);
	dma_kva = nullptr;
	note("unmap ");
}

int
d_create(bus_dma_tag_t, bus_size_t size, int nseg, bus_size_t maxseg, bus_size_t boundary,
    int, bus_dmamap_t *mp)
{
	note("create ");
	KT_EXPECT_EQ(nseg, 1);
	KT_EXPECT_EQ(maxseg, size);
	KT_EXPECT_EQ(boundary, 0u);
	if (fail_at == S_CREATE)
		return ENOMEM;
	memset(map_mem, 0, sizeof(map_mem));
	*mp = (bus_dmamap_t)map_mem;
	return 0;
}

void
d_destroy(bus_dma_tag_t, bus_dmamap_t m)
{
	KT_EXPECT((void *)m == (void *)map_mem);
	note("destroy ");
}

int
d_load(bus_dma_tag_t, bus_dmamap_t m, void *buf, bus_size_t len, struct proc *p, int)
{
	note("load ");
	KT_EXPECT(buf == dma_mem);
	KT_EXPECT(p == nullptr);
	if (fail_at == S_LOAD)
		return EFBIG;
	m->dm_nsegs = 1;
	m->dm_segs[0].ds_addr = 0x3f000000;
	m->dm_segs[0].ds_len = len;
	return 0;
}

void
d_unload(bus_dma_tag_t, bus_dmamap_t)
{
	note("unload ");
}

void
d_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t off, bus_size_t len, int ops)
{
	KT_EXPECT_EQ(off, 0u);
	KT_EXPECT_EQ(len, alloc_len);
	note(ops == BUS_DMASYNC_PREWRITE ? "prew " : ops == BUS_DMASYNC_POSTWRITE ? "postw " :
	    ops == BUS_DMASYNC_PREREAD ? "prer " : ops == BUS_DMASYNC_POSTREAD ? "postr " : "s? ");
}

struct arm32_bus_dma_tag dmat;

} // namespace

namespace {

device_t child;
const char *child_name;

} // namespace

device_t
config_found_ia(device_t, const char *ifattr, void *aux, cfprint_t)
{
	KT_EXPECT_STREQ(ifattr, "bcmmboxbus");
	const struct amba_attach_args *a = (const struct amba_attach_args *)aux;
	child_name = a->aaa_name;
	KT_EXPECT(a->aaa_dmat == &dmat);
	KT_EXPECT_EQ(a->aaa_addr, 0x2000b880u);
	static struct device c;
	return child = &c;
}

void *
device_private(device_t dev)
{
	return dev->dv_private;
}

void
aprint_error_dev(device_t, const char *, ...)
{
}

namespace {

uint64_t softc[64];
struct device self;

bool booted;

void
fresh(void)
{
	if (!booted) {
		sync_boot(200);
		booted = true;
	}
	tag = {};
	tag.bs_map = t_map;
	tag.bs_r_4 = t_r4;
	tag.bs_w_4 = t_w4;
	tag.bs_barrier = t_barrier;
	dmat = {};
	dmat._dmamem_alloc = d_alloc;
	dmat._dmamem_free = d_free;
	dmat._dmamem_map = d_map;
	dmat._dmamem_unmap = d_unmap;
	dmat._dmamap_create = d_create;
	dmat._dmamap_destroy = d_destroy;
	dmat._dmamap_load = d_load;
	dmat._dmamap_unload = d_unload;
	dmat._dmamap_sync_pre = d_sync;
	dmat._dmamap_sync_post = d_sync;
	full_reads = empty_reads = 0;
	ninbox = inbox_at = nwritten = 0;
	trace[0] = '\0';
	fail_at = 0;
	firmware_on = true;
	dma_kva = nullptr;
}

void
attach(void)
{
	self = {};
	self.dv_private = softc;
	struct amba_attach_args aaa = {};
	aaa.aaa_name = "bcmmbox";
	aaa.aaa_iot = &tag;
	aaa.aaa_addr = 0x2000b880;
	aaa.aaa_dmat = &dmat;
	KT_ASSERT(bcmmbox_ca.ca_devsize <= sizeof(softc));
	bcmmbox_ca.ca_attach(nullptr, &self, &aaa);
	trace[0] = '\0';
}

} // namespace

KTEST(bcm2835_mbox, the_mailbox_matches_by_name_and_offers_the_firmware_device)
{
	fresh();
	struct amba_attach_args aaa = {};
	aaa.aaa_name = "bcmmbox";
	KT_EXPECT_EQ(bcmmbox_ca.ca_match(nullptr, nullptr, &aaa), 1);
	aaa.aaa_name = "bcmmbox0";
	KT_EXPECT_EQ(bcmmbox_ca.ca_match(nullptr, nullptr, &aaa), 0);
	aaa.aaa_name = "vcmbox";
	KT_EXPECT_EQ(bcmmbox_ca.ca_match(nullptr, nullptr, &aaa), 0);
	// Before it attaches, a request has no mailbox.
	uint32_t res;
	uint32_t buf[2] = {8, 0};
	KT_EXPECT_EQ(bcmmbox_request(8, buf, sizeof(buf), &res), ENXIO);
	attach();
	KT_EXPECT_STREQ(child_name, "vcmbox");
}

KTEST(bcm2835_mbox, a_write_waits_while_full_and_puts_the_channel_in_the_low_bits)
{
	fresh();
	full_reads = 3;
	bcm2835_mbox_write(&tag, MBOX, 8, 0x3f001230);
	KT_ASSERT_EQ(nwritten, 1);
	KT_EXPECT_EQ(written[0], 0x3f001238u);
	// Each status read after a read barrier; the write followed by one.
	KT_EXPECT_STREQ(trace, "br br br br W bw ");
	fresh();
	bcm2835_mbox_write(&tag, MBOX, 0, 0xfffffff0);
	KT_EXPECT_EQ(written[0], 0xfffffff0u);
	bcm2835_mbox_write(&tag, MBOX, 15, 0x10);
	KT_EXPECT_EQ(written[1], 0x1fu);
}

KTEST(bcm2835_mbox, a_read_waits_while_empty_and_drops_other_channels)
{
	fresh();
	empty_reads = 2;
	inbox[ninbox++] = 0x11110001;
	inbox[ninbox++] = 0x22220009;
	inbox[ninbox++] = 0x33330008;
	inbox[ninbox++] = 0x44440008;
	uint32_t v = 0;
	bcm2835_mbox_read(&tag, MBOX, 8, &v);
	KT_EXPECT_EQ(v, 0x33330000u);
	KT_EXPECT_EQ(inbox_at, 3);
	KT_EXPECT_STREQ(trace, "br br br R br R br R ");
	// Channel 0's messages too, and the data without the channel bits.
	fresh();
	inbox[ninbox++] = 0xabcdeff0;
	bcm2835_mbox_read(&tag, MBOX, 0, &v);
	KT_EXPECT_EQ(v, 0xabcdeff0u);
}

KTEST(bcm2835_mbox, a_request_goes_through_dma_memory_synced_in_order)
{
	fresh();
	attach();
	uint32_t buf[8] = {32, 0, 0x00030006, 8, 0, 0, 0, 0};
	uint32_t res = 7;
	KT_ASSERT_EQ(bcmmbox_request(8, buf, sizeof(buf), &res), 0);
	KT_EXPECT_STREQ(trace,
	    "alloc map create load prew br W bw postw prer br R br R postr unload destroy unmap "
	    "free ");
	KT_EXPECT_EQ(alloc_len, 32u);
	KT_EXPECT_EQ(alloc_align, 16u);
	// The buffer's bus address with the channel, and the answer copied back.
	KT_EXPECT_EQ(written[0], 0x3f000008u);
	KT_EXPECT_EQ(res, 0x3f000000u);
	KT_EXPECT_EQ(buf[0], 32u);
	KT_EXPECT_EQ(buf[1], 0x80000020u);
	KT_EXPECT_EQ(buf[2], 0x00030006u);
	// What the firmware read was the request.
	KT_EXPECT_EQ(dma_mem[8], 0x06);
}

KTEST(bcm2835_mbox, each_failing_step_undoes_exactly_what_came_before)
{
	static const struct {
		int fail, error;
		const char *trace;
	} cases[] = {
		{S_ALLOC, ENOMEM, "alloc "},
		{S_MAP, EINVAL, "alloc map free "},
		{S_CREATE, ENOMEM, "alloc map create unmap free "},
		{S_LOAD, EFBIG, "alloc map create load destroy unmap free "},
	};
	for (const auto &c : cases) {
		fresh();
		attach();
		fail_at = c.fail;
		uint32_t buf[2] = {8, 0};
		uint32_t res = 0x5a5a;
		KT_EXPECT_EQ(bcmmbox_request(8, buf, sizeof(buf), &res), c.error);
		KT_EXPECT_STREQ(trace, c.trace);
		KT_EXPECT_EQ(nwritten, 0);
		KT_EXPECT_EQ(res, 0x5a5au);
		KT_EXPECT_EQ(buf[1], 0u);
	}
}

KTEST(bcm2835_mbox, the_attached_mailbox_carries_the_driver_calls)
{
	fresh();
	attach();
	// The channel is the low four bits of what the caller names.
	bcmmbox_write(0x19, 0x00000bb0);
	KT_ASSERT_EQ(nwritten, 1);
	KT_EXPECT_EQ(written[0], 0x00000bb9u);
	inbox[ninbox++] = 0x00000aa0 | 0x8;
	inbox[ninbox++] = 0x00000bb0 | 0x9;
	uint32_t v = 0;
	bcmmbox_read(0x29, &v);
	KT_EXPECT_EQ(v, 0x00000bb0u);
	KT_EXPECT_EQ(inbox_at, 2);
}
