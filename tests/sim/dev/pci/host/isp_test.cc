// The ISP model as a 24xx behind a switch, by mailbox commands and the
// entries EXECUTE IOCB hands it: several ids only when the firmware says
// so, each virtual port at its own port id, the name server listing the
// disks and our ports, a disk logged in at the handle the host chose.

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "sim/dev/pci/isp.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Isp;
using sim::pci::IspConfig;

constexpr uint32_t kHost = 0x40000000;
// PCI addresses (the inbound window maps 0 to the start of RAM).
constexpr uint32_t kIcb = 0x1000, kEntry = 0x2000, kCmd = 0x3000, kRsp = 0x4000, kPdb = 0x5000;
constexpr uint16_t kOk = 0x4000, kInvalid = 0x4001, kParam = 0x4006;

sim::pci::PciHost *g_host;

class IspFabricTest : public testing::TestWithParam<bool> {
protected:
	bool multi_id() const { return GetParam(); }

	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "isp-test";
		b.ram_size = 1u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		IspConfig c;
		c.product = 0x2422;
		c.fabric = true;
		c.multi_id = multi_id();
		chip_ = g_host->root.make<Isp>(6, 0, *m_, g_host, c);
		chip_->conf_write(0x04, 0x7);
		char path[] = "/tmp/isp_testXXXXXX";
		const int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		image_ = path;
		std::vector<uint8_t> disk(64 * 512);
		ASSERT_EQ(write(fd, disk.data(), disk.size()), (ssize_t)disk.size());
		close(fd);
		std::string err;
		ASSERT_NE(sim::scsi::add_disk(chip_->buses[0], 0, image_, &err), nullptr) << err;
		ASSERT_EQ(cmd({0x02, 0, 0, 1}), kOk);	// the resident firmware
	}
	void TearDown() override
	{
		unlink(image_.c_str());
		sim::machine_destroy();
	}

	uint8_t *mem(uint32_t pci) { return m_->ram.host(m_->ram.base() + pci); }
	void put32(uint32_t pci, uint32_t v) { memcpy(mem(pci), &v, 4); }
	uint16_t box(unsigned n)
	{
		uint32_t v = 0;
		EXPECT_TRUE(chip_->mem_read(0x14, 0x80 + 2 * n, 2, &v));
		return (uint16_t)v;
	}
	// One mailbox command: its status, with events the firmware raises
	// on the way taken and acknowledged.
	uint16_t cmd(std::vector<uint16_t> in)
	{
		in.resize(12);
		for (unsigned n = 0; n < in.size(); n++)
			EXPECT_TRUE(chip_->mem_write(0x14, 0x80 + 2 * n, 2, in[n]));
		EXPECT_TRUE(chip_->mem_write(0x14, 0x48, 4, 0x50000000));
		for (int i = 0; i < 100; i++) {
			m_->clock.advance(10000);
			uint32_t isr = 0;
			EXPECT_TRUE(chip_->mem_read(0x14, 0x44, 4, &isr));
			if (!(isr & 0x8000))
				continue;
			const uint16_t s = box(0);
			EXPECT_TRUE(chip_->mem_write(0x14, 0x48, 4, 0xa0000000));
			if (s < 0x8000)
				return s;
		}
		ADD_FAILURE() << "no answer to command " << in[0];
		return 0;
	}
	// The next event the firmware raises: mailboxes 0 and 3, acknowledged.
	std::pair<uint16_t, uint16_t> event()
	{
		for (int i = 0; i < 100; i++) {
			m_->clock.advance(10000);
			uint32_t isr = 0;
			EXPECT_TRUE(chip_->mem_read(0x14, 0x44, 4, &isr));
			if (!(isr & 0x8000))
				continue;
			const std::pair<uint16_t, uint16_t> e{box(0), box(3)};
			EXPECT_TRUE(chip_->mem_write(0x14, 0x48, 4, 0xa0000000));
			return e;
		}
		ADD_FAILURE() << "no event";
		return {0, 0};
	}
	// EXECUTE IOCB on the entry at kEntry: the entry's status.
	uint16_t iocb()
	{
		EXPECT_EQ(cmd({0x54, 64, 0, (uint16_t)kEntry}), kOk);
		uint16_t s;
		memcpy(&s, mem(kEntry + 64 + 8), 2);
		return s;
	}

	sim::Machine *m_ = nullptr;
	Isp *chip_ = nullptr;
	std::string image_;
};

