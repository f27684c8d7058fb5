// The card bus and its CIS reader over a card of the test's own: CIS
// images built after the published tuple layouts in attribute (and
// common) memory, a socket whose operations record what the bus asks of
// them.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/pmf.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "lib/libkern/libkern.h"
#include "sys/msgbuf.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"


namespace {

constexpr size_t SPACE = 16384;
uint8_t attr[SPACE];		// card attribute memory (CIS at even bytes)
uint8_t common[SPACE];

uint8_t
host_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	return *(volatile uint8_t *)(h + o);
}

void
host_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	*(volatile uint8_t *)(h + o) = v;
}

struct bus_space host_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = host_r_1;
	t.bs_w_1 = host_w_1;
	return t;
}();

// What the socket was asked.
struct socket_log {
	int mem_maps, mem_unmaps, mem_allocs, mem_frees;
	int enables, disables;
	int io_allocs, io_frees;
	bus_addr_t io_start[4];
	bus_size_t io_align[4];
	int fail_io_alloc;	// this many allocations succeed, the next fails
	int io_maps, io_unmaps;
	int fail_io_map;	// this many mappings succeed, the next fails
	int fail_mem_alloc;	// as fail_io_alloc, for memory; -1 never
	int fail_mem_map;
	int map_kind[8];	// of the first eight memory mappings
	bus_size_t map_size[8];
	int io_width[4];	// of the first four I/O mappings
	int io_offsets;		// mappings asked at an offset into their space
	void *ih;		// what the last interrupt was established for
} slog;

int
t_mem_alloc(pcmcia_chipset_handle_t, bus_size_t, struct pcmcia_mem_handle *h)
{
	if (slog.fail_mem_alloc == 0)
		return ENOMEM;
	if (slog.fail_mem_alloc > 0)
		slog.fail_mem_alloc--;
	memset(h, 0, sizeof(*h));
	h->memt = &host_tag;
	slog.mem_allocs++;
	return 0;
}

void
t_mem_free(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *)
{
	slog.mem_frees++;
}

// Page-sized windows, as the SoC's sockets give.
int
t_mem_map(pcmcia_chipset_handle_t, int kind, bus_addr_t addr, bus_size_t size,
    struct pcmcia_mem_handle *h, bus_size_t *off, int *win)
{
	if (slog.fail_mem_map == 0)
		return EIO;
	if (slog.fail_mem_map > 0)
		slog.fail_mem_map--;
	if (slog.mem_maps < 8) {
		slog.map_kind[slog.mem_maps] = kind;
		slog.map_size[slog.mem_maps] = size;
	}
	uint8_t *space = (kind & PCMCIA_MEM_ATTR) ? attr : common;
	*off = addr % 4096;
	if (addr - *off >= SPACE)
		return EINVAL;
	h->memh = (bus_space_handle_t)(space + (addr - *off));
	h->realsize = (uint32_t)((size + *off + 4095) / 4096 * 4096);
	*win = ++slog.mem_maps;
	return 0;
}

void
t_mem_unmap(pcmcia_chipset_handle_t, int)
{
	slog.mem_unmaps++;
}

int
t_io_alloc(pcmcia_chipset_handle_t, bus_addr_t start, bus_size_t size, bus_size_t align,
    struct pcmcia_io_handle *h)
{
	if (slog.fail_io_alloc == 0)
		return EBUSY;
	slog.fail_io_alloc--;
	if (slog.io_allocs < 4) {
		slog.io_start[slog.io_allocs] = start;
		slog.io_align[slog.io_allocs] = align;
	}
	slog.io_allocs++;
	memset(h, 0, sizeof(*h));
	h->addr = (uint32_t)start;
	h->size = (uint32_t)size;
	return 0;
}

void
t_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *)
{
	slog.io_frees++;
}

int
t_io_map(pcmcia_chipset_handle_t, int width, bus_addr_t offset, bus_size_t,
    struct pcmcia_io_handle *, int *w)
{
	if (offset != 0)
		slog.io_offsets++;
	if (slog.fail_io_map == 0)
		return EIO;
	slog.fail_io_map--;
	if (slog.io_maps < 4)
		slog.io_width[slog.io_maps] = width;
	*w = ++slog.io_maps;
	return 0;
}

void
t_io_unmap(pcmcia_chipset_handle_t, int)
{
	slog.io_unmaps++;
}
void *
t_intr_establish(pcmcia_chipset_handle_t, struct pcmcia_function *pf, int, int (*)(void *),
    void *)
{
	slog.ih = pf;
	return pf;
}
void
t_intr_disestablish(pcmcia_chipset_handle_t, void *ih)
{
	if (ih == slog.ih)
		slog.ih = nullptr;
}
void t_enable(pcmcia_chipset_handle_t) { slog.enables++; }
void t_disable(pcmcia_chipset_handle_t) { slog.disables++; }
void t_settype(pcmcia_chipset_handle_t, int) {}

struct pcmcia_chip_functions test_functions = {
	t_mem_alloc, t_mem_free, t_mem_map, t_mem_unmap, t_io_alloc, t_io_free, t_io_map,
	t_io_unmap, t_intr_establish, t_intr_disestablish, t_enable, t_disable, t_settype,
	nullptr,
};

struct pcmcia_softc sc;
struct device dev;

// A fresh message buffer for what the bus logs.
void
log_start(void)
{
	static char mb[16384] __attribute__((aligned(8)));
	memset(mb, 0, sizeof(mb));
	initmsgbuf(mb, sizeof(mb));
}

// A chain of tuples.
struct cis {
	uint8_t b[512];
	size_t n = 0;
	template <class... B>
	cis &t(uint8_t code, B... data)
	{
		b[n++] = code;
		b[n++] = (uint8_t)sizeof...(data);
		((b[n++] = (uint8_t)data), ...);
		return *this;
	}
	cis &end() { b[n++] = 0xFF; return *this; }
};

// The bus over a fresh card: the chain in attribute memory, common
// memory empty (no link target there).
void
card(const cis &c)
{
	static bool booted;
	if (!booted) {
		thread_boot();
		booted = true;
	}
	memset(attr, 0xFF, sizeof(attr));
	memset(common, 0, sizeof(common));
	for (size_t i = 0; i < c.n; i++)
		attr[2 * i] = c.b[i];
	pcmcia_free_pf(&sc.card.pf_head);
	memset(&sc, 0, sizeof(sc));
	memset(&dev, 0, sizeof(dev));
	memset(&slog, 0, sizeof(slog));
	slog.fail_io_alloc = 100;
	slog.fail_io_map = 100;
	slog.fail_mem_alloc = -1;
	slog.fail_mem_map = -1;
	strlcpy(dev.dv_xname, "pcmcia0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.dev = &dev;
	sc.pct = &test_functions;
	SIMPLEQ_INIT(&sc.card.pf_head);
}

int
nfunctions(void)
{
	int n = 0;
	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &sc.card.pf_head, pf_list)
		n++;
	return n;
}

struct pcmcia_function *
function(int i)
{
	struct pcmcia_function *pf = SIMPLEQ_FIRST(&sc.card.pf_head);
	while (pf != nullptr && i-- > 0)
		pf = SIMPLEQ_NEXT(pf, pf_list);
	return pf;
}

struct pcmcia_config_entry *
entry(struct pcmcia_function *pf, int i)
{
	struct pcmcia_config_entry *cfe = SIMPLEQ_FIRST(&pf->cfe_head);
	while (cfe != nullptr && i-- > 0)
		cfe = SIMPLEQ_NEXT(cfe, cfe_list);
	return cfe;
}

constexpr uint8_t CONFIG = PCMCIA_CISTPL_CONFIG, FUNCID = PCMCIA_CISTPL_FUNCID,
    CFTABLE = PCMCIA_CISTPL_CFTABLE_ENTRY, VERS_1 = PCMCIA_CISTPL_VERS_1,
    MANFID = PCMCIA_CISTPL_MANFID;

// CONFIG: 1-byte address, 1-byte mask.
#define CONFIG_1(last, base, mask) t(CONFIG, 0x00, last, base, mask)

struct cis_case {
	const char *name;
	cis image;
	void (*check)(void);
};

const cis_case cis_cases[] = {
	{"config_before_funcid_keeps_the_configs_function",
	    cis().CONFIG_1(3, 0x80, 0x0F).t(FUNCID, 4, 0).end(),
	    [] {
		KT_ASSERT_EQ(nfunctions(), 1);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_DISK);
		KT_EXPECT_EQ(function(0)->ccr_base, 0x80u);
		KT_EXPECT_EQ(function(0)->ccr_mask, 0x0Fu);
		KT_EXPECT_EQ(function(0)->last_config_index, 3);
	    }},
	{"two_funcids_make_functions_0_and_1",
	    cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(FUNCID, 6, 0).CONFIG_1(1, 0xC0, 1)
		.end(),
	    [] {
		KT_ASSERT_EQ(nfunctions(), 2);
		KT_EXPECT_EQ(function(0)->number, 0);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_SERIAL);
		KT_EXPECT_EQ(function(1)->number, 1);
		KT_EXPECT_EQ(function(1)->function, PCMCIA_FUNCTION_NETWORK);
		KT_EXPECT_EQ(function(1)->ccr_base, 0xC0u);
	    }},
	// Entry 1 (the default): I/O, one range 0x300-0x31F, iomask 5;
	// entry 2: an IRQ field only.
	{"cftable_entry_2_inherits_the_io_spaces_of_default_entry_1",
	    cis().t(FUNCID, 6, 0).CONFIG_1(2, 0x80, 1)
		.t(CFTABLE, 0xC1, 0x01, 0x08, 0x85, 0x60, 0x00, 0x03, 0x1F)
		.t(CFTABLE, 0x02, 0x10, 0x23).end(),
	    [] {
		struct pcmcia_config_entry *e1 = entry(function(0), 0);
		struct pcmcia_config_entry *e2 = entry(function(0), 1);
		KT_ASSERT(e1 != nullptr && e2 != nullptr);
		KT_EXPECT_EQ(e1->number, 1);
		KT_EXPECT_EQ(e1->iftype, PCMCIA_IFTYPE_IO);
		KT_EXPECT_EQ(e1->num_iospace, 1);
		KT_EXPECT_EQ(e1->iospace[0].start, 0x300u);
		KT_EXPECT_EQ(e1->iospace[0].length, 0x20u);
		KT_EXPECT_EQ(e2->number, 2);
		KT_EXPECT_EQ(e2->iftype, PCMCIA_IFTYPE_IO);
		KT_EXPECT_EQ(e2->num_iospace, 1);
		KT_EXPECT_EQ(e2->iospace[0].start, 0x300u);
		KT_EXPECT_EQ(e2->iospace[0].length, 0x20u);
		KT_EXPECT_EQ(e2->irqmask, 1u << 3);
		KT_EXPECT_EQ(e1->irqmask, 0u);
	    }},
	{"vers_1_with_three_strings_leaves_the_fourth_absent",
	    cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0, 'C', 'C', 0, 0xFF).t(FUNCID, 2, 0)
		.CONFIG_1(1, 0x80, 1).end(),
	    [] {
		KT_EXPECT_EQ(sc.card.cis1_major, 5);
		KT_EXPECT_EQ(sc.card.cis1_minor, 0);
		KT_ASSERT(sc.card.cis1_info[2] != nullptr);
		KT_EXPECT_STREQ(sc.card.cis1_info[0], "A");
		KT_EXPECT_STREQ(sc.card.cis1_info[1], "B");
		KT_EXPECT_STREQ(sc.card.cis1_info[2], "CC");
		KT_EXPECT(sc.card.cis1_info[3] == nullptr);
	    }},
	{"vers_1_keeps_an_unterminated_last_string",
	    cis().t(VERS_1, 4, 1, 'A', 0, 'B', 'B', 0xFF).end(),
	    [] {
		KT_ASSERT(sc.card.cis1_info[1] != nullptr);
		KT_EXPECT_STREQ(sc.card.cis1_info[1], "BB");
		KT_EXPECT(sc.card.cis1_info[2] == nullptr);
	    }},
	// No CISTPL_NO_LINK, and common memory 0 holds no "CIS" link target:
	// the primary chain is the whole CIS.
	{"a_primary_chain_without_no_link_is_read_whole",
	    cis().t(MANFID, 0x34, 0x12, 0x78, 0x56).t(FUNCID, 3, 0).CONFIG_1(1, 0x80, 1)
		.end(),
	    [] {
		KT_EXPECT_EQ(sc.card.manufacturer, 0x1234);
		KT_EXPECT_EQ(sc.card.product, 0x5678);
		KT_ASSERT_EQ(nfunctions(), 1);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_PARALLEL);
		KT_EXPECT_EQ(sc.card.error, 0);
	    }},
	// Four memory spaces announced where at most two may be.
	{"too_many_memory_spaces_count_a_card_error",
	    cis().t(FUNCID, 1, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x01, 0x60, 0x0B).end(),
	    [] { KT_EXPECT_EQ(sc.card.error, 1); }},
	// An eight-port serial card's entry: eight 8-byte ranges, one a port.
	{"eight_io_ranges_make_eight_io_spaces",
	    cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1)
		.t(CFTABLE, 0x01, 0x08, 0x86, 0x57, 0x00, 0x07, 0x08, 0x07, 0x10, 0x07, 0x18, 0x07,
		    0x20, 0x07, 0x28, 0x07, 0x30, 0x07, 0x38, 0x07)
		.end(),
	    [] {
		KT_EXPECT_EQ(sc.card.error, 0);
		struct pcmcia_config_entry *e = entry(function(0), 0);
		KT_ASSERT(e != nullptr);
		KT_ASSERT_EQ(e->num_iospace, 8);
		for (int i = 0; i < 8; i++) {
			KT_EXPECT_EQ(e->iospace[i].start, 8u * (u_int)i);
			KT_EXPECT_EQ(e->iospace[i].length, 8u);
		}
	    }},
	{"nine_io_ranges_count_a_card_error",
	    cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1)
		.t(CFTABLE, 0x01, 0x08, 0x86, 0x58, 0x00, 0x07, 0x08, 0x07, 0x10, 0x07, 0x18, 0x07,
		    0x20, 0x07, 0x28, 0x07, 0x30, 0x07, 0x38, 0x07, 0x40, 0x07)
		.end(),
	    [] { KT_EXPECT_EQ(sc.card.error, 1); }},
	// Quirk rows 0 and 1 replace a card that declares one memory function.
	{"quirk_rows_0_and_1_give_a_network_and_a_serial_function",
	    cis().t(MANFID, 0x01, 0x01, 0x35, 0x00).t(FUNCID, 1, 0).CONFIG_1(1, 0x80, 1)
		.t(CFTABLE, 0x01, 0x00).end(),
	    [] {
		pcmcia_check_cis_quirks(&sc);
		KT_ASSERT_EQ(nfunctions(), 2);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_NETWORK);
		KT_EXPECT_EQ(function(0)->ccr_base, 0x800u);
		KT_EXPECT_EQ(entry(function(0), 0)->number, 7);
		KT_EXPECT_EQ(entry(function(0), 0)->iospace[0].length, 0x10u);
		KT_EXPECT(entry(function(0), 1) == nullptr);
		KT_EXPECT_EQ(function(1)->function, PCMCIA_FUNCTION_SERIAL);
		KT_EXPECT_EQ(function(1)->ccr_base, 0x900u);
		KT_EXPECT_EQ(entry(function(1), 0)->number, 39);
		KT_EXPECT_EQ(entry(function(1), 0)->iospace[0].length, 8u);
	    }},
};

} // namespace

