// The Symbios model as a 53c1010-66 running the esiop driver's own SCRIPTS,
// set up as the driver sets them up (program copied and patched, the
// target and LUN tables, the scheduler ring, the done ring): a skipped
// slot freed without a selection and the next command run to the done
// ring with the interrupt on the fly at idle; a done ring whose slot the
// host has not emptied holds the SCRIPTS until it has; tagged commands to
// two disks that disconnect and come back through their tag tables in turn;
// a bounded run of commands against a target answering at random.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dev/ic/esiop_script.h"
#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/siop.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Siop;
using sim::pci::SiopConfig;

constexpr uint32_t kHost = 0x40000000, kRamBar = 0x80000000;
// PCI addresses (the inbound window maps 0 to the start of RAM); the done
// ring 1024-aligned as the driver's tag-table pages give it.
constexpr uint32_t kScript = 0x10000, kTable = 0x20000, kCdb = 0x21000, kData = 0x30000,
		   kDone = 0x28000, kTags = 0x2c000;
constexpr uint32_t kSem = 467, kRing = 468, kTargets = 724, kLuns = 740;

sim::pci::PciHost *g_host;

class EsiopTest : public testing::TestWithParam<int> {
protected:
	// 0 the SCRIPTS in on-chip RAM, 1 in host memory.
	int where() const { return GetParam(); }

	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "esiop-test";
		b.ram_size = 16u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		SiopConfig c;
		c.disconnect = disconnect_;
		c.product = 0x0021;
		c.revision = 0;
		c.ram_size = 8192;
		chip_ = g_host->root.make<Siop>(6, 0, *m_, g_host, c);
		g_host->route_pin = [this](unsigned, unsigned, bool level) { pin_ = level; };
		chip_->conf_write(0x10, 0x1000);
		chip_->conf_write(0x14, 0x90000000);
		chip_->conf_write(0x18, kRamBar);
		chip_->conf_write(0x04, 0x7);

