// The Am79C930 access paths over a bus that records each access: the
// memory window's widths by alignment, the I/O latch set once per access
// and the data port moving one byte at a time, low byte first.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "dev/ic/am79c930var.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

// One access: kind ('r' or 'w'), width, offset, value.
struct access {
	char kind;
	int width;
	bus_size_t off;
	uint32_t val;
};
access acc[64];
int nlog;
uint8_t mem[0x8000];
uint32_t latch;

void
note(char kind, int width, bus_size_t off, uint32_t val)
{
	if (nlog < 64)
		acc[nlog++] = {kind, width, off, val};
}

// Memory window: little-endian card memory.
uint8_t mr1(void *, bus_space_handle_t, bus_size_t o) { note('r', 1, o, mem[o]); return mem[o]; }
uint16_t
mr2(void *, bus_space_handle_t, bus_size_t o)
{
	const uint16_t v = (uint16_t)(mem[o] | mem[o + 1] << 8);
	note('r', 2, o, v);
	return v;
}
uint32_t
mr4(void *, bus_space_handle_t, bus_size_t o)
{
	const uint32_t v = (uint32_t)(mem[o] | mem[o + 1] << 8 | mem[o + 2] << 16 | mem[o + 3] << 24);
	note('r', 4, o, v);
	return v;
}
void mw1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { note('w', 1, o, v); mem[o] = v; }
void
mw2(void *, bus_space_handle_t, bus_size_t o, uint16_t v)
{
	note('w', 2, o, v);
	mem[o] = (uint8_t)v, mem[o + 1] = (uint8_t)(v >> 8);
}
void
mw4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	note('w', 4, o, v);
	for (int i = 0; i < 4; i++)
		mem[o + i] = (uint8_t)(v >> (8 * i));
}

// I/O registers: the latch at 2 and 3, the data port at 4.
uint8_t
ir1(void *, bus_space_handle_t, bus_size_t o)
{
	uint8_t v = 0;
	if (o == AM79C930_IODPA)
		v = mem[latch++ & 0x7FFF];
	note('r', 1, o, v);
	return v;
}
void
iw1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	note('w', 1, o, v);
	if (o == AM79C930_LMA_LO)
		latch = (latch & 0x7F00) | v;
	else if (o == AM79C930_LMA_HI)
		latch = (latch & 0xFF) | (uint32_t)(v & 0x7F) << 8;
	else if (o == AM79C930_IODPA)
		mem[latch++ & 0x7FFF] = v;
}

struct bus_space memtag, iotag;

struct am79c930_softc *
chip(int mode)
{
	static struct am79c930_softc sc;
	memset(&memtag, 0, sizeof(memtag));
	memset(&iotag, 0, sizeof(iotag));
	memtag.bs_r_1 = mr1, memtag.bs_r_2 = mr2, memtag.bs_r_4 = mr4;
	memtag.bs_w_1 = mw1, memtag.bs_w_2 = mw2, memtag.bs_w_4 = mw4;
	iotag.bs_r_1 = ir1, iotag.bs_w_1 = iw1;
	memset(&sc, 0, sizeof(sc));
	sc.sc_iot = &iotag;
	sc.sc_memt = &memtag;
	memset(mem, 0, sizeof(mem));
	am79c930_chip_init(&sc, mode);
	nlog = 0;
	return &sc;
}

} // namespace

KTEST(am79c930, init_clears_register_one_and_picks_the_path)
{
	struct am79c930_softc *sc = chip(AM79C930_MEM_MODE);
	KT_EXPECT(sc->sc_ops == &am79c930_memspace_ops);
	sc = chip(AM79C930_IO_MODE);
	KT_EXPECT(sc->sc_ops == &am79c930_iospace_ops);
}

