// The SATA controller model: the shadow task file and PIO commands, IDENTIFY
// from the image size, the EDMA rings in RAM with their ePRD tables, the
// interrupt causes, the link registers and the injected faults.

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/orion.h"
#include "sim/soc/orion/sata.h"

namespace {

using sim::orion::SataHc;

constexpr uint32_t kPort0 = 0x2000;
constexpr uint32_t kCrqb = 0x100000, kCrpb = 0x101000, kEprd = 0x102000;
constexpr uint32_t kData = 0x200000;

// An image whose sector n holds n in every 32-bit word.
std::string
make_image(uint64_t sectors, bool sparse = false)
{
	char path[] = "/tmp/sata_test_XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	if (sparse) {
		EXPECT_EQ(ftruncate(fd, (off_t)(sectors * 512)), 0);
	} else {
		std::vector<uint32_t> s(128);
		for (uint64_t n = 0; n < sectors; n++) {
			for (auto &w : s)
				w = (uint32_t)n;
			EXPECT_EQ(write(fd, s.data(), 512), 512);
		}
	}
	close(fd);
	return path;
}

class SataTest : public testing::Test {
protected:
	void boot(uint64_t sectors, bool sparse = false)
	{
		path_ = make_image(sectors, sparse);
		sim::BoardDesc b = *sim::board_find("DE2120");
		b.disks = {path_};
		m_ = &sim::machine_create(b);
		for (auto &d : m_->devices)
			if (auto *h = dynamic_cast<SataHc *>(d.get()))
				hc_ = h;
		ASSERT_NE(hc_, nullptr);
		// Window 0: all of chip select 0's 128 MiB.
		w(0x30, ((128u << 20) - 1) >> 16 << 16 | 0xe << 8 | 1);
		w(0x34, 0);
	}
	void TearDown() override
	{
		sim::machine_destroy();
		if (!path_.empty())
			unlink(path_.c_str());
	}

	uint32_t r(uint32_t off, uint32_t width = 4)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(SataHc::kBase + off, width, &v), 0) << std::hex << off;
		return v;
	}
	void w(uint32_t off, uint32_t v, uint32_t width = 4)
	{
		EXPECT_EQ(m_->bus.write(SataHc::kBase + off, width, v), 0) << std::hex << off;
	}
	void tf(int reg, uint8_t v) { w(kPort0 + 0x100 + 4 * reg, v, 1); }
	uint8_t tfr(int reg) { return (uint8_t)r(kPort0 + 0x100 + 4 * reg, 1); }
	// Waits in virtual time until the status leaves BSY.
	uint8_t wait_ready()
	{
		for (int i = 0; i < 100000; i++) {
			uint8_t st = tfr(7);
			if (!(st & 0x80))
				return st;
			m_->clock.advance(1000);
		}
		return 0xff;
	}
	uint8_t *ram(uint32_t pa) { return m_->ram.host(pa); }
	uint32_t image_word(uint64_t sector)
	{
		uint32_t v = 0;
		int fd = open(path_.c_str(), O_RDONLY);
		EXPECT_EQ(pread(fd, &v, 4, (off_t)(sector * 512)), 4);
		close(fd);
		return v;
	}

	void identify(uint16_t id[256])
	{
		tf(6, 0xa0);
		tf(7, 0xec);
		ASSERT_EQ(wait_ready() & 0x08, 0x08);
		for (int i = 0; i < 256; i++)
			id[i] = (uint16_t)r(kPort0 + 0x100, 2);
		EXPECT_EQ(tfr(7), 0x50);
	}

	// EDMA with the rings at fixed places, enabled.
	void edma_on()
	{
		w(kPort0 + 0x010, 0);
		w(kPort0 + 0x014, kCrqb);
		w(kPort0 + 0x018, 0);
		w(kPort0 + 0x01c, 0);
		w(kPort0 + 0x020, 0);
		w(kPort0 + 0x024, kCrpb);
		w(kPort0 + 0x028, 1);
		in_ = 0;
	}
	// A request block at the next position; its ePRD table at slot's place
	// with the given segments.
	void post(unsigned slot, uint8_t cmd, uint64_t lba, uint16_t count, bool read,
	    std::vector<std::pair<uint32_t, uint32_t>> segs, uint32_t eprd_at = 0)
	{
		uint32_t eprd = eprd_at != 0 ? eprd_at : kEprd + slot * 256;
		for (size_t i = 0; i < segs.size(); i++) {
			uint8_t *e = ram(eprd + 16 * (uint32_t)i);
			memset(e, 0, 16);
			memcpy(e, &segs[i].first, 4);
			uint16_t len = (uint16_t)segs[i].second, fl = i + 1 == segs.size() ? 0x8000 : 0;
			memcpy(e + 4, &len, 2);
			memcpy(e + 6, &fl, 2);
		}
		uint8_t *q = ram(kCrqb + 32 * in_);
		memset(q, 0, 32);
		uint32_t ctl = (read ? 1 : 0) | slot << 1 | slot << 17;
		bool ext = cmd == 0x25 || cmd == 0x35;
		uint32_t w16 = (uint32_t)cmd << 16;
		uint32_t w20 = (uint32_t)(lba & 0xffffff) | (ext ? 0x40u : 0x40u | (uint32_t)((lba >> 24) & 0xf)) << 24;
		uint32_t w24 = ext ? (uint32_t)((lba >> 24) & 0xffffff) : 0;
		uint32_t w28 = count;
		memcpy(q, &eprd, 4);
		memcpy(q + 8, &ctl, 4);
		memcpy(q + 16, &w16, 4);
		memcpy(q + 20, &w20, 4);
		memcpy(q + 24, &w24, 4);
		memcpy(q + 28, &w28, 4);
		in_ = (in_ + 1) % 32;
		w(kPort0 + 0x014, kCrqb | in_ << 5);
	}
	unsigned responses() { return (r(kPort0 + 0x020) >> 3) & 31; }

	std::string path_;
	sim::Machine *m_ = nullptr;
	SataHc *hc_ = nullptr;
	unsigned in_ = 0;
};

