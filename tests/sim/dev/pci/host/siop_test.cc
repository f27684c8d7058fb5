// The Symbios model running the siop driver's own SCRIPTS, set up as the
// driver sets them up (program copied and patched, a command table with
// its DSA loader, a scheduler slot): INQUIRY and a READ against a disk on
// a host image, SDTR answered through the extended-message interrupts, a
// short read stopping on a phase mismatch with the bytes left in DBC, a
// selection time-out, the wait for SIGP, big-endian host memory, a bus
// reset and an illegal instruction.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dev/ic/siop_script.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/siop.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Siop;
using sim::pci::SiopConfig;

constexpr uint32_t kHost = 0x40000000, kRamBar = 0x80000000;
// PCI addresses (the inbound window maps 0 to the start of RAM).
constexpr uint32_t kScript = 0x10000, kTable = 0x20000, kCdb = 0x21000, kData = 0x30000;
constexpr uint32_t kBlocks = 64;

sim::pci::PciHost *g_host;

class SiopTest : public testing::TestWithParam<int> {
protected:
	// 0 the SCRIPTS in on-chip RAM, 1 in host memory, 2 in big-endian
	// host memory.
	int where() const { return GetParam(); }

	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "siop-test";
		b.ram_size = 16u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		SiopConfig c;
		c.big_endian = where() == 2;
		chip_ = g_host->root.make<Siop>(6, 0, *m_, g_host, c);
		g_host->route_pin = [this](unsigned, unsigned, bool level) { pin_ = level; };
		chip_->conf_write(0x10, 0x1000);
		chip_->conf_write(0x14, 0x90000000);
		chip_->conf_write(0x18, kRamBar);
		chip_->conf_write(0x04, 0x7);
		// SIOP_TRACE=1 prints every instruction (for program faults).
		if (getenv("SIOP_TRACE") != nullptr)
			chip_->trace = [](uint32_t dsp, uint32_t w0, uint32_t w1, uint32_t dsa) {
				printf("%08x: %08x %08x dsa %08x\n", dsp, w0, w1, dsa);
			};

		char path[] = "/tmp/siop_testXXXXXX";
		const int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		image_ = path;
		disk_.resize(kBlocks * 512);
		for (size_t i = 0; i < disk_.size(); i++)
			disk_[i] = (uint8_t)(i * 7 + i / 512);
		ASSERT_EQ(write(fd, disk_.data(), disk_.size()), (ssize_t)disk_.size());
		close(fd);
		std::string err;
		ASSERT_NE(sim::scsi::add_disk(chip_->bus, 2, image_, &err), nullptr) << err;