// The board's busy wait, on the machine's clock: a driver's settle and
// poll loops take the time they ask for, as on the board.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

KTEST(pcmcia_cis, images_as_a_table)
{
	for (const cis_case &c : cis_cases) {
		printf("case %s\n", c.name);
		card(c.image);
		pcmcia_read_cis(&sc);
		c.check();
	}
}

KTEST(pcmcia_cis, a_linked_chain_in_common_memory_opening_with_its_target_is_read)
{
	// The primary chain links to common memory 0x40, whose chain adds a
	// second function.
	card(cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1)
	    .t(PCMCIA_CISTPL_LONGLINK_C, 0x40, 0, 0, 0).end());
	const uint8_t linked[] = {PCMCIA_CISTPL_LINKTARGET, 3, 'C', 'I', 'S', FUNCID, 2, 6, 0,
	    CONFIG, 4, 0x00, 1, 0xC0, 1, 0xFF};
	memcpy(common + 0x40, linked, sizeof(linked));
	pcmcia_read_cis(&sc);
	KT_ASSERT_EQ(nfunctions(), 2);
	KT_EXPECT_EQ(function(1)->function, PCMCIA_FUNCTION_NETWORK);
	KT_EXPECT_EQ(function(1)->ccr_base, 0xC0u);
	// Every window given back.
	KT_EXPECT_EQ(slog.mem_maps, slog.mem_unmaps);
	KT_EXPECT_EQ(slog.mem_allocs, slog.mem_frees);
}

KTEST(pcmcia_cis, a_bad_checksum_is_reported_and_the_walk_goes_on)
{
	// The sum over the VERS_1 tuple's 8 bytes is not the 0x00 it names.
	card(cis().t(VERS_1, 5, 0, 'A', 0, 0xFF, 0).t(PCMCIA_CISTPL_CHECKSUM,
	    0xF8, 0xFF, 0x08, 0x00, 0x00).t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).end());
	log_start();
	pcmciacis_debug = 1;
	pcmcia_read_cis(&sc);
	pcmciacis_debug = 0;
	// 0x15 + 6 + 5 + 0 + 'A' + 0 + 0xFF + 0 = 0x160.
	KT_EXPECT(tsup_msgbuf_has(" failed sum=60\n"));
	KT_EXPECT(tsup_msgbuf_has("pcmcia0: CIS checksum failed\n"));
	KT_EXPECT_EQ(nfunctions(), 1);
	KT_EXPECT_EQ(sc.card.error, 0);
}

// A network function's node address from its function extension: the
// count byte, then that many bytes, up to the 8 the record holds; a
// count past what the tuple carries, or past 8, leaves none.
KTEST(pcmcia_cis, network_node_addresses_by_their_count)
{
	static const struct {
		uint8_t type, count;
		int carried;	// bytes after the count
		int nidlen;
	} cases[] = {
		{4, 6, 6, 6}, {4, 6, 7, 6}, {4, 6, 5, 0}, {4, 8, 8, 8}, {4, 9, 9, 0}, {4, 0, 0, 0},
		{3, 6, 6, 0},
	};
	for (const auto &c : cases) {
		cis image = cis().t(FUNCID, 6, 0);
		const size_t at = image.n;
		image.b[image.n++] = PCMCIA_CISTPL_FUNCE;
		image.b[image.n++] = (uint8_t)(2 + c.carried);
		image.b[image.n++] = c.type;
		image.b[image.n++] = c.count;
		for (int i = 0; i < c.carried; i++)
			image.b[image.n++] = (uint8_t)(0xA0 + i);
		KT_ASSERT(image.n == at + 4 + (size_t)c.carried);
		card(image.CONFIG_1(1, 0x80, 1).end());
		pcmcia_read_cis(&sc);
		KT_ASSERT_EQ(nfunctions(), 1);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_NETWORK);
		KT_EXPECT_EQ(function(0)->pf_funce_lan_nidlen, c.nidlen);
		for (int i = 0; i < c.nidlen; i++)
			KT_EXPECT_EQ(function(0)->pf_funce_lan_nid[i], 0xA0 + i);
	}
}

// The checksum tuple's span: the sum it names over exactly the bytes its
// offset and count give passes, one byte more or less on either end would
// not (every byte around is non-zero); a span ending at the reader's
// window is skipped, one ending a byte inside it summed; a tuple shorter
// than its five bytes is passed over.
KTEST(pcmcia_cis, checksum_spans_by_their_offset_count_and_window)
{
	// VERS_1 at 0-7, then a filler tuple, the checksum tuple at 14.
	const cis head = cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0x11).t(0x10, 0x21, 0x32, 0x43, 0x54);
	auto sum = [&](int from, int count) {
		uint8_t v = 0;
		for (int i = 0; i < count; i++)
			v = (uint8_t)(v + head.b[from + i]);
		return v;
	};
	static const struct {
		int16_t offset;
		uint16_t count;
		int want;	// the sum named: -1 the span's own, else this
		int len;	// of the tuple
		bool failed;
	} cases[] = {
		{-14, 8, -1, 5, false},
		{-13, 8, -1, 5, false},
		{-14, 14, -1, 5, false},
		{-6, 6, -1, 5, false},
		{-14, 8, 0x5A, 5, true},
		{-14, 8, 0x5A, 4, false},
		{-14, 0, 0, 5, false},
		// The window: 1024 bytes, so 512 of the CIS's even bytes.
		{496, 1, 0x5A, 5, true},
		{497, 1, 0x5A, 5, false},
		{495, 2, 0x5A, 5, true},
		{495, 3, 0x5A, 5, false},
	};
	for (const auto &c : cases) {
		cis image = head;
		const int at = (int)image.n;
		const uint8_t want = (uint8_t)(c.want < 0 ? sum(at + c.offset, c.count) : c.want);
		if (c.len == 5)
			image.t(PCMCIA_CISTPL_CHECKSUM, c.offset & 0xff, (c.offset >> 8) & 0xff,
			    c.count & 0xff, c.count >> 8, want);
		else
			image.t(PCMCIA_CISTPL_CHECKSUM, c.offset & 0xff, (c.offset >> 8) & 0xff,
			    c.count & 0xff, c.count >> 8);
		card(image.t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).end());
		// What lies past the chain, where a far span reaches.
		for (size_t i = 2 * image.n; i < SPACE; i += 2)
			attr[i] = 0x01;
		log_start();
		pcmcia_read_cis(&sc);
		KT_EXPECT_EQ(tsup_msgbuf_has("pcmcia0: CIS checksum failed\n"), c.failed);
		KT_EXPECT_EQ(nfunctions(), 1);
		KT_EXPECT_EQ(sc.card.error, 0);
	}
}

namespace {

// A function with one I/O entry of the given space, claimed and mapped.
void
io_function(uint32_t start, uint32_t length, uint32_t iomask)
{
	card(cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x01, 0x00).end());
	pcmcia_read_cis(&sc);
	struct pcmcia_config_entry *cfe = entry(function(0), 0);
	cfe->iftype = PCMCIA_IFTYPE_IO;
	cfe->num_iospace = 1;
	cfe->iospace[0].start = start;
	cfe->iospace[0].length = length;
	cfe->iomask = iomask;
	function(0)->sc = &sc;
}

int
accept_all(struct pcmcia_config_entry *)
{
	return 0;
}

} // namespace

KTEST(pcmcia_bus, io_spaces_keep_or_drop_their_start_by_alignment)
{
	static const struct {
		uint32_t start, length, iomask;
		bus_addr_t want_start;
		bus_size_t want_align;
		bool skew;
	} cases[] = {
		{0x3F8, 8, 3, 0x3F8, 8, false},		// not in the first block
		{0x3F8, 8, 10, 0x3F8, 0x400, false},	// alignment 0x400: kept
		{4, 16, 4, 0, 16, true},		// in the first block, skewed
		{0, 0x20, 0, 0, 0x20, false},		// no iomask: the length
		{0x100, 0x3ff, 0, 0, 0x3ff, true},	// a length under 0x400 aligns too
		{1, 0, 0, 1, 0, false},			// no length, no alignment: kept
	};
	for (const auto &c : cases) {
		io_function(c.start, c.length, c.iomask);
		log_start();
		KT_EXPECT_EQ(pcmcia_function_configure(function(0), accept_all), 0);
		KT_EXPECT_EQ(slog.io_start[0], c.want_start);
		KT_EXPECT_EQ(slog.io_align[0], c.want_align);
		KT_EXPECT_EQ(tsup_msgbuf_has("Drats!  I need a skew!\n"), c.skew);
		pcmcia_function_unconfigure(function(0));
		KT_EXPECT_EQ(slog.io_frees, 1);
	}
}

KTEST(pcmcia_bus, a_failed_claim_frees_what_the_entry_had_claimed)
{
	io_function(0x300, 0x10, 4);
	struct pcmcia_config_entry *cfe = entry(function(0), 0);
	cfe->num_iospace = 3;
	cfe->iospace[1] = cfe->iospace[0];
	cfe->iospace[2] = cfe->iospace[0];
	slog.fail_io_alloc = 2;
	KT_EXPECT_EQ(pcmcia_function_configure(function(0), accept_all), EBUSY);
	KT_EXPECT_EQ(slog.io_allocs, 2);
	KT_EXPECT_EQ(slog.io_frees, 2);
	KT_EXPECT(function(0)->cfe == nullptr);
}