TEST_F(SataTest, identify_reports_the_image_size_and_a_valid_checksum)
{
	boot(2048);
	EXPECT_EQ(r(kPort0 + 0x300), 0x123u);
	EXPECT_EQ(r(0x4000 + 0x300), 0u);	// port 1 has no disk
	uint16_t id[256];
	identify(id);
	EXPECT_EQ(id[60] | (uint32_t)id[61] << 16, 2048u);
	EXPECT_EQ(id[100] | (uint32_t)id[101] << 16, 2048u);
	EXPECT_TRUE(id[49] & 0x200);		// LBA
	EXPECT_TRUE(id[83] & 0x400);		// 48-bit
	uint8_t sum = 0;
	for (int i = 0; i < 512; i++)
		sum = (uint8_t)(sum + ((uint8_t *)id)[i]);
	EXPECT_EQ(sum, 0);
	EXPECT_EQ(id[255] & 0xff, 0xa5);
	// Model text is big-endian within each word.
	EXPECT_EQ(id[27], ('Z' << 8) | 'o');
}

TEST_F(SataTest, identify_of_a_disk_beyond_28_bits_caps_words_60_61)
{
	boot((1ull << 28) + 8, true);
	uint16_t id[256];
	identify(id);
	EXPECT_EQ(id[60] | (uint32_t)id[61] << 16, 0x0FFFFFFFu);
	EXPECT_EQ(id[100] | (uint64_t)id[101] << 16 | (uint64_t)id[102] << 32, (1ull << 28) + 8);
}

