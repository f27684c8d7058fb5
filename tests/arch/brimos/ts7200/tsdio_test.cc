// The TS-DIO24 on the PC/104 bus, on a stand-in bus: known by 0x54 in its
// first register, matched with its 8 ports only (no interrupt, memory or
// DMA), its window given back after the probe; attached, its children
// searched for on its own bus and handed its tag and handle.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "dev/isa/isavar.h"
#include "tests/runner/ktest.h"

// Runs the driver's match and attach entry points through tsdio_ca against a bus made of plain
// functions. board() rebuilds the tag, the attach arguments and the counters, so it comes before
// each probe or attach, and any fault is set after it. The bus functions record what was mapped
// and given back, which the tests then compare. For attach, the autoconfiguration calls defined
// further down take the driver's search and record what each child is offered.
extern struct cfattach tsdio_ca;

namespace {

constexpr bus_addr_t PORT = 0x100;

uint8_t code;
int maps, unmaps, map_error;
bus_addr_t mapped_at;
bus_size_t mapped_size, unmapped_size;

int
t_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h)
{
	// Device registers: mapped plain, never cacheable or prefetchable.
	KT_EXPECT_EQ(flags, 0);
	maps++;
	mapped_at = a;
	mapped_size = s;
	*h = a + 0x1000;
	// The call is counted before it fails, so a refused map still shows as maps == 1.
	return map_error;
}

void
t_unmap(void *, bus_space_handle_t h, bus_size_t s)
{
	// The handle is the port plus 0x1000 (0x100 gives 0x1100), so a driver passing the bare port
	// address is caught here.
	KT_EXPECT_EQ(h, PORT + 0x1000);
	unmaps++;
	unmapped_size = s;
}

uint8_t
t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(h, PORT + 0x1000);
	KT_EXPECT_EQ(o, 0u);
	return code;
}

struct bus_space tag;
struct isa_attach_args ia;

void
board(uint8_t c)
{
	tag = {};
	tag.bs_map = t_map;
	tag.bs_unmap = t_unmap;
	tag.bs_r_1 = t_r1;
	code = c;
	maps = unmaps = map_error = 0;
	mapped_size = unmapped_size = 0;
	ia = {};
	ia.ia_iot = &tag;
	ia.ia_io[0].ir_addr = (int)PORT;
	// These counts differ from what a match writes (1, 0, 0, 0), so both a match's changes and a
	// refusal's leaving them alone show up.
	ia.ia_nio = 2;
	ia.ia_irq[0].ir_irq = 5;
	ia.ia_nirq = 1;
	ia.ia_niomem = 1;
	ia.ia_ndrq = 1;
}

int
probe(void)
{
	return tsdio_ca.ca_match(nullptr, nullptr, &ia);
}

} // namespace

KTEST(tsdio, the_board_is_known_by_its_code_and_takes_eight_ports_only)
{
	board(0x54);
	KT_ASSERT_EQ(probe(), 1);
	KT_EXPECT_EQ(ia.ia_nio, 1);
	KT_EXPECT_EQ(ia.ia_io[0].ir_size, 8);
	KT_EXPECT_EQ(ia.ia_io[0].ir_addr, (int)PORT);
	KT_EXPECT_EQ(ia.ia_nirq, 0);
	KT_EXPECT_EQ(ia.ia_niomem, 0);
	KT_EXPECT_EQ(ia.ia_ndrq, 0);
	KT_EXPECT_EQ(maps, 1);
	KT_EXPECT_EQ(mapped_at, PORT);
	KT_EXPECT_EQ(mapped_size, 8u);
	KT_EXPECT_EQ(unmaps, 1);
	KT_EXPECT_EQ(unmapped_size, 8u);

	// The neighbours of 0x54, and 0xd4, which differs from it only in the top bit: the whole byte
	// must count.
	static const uint8_t others[] = {0x53, 0x55, 0x00, 0xff, 0xd4};
	for (uint8_t c : others) {
		board(c);
		KT_EXPECT_EQ(probe(), 0);
		KT_EXPECT_EQ(unmaps, 1);
		KT_EXPECT_EQ(ia.ia_nio, 2);
		KT_EXPECT_EQ(ia.ia_nirq, 1);
	}
}