KTEST(pcmcia_bus, a_failed_io_map_unmaps_and_frees_what_the_entry_had)
{
	io_function(0x300, 0x10, 4);
	struct pcmcia_config_entry *cfe = entry(function(0), 0);
	cfe->num_iospace = 3;
	cfe->iospace[1] = cfe->iospace[0];
	cfe->iospace[2] = cfe->iospace[0];
	slog.fail_io_map = 2;
	KT_EXPECT_EQ(pcmcia_function_configure(function(0), accept_all), EIO);
	KT_EXPECT_EQ(slog.io_maps, 2);
	KT_EXPECT_EQ(slog.io_unmaps, 2);
	KT_EXPECT_EQ(slog.io_allocs, 3);
	KT_EXPECT_EQ(slog.io_frees, 3);
	KT_EXPECT(function(0)->cfe == nullptr);
	// Nothing left behind: the next try claims and maps afresh.
	slog.fail_io_map = 100;
	KT_EXPECT_EQ(pcmcia_function_configure(function(0), accept_all), 0);
	KT_EXPECT_EQ(slog.io_maps, 5);
	pcmcia_function_unconfigure(function(0));
	KT_EXPECT_EQ(slog.io_unmaps, 5);
	KT_EXPECT_EQ(slog.io_frees, 6);
}

KTEST(pcmcia_bus, a_bogus_cis_is_refused_with_the_socket_unpowered)
{
	static const struct {
		const char *name;
		cis image;
	} cases[] = {
		{"no_function", cis().t(VERS_1, 4, 1, 'A', 0, 'B', 0, 0xFF).end()},
		{"a_card_error", cis().t(FUNCID, 1, 0).CONFIG_1(1, 0x80, 1)
		    .t(CFTABLE, 0x01, 0x60, 0x0B).end()},
	};
	for (const auto &c : cases) {
		printf("case %s\n", c.name);
		card(c.image);
		log_start();
		KT_EXPECT_EQ(pcmcia_card_attach(&dev), EIO);
		KT_EXPECT(tsup_msgbuf_has("pcmcia0: card appears to have bogus CIS\n"));
		KT_EXPECT_EQ(slog.enables, 1);
		KT_EXPECT_EQ(slog.disables, 1);
		KT_EXPECT_EQ(sc.sc_enabled_count, 0);
		struct pcmcia_function *pf;
		SIMPLEQ_FOREACH(pf, &sc.card.pf_head, pf_list)
			KT_EXPECT(pf->child == nullptr);
	}
}

namespace {

// Two functions whose configuration registers share one 20-byte span.
void
two_functions(uint8_t mask)
{
	card(cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, mask).t(CFTABLE, 0x01, 0x00)
	    .t(FUNCID, 6, 0).CONFIG_1(2, 0x84, mask).t(CFTABLE, 0x02, 0x00).end());
	pcmcia_read_cis(&sc);
	for (int i = 0; i < 2; i++) {
		function(i)->sc = &sc;
		pcmcia_function_init(function(i), entry(function(i), 0));
	}
}

} // namespace

KTEST(pcmcia_bus, two_functions_in_one_ccr_span_map_it_once)
{
	two_functions(0x7F);
	const int maps = slog.mem_maps;
	KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
	KT_ASSERT_EQ(pcmcia_function_enable(function(1)), 0);
	KT_EXPECT_EQ(slog.mem_maps - maps, 1);
	// Both option registers written through the one window.
	KT_EXPECT_EQ(attr[0x80], 0x40 | 0x03 | 1);
	KT_EXPECT_EQ(attr[0x84], 0x40 | 0x03 | 2);
	const int unmaps = slog.mem_unmaps;
	pcmcia_function_disable(function(0));
	KT_EXPECT_EQ(slog.mem_unmaps - unmaps, 0);
	pcmcia_function_disable(function(1));
	KT_EXPECT_EQ(slog.mem_unmaps - unmaps, 1);
	KT_EXPECT_EQ(sc.sc_enabled_count, 0);
}

// A second function's registers share the first's window only when all
// 20 bytes of them lie inside it: the window is the page around the
// first's registers, so from its first byte to 20 bytes before its end.
KTEST(pcmcia_bus, a_ccr_span_is_shared_only_inside_the_mapped_window)
{
	static const struct {
		uint16_t first, second;
		int maps;
	} cases[] = {
		{0x080, 0xFEC, 1}, {0x080, 0xFED, 2}, {0x080, 0xFEE, 2}, {0x080, 0x000, 1},
		{0x1080, 0x1000, 1}, {0x1080, 0x0FFE, 2}, {0x1080, 0x1FEC, 1}, {0x1080, 0x1FF0, 2},
	};
	for (const auto &c : cases) {
		// CONFIG with two address bytes.
		card(cis().t(FUNCID, 2, 0).t(CONFIG, 0x01, 1, c.first & 0xff, c.first >> 8, 0x01)
		    .t(CFTABLE, 0x01, 0x00).t(FUNCID, 6, 0)
		    .t(CONFIG, 0x01, 2, c.second & 0xff, c.second >> 8, 0x01)
		    .t(CFTABLE, 0x02, 0x00).end());
		pcmcia_read_cis(&sc);
		KT_ASSERT_EQ(nfunctions(), 2);
		KT_EXPECT_EQ(function(1)->ccr_base, (uint32_t)c.second);
		for (int i = 0; i < 2; i++) {
			function(i)->sc = &sc;
			pcmcia_function_init(function(i), entry(function(i), 0));
		}
		attr[c.second] = 0;
		const int maps = slog.mem_maps;
		KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
		KT_ASSERT_EQ(pcmcia_function_enable(function(1)), 0);
		KT_EXPECT_EQ(slog.mem_maps - maps, c.maps);
		KT_EXPECT_EQ(attr[c.second], 0x40 | 0x03 | 2);
		const int unmaps = slog.mem_unmaps;
		pcmcia_function_disable(function(1));
		pcmcia_function_disable(function(0));
		KT_EXPECT_EQ(slog.mem_unmaps - unmaps, c.maps);
	}
}

KTEST(pcmcia_bus, two_enables_need_two_disables_before_the_socket_powers_down)
{
	two_functions(0x01);
	KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
	KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
	KT_EXPECT_EQ(sc.sc_enabled_count, 2);
	KT_EXPECT_EQ(slog.enables, 1);
	pcmcia_function_disable(function(0));
	KT_EXPECT_EQ(slog.disables, 0);
	pcmcia_function_disable(function(0));
	KT_EXPECT_EQ(slog.disables, 1);
	KT_EXPECT_EQ(sc.sc_enabled_count, 0);
}

KTEST(pcmcia_bus, configuration_writes_outside_the_mask_do_nothing)
{
	two_functions(0x01);
	memset(attr + 0x80, 0xAA, 20);
	KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
	KT_EXPECT_EQ(attr[0x80], 0x40 | 0x03 | 1);
	for (int reg = 1; reg < 10; reg++)
		KT_EXPECT_EQ(attr[0x80 + 2 * reg], 0xAA);
	pcmcia_ccr_write(function(0), PCMCIA_CCR_STATUS, 0x08);
	KT_EXPECT_EQ(attr[0x82], 0xAA);
	pcmcia_function_disable(function(0));
}

KTEST(pcmcia_bus, a_row_with_no_codes_matches_by_its_two_strings)
{
	card(cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0, 'X', 0, 0xFF).t(MANFID, 1, 0, 2, 0)
	    .t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).end());
	pcmcia_read_cis(&sc);
	struct pcmcia_attach_args pa = {sc.card.manufacturer, sc.card.product, &sc.card,
	    function(0)};
	static const struct pcmcia_product rows[] = {
		{0x0001, 0x0003, {}},
		{-1, -1, {"A", "C", nullptr, nullptr}},
		{-1, -1, {"A", "B", "Y", nullptr}},
		{-1, -1, {"A", "B", nullptr, nullptr}},
		{0x0001, 0x0002, {}},
	};
	const void *row = pcmcia_product_lookup(&pa, rows, __arraycount(rows), sizeof(rows[0]),
	    nullptr);
	KT_EXPECT(row == &rows[3]);
}

KTEST(pcmcia_bus, removed_cards_leave_the_pools_flat)
{
	// The kmem pools' items out, none held in per-CPU caches.
	auto outstanding = [] {
		unsigned n = 0;
		struct pool *pp;
		TAILQ_FOREACH(pp, &pool_allocator_kmem.pa_list, pr_alloc_list)
			n += pp->pr_nout;
		return n;
	};
	pool_cache_disable = 1;
	card(cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x01, 0x00)
	    .t(CFTABLE, 0x02, 0x00).t(FUNCID, 6, 0).CONFIG_1(1, 0xC0, 1)
	    .t(CFTABLE, 0x03, 0x00).end());
	pcmcia_read_cis(&sc);
	pcmcia_card_detach(&dev, DETACH_FORCE);
	const unsigned before = outstanding();
	for (int i = 0; i < 1000; i++) {
		pcmcia_read_cis(&sc);
		KT_ASSERT_EQ(nfunctions(), 2);
		pcmcia_card_detach(&dev, DETACH_FORCE);
	}
	KT_EXPECT_EQ(nfunctions(), 0);
	KT_EXPECT_EQ(outstanding(), before);
	pool_cache_disable = 0;
}

KTEST(pcmcia_fuzz, random_cis_images_never_crash_or_loop)
{
	uint32_t x = 0x2545F491;
	auto next = [&x] {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	static const uint8_t codes[] = {0x00, 0x01, 0x06, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
	    0x17, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0xFF, 0x40};
	for (int it = 0; it < 300; it++) {
		card(cis().end());
		// Tuples of known codes with random bodies, in both spaces.
		uint8_t *const spaces[] = {attr, common};
		for (uint8_t *space : spaces) {
			const size_t stride = space == attr ? 2 : 1;
			size_t at = space == common ? 0 : 0;
			if (space == common && (next() & 1)) {
				const uint8_t t[] = {0x13, 3, 'C', 'I', 'S'};
				for (uint8_t b : t)
					space[stride * at++] = b;
			}
			while (stride * (at + 40) < 2048) {
				const uint8_t code = codes[next() % sizeof(codes)];
				const uint8_t len = (uint8_t)(next() % 24);
				space[stride * at++] = code;
				if (code == 0x00 || code == 0xFF)
					continue;
				space[stride * at++] = len;
				for (int i = 0; i < len; i++)
					space[stride * at++] = (uint8_t)next();
			}
		}
		pcmcia_read_cis(&sc);
		pcmcia_check_cis_quirks(&sc);
		KT_EXPECT_EQ(slog.mem_maps, slog.mem_unmaps);
	}
	pcmcia_free_pf(&sc.card.pf_head);
}

namespace {

// A configuration entry as the tuple's fields give it, written out by hand
// from the published layout.
struct cfe_want {
	int number;
	uint32_t flags;
	int iftype;
	uint32_t iomask;
	int num_iospace;
	uint32_t io[2][2];	// start, length
	uint32_t irqmask;
	int num_memspace;
	uint32_t mem[2][3];	// length, card address, host address
	int maxtwins;
};

void
expect_cfe(const struct pcmcia_config_entry *e, const cfe_want &w)
{
	KT_ASSERT(e != nullptr);
	KT_EXPECT_EQ(e->number, w.number);
	KT_EXPECT_EQ(e->flags, w.flags);
	KT_EXPECT_EQ(e->iftype, w.iftype);
	KT_EXPECT_EQ(e->iomask, w.iomask);
	KT_EXPECT_EQ(e->num_iospace, w.num_iospace);
	for (int i = 0; i < w.num_iospace && i < 2; i++) {
		KT_EXPECT_EQ(e->iospace[i].start, w.io[i][0]);
		KT_EXPECT_EQ(e->iospace[i].length, w.io[i][1]);
	}
	KT_EXPECT_EQ(e->irqmask, w.irqmask);
	KT_EXPECT_EQ(e->num_memspace, w.num_memspace);
	for (int i = 0; i < w.num_memspace && i < 2; i++) {
		KT_EXPECT_EQ(e->memspace[i].length, w.mem[i][0]);
		KT_EXPECT_EQ(e->memspace[i].cardaddr, w.mem[i][1]);
		KT_EXPECT_EQ(e->memspace[i].hostaddr, w.mem[i][2]);
	}
	KT_EXPECT_EQ(e->maxtwins, w.maxtwins);
}

constexpr uint32_t DEFAULT_FLAGS = PCMCIA_CFE_RDYBSY_ACTIVE | PCMCIA_CFE_WP_ACTIVE |
    PCMCIA_CFE_BVD_ACTIVE;

} // namespace

// Every field of an entry: interface byte, two power descriptors (with
// extension bytes), a timing byte with one scale present, two I/O ranges,
// an IRQ mask, two memory windows with host addresses, a misc byte with its
// extension; then an entry that clears each flag group it names and keeps
// what the default gave.
KTEST(pcmcia_cis, a_full_cftable_entry_and_one_that_clears_its_flags)
{
	card(cis().t(FUNCID, 6, 0).CONFIG_1(6, 0x80, 1)
	    .t(CFTABLE, 0xC5, 0xF1, 0xFE,
		0x81, 0xB5, 0x1E,		// power 1: select (bit 7 ignored), value + ext
		0x06, 0x55, 0x10,		// power 2: two values
		0xFC, 0x33,			// timing: the wait scale only
		0xE5, 0x61, 0x00, 0x03, 0x0F, 0x40, 0x03, 0x07,
		0xF0, 0xB8, 0x9E,
		0xB1, 0x10, 0x00, 0x04, 0x08, 0x20, 0x00, 0x40, 0x80,
		0xBB, 0x00)
	    .t(CFTABLE, 0x86, 0x00, 0x98, 0x0A, 0x03, 0x01)
	    .end());
	pcmcia_read_cis(&sc);
	KT_EXPECT_EQ(sc.card.error, 0);
	KT_ASSERT_EQ(nfunctions(), 1);
	const uint32_t all = 0xFFF;
	expect_cfe(entry(function(0), 0), {5, all, PCMCIA_IFTYPE_IO, 5, 2,
	    {{0x300, 0x10}, {0x340, 8}}, 0x9EB8, 2,
	    {{0x1000, 0x400, 0x800}, {0x2000, 0x4000, 0x8000}}, 3});
	expect_cfe(entry(function(0), 1), {6, 0, PCMCIA_IFTYPE_MEMORY, 10, 1,
	    {{0, 0x400}, {}}, 1u << 3, 2,
	    {{0x1000, 0x400, 0x800}, {0x2000, 0x4000, 0x8000}}, 1});
	KT_EXPECT(entry(function(0), 2) == nullptr);
}

// Each timing scale present adds one byte before the next field; the
// IRQ byte after them says whether the right count was skipped.
KTEST(pcmcia_cis, timing_bytes_are_skipped_by_the_scales_present)
{
	static const struct {
		uint8_t timing;
		int extra;
	} cases[] = {
		{0xFF, 0}, {0xFC, 1}, {0xE3, 1}, {0x1F, 1}, {0xE0, 2}, {0x00, 3},
	};
	for (const auto &c : cases) {
		cis image = cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1);
		image.b[image.n++] = CFTABLE;
		image.b[image.n++] = (uint8_t)(4 + c.extra);
		image.b[image.n++] = 0x01;
		image.b[image.n++] = 0x14;	// timing, IRQ
		image.b[image.n++] = c.timing;
		for (int i = 0; i < c.extra; i++)
			image.b[image.n++] = (uint8_t)(0x31 + i);
		image.b[image.n++] = 0x0A;
		card(image.end());
		pcmcia_read_cis(&sc);
		KT_ASSERT(entry(function(0), 0) != nullptr);
		KT_EXPECT_EQ(entry(function(0), 0)->irqmask, 1u << 10);
	}
}

