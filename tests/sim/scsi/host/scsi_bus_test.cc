// The SCSI bus model: a disk's command set against its host image, the
// targets' negotiation answers, queueing limits, resets and absent ids.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dev/scsi/scsi_bus.h"

namespace {

using namespace sim::scsi;

// A random image of `blocks` 512-byte blocks.
std::string
make_image(uint32_t blocks, std::vector<uint8_t> *content)
{
	char path[] = "/tmp/scsi_bus_test_XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	content->resize((size_t)blocks * 512);
	uint32_t x = 0x12345678;
	for (auto &b : *content) {
		x = x * 1103515245 + 12345;
		b = (uint8_t)(x >> 16);
	}
	EXPECT_EQ(write(fd, content->data(), content->size()), (ssize_t)content->size());
	close(fd);
	return path;
}

struct Fixture {
	Bus bus;
	std::vector<uint8_t> image;
	std::string path;
	Disk *disk = nullptr;
	Fixture()
	{
		path = make_image(2048, &image);
		std::string err;
		disk = add_disk(bus, 0, path, &err);
		EXPECT_NE(disk, nullptr) << err;
	}
	~Fixture() { unlink(path.c_str()); }

	// One command from selection to status; data out from `out`.
	Exchange run(unsigned id, std::vector<uint8_t> cdb, std::vector<uint8_t> out = {},
	    uint8_t lun = 0)
	{
		Exchange x;
		x.lun = lun;
		x.cdb = std::move(cdb);
		Target *t = bus.select(id);
		EXPECT_NE(t, nullptr);
		if (!t)
			return x;
		t->start(x);
		if (x.dir == Dir::Out)
			x.out = std::move(out);
		t->finish(x);
		return x;
	}
};

std::vector<uint8_t>
read10(uint32_t lba, uint16_t n)
{
	return {0x28, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8),
	    (uint8_t)lba, 0, (uint8_t)(n >> 8), (uint8_t)n, 0};
}

TEST(scsi_bus, disk_reads_and_writes_its_image)
{
	Fixture f;
	struct Case {
		std::vector<uint8_t> cdb;
		uint32_t lba, n;
	} cases[] = {
		{read10(0, 1), 0, 1},
		{read10(100, 128), 100, 128},
		{{0x08, 0x00, 0x07, 0xd0, 0x10, 0}, 2000, 16},		// read (6)
		{{0x08, 0x00, 0x00, 0x00, 0x00, 0}, 0, 256},		// 0 means 256
	};
	for (auto &c : cases) {
		Exchange x = f.run(0, c.cdb);
		EXPECT_EQ(x.status, GOOD);
		EXPECT_EQ(x.dir, Dir::In);
		ASSERT_EQ(x.in.size(), c.n * 512);
		EXPECT_EQ(memcmp(x.in.data(), &f.image[c.lba * 512], x.in.size()), 0) << c.lba;
	}
	// A write lands in the host file at its block.
	std::vector<uint8_t> data(1024, 0xa5);
	Exchange w = f.run(0, {0x2a, 0, 0, 0, 0, 7, 0, 0, 2, 0}, data);
	EXPECT_EQ(w.status, GOOD);
	int fd = open(f.path.c_str(), O_RDONLY);
	std::vector<uint8_t> back(1024);
	EXPECT_EQ(pread(fd, back.data(), 1024, 7 * 512), 1024);
	close(fd);
	EXPECT_EQ(back, data);
	EXPECT_EQ(f.disk->bytes_written, 1024u);
}

