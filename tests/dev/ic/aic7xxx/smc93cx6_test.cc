// The 93Cx6 reader against the 93C46 model behind the aic7xxx SEEPROM
// register: the words come back as the EEPROM holds them, the READ
// command and address go out as the part takes them, and the access
// pattern holds for both register widths and without a ready bit.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/ic/smc93cx6var.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/runner/ktest.h"

namespace {

struct ahc_softc sc;

// The adapter's SEEPROM lines as its driver describes them.
void
desc(struct serial_eeprom_desc *sd, bool ready = true)
{
	ahc_env_softc(&sc);
	memset(sd, 0, sizeof(*sd));
	sd->tag = sc.tag;
	sd->handle = sc.bsh;
	sd->reg_width = 1;
	sd->control_reg = sd->status_reg = sd->data_reg = SEECTL;
	sd->addr_bits = 6;
	sd->mode_bit = SEEMS;
	sd->ready_bit = ready ? SEERDY : 0;
	sd->cs_bit = SEECS;
	sd->clock_bit = SEECK;
	sd->out_bit = SEEDO;
	sd->in_bit = SEEDI;
}

uint16_t
pattern(int i)
{
	return (uint16_t)(0x8001 ^ (i * 0x1357));
}

// Rising clock edges among the logged writes.
int
rising_edges(void)
{
	int n = 0;
	bool clk = false;
	for (int i = 0; i < ahc_env_nlog && i < 4096; i++) {
		if (!ahc_env_log[i].write)
			continue;
		const bool c = ahc_env_log[i].val & SEECK;
		n += c && !clk;
		clk = c;
	}
	return n;
}

// A register that answers every read with all bits set and logs widths.
int width4_accesses, other_accesses;
uint32_t
r4_ones(void *, bus_space_handle_t, bus_size_t)
{
	width4_accesses++;
	return 0xffffffff;
}
void
w4_log(void *, bus_space_handle_t, bus_size_t, uint32_t)
{
	width4_accesses++;
}
uint8_t
r1_bad(void *, bus_space_handle_t, bus_size_t)
{
	other_accesses++;
	return 0;
}
void
w1_bad(void *, bus_space_handle_t, bus_size_t, uint8_t)
{
	other_accesses++;
}

} // namespace

KTEST(smc93cx6, reads_every_word_the_eeprom_holds)
{
	struct serial_eeprom_desc sd;
	struct Case {
		bool ready;
		int start, count;
	} cases[] = {{true, 0, 64}, {false, 0, 32}, {true, 32, 32}, {true, 63, 1}};
	for (auto &c : cases) {
		desc(&sd, c.ready);
		for (int i = 0; i < 64; i++)
			ahc_env_hook("ahc.see_word", (int64_t)i << 16 | pattern(i));
		uint16_t buf[64];
		memset(buf, 0, sizeof(buf));
		KT_EXPECT_EQ(read_seeprom(&sd, buf, (bus_size_t)c.start, (bus_size_t)c.count), 1);
		for (int i = 0; i < c.count; i++)
			KT_EXPECT_EQ(buf[i], pattern(c.start + i));
		KT_EXPECT_EQ(ahc_env_hook("ahc.see_reads", 0), c.count);
	}
}

KTEST(smc93cx6, address_0_of_a_6_bit_part_clocks_3_and_6_bits)
{
	struct serial_eeprom_desc sd;
	desc(&sd);
	ahc_env_log_reset();
	uint16_t w;
	read_seeprom(&sd, &w, 0, 1);
	// After the start bit the part took opcode 10 and six zero bits.
	KT_EXPECT_EQ(ahc_env_hook("ahc.see_cmd", 0), (int64_t)8 << 16 | 0x80);
	// Select, 3 + 6 command bits, 17 data clocks, deselect.
	KT_EXPECT_EQ(rising_edges(), 1 + 3 + 6 + 17 + 1);
	// Every write keeps the interface enabled.
	for (int i = 0; i < ahc_env_nlog; i++)
		if (ahc_env_log[i].write)
			KT_EXPECT(ahc_env_log[i].val & SEEMS);
	// An 8-bit part's address takes two more clocks.
	sd.addr_bits = 8;
	ahc_env_log_reset();
	read_seeprom(&sd, &w, 0, 1);
	KT_EXPECT_EQ(rising_edges(), 1 + 3 + 8 + 17 + 1);
}

KTEST(smc93cx6, count_0_touches_nothing)
{
	struct serial_eeprom_desc sd;
	desc(&sd);
	ahc_env_log_reset();
	uint16_t w = 0x1234;
	KT_EXPECT_EQ(read_seeprom(&sd, &w, 5, 0), 1);
	KT_EXPECT_EQ(ahc_env_nlog, 0);
	KT_EXPECT_EQ(w, 0x1234);
}

KTEST(smc93cx6, reg_width_4_makes_every_access_32_bit)
{
	static struct bus_space t;
	t.bs_r_1 = r1_bad;
	t.bs_w_1 = w1_bad;
	t.bs_r_4 = r4_ones;
	t.bs_w_4 = w4_log;
	struct serial_eeprom_desc sd;
	desc(&sd);
	sd.tag = &t;
	sd.reg_width = 4;
	sd.control_reg = 0x10;
	sd.status_reg = 0x14;
	sd.data_reg = 0x18;
	uint16_t w[2];
	KT_EXPECT_EQ(read_seeprom(&sd, w, 0, 2), 1);
	KT_EXPECT_EQ(other_accesses, 0);
	KT_EXPECT_GT(width4_accesses, 0);
	// Data-in always 1: sixteen ones.
	KT_EXPECT_EQ(w[0], 0xffff);
	KT_EXPECT_EQ(w[1], 0xffff);
}