		w1(0x39, 0xff);		// DIEN
		w1(0x40, 0x8f);		// SIEN0
		w1(0x41, 0xfc);		// SIEN1
		load_scripts();
	}
	void TearDown() override
	{
		unlink(image_.c_str());
		sim::machine_destroy();
	}

	uint8_t r1(uint32_t o) { return (uint8_t)chip_->reg_read(o, 1); }
	uint32_t r4(uint32_t o) { return chip_->reg_read(o, 4); }
	void w1(uint32_t o, uint8_t v) { chip_->reg_write(o, 1, v); }
	void w4(uint32_t o, uint32_t v) { chip_->reg_write(o, 4, v); }

	uint8_t *mem(uint32_t pci) { return m_->ram.host(m_->ram.base() + pci); }
	uint32_t busaddr() const { return where() == 0 ? kRamBar : kScript; }
	uint32_t chip_word(uint32_t v) const { return where() == 2 ? __builtin_bswap32(v) : v; }
	// A word the chip reads from host memory.
	void put(uint32_t pci, uint32_t v)
	{
		v = chip_word(v);
		memcpy(mem(pci), &v, 4);
	}
	uint32_t get(uint32_t pci)
	{
		uint32_t v;
		memcpy(&v, mem(pci), 4);
		return chip_word(v);
	}
	void sput(uint32_t word, uint32_t v)
	{
		if (where() == 0)
			memcpy(&chip_->ram[4 * word], &v, 4);
		else
			put(kScript + 4 * word, v);
	}
	uint32_t sget(uint32_t word)
	{
		uint32_t v;
		if (where() == 0) {
			memcpy(&v, &chip_->ram[4 * word], 4);
			return v;
		}
		return get(kScript + 4 * word);
	}

	void load_scripts()
	{
		for (uint32_t i = 0; i < 360; i++)
			sput(i, siop_script[i]);
		for (uint32_t i : E_abs_msgin_Used)
			sput(i, busaddr() + Ent_siop_script_msgin_buffer);
		// One target (2) switched to a LUN switch after the program,
		// whose LUN 0 entry jumps to the command's reselection entry.
		const uint32_t lsw = 360;
		for (uint32_t i = 0; i < 12; i++)
			sput(lsw + i, lun_switch[i]);
		sput(lsw + E_abs_lunsw_return_Used[0], busaddr() + Ent_siop_script_lunsw_return);
		sput(142, 0x800c0080 | 2);
		sput(143, busaddr() + 4 * lsw + Ent_lun_switch_lunsw_entry);
	}

	// A command table for target 2 LUN 0, its DSA loader patched.
	void table(const std::vector<uint8_t> &cdb, uint32_t datalen, const std::vector<uint8_t> &msgout)
	{
		memset(mem(kTable), 0, 332);
		memcpy(mem(kTable), msgout.data(), msgout.size());
		put(kTable + 32, 0xff);				// no status yet
		put(kTable + 40, 2u << 16);			// SELECT id word
		put(kTable + 48, 1); put(kTable + 52, kTable + 16);
		put(kTable + 56, 2); put(kTable + 60, kTable + 17);
		put(kTable + 64, 0); put(kTable + 68, kTable + 19);
		put(kTable + 72, (uint32_t)msgout.size()); put(kTable + 76, kTable);
		memcpy(mem(kCdb), cdb.data(), cdb.size());
		put(kTable + 80, (uint32_t)cdb.size()); put(kTable + 84, kCdb);
		put(kTable + 88, 1); put(kTable + 92, kTable + 32 + (where() == 2 ? 3 : 0));
		// Data in 4096-byte entries.
		for (uint32_t i = 0; i * 4096 < datalen; i++) {
			put(kTable + 96 + 8 * i, std::min(4096u, datalen - i * 4096));
			put(kTable + 100 + 8 * i, kData + 4096 * i);
		}
		const uint32_t ld = kTable + 232;
		for (uint32_t i = 0; i < 25; i++)
			put(ld + 4 * i, load_dsa[i]);
		for (uint32_t k = 0; k < 4; k++)
			put(ld + 8 * k, (0x78100000 + (k << 16)) | ((kTable >> (8 * k)) & 0xff) << 8);
		put(ld + 4 * E_ldsa_abs_reselected_Used[0], busaddr() + Ent_siop_script_reselected);
		put(ld + 4 * E_ldsa_abs_reselect_Used[0], busaddr() + Ent_siop_script_reselect);
		put(ld + 4 * E_ldsa_abs_selected_Used[0], busaddr() + Ent_siop_script_selected);
		put(ld + 4 * E_ldsa_abs_data_Used[0], kTable + 324);
		put(ld + 4 * E_ldsa_abs_slot_Used[0], busaddr() + Ent_siop_script_script_sched_slot0);
		// Slot 0 busy with this command.
		sput(40, 0x80080000);
		sput(41, kTable + 288);
	}

	// Starts the SCRIPTS at the reselection wait and signals them.
	void go()
	{
		w4(0x2c, busaddr() + Ent_siop_script_reselect);
		ASSERT_TRUE(chip_->waiting());
		w1(0x14, 0x20);
	}
	// The interrupt the SCRIPTS stopped on: DSPS for an INT, else
	// 0x10000 | SIST, or 0x20000 | DSTAT.
	uint32_t stop()
	{
		EXPECT_FALSE(chip_->running());
		EXPECT_TRUE(pin_);
		const uint8_t istat = r1(0x14);
		if (istat & 0x02)
			return 0x10000 | chip_->reg_read(0x42, 2);
		const uint8_t dstat = r1(0x0c);
		if (dstat & 0x04)
			return r4(0x30);
		return 0x20000 | dstat;
	}
	void restart(uint32_t label) { w4(0x2c, busaddr() + label); }

	sim::Machine *m_ = nullptr;
	Siop *chip_ = nullptr;
	bool pin_ = false;
	std::string image_;
	std::vector<uint8_t> disk_;
};