TEST(scsi_bus, identity_capacity_and_geometry)
{
	Fixture f;
	Exchange inq = f.run(0, {0x12, 0, 0, 0, 36, 0});
	ASSERT_EQ(inq.in.size(), 36u);
	EXPECT_EQ(inq.in[0], 0x00);
	EXPECT_EQ(std::string((char *)&inq.in[8], 8), "ZORVEX  ");
	EXPECT_TRUE(inq.in[7] & 0x02);	// tagged queueing
	Exchange cap = f.run(0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_EQ(cap.in.size(), 8u);
	EXPECT_EQ(cap.in[2] << 8 | cap.in[3], 2047);
	EXPECT_EQ(cap.in[6] << 8 | cap.in[7], 512);
	// Mode sense (6) page 4: header, block descriptor, page code 4.
	Exchange ms = f.run(0, {0x1a, 0, 0x04, 0, 0xff, 0});
	ASSERT_GE(ms.in.size(), 4u + 8 + 2);
	EXPECT_EQ(ms.in[3], 8);
	EXPECT_EQ(ms.in[12] & 0x3f, 0x04);
	EXPECT_EQ(ms.in[0], ms.in.size() - 1);
	// An allocation length shorter than the data cuts it.
	EXPECT_EQ(f.run(0, {0x12, 0, 0, 0, 5, 0}).in.size(), 5u);
	// An absent LUN says so in its inquiry data.
	Exchange nolun = f.run(0, {0x12, 0, 0, 0, 36, 0}, {}, 3);
	ASSERT_FALSE(nolun.in.empty());
	EXPECT_EQ(nolun.in[0], 0x7f);
}

TEST(scsi_bus, check_conditions_leave_their_sense)
{
	Fixture f;
	struct Case {
		std::vector<uint8_t> cdb;
		uint8_t key, asc;
	} cases[] = {
		{{0xc7, 0, 0, 0, 0, 0}, ILLEGAL_REQUEST, 0x20},		// vendor opcode
		{read10(2047, 2), ILLEGAL_REQUEST, 0x21},		// past the end
		{{0x1a, 0, 0x22, 0, 0xff, 0}, ILLEGAL_REQUEST, 0x24},	// no such page
		{{0x28, 0, 0, 0}, ILLEGAL_REQUEST, 0x20},		// short CDB
	};
	for (auto &c : cases) {
		Exchange x = f.run(0, c.cdb);
		EXPECT_EQ(x.status, CHECK_CONDITION);
		EXPECT_TRUE(x.in.empty());
		Exchange s = f.run(0, {0x03, 0, 0, 0, 18, 0});
		ASSERT_EQ(s.in.size(), 18u);
		EXPECT_EQ(s.in[0], 0x70);
		EXPECT_EQ(s.in[2], c.key);
		EXPECT_EQ(s.in[12], c.asc);
		// Sense is reported once.
		EXPECT_EQ(f.run(0, {0x03, 0, 0, 0, 18, 0}).in[2], NO_SENSE);
	}
}

TEST(scsi_bus, negotiation_answers)
{
	Target t;
	t.min_period = 10;
	t.max_offset = 31;
	t.max_width = 1;
	using V = std::vector<uint8_t>;
	struct Case {
		Answer a;
		int msg;	// 0 SDTR, 1 WDTR, 2 PPR
		bool dt;
		uint8_t period, offset, width, opts;
		V reply;
	} cases[] = {
		{Answer::Agree, 0, false, 8, 127, 0, 0, {1, 3, 1, 10, 31}},
		{Answer::Agree, 0, false, 25, 8, 0, 0, {1, 3, 1, 25, 8}},
		{Answer::Agree, 0, false, 12, 0, 0, 0, {1, 3, 1, 0, 0}},
		{Answer::Lower, 0, false, 10, 16, 0, 0, {1, 3, 1, 20, 8}},
		{Answer::Reject, 0, false, 10, 16, 0, 0, {7}},
		{Answer::Agree, 1, false, 0, 0, 1, 0, {1, 2, 3, 1}},
		{Answer::Agree, 1, false, 0, 0, 2, 0, {1, 2, 3, 1}},
		{Answer::Lower, 1, false, 0, 0, 1, 0, {1, 2, 3, 0}},
		{Answer::Wider, 1, false, 0, 0, 1, 0, {1, 2, 3, 2}},
		{Answer::Reject, 1, false, 0, 0, 1, 0, {7}},
		// PPR: factor 9 only with DT.
		{Answer::Agree, 2, true, 9, 127, 1, 2, {1, 6, 4, 9, 0, 31, 1, 2}},
		{Answer::Agree, 2, false, 9, 127, 1, 2, {1, 6, 4, 10, 0, 31, 1, 0}},
		{Answer::Reject, 2, true, 9, 127, 1, 2, {7}},
	};
	for (auto &c : cases) {
		t.sdtr_answer = t.wdtr_answer = t.ppr_answer = c.a;
		t.dt = c.dt;
		t.ppr = true;
		t.min_period = c.dt ? 9 : 10;
		V r = c.msg == 0 ? t.sdtr(c.period, c.offset)
		    : c.msg == 1 ? t.wdtr(c.width) : t.ppr_msg(c.period, c.offset, c.width, c.opts);
		EXPECT_EQ(r, c.reply) << (int)c.a << " msg " << c.msg << " period " << (int)c.period;
	}
	// A target without PPR rejects it.
	t.ppr = false;
	t.ppr_answer = Answer::Agree;
	EXPECT_EQ(t.ppr_msg(9, 31, 1, 2), V{7});
}

TEST(scsi_bus, queueing_faults_resets_and_absent_ids)
{
	Fixture f;
	EXPECT_EQ(f.bus.select(5), nullptr);
	EXPECT_EQ(f.bus.timeouts, 1u);
	Target *t = f.bus.targets[0].get();
	t->busy_next = 1;
	t->queue_full_next = 1;
	EXPECT_EQ(f.run(0, {0x00, 0, 0, 0, 0, 0}).status, BUSY);
	EXPECT_EQ(f.run(0, {0x00, 0, 0, 0, 0, 0}).status, QUEUE_FULL);
	EXPECT_EQ(f.run(0, {0x00, 0, 0, 0, 0, 0}).status, GOOD);
	// Tagged commands beyond the depth are refused while the others run.
	t->depth = 2;
	std::vector<Exchange> open(3);
	for (auto &x : open) {
		x.cdb = read10(0, 1);
		x.tagged = true;
		t->start(x);
	}
	EXPECT_EQ(open[0].status, GOOD);
	EXPECT_EQ(open[1].status, GOOD);
	EXPECT_EQ(open[2].status, QUEUE_FULL);
	t->finish(open[0]);
	t->finish(open[1]);
	EXPECT_EQ(t->outstanding, 0u);
	// After a bus reset the first command meets a unit attention; inquiry
	// passes it by.
	f.bus.reset();
	EXPECT_EQ(f.run(0, {0x12, 0, 0, 0, 36, 0}).status, GOOD);
	EXPECT_EQ(f.run(0, {0x00, 0, 0, 0, 0, 0}).status, CHECK_CONDITION);
	EXPECT_EQ(f.run(0, {0x03, 0, 0, 0, 18, 0}).in[2], UNIT_ATTENTION);
	EXPECT_EQ(f.run(0, {0x00, 0, 0, 0, 0, 0}).status, GOOD);
	// A reset from elsewhere fails the next selection.
	f.bus.reset_next = true;
	EXPECT_EQ(f.bus.select(0), nullptr);
	EXPECT_EQ(f.bus.resets, 2u);
}

} // namespace