// The memory space forms: a length; a length and a card address (the host
// address the same); windows with sizes by code, a zero length counted
// as an error, more than two refused.
KTEST(pcmcia_cis, memory_spaces_by_their_form)
{
	static const struct {
		const char *name;
		uint8_t fs;
		uint8_t body[8];
		int nbody;
		int error;
		cfe_want want;
	} cases[] = {
		{"length", 0x20, {0x34, 0x12}, 2, 0,
		    {1, DEFAULT_FLAGS, PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 1, {{0x123400, 0, 0}}, 0}},
		{"length_and_address", 0x40, {0x02, 0x00, 0x10, 0x00}, 4, 0,
		    {1, DEFAULT_FLAGS, PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 1,
		    {{0x200, 0x1000, 0x1000}}, 0}},
		{"one_window_3_byte_address", 0x60, {0x68, 0x01, 0x02, 0x03, 0x04}, 5, 0,
		    {1, DEFAULT_FLAGS, PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 1,
		    {{0x100, 0x04030200, 0}}, 0}},
		{"a_zero_length_size", 0x60, {0x20, 0x05}, 2, 2,
		    {1, DEFAULT_FLAGS, PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 1, {{0, 0x500, 0}}, 0}},
		{"a_zero_length", 0x60, {0x08, 0x00}, 2, 1,
		    {1, DEFAULT_FLAGS, PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 1, {{0, 0, 0}}, 0}},
		{"three_windows", 0x60, {0x0A, 0x01, 0x01, 0x01}, 4, 1,
		    {1, DEFAULT_FLAGS, PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 0, {}, 0}},
	};
	for (const auto &c : cases) {
		printf("case %s\n", c.name);
		cis image = cis().t(FUNCID, 1, 0).CONFIG_1(1, 0x80, 1);
		image.b[image.n++] = CFTABLE;
		image.b[image.n++] = (uint8_t)(2 + c.nbody);
		image.b[image.n++] = 0x01;
		image.b[image.n++] = c.fs;
		for (int i = 0; i < c.nbody; i++)
			image.b[image.n++] = c.body[i];
		card(image.end());
		pcmcia_read_cis(&sc);
		KT_EXPECT_EQ(sc.card.error, c.error);
		expect_cfe(entry(function(0), 0), c.want);
	}
}

// An entry ending before a field it announces keeps the default's value
// of that field and of every later one; one byte more and it is read.
KTEST(pcmcia_cis, an_entry_cut_short_keeps_the_rest_from_its_default)
{
	// Entry 1 (default): interface I/O, I/O 0x300-0x30F, IRQ 5, misc
	// twins 2; entry 2 announces all four and carries the first n bytes.
	const uint8_t full[] = {0x82, 0x41, 0x98 | 0x80, 0x0A, 0x07, 0x04};
	const uint8_t deflt[] = {0xC1, 0x01, 0x98 | 0x80, 0x84, 0x60, 0x00, 0x03, 0x0F, 0x05,
	    0x02};
	static const struct {
		int len;
		int iftype;
		uint32_t iomask;
		int num_iospace;
		uint32_t irqmask;
		int maxtwins;
	} cases[] = {
		{1, PCMCIA_IFTYPE_IO, 4, 1, 1u << 5, 2},
		{2, 1, 4, 1, 1u << 5, 2},
		{3, 1, 4, 1, 1u << 5, 2},
		{4, 1, 10, 1, 1u << 5, 2},
		{5, 1, 10, 1, 1u << 7, 2},
		{6, 1, 10, 1, 1u << 7, 4},
	};
	for (const auto &c : cases) {
		cis image = cis().t(FUNCID, 2, 0).CONFIG_1(2, 0x80, 1);
		image.b[image.n++] = CFTABLE;
		image.b[image.n++] = sizeof(deflt);
		for (uint8_t b : deflt)
			image.b[image.n++] = b;
		image.b[image.n++] = CFTABLE;
		image.b[image.n++] = (uint8_t)c.len;
		for (int i = 0; i < c.len; i++)
			image.b[image.n++] = full[i];
		// What follows the tuple, where a reader past its end would look.
		image.t(0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
		card(image.end());
		pcmcia_read_cis(&sc);
		struct pcmcia_config_entry *e = entry(function(0), 1);
		KT_ASSERT(e != nullptr);
		printf("case len %d\n", c.len);
		KT_EXPECT_EQ(e->number, 2);
		KT_EXPECT_EQ(e->iftype, c.iftype);
		KT_EXPECT_EQ(e->iomask, c.iomask);
		KT_EXPECT_EQ(e->num_iospace, c.num_iospace);
		KT_EXPECT_EQ(e->irqmask, c.irqmask);
		KT_EXPECT_EQ(e->maxtwins, c.maxtwins);
		KT_EXPECT_EQ(sc.card.error, 0);
	}
}

// An entry naming the default's own number changes that entry; the entries
// after it inherit the default as it was before.
KTEST(pcmcia_cis, an_entry_with_the_defaults_number_amends_it_in_place)
{
	card(cis().t(FUNCID, 2, 0).CONFIG_1(2, 0x80, 1)
	    .t(CFTABLE, 0x41, 0x08, 0x84, 0x60, 0x00, 0x03, 0x0F)
	    .t(CFTABLE, 0x01, 0x10, 0x05)
	    .t(CFTABLE, 0x02, 0x00)
	    .end());
	pcmcia_read_cis(&sc);
	struct pcmcia_config_entry *e1 = entry(function(0), 0), *e2 = entry(function(0), 1);
	KT_ASSERT(e1 != nullptr && e2 != nullptr);
	KT_EXPECT(entry(function(0), 2) == nullptr);
	KT_EXPECT_EQ(e1->number, 1);
	KT_EXPECT_EQ(e1->irqmask, 1u << 5);
	KT_EXPECT_EQ(e1->num_iospace, 1);
	KT_EXPECT_EQ(e2->number, 2);
	KT_EXPECT_EQ(e2->irqmask, 0u);
	KT_EXPECT_EQ(e2->num_iospace, 1);
	KT_EXPECT_EQ(e2->iospace[0].start, 0x300u);
	// A default entry amended as a default stays the one later entries take.
	card(cis().t(FUNCID, 2, 0).CONFIG_1(2, 0x80, 1)
	    .t(CFTABLE, 0x41, 0x08, 0x84, 0x60, 0x00, 0x03, 0x0F)
	    .t(CFTABLE, 0x41, 0x10, 0x05)
	    .t(CFTABLE, 0x02, 0x00)
	    .end());
	pcmcia_read_cis(&sc);
	KT_ASSERT(entry(function(0), 1) != nullptr);
	KT_EXPECT_EQ(entry(function(0), 0)->irqmask, 1u << 5);
	KT_EXPECT_EQ(entry(function(0), 1)->irqmask, 1u << 5);
	KT_EXPECT_EQ(entry(function(0), 1)->iospace[0].start, 0x300u);
}

// Each tuple's shortest length: one byte below it the tuple is passed over,
// at it the tuple is read.
KTEST(pcmcia_cis, tuples_at_and_below_their_shortest_length)
{
	struct row {
		const char *name;
		cis image;
		bool read;
		bool (*was_read)(void);
	};
	static const row rows[] = {
		{"vers_1_5", cis().t(VERS_1, 5, 0, 'A', 0, 0xFF).t(FUNCID, 2, 0).end(), false,
		    [] { return sc.card.cis1_major != -1; }},
		{"vers_1_6", cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0).t(FUNCID, 2, 0).end(), true,
		    [] { return sc.card.cis1_major == 5 && sc.card.cis1_minor == 0; }},
		{"manfid_3", cis().t(MANFID, 1, 2, 3).t(FUNCID, 2, 0).end(), false,
		    [] { return sc.card.manufacturer != PCMCIA_VENDOR_INVALID; }},
		{"manfid_4", cis().t(MANFID, 1, 2, 3, 4).t(FUNCID, 2, 0).end(), true,
		    [] { return sc.card.manufacturer == 0x0201 && sc.card.product == 0x0403; }},
		{"funcid_0", cis().t(FUNCID).end(), false, [] { return nfunctions() != 0; }},
		{"funcid_1", cis().t(FUNCID, 2).end(), true,
		    [] { return nfunctions() == 1 && function(0)->function == 2; }},
		{"config_2", cis().t(FUNCID, 2, 0).t(CONFIG, 0x00, 1).end(), false,
		    [] { return function(0)->last_config_index != -1; }},
		{"config_3", cis().t(FUNCID, 2, 0).t(CONFIG, 0x00, 1, 0x80).end(), true,
		    [] { return function(0)->last_config_index == 1 &&
			function(0)->ccr_base == 0x80; }},
		// Two address bytes and two mask bytes: four needed.
		{"config_05_3", cis().t(FUNCID, 2, 0).t(CONFIG, 0x05, 1, 0x80).end(), false,
		    [] { return function(0)->last_config_index != -1; }},
		{"config_05_4", cis().t(FUNCID, 2, 0).t(CONFIG, 0x05, 1, 0x80, 0x01).end(), true,
		    [] { return function(0)->ccr_base == 0x180; }},
		// Two reserved bytes count too.
		{"config_80_3", cis().t(FUNCID, 2, 0).t(CONFIG, 0x80, 1, 0x80).end(), false,
		    [] { return function(0)->last_config_index != -1; }},
		{"config_80_4", cis().t(FUNCID, 2, 0).t(CONFIG, 0x80, 1, 0x80, 0x3F).end(), true,
		    [] { return function(0)->ccr_base == 0x80 && function(0)->ccr_mask == 0x3F; }},
		// Five mask bytes: four kept.
		{"config_mask_5", cis().t(FUNCID, 2, 0).t(CONFIG, 0x10, 1, 0x80, 0x01, 0x02, 0x03,
		    0x04, 0x05).end(), true,
		    [] { return function(0)->ccr_mask == 0x04030201; }},
		{"funce_disk_1", cis().t(FUNCID, 4, 0).t(0x22, 1).end(), false,
		    [] { return function(0)->pf_funce_disk_interface != 0; }},
		{"funce_disk_2", cis().t(FUNCID, 4, 0).t(0x22, 1, 1).end(), true,
		    [] { return function(0)->pf_funce_disk_interface == PCMCIA_DISKINTERFACE_ATA; }},
		{"funce_disk_other_type", cis().t(FUNCID, 4, 0).t(0x22, 2, 1).end(), false,
		    [] { return function(0)->pf_funce_disk_interface != 0; }},
		{"funce_before_funcid", cis().t(0x22, 1, 1).t(FUNCID, 4, 0).end(), false,
		    [] { return function(0)->pf_funce_disk_interface != 0; }},
		{"cftable_0", cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE).end(), false,
		    [] { return entry(function(0), 0) != nullptr; }},
		{"cftable_1", cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x03).end(), true,
		    [] { return entry(function(0), 0) != nullptr &&
			entry(function(0), 0)->number == 3; }},
		{"cftable_without_config", cis().t(FUNCID, 2, 0).t(CFTABLE, 0x03).end(), false,
		    [] { return entry(function(0), 0) != nullptr; }},
		{"cftable_without_function", cis().CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x03).end(), true,
		    [] { return entry(function(0), 0) != nullptr; }},
	};
	for (const row &r : rows) {
		printf("case %s\n", r.name);
		card(r.image);
		pcmcia_read_cis(&sc);
		if (strcmp(r.name, "funcid_0") != 0)
			KT_ASSERT(nfunctions() >= 1);
		KT_EXPECT_EQ(r.was_read(), r.read);
	}
}