TEST_F(SataTest, pio_commands_round_trip_through_the_image_and_interrupt)
{
	boot(4096);
	w(0x24, 0x3);				// port 0's error and completion
	sim::orion::Soc *soc = sim::orion::soc_of(*m_);
	// WRITE SECTORS of two sectors at 28-bit LBA 100.
	tf(2, 2); tf(3, 100); tf(4, 0); tf(5, 0); tf(6, 0xe0);
	tf(7, 0x30);
	ASSERT_EQ(wait_ready() & 0x08, 0x08);
	for (int s = 0; s < 2; s++) {
		for (int i = 0; i < 256; i++)
			w(kPort0 + 0x100, (uint32_t)(s * 256 + i), 2);
		uint8_t st = wait_ready();
		EXPECT_EQ(st & 0x01, 0);
	}
	EXPECT_EQ(tfr(7), 0x50);
	EXPECT_TRUE(r(0x14) & 0x100);		// device interrupt of port 0
	EXPECT_TRUE(r(0x20) & 0x2);
	EXPECT_TRUE(soc->main_lines & (1u << 29));
	w(0x14, ~0x100u);
	EXPECT_FALSE(soc->main_lines & (1u << 29));
	EXPECT_EQ(image_word(100), 0x00010000u);
	EXPECT_EQ(image_word(102), 102u);
	// READ MULTIPLE of 8 sectors in DRQ blocks of 4, 48-bit form.
	tf(2, 4); tf(7, 0xc6);
	EXPECT_EQ(wait_ready(), 0x50);
	tf(2, 0); tf(2, 8);
	tf(3, 0); tf(3, 98); tf(4, 0); tf(4, 0); tf(5, 0); tf(5, 0);
	tf(6, 0x40); tf(7, 0x29);
	std::vector<uint16_t> got;
	for (int b = 0; b < 2; b++) {
		ASSERT_EQ(wait_ready() & 0x08, 0x08);
		for (int i = 0; i < 4 * 256; i++)
			got.push_back((uint16_t)r(kPort0 + 0x100, 2));
	}
	EXPECT_EQ(tfr(7), 0x50);
	EXPECT_EQ(got[0], 98);			// sector 98 as written by make_image
	EXPECT_EQ(got[2 * 256], 0);		// sector 100 as written above
	EXPECT_EQ(got[2 * 256 + 1], 1);
	EXPECT_EQ(got[3 * 256 + 2], 258);
	EXPECT_EQ(got[4 * 256], 102);
	// Beyond the end: IDNF.
	tf(2, 1); tf(3, 0xff); tf(4, 0xff); tf(5, 0xff); tf(6, 0xef); tf(7, 0x20);
	EXPECT_EQ(wait_ready(), 0x51);
	EXPECT_EQ(tfr(1), 0x10);
}

TEST_F(SataTest, edma_requests_move_data_by_their_eprd_tables_and_post_responses)
{
	boot(1024);
	edma_on();
	memset(ram(kData), 0x5a, 1024);
	memset(ram(kData + 0x10000), 0x5a, 3072);
	// A write of 8 sectors in two segments, then a read of them back into
	// another buffer in three segments.
	post(3, 0x35, 40, 8, false, {{kData, 1024}, {kData + 0x10000, 3072}});
	post(4, 0xc8, 40, 8, true, {{kData + 0x20000, 512}, {kData + 0x30000, 512}, {kData + 0x40000, 3072}});
	EXPECT_TRUE(r(kPort0 + 0x030) == 0);	// busy
	m_->clock.advance(10000000);
	EXPECT_EQ(responses(), 2u);
	EXPECT_EQ(r(kPort0 + 0x030), 0x80u);
	EXPECT_EQ((r(kPort0 + 0x018) >> 5) & 31, 2u);
	uint8_t *p = ram(kCrpb);
	EXPECT_EQ(p[0], 3);
	EXPECT_EQ(p[2], 0);
	EXPECT_EQ(p[3], 0x50);
	EXPECT_EQ(p[8], 4);
	EXPECT_EQ(p[11], 0x50);
	EXPECT_EQ(image_word(40), 0x5a5a5a5au);
	EXPECT_EQ(image_word(47), 0x5a5a5a5au);
	EXPECT_EQ(image_word(48), 48u);
	EXPECT_EQ(ram(kData + 0x10000 + 100)[0], 0x5a);
	EXPECT_EQ(ram(kData + 0x20000)[0], 0x5a);
	EXPECT_EQ(ram(kData + 0x40000 + 3071)[0], 0x5a);
	EXPECT_TRUE(r(0x14) & 1);		// responses posted by port 0
	EXPECT_EQ(hc_->ports[0].tags, (std::vector<uint32_t>{3, 4}));
}