TEST_P(SiopTest, inquiry_and_a_read_run_to_command_complete)
{
	table({0x12, 0, 0, 0, 36, 0}, 36, {0xc0});
	go();
	EXPECT_EQ(stop(), 0xff00u);
	EXPECT_EQ(get(kTable + 32) & 0xff, 0x00u);	// GOOD
	EXPECT_EQ(memcmp(mem(kData + 8), "ZORVEX  ", 8), 0);
	// The slot freed by the SCRIPTS; one entry done.
	EXPECT_EQ(sget(40), 0x80000000u);
	EXPECT_EQ(r1(0x35), 1);

	// READ(10) of 16 blocks from block 8: four entries.
	table({0x28, 0, 0, 0, 0, 8, 0, 0, 16, 0}, 16 * 512, {0xc0});
	restart(Ent_siop_script_sched);
	EXPECT_EQ(stop(), 0xff00u);
	EXPECT_EQ(get(kTable + 32) & 0xff, 0x00u);
	EXPECT_EQ(memcmp(mem(kData), disk_.data() + 8 * 512, 16 * 512), 0);
	EXPECT_EQ(r1(0x35), 2);
	// Idle again: waiting for the next signal with DSA all ones.
	restart(Ent_siop_script_sched);
	EXPECT_TRUE(chip_->waiting());
	EXPECT_EQ(r4(0x10), 0xffffffffu);
}

TEST_P(SiopTest, sdtr_goes_through_the_extended_message_interrupts)
{
	chip_->bus.targets[2]->min_period = 25;
	chip_->bus.targets[2]->max_offset = 8;
	table({0x00, 0, 0, 0, 0, 0}, 0, {0xc0, 0x01, 0x03, 0x01, 12, 16});
	go();
	ASSERT_EQ(stop(), 0xff02u);
	EXPECT_EQ(mem(kTable + 17)[0], 3);	// length
	EXPECT_EQ(mem(kTable + 18)[0], 1);	// SDTR
	put(kTable + 64, 2);			// the rest: period and offset
	restart(Ent_siop_script_get_extmsgdata);
	ASSERT_EQ(stop(), 0xff03u);
	EXPECT_EQ(mem(kTable + 19)[0], 25);
	EXPECT_EQ(mem(kTable + 20)[0], 8);
	// Taken as answered: on to the command, then complete.
	restart(Ent_siop_script_selected);
	EXPECT_EQ(stop(), 0xff00u);
	EXPECT_EQ(get(kTable + 32) & 0xff, 0x00u);
}

TEST_P(SiopTest, a_short_read_stops_on_the_status_phase_with_dbc_left)
{
	// 2 blocks asked for, the table offers 3.
	table({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 3 * 512, {0xc0});
	put(kTable + 96, 3 * 512);
	go();
	ASSERT_EQ(stop(), 0x10000u | 0x80);	// phase mismatch
	EXPECT_EQ(r1(0x0e) & 7, 3);		// STATUS now
	EXPECT_EQ(r4(0x24) & 0xffffff, 512u);
	EXPECT_EQ(r1(0x34) & 0x02, 0x02);	// in a data phase
	// The driver's answer: DSA back, on to the status.
	w4(0x10, kTable);
	restart(Ent_siop_script_status);
	EXPECT_EQ(stop(), 0xff00u);
	EXPECT_EQ(memcmp(mem(kData), disk_.data(), 1024), 0);
}

TEST_P(SiopTest, a_missing_target_times_out_and_a_bad_word_is_illegal)
{
	table({0x00, 0, 0, 0, 0, 0}, 0, {0xc0});
	put(kTable + 40, 5u << 16);
	go();
	EXPECT_EQ(stop(), 0x10000u | 0x0400);
	EXPECT_EQ(chip_->sel_timeouts, 1u);
	// The SCRIPTS went on past the selection: the slot is free.
	EXPECT_EQ(sget(40), 0x80000000u);
	EXPECT_EQ(chip_->dsp(), busaddr() + Ent_siop_script_dispatch + 8);
	// A block move of no bytes is an illegal instruction.
	sput(300, 0x0e000000);
	restart(300 * 4);
	EXPECT_EQ(stop(), 0x20000u | 0x80 | 0x01);
}

TEST_P(SiopTest, a_bus_reset_interrupts_and_the_soft_reset_clears)
{
	w1(0x01, 0x08);
	EXPECT_EQ(stop(), 0x10000u | 0x0002);
	EXPECT_EQ(chip_->bus.targets[2]->resets, 1u);
	EXPECT_FALSE(pin_);
	w1(0x14, 0x40);
	w1(0x14, 0x00);
	EXPECT_EQ(r1(0x04), 0x07);	// SCID as the BIOS left it
	EXPECT_EQ(r1(0x52) & 0xc0, 0x80);
}

INSTANTIATE_TEST_SUITE_P(Where, SiopTest, testing::Values(0, 1, 2));

} // namespace