// A multi-function card: the primary chain's LONGLINK_MFC names one chain
// in attribute memory and one in common memory; the functions come from
// those chains alone, numbered from 0, and a chain not opening with its
// link target is passed over.
KTEST(pcmcia_cis, a_longlink_mfc_card_takes_its_functions_from_the_named_chains)
{
	static const struct {
		const char *name;
		bool second_target;
		int functions;
	} cases[] = {{"both_chains", true, 2}, {"second_without_target", false, 1}};
	for (const auto &c : cases) {
		printf("case %s\n", c.name);
		// Primary: a function of its own, then MFC with 2 chains: attribute
		// 0x100 (in tuple units), common 0x200.
		card(cis().t(FUNCID, 5, 0).CONFIG_1(1, 0x70, 1)
		    .t(PCMCIA_CISTPL_LONGLINK_MFC, 2, 0, 0x00, 0x01, 0, 0, 1, 0x00, 0x02, 0, 0).end());
		const cis first = cis().t(PCMCIA_CISTPL_LINKTARGET, 'C', 'I', 'S').t(FUNCID, 2, 0)
		    .CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x01, 0x00).end();
		for (size_t i = 0; i < first.n; i++)
			attr[2 * (0x100 + i)] = first.b[i];
		const cis second = cis().t(PCMCIA_CISTPL_LINKTARGET, 'C', 'I', c.second_target ?
		    'S' : 'X').t(FUNCID, 6, 0).CONFIG_1(1, 0xC0, 1).t(CFTABLE, 0x02, 0x00).end();
		memcpy(common + 0x200, second.b, second.n);
		pcmcia_read_cis(&sc);
		KT_EXPECT_EQ(sc.card.error, 0);
		KT_ASSERT_EQ(nfunctions(), c.functions);
		KT_EXPECT_EQ(function(0)->number, 0);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_SERIAL);
		KT_EXPECT_EQ(function(0)->ccr_base, 0x80u);
		KT_ASSERT(entry(function(0), 0) != nullptr);
		KT_EXPECT_EQ(entry(function(0), 0)->number, 1);
		if (c.functions == 2) {
			KT_EXPECT_EQ(function(1)->number, 1);
			KT_EXPECT_EQ(function(1)->function, PCMCIA_FUNCTION_NETWORK);
			KT_EXPECT_EQ(function(1)->ccr_base, 0xC0u);
			KT_ASSERT(entry(function(1), 0) != nullptr);
			KT_EXPECT_EQ(entry(function(1), 0)->number, 2);
		}
		KT_EXPECT_EQ(slog.mem_maps, slog.mem_unmaps);
		KT_EXPECT_EQ(slog.mem_allocs, slog.mem_frees);
	}
}

// LONGLINK_MFC's length must be 5 per chain plus the count: others are
// passed over and the primary chain's own function stays. One naming no
// chain at all still makes the card multi-function, of no functions.
KTEST(pcmcia_cis, a_longlink_mfc_of_the_wrong_length_is_passed_over)
{
	static const struct {
		cis image;
	} cases[] = {
		{cis().t(FUNCID, 5, 0).t(PCMCIA_CISTPL_LONGLINK_MFC).end()},
		{cis().t(FUNCID, 5, 0).t(PCMCIA_CISTPL_LONGLINK_MFC, 1, 0, 0, 1, 0).end()},
		{cis().t(FUNCID, 5, 0).t(PCMCIA_CISTPL_LONGLINK_MFC, 2, 0, 0, 1, 0, 0).end()},
		{cis().t(FUNCID, 5, 0).t(PCMCIA_CISTPL_LONGLINK_MFC, 1, 0, 0, 1, 0, 0, 0).end()},
	};
	for (const auto &c : cases) {
		card(c.image);
		pcmcia_read_cis(&sc);
		KT_ASSERT_EQ(nfunctions(), 1);
		KT_EXPECT_EQ(function(0)->function, PCMCIA_FUNCTION_VIDEO);
	}
	card(cis().t(FUNCID, 5, 0).t(PCMCIA_CISTPL_LONGLINK_MFC, 0).end());
	pcmcia_read_cis(&sc);
	KT_EXPECT_EQ(nfunctions(), 0);
	KT_EXPECT_EQ(slog.mem_maps, slog.mem_unmaps);
}

// A LONGLINK shorter than its four address bytes is passed over: the walk
// goes on to common memory 0 as if there were none.
KTEST(pcmcia_cis, a_longlink_of_three_bytes_is_passed_over)
{
	static const struct {
		uint8_t len;
		int functions;
	} cases[] = {{3, 1}, {4, 2}};
	for (const auto &c : cases) {
		cis image = cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1);
		image.b[image.n++] = PCMCIA_CISTPL_LONGLINK_C;
		image.b[image.n++] = c.len;
		const uint8_t addr[] = {0x40, 0, 0, 0};
		for (int i = 0; i < c.len; i++)
			image.b[image.n++] = addr[i];
		card(image.end());
		const uint8_t linked[] = {PCMCIA_CISTPL_LINKTARGET, 3, 'C', 'I', 'S', FUNCID, 1, 6,
		    0xFF};
		memcpy(common + 0x40, linked, sizeof(linked));
		pcmcia_read_cis(&sc);
		KT_EXPECT_EQ(nfunctions(), c.functions);
	}
}

// The walk stops short of its window's end: a tuple starting 33 bytes
// before it (attribute memory's 990th byte, common memory's 990th) is
// read, one starting a unit later is not.
KTEST(pcmcia_cis, a_chain_ends_33_bytes_before_the_windows_end)
{
	static const struct {
		bool common;
		uint32_t at;	// in the chain's units
		int functions;
	} cases[] = {
		{false, 495, 2}, {false, 496, 1},
		{true, 990, 2}, {true, 991, 1},
	};
	for (const auto &c : cases) {
		card(cis().t(FUNCID, 2, 0).t(PCMCIA_CISTPL_NO_LINK).end());
		if (c.common) {
			// The primary chain links to common memory 0, all NULL tuples
			// up to the function.
			attr[2 * 3] = PCMCIA_CISTPL_LONGLINK_C;
			attr[2 * 4] = 4;
			for (int i = 5; i < 9; i++)
				attr[2 * i] = 0;
			attr[2 * 9] = PCMCIA_CISTPL_END;
			const uint8_t target[] = {PCMCIA_CISTPL_LINKTARGET, 3, 'C', 'I', 'S'};
			memcpy(common, target, sizeof(target));
			common[c.at] = FUNCID;
			common[c.at + 1] = 1;
			common[c.at + 2] = 6;
			common[c.at + 3] = PCMCIA_CISTPL_END;
		} else {
			attr[2 * 3] = PCMCIA_CISTPL_NO_LINK;
			attr[2 * 4] = 0;
			for (uint32_t i = 5; i < c.at; i++)
				attr[2 * i] = PCMCIA_CISTPL_NULL;
			attr[2 * c.at] = FUNCID;
			attr[2 * (c.at + 1)] = 1;
			attr[2 * (c.at + 2)] = 6;
			attr[2 * (c.at + 3)] = PCMCIA_CISTPL_END;
		}
		pcmcia_read_cis(&sc);
		KT_EXPECT_EQ(nfunctions(), c.functions);
	}
}

// Strings of VERS_1: at most four, and the buffer's 252 bytes.
KTEST(pcmcia_cis, vers_1_keeps_four_strings_and_252_bytes)
{
	card(cis().t(VERS_1, 4, 1, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 0xFF).end());
	pcmcia_read_cis(&sc);
	KT_ASSERT(sc.card.cis1_info[3] != nullptr);
	KT_EXPECT_STREQ(sc.card.cis1_info[3], "D");
	KT_EXPECT_EQ(sc.card.cis1_info_buf[8], '\0');
	KT_EXPECT_EQ(sc.card.cis1_info_buf[9], '\0');
	// A string of 250 bytes, then "X": the second would end past byte 252
	// and is dropped.
	cis image;
	image.b[image.n++] = VERS_1;
	image.b[image.n++] = 255;
	image.b[image.n++] = 4;
	image.b[image.n++] = 1;
	for (int i = 0; i < 250; i++)
		image.b[image.n++] = (uint8_t)('a' + i % 26);
	image.b[image.n++] = 0;
	image.b[image.n++] = 'X';
	image.b[image.n++] = 0;
	KT_ASSERT_EQ(image.n, 257u);
	card(image.end());
	pcmcia_read_cis(&sc);
	KT_ASSERT(sc.card.cis1_info[0] != nullptr);
	KT_EXPECT_EQ(strlen(sc.card.cis1_info[0]), 250u);
	KT_EXPECT(sc.card.cis1_info[1] == nullptr);
}

namespace {

// One function whose entry has two I/O spaces and two memory spaces.
void
io_mem_function(void)
{
	io_function(0x340, 0x10, 10);
	struct pcmcia_config_entry *cfe = entry(function(0), 0);
	cfe->num_iospace = 2;
	cfe->iospace[1].start = 0x300;
	cfe->iospace[1].length = 0x20;
	cfe->num_memspace = 2;
	cfe->memspace[0].length = 0x1000;
	cfe->memspace[1].length = 0x3000;
}

} // namespace

// Memory spaces are claimed and mapped after the I/O spaces, in common
// memory 8 bits wide, each at its length; an unconfigure gives all back.
KTEST(pcmcia_bus, memory_spaces_are_claimed_and_mapped_after_the_io_spaces)
{
	io_mem_function();
	const int maps = slog.mem_maps, allocs = slog.mem_allocs;
	KT_ASSERT_EQ(pcmcia_function_configure(function(0), accept_all), 0);
	KT_EXPECT_EQ(slog.io_allocs, 2);
	KT_EXPECT_EQ(slog.io_maps, 2);
	KT_EXPECT_EQ(slog.mem_allocs - allocs, 2);
	KT_ASSERT_EQ(slog.mem_maps - maps, 2);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(slog.map_kind[maps + i], PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8);
		KT_EXPECT_EQ(slog.map_size[maps + i], i == 0 ? 0x1000u : 0x3000u);
		KT_EXPECT_EQ(entry(function(0), 0)->memspace[i].window, maps + i + 1);
	}
	// An 8-bit entry maps its I/O 8 bits wide.
	KT_EXPECT_EQ(slog.io_width[0], PCMCIA_WIDTH_IO8);
	KT_EXPECT_EQ(slog.io_offsets, 0);
	const int unmaps = slog.mem_unmaps, frees = slog.mem_frees;
	pcmcia_function_unconfigure(function(0));
	KT_EXPECT_EQ(slog.mem_unmaps - unmaps, 2);
	KT_EXPECT_EQ(slog.mem_frees - frees, 2);
	KT_EXPECT_EQ(slog.io_unmaps, 2);
	KT_EXPECT_EQ(slog.io_frees, 2);
	KT_EXPECT(function(0)->cfe == nullptr);
	// A 16-bit entry lets the socket choose.
	io_function(0x300, 0x10, 10);
	entry(function(0), 0)->flags |= PCMCIA_CFE_IO16;
	KT_ASSERT_EQ(pcmcia_function_configure(function(0), accept_all), 0);
	KT_EXPECT_EQ(slog.io_width[0], PCMCIA_WIDTH_AUTO);
	pcmcia_function_unconfigure(function(0));
}