		char path[] = "/tmp/esiop_testXXXXXX";
		const int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		image_ = path;
		disk_.resize(64 * 512);
		for (size_t i = 0; i < disk_.size(); i++)
			disk_[i] = (uint8_t)(i * 7 + i / 512);
		std::vector<uint8_t> &disk = disk_;
		ASSERT_EQ(write(fd, disk.data(), disk.size()), (ssize_t)disk.size());
		close(fd);
		std::string err;
		ASSERT_NE(sim::scsi::add_disk(chip_->bus, 2, image_, &err), nullptr) << err;
		ASSERT_NE(sim::scsi::add_disk(chip_->bus, 3, image_, &err), nullptr) << err;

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
	void put(uint32_t pci, uint32_t v) { memcpy(mem(pci), &v, 4); }
	uint32_t get(uint32_t pci)
	{
		uint32_t v;
		memcpy(&v, mem(pci), 4);
		return v;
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
	void loads(uint32_t first, uint32_t opcode, uint32_t addr)
	{
		for (uint32_t k = 0; k < 4; k++)
			sput(first + 2 * k, (opcode + (k << 16)) | ((addr >> (8 * k)) & 0xff) << 8);
	}

	void load_scripts()
	{
		for (uint32_t i = 0; i < 466; i++)
			sput(i, esiop_script[i]);
		for (uint32_t i : E_tlq_offset_Used)
			sput(i, 232);
		for (uint32_t i : E_saved_offset_offset_Used)
			sput(i, 236);
		for (uint32_t i : E_abs_msgin2_Used)
			sput(i, busaddr() + 4 * 466);
		for (uint32_t i : E_abs_sem_Used)
			sput(i, busaddr() + 4 * kSem);
		sput(kSem, 0);
		for (uint32_t s = 0; s < 256; s++)
			sput(kRing + s, 1);
		w1(0x68, 0);			// SCRATCHE: slot 0, done slot 0
		w1(0x6a, 0);
		w4(0x64, busaddr() + 4 * kRing);
		loads(Ent_esiop_script_sched_wrap / 4, 0x78640000, busaddr() + 4 * kRing);
		memset(mem(kDone), 0, 1024);
		w4(0x6c, kDone);
		loads(Ent_esiop_script_done_wrap / 4, 0x786c0000, kDone);
		w4(0x60, 0);
		const uint32_t tt = busaddr() + 4 * kTargets;
		for (uint32_t k = 0; k < 4; k++)
			sput(40 + 2 * k, sget(40 + 2 * k) | ((tt >> (8 * k)) & 0xff) << 8);
		// Targets 2 and 3's LUN tables.
		sput(kTargets + 2, busaddr() + 4 * kLuns);
		sput(kLuns, 2u << 16);
		sput(kTargets + 3, busaddr() + 4 * (kLuns + 18));
		sput(kLuns + 18, 3u << 16);
	}

	// A 240-byte table at t for a target's LUN 0 (2 unless named), untagged.
	void table(uint32_t t, const std::vector<uint8_t> &cdb, uint32_t datalen, uint32_t target = 2)
	{
		memset(mem(t), 0, 240);
		mem(t)[0] = 0xc0;			// IDENTIFY
		put(t + 32, 0xff);
		put(t + 40, target << 16);
		put(t + 48, 1); put(t + 52, t + 16);
		put(t + 56, 2); put(t + 60, t + 17);
		put(t + 64, 0); put(t + 68, t + 19);
		put(t + 72, 1); put(t + 76, t);
		memcpy(mem(kCdb), cdb.data(), cdb.size());
		put(t + 80, (uint32_t)cdb.size()); put(t + 84, kCdb);
		put(t + 88, 1); put(t + 92, t + 32);
		put(t + 96, datalen); put(t + 100, kData);
		put(t + 232, 0x03 | target << 8);	// tlq
		put(t + 236, 0xffffffff);		// nothing saved
	}

	// Starts the SCRIPTS at the reselection wait; slot 0 skipped, slot 1
	// the command at kTable + 240; signals them.
	void go()
	{
		table(kTable, {0x12, 0, 0, 0, 36, 0}, 36);
		table(kTable + 240, {0x12, 0, 0, 0, 36, 0}, 36);
		w4(0x2c, busaddr() + Ent_esiop_script_reselect);
		ASSERT_TRUE(chip_->waiting());
		sput(kRing, kTable | 0x2);
		sput(kRing + 1, kTable + 240);
		w1(0x14, 0x20);
	}

	sim::Machine *m_ = nullptr;
	Siop *chip_ = nullptr;
	bool pin_ = false;
	bool disconnect_ = false;
	std::string image_;
	std::vector<uint8_t> disk_;
};

// The same with targets that disconnect after each command.
class EsiopDisconnectTest : public EsiopTest {
protected:
	void SetUp() override
	{
		disconnect_ = true;
		EsiopTest::SetUp();
	}
};

TEST_P(EsiopTest, a_skipped_slot_is_freed_and_the_next_command_lands_in_the_done_ring)
{
	go();
	// Idle again, having raised the interrupt on the fly only.
	EXPECT_TRUE(chip_->waiting());
	EXPECT_TRUE(pin_);
	EXPECT_EQ(r1(0x14) & 0x07, 0x04);
	EXPECT_EQ(chip_->selections, 1u);
	EXPECT_EQ(sget(kRing), kTable | 0x3u);
	EXPECT_EQ(sget(kRing + 1), (kTable + 240) | 0x1u);
	EXPECT_EQ(get(kDone), 0x03u | 2u << 8);
	EXPECT_EQ(sget(kSem), 0x3u);
	EXPECT_EQ(r1(0x68), 2);				// ring slot
	EXPECT_EQ(r1(0x6a), 1);				// done slot
	EXPECT_EQ(r4(0x6c), kDone + 4);
	EXPECT_EQ(get(kTable + 240 + 32) & 0xff, 0x00u);	// GOOD
	EXPECT_EQ(memcmp(mem(kData + 8), "ZORVEX  ", 8), 0);
	// One data entry done, saved as the progress word (byte 1).
	EXPECT_EQ(mem(kTable + 240)[237], 1);
}

TEST_P(EsiopTest, a_done_slot_not_yet_emptied_holds_the_scripts)
{
	put(kDone, 0x12345678);
	go();
	EXPECT_TRUE(chip_->running());
	const uint32_t at = r4(0x2c) - busaddr();
	EXPECT_GE(at, Ent_esiop_script_done_wait);
	EXPECT_LT(at, Ent_esiop_script_done_wait + 24);
	m_->clock.advance(100000);
	EXPECT_TRUE(chip_->running());
	EXPECT_EQ(get(kDone), 0x12345678u);
	// The host empties it: the completion goes in and the SCRIPTS idle.
	put(kDone, 0);
	m_->clock.advance(100000);
	EXPECT_TRUE(chip_->waiting());
	EXPECT_EQ(get(kDone), 0x03u | 2u << 8);
}

TEST_P(EsiopDisconnectTest, tagged_commands_to_two_disks_disconnect_and_come_back_in_turn)
{
	// Target 2 tag 5 and target 3 tag 9, each a READ(10) of two blocks
	// into its own buffer, each LUN with its own tag table.
	const uint32_t targets[2] = {2, 3}, tags[2] = {5, 9}, blocks[2] = {3, 40};
	memset(mem(kTags), 0, 2048);
	sput(kLuns + 3, kTags);
	sput(kLuns + 18 + 3, kTags + 1024);
	for (int i = 0; i < 2; i++) {
		const uint32_t t = kTable + 240 * (uint32_t)i;
		const std::vector<uint8_t> cdb = {0x28, 0, 0, 0, 0, (uint8_t)blocks[i], 0, 0, 2, 0};
		table(t, cdb, 1024, targets[i]);
		mem(t)[1] = 0x20;
		mem(t)[2] = (uint8_t)tags[i];
		put(t + 72, 3);
		put(t + 84, kCdb + 16 * (uint32_t)(i + 1));
		memcpy(mem(kCdb + 16 * (uint32_t)(i + 1)), cdb.data(), cdb.size());
		put(t + 100, kData + 0x1000 * (uint32_t)i);
		put(t + 232, 0x07 | targets[i] << 8 | tags[i] << 24);
		put(kTags + 1024 * (uint32_t)i + 4 * tags[i], t);
	}
	w4(0x2c, busaddr() + Ent_esiop_script_reselect);
	ASSERT_TRUE(chip_->waiting());
	sput(kRing, kTable);
	sput(kRing + 1, kTable + 240);
	w1(0x14, 0x20);
	// Both selected and gone before either comes back.
	EXPECT_EQ(chip_->selections, 2u);
	EXPECT_EQ(chip_->reselections, 0u);
	m_->clock.advance(1000000);
	EXPECT_TRUE(chip_->waiting());
	EXPECT_EQ(chip_->reselections, 2u);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(get(kDone + 4 * (uint32_t)i), 0x07u | targets[i] << 8 | tags[i] << 24);
		EXPECT_EQ(memcmp(mem(kData + 0x1000 * (uint32_t)i), disk_.data() + 512 * blocks[i], 1024), 0);
	}
	EXPECT_EQ(r1(0x14) & 0x07, 0x04);
}