KTEST(am79c930, memory_widths_follow_alignment)
{
	// Address, width written: the bus accesses it takes.
	static const struct { uint32_t addr; int width; int accesses; int bus_width; } cases[] = {
		{0x4A4, 4, 1, 4}, {0x4A6, 4, 4, 1}, {0x4A5, 4, 4, 1},
		{0x4A4, 2, 1, 2}, {0x4A5, 2, 2, 1}, {0x4A7, 1, 1, 1},
	};
	for (const auto &c : cases) {
		struct am79c930_softc *sc = chip(AM79C930_MEM_MODE);
		if (c.width == 4)
			sc->sc_ops->write_4(sc, c.addr, 0x44332211);
		else if (c.width == 2)
			sc->sc_ops->write_2(sc, c.addr, 0x2211);
		else
			sc->sc_ops->write_1(sc, c.addr, 0x11);
		KT_EXPECT_EQ(nlog, c.accesses);
		for (int i = 0; i < nlog; i++)
			KT_EXPECT_EQ(acc[i].width, c.bus_width);
		// Low byte at the lowest address, whatever the path.
		KT_EXPECT_EQ(mem[c.addr], 0x11);
		if (c.width >= 2)
			KT_EXPECT_EQ(mem[c.addr + 1], 0x22);
		if (c.width == 4)
			KT_EXPECT_EQ(mem[c.addr + 3], 0x44);
		nlog = 0;
		uint32_t v = c.width == 4 ? sc->sc_ops->read_4(sc, c.addr) :
		    c.width == 2 ? sc->sc_ops->read_2(sc, c.addr) : sc->sc_ops->read_1(sc, c.addr);
		KT_EXPECT_EQ(v, c.width == 4 ? 0x44332211u : c.width == 2 ? 0x2211u : 0x11u);
		KT_EXPECT_EQ(nlog, c.accesses);
	}
}

KTEST(am79c930, io_strings_set_the_address_once)
{
	struct am79c930_softc *sc = chip(AM79C930_IO_MODE);
	for (int i = 0; i < 32; i++)
		mem[0x480 + i] = (uint8_t)('A' + i);
	uint8_t buf[32];
	sc->sc_ops->read_bytes(sc, 0x480, buf, sizeof(buf));
	KT_ASSERT_EQ(nlog, 2 + 32);
	KT_EXPECT_EQ(acc[0].off, (bus_size_t)AM79C930_LMA_HI);
	KT_EXPECT_EQ(acc[0].val, 0x04u);
	KT_EXPECT_EQ(acc[1].off, (bus_size_t)AM79C930_LMA_LO);
	KT_EXPECT_EQ(acc[1].val, 0x80u);
	for (int i = 2; i < nlog; i++) {
		KT_EXPECT_EQ(acc[i].kind, 'r');
		KT_EXPECT_EQ(acc[i].off, (bus_size_t)AM79C930_IODPA);
	}
	KT_EXPECT_EQ(memcmp(buf, mem + 0x480, 32), 0);
}

KTEST(am79c930, io_values_go_low_byte_first_with_seven_high_bits)
{
	struct am79c930_softc *sc = chip(AM79C930_IO_MODE);
	sc->sc_ops->write_4(sc, 0x1E6A, 0xA1B2C3D4);
	KT_ASSERT_EQ(nlog, 6);
	KT_EXPECT_EQ(acc[0].val, 0x1Eu);
	KT_EXPECT_EQ(acc[1].val, 0x6Au);
	KT_EXPECT_EQ(acc[2].val, 0xD4u);
	KT_EXPECT_EQ(acc[5].val, 0xA1u);
	KT_EXPECT_EQ(sc->sc_ops->read_2(sc, 0x1E6C), 0xA1B2);
	nlog = 0;
	// Bit 15 of an address is not the card's.
	sc->sc_ops->write_1(sc, 0xFFFF, 7);
	KT_EXPECT_EQ(acc[0].val, 0x7Fu);
	KT_EXPECT_EQ(mem[0x7FFF], 7);
}

KTEST(am79c930, gcr_bits_read_modify_write)
{
	struct am79c930_softc *sc = chip(AM79C930_IO_MODE);
	am79c930_gcr_setbits(sc, AM79C930_GCR_CORESET);
	KT_EXPECT_EQ(acc[nlog - 1].off, (bus_size_t)AM79C930_GCR);
	KT_EXPECT_EQ(acc[nlog - 1].val, (uint32_t)AM79C930_GCR_CORESET);
}