// A memory space that cannot be claimed, or mapped, gives back what the
// entry held already, I/O included; the function is left unconfigured.
KTEST(pcmcia_bus, a_failed_memory_space_gives_back_everything_the_entry_held)
{
	static const struct {
		const char *name;
		int fail_alloc, fail_map;	// successes before the failure
		int err;
		int allocs, frees, maps, unmaps, io_unmaps;
	} cases[] = {
		{"first_alloc", 0, -1, ENOMEM, 0, 0, 0, 0, 0},
		{"second_alloc", 1, -1, ENOMEM, 1, 1, 0, 0, 0},
		{"first_map", -1, 0, EIO, 2, 2, 0, 0, 2},
		{"second_map", -1, 1, EIO, 2, 2, 1, 1, 2},
	};
	for (const auto &c : cases) {
		printf("case %s\n", c.name);
		io_mem_function();
		const int allocs = slog.mem_allocs, frees = slog.mem_frees, maps = slog.mem_maps,
		    unmaps = slog.mem_unmaps;
		slog.fail_mem_alloc = c.fail_alloc;
		slog.fail_mem_map = c.fail_map;
		KT_EXPECT_EQ(pcmcia_function_configure(function(0), accept_all), c.err);
		KT_EXPECT_EQ(slog.mem_allocs - allocs, c.allocs);
		KT_EXPECT_EQ(slog.mem_frees - frees, c.frees);
		KT_EXPECT_EQ(slog.mem_maps - maps, c.maps);
		KT_EXPECT_EQ(slog.mem_unmaps - unmaps, c.unmaps);
		KT_EXPECT_EQ(slog.io_allocs, 2);
		KT_EXPECT_EQ(slog.io_frees, 2);
		KT_EXPECT_EQ(slog.io_unmaps, c.io_unmaps);
		KT_EXPECT_EQ(slog.io_maps, c.io_unmaps);
		KT_EXPECT(function(0)->cfe == nullptr);
	}
}

// Enabling writes the configuration registers from the I/O the function
// mapped: its lowest base byte by byte, the span less one, the audio bit,
// a clear socket copy, then the entry's index with level interrupts.
KTEST(pcmcia_bus, an_enable_writes_the_io_base_size_status_and_option)
{
	static const struct {
		bool audio;
		uint8_t status;
		bool low_first;
	} cases[] = {{false, 0x00, false}, {true, 0x08, true}};
	for (const auto &c : cases) {
		io_mem_function();
		struct pcmcia_config_entry *cfe = entry(function(0), 0);
		cfe->num_memspace = 0;
		cfe->iospace[c.low_first ? 0 : 1] = {0x20, 0x10300, {}, 0};
		cfe->iospace[c.low_first ? 1 : 0] = {0x10, 0x12340, {}, 0};
		cfe->number = 0x25;
		if (c.audio)
			cfe->flags |= PCMCIA_CFE_AUDIO;
		function(0)->ccr_mask = 0x3FF;
		KT_ASSERT_EQ(pcmcia_function_configure(function(0), accept_all), 0);
		KT_EXPECT_EQ(function(0)->pf_mfc_iobase, 0x10300u);
		KT_EXPECT_EQ(function(0)->pf_mfc_iomax, 0x1234Fu);
		memset(attr + 0x80, 0xAA, 20);
		KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
		const uint8_t want[10] = {0x40 | 0x25, c.status, 0xAA, 0x00, 0xAA,
		    0x00, 0x03, 0x01, 0x00, 0x4F};
		for (int reg = 0; reg < 10; reg++) {
			printf("register %d\n", reg);
			KT_EXPECT_EQ(attr[0x80 + 2 * reg], want[reg]);
		}
		pcmcia_function_disable(function(0));
		pcmcia_function_unconfigure(function(0));
	}
}

// Of a multi-function card each function's option register also enables
// it and its address decode, and its interrupt once one is established; a
// disable clears those three bits and keeps the rest, unless the card is
// gone.
KTEST(pcmcia_bus, a_multifunction_enable_sets_and_a_disable_clears_the_function_bits)
{
	two_functions(0x7F);
	static int arg;
	KT_ASSERT(pcmcia_intr_establish(function(1), IPL_NET, [](void *) { return 0; }, &arg) ==
	    function(1));
	KT_EXPECT(function(1)->pf_ih == function(1));
	KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
	KT_ASSERT_EQ(pcmcia_function_enable(function(1)), 0);
	KT_EXPECT_EQ(attr[0x80], 0x40 | 0x03 | 1);
	KT_EXPECT_EQ(attr[0x84], 0x40 | 0x04 | 0x03 | 2);
	// With debugging on, an enable dumps every enabled function's registers.
	pcmcia_function_disable(function(1));
	log_start();
	pcmcia_debug = 1;
	KT_ASSERT_EQ(pcmcia_function_enable(function(1)), 0);
	pcmcia_debug = 0;
	KT_EXPECT(tsup_msgbuf_has("pcmcia0: function 0 CCR at "));
	KT_EXPECT(tsup_msgbuf_has(" offset 80: 43 "));
	KT_EXPECT(tsup_msgbuf_has(" offset 84: 47 "));
	pcmcia_function_disable(function(1));
	KT_EXPECT_EQ(attr[0x84], 0x40);
	KT_EXPECT_EQ(attr[0x80], 0x40 | 0x03 | 1);
	pcmcia_intr_disestablish(function(1), function(1)->pf_ih);
	KT_EXPECT(function(1)->pf_ih == nullptr);
	KT_EXPECT(slog.ih == nullptr);
	// The card pulled: nothing written to it.
	function(0)->pf_flags |= PFF_DETACHED;
	pcmcia_function_disable(function(0));
	KT_EXPECT_EQ(attr[0x80], 0x40 | 0x03 | 1);
	KT_EXPECT_EQ(sc.sc_enabled_count, 0);
	// A one-function card's option register carries the index only.
	card(cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 0x01).t(CFTABLE, 0x05, 0x00).end());
	pcmcia_read_cis(&sc);
	function(0)->sc = &sc;
	pcmcia_function_init(function(0), entry(function(0), 0));
	(void)pcmcia_intr_establish(function(0), IPL_NET, [](void *) { return 0; }, &arg);
	KT_ASSERT_EQ(pcmcia_function_enable(function(0)), 0);
	KT_EXPECT_EQ(attr[0x80], 0x40 | 5);
	attr[0x80] = 0x47;
	pcmcia_function_disable(function(0));
	KT_EXPECT_EQ(attr[0x80], 0x47);
	pcmcia_intr_disestablish(function(0), function(0)->pf_ih);
}

// The registers' window cannot be claimed or mapped: the enable fails,
// says so, and leaves the socket as it was.
KTEST(pcmcia_bus, an_enable_whose_ccr_window_fails_leaves_the_socket_off)
{
	static const struct {
		int fail_alloc, fail_map, err, frees;
	} cases[] = {{0, -1, ENOMEM, 0}, {-1, 0, EIO, 1}};
	for (const auto &c : cases) {
		two_functions(0x01);
		log_start();
		const int frees = slog.mem_frees;
		slog.fail_mem_alloc = c.fail_alloc;
		slog.fail_mem_map = c.fail_map;
		KT_EXPECT_EQ(pcmcia_function_enable(function(0)), c.err);
		KT_EXPECT(tsup_msgbuf_has("pcmcia0: couldn't map the CCR\n"));
		KT_EXPECT_EQ(slog.mem_frees - frees, c.frees);
		KT_EXPECT_EQ(sc.sc_enabled_count, 0);
		KT_EXPECT_EQ(slog.enables, slog.disables);
		KT_EXPECT_EQ(function(0)->pf_flags & PFF_ENABLED, 0);
	}
}

// What a function's driver line says: the card's strings, at most four,
// cut to the buffer, then the codes.
KTEST(pcmcia_bus, the_attach_line_names_the_function_strings_and_codes)
{
	card(cis().t(VERS_1, 5, 0, 'A', 'b', 0, 'C', 0, 'D', 0, 'E', 0, 0xFF)
	    .t(MANFID, 0x01, 0x01, 0x35, 0x00).t(FUNCID, 2, 0).t(FUNCID, 6, 0).end());
	pcmcia_read_cis(&sc);
	struct pcmcia_attach_args pa = {sc.card.manufacturer, sc.card.product, &sc.card,
	    function(1)};
	log_start();
	KT_EXPECT_EQ(pcmcia_print(&pa, "com0 at pcmcia0"), UNCONF);
	KT_EXPECT(tsup_msgbuf_has("com0 at pcmcia0 function 1: <Ab, C, D, E>\n"
	    " (manufacturer 0x0101, product 0x0035)"));
	log_start();
	(void)pcmcia_print(&pa, nullptr);
	KT_EXPECT(tsup_msgbuf_has(" function 1: <Ab, C, D, E>\n"));
	KT_EXPECT(!tsup_msgbuf_has("manufacturer"));
	// Strings past the line's 255 bytes are cut.
	char big[200];
	memset(big, 'x', sizeof(big) - 1);
	big[sizeof(big) - 1] = '\0';
	sc.card.cis1_info[0] = big;
	sc.card.cis1_info[1] = big;
	sc.card.cis1_info[2] = nullptr;
	log_start();
	(void)pcmcia_print(&pa, nullptr);
	char want[300];
	snprintf(want, sizeof(want), " function 1: <%s, %.53s\n", big, big);
	KT_EXPECT(tsup_msgbuf_has(want));
	sc.card.cis1_info[0] = sc.card.cis1_info[1] = nullptr;
}