TEST_P(IspFabricTest, virtual_ports_take_their_own_port_ids_only_with_several_ids)
{
	ASSERT_EQ(cmd({0x08}), kOk);
	EXPECT_EQ(box(6), multi_id() ? 0x04 : 0);
	// A control block with one virtual port after it.
	memset(mem(kIcb), 0, 256);
	mem(kIcb + 128)[0] = 1;
	ASSERT_EQ(cmd({0x48, 0, 0, (uint16_t)kIcb}), multi_id() ? kOk : kInvalid);
	if (!multi_id()) {
		ASSERT_EQ(cmd({0x60, 0, 0, (uint16_t)kIcb}), kOk);
	}
	const uint32_t ports = multi_id() ? 2 : 1;
	for (uint16_t chan = 0; chan < 3; chan++) {
		std::vector<uint16_t> in{0x20};
		in.resize(10);
		in[9] = chan;
		const uint16_t s = cmd(in);
		// Without several ids mailbox 9 is not looked at.
		if (multi_id() && chan >= ports) {
			EXPECT_EQ(s, kParam);
			continue;
		}
		ASSERT_EQ(s, kOk);
		const uint32_t id = (uint32_t)box(3) << 16 | box(2);
		EXPECT_EQ(id, 0x010100u + (multi_id() ? chan : 0)) << chan;
		EXPECT_EQ(box(6), 3);	// an F port
	}

	// GID_FT for FC-4 type 8: the disk and each of our ports, the last
	// one flagged.
	memset(mem(kEntry), 0, 128);
	mem(kEntry)[0] = 0x29;
	put32(kEntry + 40, kCmd);
	put32(kEntry + 48, 20);
	put32(kEntry + 52, kRsp);
	put32(kEntry + 60, 64);
	static const uint8_t gid_ft[20] = {1, 0, 0, 0, 0xfc, 2, 0, 0, 0x01, 0x71, 0, 14,
	                                   0, 0, 0, 0, 0, 0, 0, 8};
	memcpy(mem(kCmd), gid_ft, sizeof(gid_ft));
	ASSERT_EQ(iocb(), 0);
	const uint8_t *r = mem(kRsp);
	EXPECT_EQ(r[8] << 8 | r[9], 0x8002);
	std::vector<uint32_t> listed;
	for (const uint8_t *e = r + 16; listed.size() < 8; e += 4) {
		listed.push_back((uint32_t)e[1] << 16 | e[2] << 8 | e[3]);
		if (e[0] & 0x80)
			break;
	}
	std::vector<uint32_t> want{0x020100, 0x010100};
	if (multi_id())
		want.push_back(0x010101);
	EXPECT_EQ(listed, want);
}

TEST_P(IspFabricTest, a_disk_logged_in_answers_at_the_hosts_handle)
{
	memset(mem(kIcb), 0, 256);
	ASSERT_EQ(cmd({0x60, 0, 0, (uint16_t)kIcb}), kOk);
	auto pdb = [this](uint16_t handle) { return cmd({0x64, handle, 0, (uint16_t)kPdb}); };
	EXPECT_EQ(pdb(5), kParam);
	// A login entry for port 0x020100 at handle 5; one for a port the
	// switch does not have fails.
	const struct {
		uint32_t port;
		uint16_t status;
	} logins[] = {{0x020100, 0}, {0x020107, 0x31}};
	for (const auto &l : logins) {
		memset(mem(kEntry), 0, 128);
		mem(kEntry)[0] = 0x52;
		mem(kEntry)[10] = 5;
		mem(kEntry)[16] = (uint8_t)l.port;
		mem(kEntry)[17] = (uint8_t)(l.port >> 8);
		mem(kEntry)[18] = (uint8_t)(l.port >> 16);
		EXPECT_EQ(iocb(), l.status);
	}
	ASSERT_EQ(pdb(5), kOk);
	const uint8_t *p = mem(kPdb);
	EXPECT_EQ((uint32_t)p[8] << 16 | p[9] << 8 | p[10], 0x020100u);
	EXPECT_EQ(p[14] | p[15] << 8, 5);
	EXPECT_EQ(pdb(6), kParam);
	// The fabric controller answers at its own handle.
	ASSERT_EQ(pdb(0x7fe), kOk);
	EXPECT_EQ((uint32_t)p[8] << 16 | p[9] << 8 | p[10], 0xfffffeu);
	// A logout frees the handle.
	memset(mem(kEntry), 0, 128);
	mem(kEntry)[0] = 0x52;
	mem(kEntry)[10] = 5;
	mem(kEntry)[12] = 8;
	EXPECT_EQ(iocb(), 0);
	EXPECT_EQ(pdb(5), kParam);
}

TEST_P(IspFabricTest, a_name_server_change_names_the_channel_told)
{
	memset(mem(kIcb), 0, 256);
	mem(kIcb + 128)[0] = 1;
	ASSERT_EQ(cmd({(uint16_t)(multi_id() ? 0x48 : 0x60), 0, 0, (uint16_t)kIcb}), kOk);
	for (const uint16_t chan : {1, 0, 5}) {
		chip_->name_server_changed(chan);
		// The start's loop-up and database events may come first.
		auto e = event();
		while (e.first == 0x8011 || e.first == 0x8014)
			e = event();
		EXPECT_EQ(e.first, 0x8015);
		EXPECT_EQ(e.second, chan);
	}
}

// An image of our own words, loaded by DMA at the start address, runs
// when its words sum to 0 and reports the revision in its words 4-6.
TEST_P(IspFabricTest, a_loaded_image_runs_only_when_its_words_sum_to_0)
{
	constexpr uint32_t kImage = 0x6000;
	for (const bool good : {true, false}) {
		uint32_t w[8] = {0x4711, 0, 0x100000, 8, 7, 1, 3, 0};
		uint32_t sum = 0;
		for (uint32_t v : w)
			sum += v;
		w[7] = 0u - sum + (good ? 0 : 1);
		for (int i = 0; i < 8; i++)
			put32(kImage + 4 * i, w[i]);
		ASSERT_EQ(cmd({0x0b, 0x0000, 0, (uint16_t)kImage, 0, 8, 0, 0, 0x0010}), kOk);
		EXPECT_EQ(cmd({0x07, 0x0010, 0x0000}), good ? kOk : 0x4003);
		EXPECT_EQ(cmd({0x02, 0x0010, 0x0000, 0}), kOk);
		if (!good) {
			EXPECT_EQ(box(1), 0xdead);
			continue;
		}
		EXPECT_NE(box(1), 0xdead);
		ASSERT_EQ(cmd({0x08}), kOk);
		EXPECT_EQ(box(1), 7);
		EXPECT_EQ(box(2), 1);
		EXPECT_EQ(box(3), 3);
	}
}

INSTANTIATE_TEST_SUITE_P(ids, IspFabricTest, testing::Values(false, true));

} // namespace