// Commands in turn against a target answering at random: BUSY, QUEUE
// FULL, an absent LUN, a command it fails, a negotiation it agrees to,
// lowers or rejects, leaving the bus after the command or not. The
// SCRIPTS either finish the command into the done ring with the status
// the target gave, or stop on a script interrupt of the driver's or a
// SCSI interrupt: never a bad instruction, a bus fault or a run that
// does not end.
class EsiopFuzzTest : public EsiopTest {
protected:
	void SetUp() override
	{
		seed_ = 0x51ed2701u + 7919u * (uint32_t)GetParam();
		disconnect_ = next() % 2;
		EsiopTest::SetUp();
	}
	uint32_t next()
	{
		seed_ ^= seed_ << 13;
		seed_ ^= seed_ >> 17;
		seed_ ^= seed_ << 5;
		return seed_;
	}
	uint32_t seed_ = 0;
};

TEST_P(EsiopFuzzTest, random_target_answers_end_in_the_done_ring_or_a_known_interrupt)
{
	sim::scsi::Target *tgt = chip_->bus.targets[2].get();
	ASSERT_NE(tgt, nullptr);
	const sim::scsi::Answer answers[] = {sim::scsi::Answer::Agree, sim::scsi::Answer::Lower,
	    sim::scsi::Answer::Reject};
	w4(0x2c, busaddr() + Ent_esiop_script_reselect);
	ASSERT_TRUE(chip_->waiting());
	uint32_t ndone = 0;	// only good ends go through the done ring
	for (uint32_t k = 0; k < 8; k++) {
		const uint32_t t = kTable + 240 * k;
		std::vector<uint8_t> cdb;
		uint8_t want = 0x00;
		switch (next() % 4) {
		case 0: cdb = {0x12, 0, 0, 0, 36, 0}; break;
		case 1: cdb = {0x00, 0, 0, 0, 0, 0}; break;
		case 2: cdb = {0x28, 0, 0, 0, 0, (uint8_t)(next() % 60), 0, 0, 2, 0}; break;
		default: cdb = {0xff, 0, 0, 0, 0, 0}; want = 0x02; break;
		}
		table(t, cdb, cdb[0] == 0x28 ? 1024 : 36);
		const bool lun1 = next() % 6 == 0;
		if (lun1) {
			mem(t)[0] |= 1;
			put(t + 232, get(t + 232) | 1u << 16);
			if (cdb[0] != 0x12)
				want = 0x02;
		}
		if (next() % 3 == 0)
			mem(t)[0] &= 0xbf;	// IDENTIFY without leave to disconnect
		if (next() % 8 == 0) {
			const uint8_t sdtr[] = {0x01, 0x03, 0x01, (uint8_t)(10 + next() % 40),
			    (uint8_t)(next() % 32)};
			memcpy(mem(t) + 1, sdtr, sizeof(sdtr));
			put(t + 72, 1 + sizeof(sdtr));
			tgt->sdtr_answer = answers[next() % 3];
		}
		switch (next() % 8) {
		case 0: tgt->busy_next = 1; want = 0x08; break;
		case 1: tgt->queue_full_next = 1; want = 0x28; break;
		default: break;
		}
		sput(kLuns + 2 + 2 * (lun1 ? 1 : 0), t);	// the LUN's untagged word
		sput(kRing + k, t);
		w1(0x14, 0x20);
		m_->clock.advance(1000000);
		ASSERT_FALSE(chip_->running()) << "command " << k;
		if (!chip_->waiting()) {
			const uint8_t dstat = r1(0x0c);
			const uint16_t sist = (uint16_t)(r1(0x42) | r1(0x43) << 8);
			EXPECT_EQ(dstat & 0x21, 0) << "command " << k;
			if (dstat & 0x04) {
				const uint32_t code = r4(0x30);
				const uint32_t known[] = {0xff00, 0xff01, 0xff02, 0xff03, 0xff04,
				    0xff80, 0xffff};
				EXPECT_NE(std::find(std::begin(known), std::end(known), code),
				    std::end(known)) << std::hex << code;
				if (code == 0xff00) {
					// A bad status: the driver restarts the scheduler.
					EXPECT_EQ(mem(t)[32], want) << "command " << k;
					w4(0x2c, busaddr() + Ent_esiop_script_sched);
					m_->clock.advance(1000000);
					ASSERT_TRUE(chip_->waiting()) << "command " << k;
					continue;
				}
			} else {
				EXPECT_NE(sist, 0) << "command " << k;
			}
			return;		// the driver would take it from here
		}
		EXPECT_EQ(want, 0x00) << "command " << k;
		EXPECT_EQ(mem(t)[32], 0x00) << "command " << k;
		EXPECT_EQ(get(kDone + 4 * ndone), get(t + 232)) << "command " << k;
		put(kDone + 4 * ndone++, 0);
		if (cdb[0] == 0x28 && !lun1) {
			EXPECT_EQ(memcmp(mem(kData), disk_.data() + 512 * cdb[5], 1024), 0);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Where, EsiopTest, testing::Values(0, 1));
INSTANTIATE_TEST_SUITE_P(Seed, EsiopFuzzTest, testing::Range(0, 16));
INSTANTIATE_TEST_SUITE_P(Where, EsiopDisconnectTest, testing::Values(0, 1));

} // namespace