// An ePRD table is read as far as the transfer goes: one whose last entry
// ends where its window ends moves its data, though a whole table's room
// would run past the window.
TEST_F(SataTest, an_eprd_table_at_the_end_of_its_window_is_read_to_its_last_entry)
{
	boot(1024);
	// Window 0 ends 64 KiB past the rings; the data lies below them.
	w(0x30, 16u << 16 | 0xe << 8 | 1);
	edma_on();
	const uint32_t table = 0x110000 - 2 * 16, a = 0x20000, b = 0x30000;
	post(2, 0xc8, 60, 8, true, {{a, 1024}, {b, 3072}}, table);
	m_->clock.advance(10000000);
	ASSERT_EQ(responses(), 1u);
	EXPECT_EQ(ram(kCrpb)[2], 0);
	EXPECT_EQ(ram(kCrpb)[3], 0x50);
	uint32_t first = 0, last = 0;
	memcpy(&first, ram(a), 4);
	memcpy(&last, ram(b + 3072 - 512), 4);
	EXPECT_EQ(first, image_word(60));
	EXPECT_EQ(last, image_word(67));
	// One entry past the window's end is an ePRD fault.
	post(2, 0xc8, 60, 8, true, {{a, 1024}, {b, 3072}}, table + 16);
	m_->clock.advance(10000000);
	ASSERT_EQ(responses(), 2u);
	EXPECT_EQ(ram(kCrpb + 8)[2], 0x01);
}

TEST_F(SataTest, edma_faults_show_in_the_response)
{
	boot(1024);
	edma_on();
	struct Case {
		const char *what;
		uint64_t lba;
		uint32_t seg;
		uint8_t err, status;
	};
	hc_->ports[0].disk->bad[20] = 0x40;
	const Case cases[] = {
		{"bad sector", 18, kData, 0, 0x51},
		{"beyond the disk", 1020, kData, 0, 0x51},
		{"segment outside every window", 0, 0x09000000, 0x01, 0x50},
		{"injected EDMA error", 0, kData, 0x22, 0x50},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.err == 0x22)
			hc_->ports[0].edma_errors.push_back(0x22);
		unsigned before = responses();
		post(1, 0xc8, c.lba, 8, true, {{c.seg, 4096}});
		m_->clock.advance(10000000);
		ASSERT_EQ(responses(), (before + 1) % 32);
		uint8_t *rsp = ram(kCrpb + 8 * before);
		EXPECT_EQ(rsp[2], c.err);
		EXPECT_EQ(rsp[3], c.status);
	}
	EXPECT_EQ(tfr(1), 0x10);	// the last device error: IDNF
}

// The sectors go straight into the segments: those before a bad sector
// hold the image's data, the rest of the transfer reads as zeros, and a
// segment longer than the transfer keeps what lay past it.
TEST_F(SataTest, a_read_over_a_bad_sector_fills_its_segments_up_to_the_transfer)
{
	boot(1024);
	edma_on();
	hc_->ports[0].disk->bad[21] = 0x40;
	memset(ram(kData), 0xa5, 0x3000);
	// Sectors 18..21: one and a half in the first segment, the rest in a
	// second of 4 KiB.
	post(1, 0xc8, 18, 4, true, {{kData, 768}, {kData + 0x1000, 4096}});
	m_->clock.advance(10000000);
	ASSERT_EQ(responses(), 1u);
	EXPECT_EQ(ram(kCrpb)[3], 0x51);
	auto word = [&](uint32_t at) {
		uint32_t v;
		memcpy(&v, ram(at), 4);
		return v;
	};
	EXPECT_EQ(word(kData), 18u);
	EXPECT_EQ(word(kData + 764), 19u);
	EXPECT_EQ(word(kData + 768), 0xa5a5a5a5u);	// past the first segment
	EXPECT_EQ(word(kData + 0x1000), 19u);
	EXPECT_EQ(word(kData + 0x1000 + 252), 19u);
	EXPECT_EQ(word(kData + 0x1000 + 256), 20u);
	EXPECT_EQ(word(kData + 0x1000 + 764), 20u);
	for (uint32_t at = 768; at < 1280; at += 4)
		ASSERT_EQ(word(kData + 0x1000 + at), 0u) << at;	// the bad sector on
	EXPECT_EQ(word(kData + 0x1000 + 1280), 0xa5a5a5a5u);	// past the transfer
}