// The CIS summary a verbose attach prints, line by line.
KTEST(pcmcia_cis, the_summary_names_every_function_and_entry)
{
	card(cis().t(VERS_1, 4, 1, 'A', 'b', 0, 'C', 0, 0xFF).t(MANFID, 0x01, 0x01, 0x35, 0x00)
	    .t(FUNCID, 4, 0).t(0x22, 1, 1).CONFIG_1(1, 0x80, 0x0F)
	    .t(CFTABLE, 0xC1, 0x41, 0x68, 0xA5, 0x60, 0xF0, 0x01, 0x07, 0xA8, 0x10, 0x02, 0x03)
	    .t(FUNCID, 0x20, 0).CONFIG_1(1, 0xC0, 1).t(CFTABLE, 0x02, 0x90, 0x04, 0x3A)
	    .end());
	pcmcia_read_cis(&sc);
	KT_ASSERT_EQ(sc.card.error, 0);
	log_start();
	pcmcia_print_cis(&sc);
	static char text[2048];
	tsup_msgbuf_text(text, sizeof(text));
	KT_EXPECT_STREQ(text,
	    "pcmcia0: CIS version PCMCIA 2.0 or 2.1\n"
	    "pcmcia0: CIS info: Ab, C\n"
	    "pcmcia0: Manufacturer code 0x101, product 0x35\n"
	    "pcmcia0: function 0: fixed disk(ata), ccr addr 80 mask f\n"
	    "pcmcia0: function 0, config table entry 1: I/O card; irq mask 0; iomask 5, iospace "
	    "1f0-1f7; memspace 200-11ff@300; rdybsy_active io8\n"
	    "pcmcia0: function 1: unknown (32), ccr addr c0 mask 1\n"
	    "pcmcia0: function 1, config table entry 2: memory card; irq mask 10; maxtwins 2; "
	    "rdybsy_active wp_active bvd_active powerdown readonly audio\n");
	// Four strings, all said.
	static char four[4][2] = {"w", "x", "y", "z"};
	for (int i = 0; i < 4; i++)
		sc.card.cis1_info[i] = four[i];
	log_start();
	pcmcia_print_cis(&sc);
	KT_EXPECT(tsup_msgbuf_has("pcmcia0: CIS info: w, x, y, z\n"));
	for (int i = 0; i < 4; i++)
		sc.card.cis1_info[i] = nullptr;
	// Versions, function names, an I/O space of no length, a memory space
	// of no length and no host address, the error count.
	static const struct {
		int major, minor;
		const char *version;
	} versions[] = {
		{4, 0, "PCMCIA 1.0\n"}, {5, 0, "PC Card Standard 5.0\n"},
		{8, 1, "PC Card Standard 8.1\n"}, {3, 2, "unknown (major=3, minor=2)\n"},
		{-1, -1, "unknown (major=-1, minor=-1)\n"},
	};
	for (const auto &v : versions) {
		sc.card.cis1_major = v.major;
		sc.card.cis1_minor = v.minor;
		log_start();
		pcmcia_print_cis(&sc);
		char want[80];
		snprintf(want, sizeof(want), "pcmcia0: CIS version %s", v.version);
		KT_EXPECT(tsup_msgbuf_has(want));
	}
	static const struct {
		int function;
		const char *name;
	} names[] = {
		{-1, "unspecified,"}, {0, "multi-function,"}, {1, "memory,"}, {4, "fixed disk,"},
		{6, "network adapter,"}, {10, "Instrument,"}, {11, "unknown (11),"},
		{-2, "unknown (-2),"},
	};
	for (const auto &n : names) {
		function(0)->function = n.function;
		function(0)->pf_funce_disk_interface = 0;
		log_start();
		pcmcia_print_cis(&sc);
		char want[80];
		snprintf(want, sizeof(want), "pcmcia0: function 0: %s ccr", n.name);
		KT_EXPECT(tsup_msgbuf_has(want));
	}
	struct pcmcia_config_entry *e = entry(function(0), 0);
	e->iospace[0].length = 0;
	e->memspace[0].length = 0;
	e->memspace[0].hostaddr = 0;
	sc.card.error = 2;
	log_start();
	pcmcia_print_cis(&sc);
	KT_EXPECT(tsup_msgbuf_has("; iomask 5, iospace 1f0; memspace 200; rdybsy_active io8\n"));
	KT_EXPECT(tsup_msgbuf_has("pcmcia0: 2 errors found while parsing CIS\n"));
	sc.card.error = 0;
}

// The debug dump of a tuple: code, length and up to 14 bytes on its first
// line, 16 on each after.
KTEST(pcmcia_cis, the_debug_dump_breaks_its_lines_after_14_then_16_bytes)
{
	static const struct {
		int len;
		const char *tail;	// the dump's end
	} cases[] = {
		{13, " 0c\n"}, {14, " 0d\n"}, {15, " 0d\n 0e\n"}, {30, " 1d\n"},
		{31, " 1d\n 1e\n"},
	};
	for (const auto &c : cases) {
		cis image;
		image.b[image.n++] = 0x40;	// a tuple the parser does not know
		image.b[image.n++] = (uint8_t)c.len;
		for (int i = 0; i < c.len; i++)
			image.b[image.n++] = (uint8_t)i;
		card(image.end());
		log_start();
		pcmciacis_debug = 1;
		pcmcia_read_cis(&sc);
		pcmciacis_debug = 0;
		char want[64];
		snprintf(want, sizeof(want), "%sunhandled CISTPL 40\n", c.tail);
		KT_EXPECT(tsup_msgbuf_has(want));
		snprintf(want, sizeof(want), " 40 %02x 00 01", c.len);
		KT_EXPECT(tsup_msgbuf_has(want));
	}
}

// A driver's table lookup: by both codes, else by the strings the row
// names (two at least, each further one named must match), the driver's
// own rule last; rows of a larger record are stepped by its size.
KTEST(pcmcia_bus, table_rows_match_by_codes_or_by_every_string_they_name)
{
	struct row {
		struct pcmcia_product pp;
		int extra;
	};
	static const row rows[] = {
		{{0x0001, 0x0003, {}}, 0},
		{{-1, -1, {"A", "B", "C", "X"}}, 1},
		{{-1, -1, {"A", "B", "X", nullptr}}, 2},
		{{0x0001, -1, {}}, 3},
		{{-1, 0x0002, {}}, 4},
		{{-1, -1, {"A", "B", "C", "D"}}, 5},
		{{0x0001, 0x0002, {}}, 6},
		{{-1, -1, {"A", nullptr, nullptr, nullptr}}, 7},
	};
	static const struct {
		const char *name;
		cis image;
		int want;	// the row's extra, -1 none
	} cases[] = {
		{"four_strings", cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 0xFF)
		    .t(FUNCID, 2, 0).end(), 5},
		{"codes_only", cis().t(MANFID, 1, 0, 2, 0).t(FUNCID, 2, 0).end(), 6},
		{"three_strings_of_four", cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0, 'C', 0, 0xFF)
		    .t(FUNCID, 2, 0).end(), -1},
		{"one_string", cis().t(VERS_1, 5, 0, 'A', 0, 0xFF).t(FUNCID, 2, 0).end(), -1},
		{"nothing", cis().t(FUNCID, 2, 0).end(), -1},
	};
	for (const auto &c : cases) {
		printf("case %s\n", c.name);
		card(c.image);
		pcmcia_read_cis(&sc);
		struct pcmcia_attach_args pa = {sc.card.manufacturer, sc.card.product, &sc.card,
		    function(0)};
		const row *r = (const row *)pcmcia_product_lookup(&pa, rows, __arraycount(rows),
		    sizeof(rows[0]), nullptr);
		KT_EXPECT_EQ(r != nullptr ? r->extra : -1, c.want);
	}
	// The driver's rule sees each row's verdict and has the last word.
	card(cis().t(MANFID, 1, 0, 2, 0).t(FUNCID, 2, 0).end());
	pcmcia_read_cis(&sc);
	struct pcmcia_attach_args pa = {sc.card.manufacturer, sc.card.product, &sc.card,
	    function(0)};
	static int seen[8];
	memset(seen, 0, sizeof(seen));
	auto rule = [](struct pcmcia_attach_args *, const void *p, int match) {
		const int i = ((const row *)p)->extra;
		seen[i] = match + 1;
		return i == 6 ? 0 : i == 7 ? 1 : match;
	};
	const row *r = (const row *)pcmcia_product_lookup(&pa, rows, __arraycount(rows),
	    sizeof(rows[0]), rule);
	KT_ASSERT(r != nullptr);
	KT_EXPECT_EQ(r->extra, 7);
	static const int want_seen[8] = {1, 1, 1, 1, 1, 1, 2, 1};
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(seen[i], want_seen[i]);
}

// The walk hands each tuple to its caller, which may stop it: the walk
// says so and gives its window back, whichever tuple it stopped at.
KTEST(pcmcia_cis, a_caller_that_stops_the_walk_ends_it_there)
{
	static const struct {
		int stop_code;
		int seen;	// tuples handed over, the stopping one included
	} cases[] = {
		{FUNCID, 2}, {PCMCIA_CISTPL_LONGLINK_MFC, 3}, {PCMCIA_CISTPL_END, 4}, {-1, 5},
	};
	for (const auto &c : cases) {
		card(cis().t(VERS_1, 5, 0, 'A', 0, 'B', 0).t(FUNCID, 2, 0)
		    .t(PCMCIA_CISTPL_LONGLINK_MFC, 1, 0, 0x00, 0x01, 0, 0).end());
		// The MFC chain: its target, then the end.
		const cis chain = cis().t(PCMCIA_CISTPL_LINKTARGET, 'C', 'I', 'S').end();
		for (size_t i = 0; i < chain.n; i++)
			attr[2 * (0x100 + i)] = chain.b[i];
		static int stop, seen;
		stop = c.stop_code;
		seen = 0;
		const int r = pcmcia_scan_cis(&dev, [](struct pcmcia_tuple *t, void *) {
			seen++;
			return t->code == stop ? 1 : 0;
		}, nullptr);
		KT_EXPECT_EQ(r, c.stop_code < 0 ? 0 : 1);
		KT_EXPECT_EQ(seen, c.seen);
		KT_EXPECT_EQ(slog.mem_maps, slog.mem_unmaps);
		KT_EXPECT_EQ(slog.mem_allocs, slog.mem_frees);
	}
	// A window that cannot be claimed or mapped: nothing read.
	static const struct {
		int fail_alloc, fail_map;
	} fails[] = {{0, -1}, {-1, 0}};
	for (const auto &f : fails) {
		card(cis().t(FUNCID, 2, 0).end());
		slog.fail_mem_alloc = f.fail_alloc;
		slog.fail_mem_map = f.fail_map;
		log_start();
		pcmcia_read_cis(&sc);
		KT_EXPECT_EQ(sc.card.error, 1);
		KT_EXPECT_EQ(nfunctions(), 0);
		KT_EXPECT(tsup_msgbuf_has(f.fail_alloc == 0 ?
		    "pcmcia0: can't alloc memory to read attributes\n" :
		    "pcmcia0: can't map memory to read attributes\n"));
		KT_EXPECT_EQ(slog.mem_allocs, slog.mem_frees);
	}
}

// With debugging off a walk prints nothing, device tuples included.
KTEST(pcmcia_cis, a_quiet_walk_prints_nothing)
{
	card(cis().t(PCMCIA_CISTPL_DEVICE, 0x61, 0x00).t(0x40, 1, 2, 3).t(FUNCID, 2, 0)
	    .CONFIG_1(1, 0x80, 1).end());
	log_start();
	pcmcia_read_cis(&sc);
	static char text[256];
	KT_EXPECT_EQ(tsup_msgbuf_text(text, sizeof(text)), 0);
	log_start();
	pcmciacis_debug = 1;
	pcmcia_read_cis(&sc);
	pcmciacis_debug = 0;
	KT_EXPECT(tsup_msgbuf_has("CISTPL_DEVICE type=sram speed=250ns\n"));
}

// An I/O byte with no range field: one space from 0, as long as its
// address lines reach; the IRQ byte after it is read in its place.
KTEST(pcmcia_cis, io_without_ranges_spans_its_address_lines)
{
	static const struct {
		uint8_t io;
		uint32_t length, flags;
	} cases[] = {
		{0x01, 2, DEFAULT_FLAGS}, {0x05, 32, DEFAULT_FLAGS},
		{0x23, 8, DEFAULT_FLAGS | PCMCIA_CFE_IO8},
		{0x44, 16, DEFAULT_FLAGS | PCMCIA_CFE_IO16},
	};
	for (const auto &c : cases) {
		card(cis().t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x01, 0x18, c.io, 0x07)
		    .end());
		pcmcia_read_cis(&sc);
		struct pcmcia_config_entry *e = entry(function(0), 0);
		KT_ASSERT(e != nullptr);
		KT_EXPECT_EQ(e->num_iospace, 1);
		KT_EXPECT_EQ(e->iospace[0].start, 0u);
		KT_EXPECT_EQ(e->iospace[0].length, c.length);
		KT_EXPECT_EQ(e->iomask, (uint32_t)(c.io & 0x1F));
		KT_EXPECT_EQ(e->flags, c.flags);
		KT_EXPECT_EQ(e->irqmask, 1u << 7);
	}
}

// The bus as autoconfiguration sees it: a socket of the test's own
// attaches "pcmcia", a card's functions are offered to a test driver that
// takes only network functions, and the card's removal detaches them.
extern struct cfattach pcmcia_ca;