KTEST(tsdio, arguments_it_cannot_use_are_no_match)
{
	enum { NO_IO, NO_IRQ, PNP, COMPAT, UNKNOWN_PORT, MAP };
	static const struct {
		int what, maps;
	} cases[] = {
		{NO_IO, 0}, {NO_IRQ, 0}, {PNP, 0}, {COMPAT, 0}, {UNKNOWN_PORT, 0}, {MAP, 1},
	};
	for (const auto &c : cases) {
		board(0x54);
		switch (c.what) {
		case NO_IO: ia.ia_nio = 0; break;
		case NO_IRQ: ia.ia_nirq = 0; break;
		case PNP: ia.ia_pnpname = "TSD0024"; break;
		case COMPAT: ia.ia_pnpcompatnames = "TSD0024\0"; break;
		case UNKNOWN_PORT: ia.ia_io[0].ir_addr = ISA_UNKNOWN_PORT; break;
		case MAP: map_error = 35; break;
		}
		// The case number is folded in so a failure names it: a match for PNP (2) would read 21
		// against 20.
		KT_EXPECT_EQ(c.what * 10 + probe(), c.what * 10);
		KT_EXPECT_EQ(maps, c.maps);
		KT_EXPECT_EQ(unmaps, 0);
		KT_EXPECT_EQ(ia.ia_niomem, 1);
	}
}

namespace {

struct child_args {
	bus_space_tag_t iot;
	bus_space_handle_t ioh;
};

struct cfdata kids[3];
int searched, matched, attached;
const char *search_attr;
child_args seen[3];
int match_answer[3];

} // namespace

cfdata_t
config_search_ia(cfsubmatch_t fn, device_t parent, const char *ifattr, void *aux)
{
	search_attr = ifattr;
	KT_EXPECT(aux == nullptr);
	for (int i = 0; i < 3; i++) {
		searched++;
		fn(parent, &kids[i], nullptr, aux);
	}
	return nullptr;
}

int
config_match(device_t, cfdata_t cf, void *aux)
{
	// The index holds only for entries of kids, which config_search_ia hands out.
	const int i = (int)(cf - kids);
	matched++;
	// child_args must keep the layout the driver passes: tag first, then handle.
	memcpy(&seen[i], aux, sizeof(seen[i]));
	return match_answer[i];
}

device_t
config_attach(device_t, cfdata_t cf, void *aux, cfprint_t print)
{
	const int i = (int)(cf - kids);
	// One bit per child: kids 0 and 2 give 1 | 4 = 5.
	attached |= 1 << i;
	child_args a;
	memcpy(&a, aux, sizeof(a));
	KT_EXPECT(a.iot == seen[i].iot);
	KT_EXPECT_EQ(a.ioh, seen[i].ioh);
	KT_EXPECT_EQ(print(aux, "tsdio0"), UNCONF);
	return nullptr;
}

KTEST(tsdio, attached_it_offers_its_tag_and_handle_to_the_children_that_match)
{
	static uint64_t softc[16];
	KT_ASSERT(tsdio_ca.ca_devsize <= sizeof(softc));
	struct device self = {};
	self.dv_private = softc;
	board(0x54);
	match_answer[0] = 1;
	match_answer[1] = 0;
	// Any nonzero answer is a match, not just 1.
	match_answer[2] = 5;
	tsdio_ca.ca_attach(nullptr, &self, &ia);
	KT_EXPECT_STREQ(search_attr, "tsdio");
	KT_EXPECT_EQ(searched, 3);
	KT_EXPECT_EQ(matched, 3);
	KT_EXPECT_EQ(attached, 0x5);
	// Child 1 is checked too, since config_match records its arguments before declining.
	for (const child_args &a : seen) {
		KT_EXPECT(a.iot == &tag);
		KT_EXPECT_EQ(a.ioh, PORT + 0x1000);
	}
	KT_EXPECT_EQ(mapped_size, 8u);
	// The window stays mapped after attach, as the children hold its handle.
	KT_EXPECT_EQ(unmaps, 0);
	// Without its window nothing is searched.
	searched = 0;
	board(0x54);
	map_error = 35;
	tsdio_ca.ca_attach(nullptr, &self, &ia);
	KT_EXPECT_EQ(searched, 0);
}