TEST_F(SataTest, a_lost_request_holds_the_engine_until_a_hard_reset)
{
	boot(1024);
	edma_on();
	hc_->ports[0].lose = 1;
	post(0, 0xc8, 0, 1, true, {{kData, 512}});
	post(1, 0xc8, 1, 1, true, {{kData, 512}});
	m_->clock.advance(100000000);
	EXPECT_EQ(responses(), 0u);
	EXPECT_EQ(r(kPort0 + 0x030), 0u);	// never idle
	w(kPort0 + 0x028, 2);
	EXPECT_EQ(r(kPort0 + 0x028), 0u);
	EXPECT_EQ(r(kPort0 + 0x030), 0u);
	w(kPort0 + 0x028, 4);			// hard reset
	w(kPort0 + 0x028, 0);
	EXPECT_EQ(r(kPort0 + 0x030), 0x80u);
	EXPECT_EQ(tfr(7), 0x50);
	// Rebuilt from position 0, the second request is answered.
	post(1, 0xc8, 1, 1, true, {{kData, 512}});
	edma_on();
	post(1, 0xc8, 1, 1, true, {{kData, 512}});
	m_->clock.advance(10000000);
	EXPECT_EQ(responses(), 1u);
	EXPECT_EQ(ram(kData)[0], 1);
}

TEST_F(SataTest, link_reset_soft_reset_and_the_power_and_feature_commands)
{
	boot(64);
	// COMRESET: detection 1 takes the link down, 0 brings it back with the
	// device's signature.
	w(kPort0 + 0x304, 0xffffffff);
	EXPECT_EQ(r(kPort0 + 0x304), 0u);
	w(kPort0 + 0x308, 0x301);
	EXPECT_EQ(r(kPort0 + 0x300) & 0xf, 1u);
	w(kPort0 + 0x308, 0x300);
	EXPECT_EQ(r(kPort0 + 0x300), 0x123u);
	EXPECT_NE(r(kPort0 + 0x304), 0u);
	EXPECT_EQ(tfr(2), 1);
	EXPECT_EQ(tfr(3), 1);
	EXPECT_EQ(tfr(4), 0);
	EXPECT_EQ(tfr(5), 0);
	// Soft reset through device control.
	tf(2, 7);
	w(kPort0 + 0x120, 0x06, 1);
	EXPECT_EQ(tfr(7) & 0x80, 0x80);
	w(kPort0 + 0x120, 0x02, 1);
	EXPECT_EQ(tfr(7), 0x50);
	EXPECT_EQ(tfr(2), 1);
	auto cmd = [&](uint8_t feat, uint8_t count, uint8_t c) {
		tf(1, feat);
		tf(2, count);
		tf(7, c);
		return wait_ready();
	};
	EXPECT_EQ(cmd(0, 0, 0xe5), 0x50);
	EXPECT_EQ(tfr(2), 0xff);
	EXPECT_EQ(cmd(0, 0, 0xe0), 0x50);	// STANDBY IMMEDIATE
	EXPECT_EQ(cmd(0, 0, 0xe5), 0x50);
	EXPECT_EQ(tfr(2), 0x00);
	EXPECT_EQ(cmd(0x82, 0, 0xef), 0x50);	// write cache off
	EXPECT_FALSE(hc_->ports[0].disk->write_cache);
	EXPECT_EQ(cmd(0x03, 0x45, 0xef), 0x50);	// Ultra-DMA 5
	uint16_t id[256];
	identify(id);
	EXPECT_EQ(id[88] & 0xff00, 0x2000);
	EXPECT_FALSE(id[85] & 0x20);
	EXPECT_EQ(cmd(0x77, 0, 0xef), 0x51);	// unknown feature
	EXPECT_EQ(tfr(1), 0x04);
	EXPECT_EQ(cmd(0, 0, 0xe7), 0x50);	// FLUSH CACHE
	EXPECT_EQ(hc_->ports[0].disk->flushes, 1u);
	EXPECT_EQ(cmd(0, 0, 0xa1), 0x51);	// not a packet device
}

} // namespace