namespace {

const struct cflocdesc pcmcia_cl[] = {{"function", "-1", -1}};
const struct cfiattrdata pcmcia_iattr = {"pcmcia", 1, pcmcia_cl};
const struct cfiattrdata *const pcmcia_attrs[] = {&pcmcia_iattr, nullptr};
struct cfdriver pcmcia_cd = {{}, {}, nullptr, "pcmcia", DV_DULL, 0, pcmcia_attrs};
const struct cfiattrdata pcmciabus_iattr = {"pcmciabus", 0, nullptr};
const struct cfiattrdata *const tsock_attrs[] = {&pcmciabus_iattr, nullptr};
struct cfdriver tsock_cd = {{}, {}, nullptr, "tsock", DV_DULL, 0, tsock_attrs};
struct cfdriver tcard_cd = {{}, {}, nullptr, "tcard", DV_DULL, 0, nullptr};

// What the test driver saw.
struct {
	int attached, detached, deactivated;
	int function;		// of the last attach
	int refuse_detach;	// an error for the next detach
} tcard;

int
tsock_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tsock_attach(device_t, device_t, void *)
{
}

int
tcard_match(device_t, cfdata_t, void *aux)
{
	const struct pcmcia_attach_args *pa = (const struct pcmcia_attach_args *)aux;
	return pa->pf->function == PCMCIA_FUNCTION_NETWORK;
}

void
tcard_attach(device_t, device_t, void *aux)
{
	const struct pcmcia_attach_args *pa = (const struct pcmcia_attach_args *)aux;
	tcard.attached++;
	tcard.function = pa->pf->number;
}

int
tcard_detach(device_t, int)
{
	if (tcard.refuse_detach != 0) {
		const int e = tcard.refuse_detach;
		tcard.refuse_detach = 0;
		return e;
	}
	tcard.detached++;
	return 0;
}

int
tcard_activate(device_t, devact_t)
{
	tcard.deactivated++;
	return 0;
}

struct cfattach tsock_ca = {"tsock", {}, sizeof(struct device), 0, tsock_match, tsock_attach,
	nullptr, nullptr, nullptr, nullptr};
struct cfattach tcard_ca = {"tcard", {}, sizeof(struct device), 0, tcard_match, tcard_attach,
	tcard_detach, tcard_activate, nullptr, nullptr};
const struct cfparent pcmcia_at_sock = {"pcmciabus", "tsock", -1};
const struct cfparent card_at_pcmcia = {"pcmcia", "pcmcia", -1};
int card_locs[] = {-1};
struct cfdata tables[] = {
	{"tsock", "tsock", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{"pcmcia", "pcmcia", 0, FSTATE_STARRED, nullptr, 0, &pcmcia_at_sock},
	{"tcard", "tcard", 0, FSTATE_STARRED, card_locs, 0, &card_at_pcmcia},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// The socket and the bus on it, once.
device_t
bus_device(void)
{
	static device_t bus;
	if (bus != nullptr)
		return bus;
	card(cis().end());
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&tsock_cd) == 0);
	KASSERT(config_cfdriver_attach(&pcmcia_cd) == 0);
	KASSERT(config_cfdriver_attach(&tcard_cd) == 0);
	KASSERT(config_cfattach_attach("tsock", &tsock_ca) == 0);
	KASSERT(config_cfattach_attach("pcmcia", &pcmcia_ca) == 0);
	KASSERT(config_cfattach_attach("tcard", &tcard_ca) == 0);
	KASSERT(config_cfdata_attach(tables, 0) == 0);
	device_t sock = config_attach_pseudo(&tables[0]);
	KASSERT(sock != nullptr);
	static struct pcmciabus_attach_args paa = {"pcmcia", &test_functions, nullptr};
	bus = config_found_ia(sock, "pcmciabus", &paa, nullptr);
	return bus;
}

// The bus's own function records.
struct pcmcia_function *
bus_function(device_t bus, int i)
{
	struct pcmcia_softc *bsc = (struct pcmcia_softc *)device_private(bus);
	struct pcmcia_function *pf = SIMPLEQ_FIRST(&bsc->card.pf_head);
	while (pf != nullptr && i-- > 0)
		pf = SIMPLEQ_NEXT(pf, pf_list);
	return pf;
}

} // namespace

KTEST(pcmcia_bus, an_inserted_card_offers_each_function_and_a_removal_detaches_them)
{
	device_t bus = bus_device();
	KT_ASSERT(bus != nullptr);
	struct pcmcia_softc *bsc = (struct pcmcia_softc *)device_private(bus);
	KT_EXPECT(bsc->pct == &test_functions);
	KT_EXPECT(bsc->dev == bus);
	// A serial function 0 nobody takes, a network function 1 the driver
	// takes, a function with no entry that is not offered.
	const cis image = cis().t(VERS_1, 5, 0, 'T', 0, 'C', 0, 0xFF)
	    .t(MANFID, 0x34, 0x12, 0x78, 0x56).t(FUNCID, 2, 0).CONFIG_1(1, 0x80, 1).t(CFTABLE, 0x01, 0x00)
	    .t(FUNCID, 6, 0).CONFIG_1(1, 0xC0, 1).t(CFTABLE, 0x02, 0x00)
	    .t(FUNCID, 6, 0).CONFIG_1(1, 0xE0, 1).end();
	for (int round = 0; round < 3; round++) {
		printf("round %d\n", round);
		memset(attr, 0xFF, sizeof(attr));
		for (size_t i = 0; i < image.n; i++)
			attr[2 * i] = image.b[i];
		memset(&tcard, 0, sizeof(tcard));
		const int enables = slog.enables, disables = slog.disables;
		log_start();
		KT_ASSERT_EQ(pcmcia_card_attach(bus), 0);
		KT_EXPECT(tsup_msgbuf_has("pcmcia0: CIS version PC Card Standard 5.0\n"));
		KT_EXPECT(tsup_msgbuf_has("tcard0 at pcmcia0 function 1: <T, C>\n"));
		KT_EXPECT(tsup_msgbuf_has("pcmcia0 function 0: <T, C>\n"));
		KT_EXPECT(tsup_msgbuf_has(" (manufacturer 0x1234, product 0x5678)"));
		KT_EXPECT(!tsup_msgbuf_has("pcmcia0 function 2: <"));
		KT_EXPECT(!tsup_msgbuf_has("at pcmcia0 function 2"));
		KT_EXPECT_EQ(tcard.attached, 1);
		KT_EXPECT_EQ(tcard.function, 1);
		KT_EXPECT(bus_function(bus, 0)->child == nullptr);
		KT_ASSERT(bus_function(bus, 1)->child != nullptr);
		KT_EXPECT(bus_function(bus, 2)->child == nullptr);
		KT_EXPECT_EQ(device_locator(bus_function(bus, 1)->child, PCMCIACF_FUNCTION), 1);
		for (int i = 0; i < 2; i++)
			KT_EXPECT(bus_function(bus, i)->sc == bsc);
		// Powered for the walk and the attach only.
		KT_EXPECT_EQ(slog.enables - enables, 1);
		KT_EXPECT_EQ(slog.disables - disables, 1);
		KT_EXPECT_EQ(bsc->sc_enabled_count, 0);
		// A rescan finds nothing new.
		static const int wildcard[1] = {-1};
		KT_EXPECT_EQ(pcmcia_ca.ca_rescan(bus, "pcmcia", wildcard), 0);
		KT_EXPECT_EQ(tcard.attached, 1);
		pcmcia_card_deactivate(bus);
		KT_EXPECT_EQ(tcard.deactivated, 1);
		KT_EXPECT(device_is_active(bus));
		pcmcia_card_detach(bus, DETACH_FORCE);
		KT_EXPECT_EQ(tcard.detached, 1);
		KT_EXPECT(SIMPLEQ_EMPTY(&bsc->card.pf_head));
	}
	// A driver that will not go keeps its function's records, and the
	// next card's walk leaves them be.
	for (size_t i = 0; i < image.n; i++)
		attr[2 * i] = image.b[i];
	memset(&tcard, 0, sizeof(tcard));
	KT_ASSERT_EQ(pcmcia_card_attach(bus), 0);
	tcard.refuse_detach = EBUSY;
	log_start();
	pcmcia_card_detach(bus, 0);
	KT_EXPECT(tsup_msgbuf_has("pcmcia0: error 16 detaching tcard0 (function 1)\n"));
	KT_EXPECT(!SIMPLEQ_EMPTY(&bsc->card.pf_head));
	KT_EXPECT(bus_function(bus, 1)->child != nullptr);
	KT_EXPECT_EQ(tcard.detached, 0);
	// Nor does the bus while a child stays.
	tcard.refuse_detach = EBUSY;
	KT_EXPECT_EQ(config_detach(bus, 0), EBUSY);
	KT_EXPECT(bus_function(bus, 1)->child != nullptr);
	KT_EXPECT(device_pmf_is_registered(bus));
	// The bus itself goes with its children.
	KT_EXPECT_EQ(config_detach(bus, DETACH_FORCE), 0);
	KT_EXPECT_EQ(tcard.detached, 1);
}

// Quirk rows by codes or by the first two strings: the card's own
// functions replaced by the row's, each entry an I/O one of one space.
KTEST(pcmcia_cis, quirk_rows_by_codes_or_strings_replace_the_cards_functions)
{
	struct want_fn {
		int type, last;
		uint32_t base, mask;
		int entry;
		uint32_t flags, length, start, iomask, irqmask;
	};
	static const struct {
		const char *name;
		cis image;
		const char *said;	// null: no quirk
		int n;
		want_fn fn[2];
	} cases[] = {
		{"3ccfem556bi", cis().t(MANFID, 0x01, 0x01, 0x56, 0x05).t(FUNCID, 1, 0).end(),
		    "pcmcia0: using CIS quirks for \n", 2,
		    {{PCMCIA_FUNCTION_NETWORK, 7, 0x1000, 0x267, 7, 0x130, 0x20, 0, 5, 0},
			{PCMCIA_FUNCTION_SERIAL, 39, 0x1100, 0x277, 39, 0x110, 8, 0, 3, 0xFFFF}}},
		{"svec", cis().t(VERS_1, 4, 1, 'S', 'V', 'E', 'C', 0, 'F', 'D', '6', '0', '5', ' ',
		    'P', 'C', 'M', 'C', 'I', 'A', ' ', 'E', 't', 'h', 'e', 'r', 'N', 'e', 't', ' ',
		    'C', 'a', 'r', 'd', 0, 'X', 0, 0xFF).t(FUNCID, 1, 0).end(),
		    "pcmcia0: using CIS quirks for SVEC, FD605 PCMCIA EtherNet Card, X\n", 1,
		    {{PCMCIA_FUNCTION_NETWORK, 1, 0x100, 0x1, 1, 0x02F, 0x20, 0x300, 5, 0xDEB8}}},
		{"nec", cis().t(MANFID, 0x88, 0x02, 0x01, 0x1B).t(FUNCID, 6, 0).end(),
		    "pcmcia0: using CIS quirks for \n", 1,
		    {{PCMCIA_FUNCTION_SERIAL, 56, 0x200, 0x1F, 37, 0xB12, 8, 0x3F8, 10, 0x86BC}}},
		{"svec_other_card", cis().t(VERS_1, 4, 1, 'S', 'V', 'E', 'C', 0, 'F', 'D', 0, 0xFF)
		    .t(FUNCID, 2, 0).end(), nullptr, 1, {{PCMCIA_FUNCTION_SERIAL, -1, 0, 0, -1, 0, 0, 0, 0, 0}}},
		{"codes_of_no_row", cis().t(MANFID, 0x01, 0x01, 0x57, 0x05).t(FUNCID, 2, 0).end(),
		    nullptr, 1, {{PCMCIA_FUNCTION_SERIAL, -1, 0, 0, -1, 0, 0, 0, 0, 0}}},
	};
	for (const auto &c : cases) {
		printf("case %s\n", c.name);
		card(c.image);
		pcmcia_read_cis(&sc);
		log_start();
		pcmcia_check_cis_quirks(&sc);
		if (c.said != nullptr)
			KT_EXPECT(tsup_msgbuf_has(c.said));
		else
			KT_EXPECT(!tsup_msgbuf_has("quirks"));
		KT_ASSERT_EQ(nfunctions(), c.n);
		for (int i = 0; i < c.n; i++) {
			const want_fn &w = c.fn[i];
			struct pcmcia_function *pf = function(i);
			KT_EXPECT_EQ(pf->number, i);
			KT_EXPECT_EQ(pf->function, w.type);
			KT_EXPECT_EQ(pf->last_config_index, w.last);
			if (c.said == nullptr) {
				KT_EXPECT(entry(pf, 0) == nullptr);
				continue;
			}
			KT_EXPECT_EQ(pf->ccr_base, w.base);
			KT_EXPECT_EQ(pf->ccr_mask, w.mask);
			struct pcmcia_config_entry *e = entry(pf, 0);
			KT_ASSERT(e != nullptr);
			KT_EXPECT(entry(pf, 1) == nullptr);
			KT_EXPECT_EQ(e->number, w.entry);
			KT_EXPECT_EQ(e->flags, w.flags);
			KT_EXPECT_EQ(e->iftype, PCMCIA_IFTYPE_IO);
			KT_EXPECT_EQ(e->num_iospace, 1);
			KT_EXPECT_EQ(e->iospace[0].length, w.length);
			KT_EXPECT_EQ(e->iospace[0].start, w.start);
			KT_EXPECT_EQ(e->iomask, w.iomask);
			KT_EXPECT_EQ(e->irqmask, w.irqmask);
			KT_EXPECT_EQ(e->num_memspace, 0);
		}
	}
}
