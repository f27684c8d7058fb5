// The medium changer model on the SCSI bus model: the two mode pages, an
// element status with volume tags (cut to the allocation length but
// counting all), moves that carry the medium and its source, refused moves,
// tags set, and the door's unit attention once.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/dev/scsi/changer.h"

namespace {

using namespace sim::scsi;

// Each test builds its own bus with one changer at target 2 and sends it raw command blocks
// through run, which carries an exchange from selection to its finished status and data. Tests
// then compare the reply bytes with the changer's own state, reached through ch. The bus side owns
// the changer and ch only borrows it, so it must not outlive the fixture. Slots are addressed from
// 0x1000 and drives from 0x0100, while the elements arrays are indexed from 0.
struct Fixture {
	Bus bus;
	Changer *ch;
	Fixture()
	{
		Target *t = bus.add(2);
		auto c = std::make_unique<Changer>(1, 4, 1, 2);
		// The raw pointer is taken before the move, which leaves c null.
		ch = c.get();
		t->luns[0] = std::move(c);
		// Slot index 1, address 0x1001, starts full; the status and move tests rely on its tag and
		// its serial of 7.
		ch->elements[Changer::Slot][1] = {true, "VOL001", 7, -1, false, 0, 0};
	}
	Exchange run(std::vector<uint8_t> cdb, std::vector<uint8_t> out = {})
	{
		Exchange x;
		x.cdb = std::move(cdb);
		Target *t = bus.select(2);
		t->start(x);
		// The direction is known only after start has seen the command block, so the data is
		// attached between start and finish.
		if (x.dir == Dir::Out)
			x.out = std::move(out);
		t->finish(x);
		return x;
	}
	Exchange res(unsigned first, unsigned n, bool tags, uint32_t alloc)
	{
		// Multi-byte fields are big-endian: first 0x1000 goes out as 0x10, 0x00. The allocation
		// length has three bytes, so it must stay below 1 << 24.
		return run({0xb8, (uint8_t)(tags ? 0x10 : 0), (uint8_t)(first >> 8), (uint8_t)first,
		    (uint8_t)(n >> 8), (uint8_t)n, 0, (uint8_t)(alloc >> 16), (uint8_t)(alloc >> 8),
		    (uint8_t)alloc, 0, 0});
	}
};

unsigned
be16(const std::vector<uint8_t> &d, size_t at)
{
	return (unsigned)d[at] << 8 | d[at + 1];
}

TEST(scsi_changer, the_element_address_and_capabilities_pages)
{
	Fixture f;
	f.ch->move_mask[Changer::Slot] = 0x07;
	// The 0x08 asks for no block descriptors, so the page begins right after the 4-byte header: 4
	// + 20 = 24 bytes.
	Exchange x = f.run({0x1a, 0x08, 0x1d, 0, 24, 0});
	ASSERT_EQ(x.status, GOOD);
	ASSERT_EQ(x.in.size(), 24u);
	EXPECT_EQ(x.in[4], 0x1d);
	EXPECT_EQ(be16(x.in, 4 + 2), 0x0001u);	// first picker
	EXPECT_EQ(be16(x.in, 4 + 8), 4u);	// slots
	EXPECT_EQ(be16(x.in, 4 + 14), 0x0100u);	// first drive
	EXPECT_EQ(be16(x.in, 4 + 16), 2u);
	x = f.run({0x1a, 0x08, 0x1f, 0, 24, 0});
	EXPECT_EQ(x.in[4 + 5], 0x07);
	x = f.run({0x1a, 0x08, 0x3f, 0, 24, 0});
	EXPECT_EQ(x.status, CHECK_CONDITION);
}

TEST(scsi_changer, element_status_with_tags_and_a_header_sized_read)
{
	Fixture f;
	Exchange head = f.res(0x1000, 4, true, 8);
	ASSERT_EQ(head.in.size(), 8u);
	// With tags a descriptor takes 12 + 36 + 4 = 52 bytes, so the header reports 8 + 4 * 52 = 216,
	// leaving out its own 8 bytes.
	const unsigned dlen = 12 + 36 + 4;
	EXPECT_EQ((unsigned)head.in[5] << 16 | be16(head.in, 6), 8 + 4 * dlen);
	Exchange x = f.res(0x1000, 4, true, 8 + 8 + 4 * dlen);
	ASSERT_EQ(x.in.size(), 16 + 4 * dlen);
	EXPECT_EQ(be16(x.in, 2), 4u);
	EXPECT_EQ(x.in[8], 2);		// storage elements
	EXPECT_EQ(x.in[9], 0x80);	// primary tags
	EXPECT_EQ(be16(x.in, 10), dlen);
	// The second descriptor, slot 0x1001, starts at 16 + 52 = 68.
	const uint8_t *d1 = &x.in[16 + dlen];
	EXPECT_EQ(d1[2] & 0x01, 0x01);
	EXPECT_EQ(std::string((const char *)d1 + 12, 32), "VOL001" + std::string(26, ' '));
	EXPECT_EQ((unsigned)d1[12 + 34] << 8 | d1[12 + 35], 7u);
	f.ch->report_max = 2;
	x = f.res(0x1000, 4, false, 1024);
	EXPECT_EQ(be16(x.in, 2), 2u);
	x = f.res(0x2000, 1, false, 1024);
	EXPECT_EQ(x.status, CHECK_CONDITION);
}

TEST(scsi_changer, moves_carry_the_medium_and_refusals_leave_it)
{
	Fixture f;
	// The rows share one changer and run in order, each starting from what the moves before it
	// left.
	static const struct {
		unsigned from, to;
		uint8_t status;
	} moves[] = {
		{0x1001, 0x0100, GOOD},			// slot 1 to drive 0
		{0x1001, 0x0101, CHECK_CONDITION},	// the slot is empty now
		{0x1002, 0x0100, CHECK_CONDITION},	// empty source
		{0x0100, 0x1003, GOOD},
		{0x1003, 0x7000, CHECK_CONDITION},	// no such element
	};
	for (const auto &m : moves) {
		Exchange x = f.run({0xa5, 0, 0, 1, (uint8_t)(m.from >> 8), (uint8_t)m.from,
		    (uint8_t)(m.to >> 8), (uint8_t)m.to, 0, 0, 0, 0});
		EXPECT_EQ(x.status, m.status) << std::hex << m.from << " " << m.to;
	}
	EXPECT_EQ(f.ch->moves, 2u);
	const Changer::Element &e = f.ch->elements[Changer::Slot][3];
	EXPECT_TRUE(e.full);
	EXPECT_EQ(e.tag, "VOL001");
	// The source is the element of the latest move, drive 0, not the slot where the medium began.
	EXPECT_EQ(e.source, 0x0100);
	f.ch->move_mask[Changer::Slot] = 0x07;	// no slot-to-drive
	// Slot 3 is full and drive 0 empty again, so only the mask stands in the way of this move.
	Exchange x = f.run({0xa5, 0, 0, 1, 0x10, 0x03, 0x01, 0x00, 0, 0, 0, 0});
	EXPECT_EQ(x.status, CHECK_CONDITION);
	EXPECT_TRUE(f.ch->elements[Changer::Slot][3].full);
}

TEST(scsi_changer, tags_are_sent_and_the_door_attends_once)
{
	Fixture f;
	std::vector<uint8_t> tag(36, ' ');
	memcpy(tag.data(), "NEW_01", 6);
	tag[32] = tag[33] = 0;
	// The serial is the tag's last two bytes, high byte first: 0x01, 0x02 is 0x0102.
	tag[34] = 0x01;
	tag[35] = 0x02;
	// Byte 5 is the action, 0x08 to assert and 0x0a to replace; byte 9 is the length of the
	// 36-byte tag.
	Exchange x = f.run({0xb6, 0, 0x10, 0x00, 0, 0x08, 0, 0, 0, 36, 0, 0}, tag);
	EXPECT_EQ(x.status, GOOD);
	EXPECT_EQ(f.ch->elements[Changer::Slot][0].tag, "NEW_01");
	EXPECT_EQ(f.ch->elements[Changer::Slot][0].serial, 0x0102);
	// Asserting over a tag is refused; replacing is not.
	x = f.run({0xb6, 0, 0x10, 0x00, 0, 0x08, 0, 0, 0, 36, 0, 0}, tag);
	EXPECT_EQ(x.status, CHECK_CONDITION);
	x = f.run({0xb6, 0, 0x10, 0x00, 0, 0x0a, 0, 0, 0, 36, 0, 0}, tag);
	EXPECT_EQ(x.status, GOOD);

	f.ch->door();
	x = f.run({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(x.status, CHECK_CONDITION);
	// REQUEST SENSE fetches the pending attention, and the next TEST UNIT READY then succeeds.
	x = f.run({0x03, 0, 0, 0, 18, 0});
	ASSERT_GE(x.in.size(), 14u);
	EXPECT_EQ(x.in[2] & 0x0f, UNIT_ATTENTION);
	EXPECT_EQ(x.in[12], 0x28);
	EXPECT_EQ(x.in[13], 0x00);
	x = f.run({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(x.status, GOOD);
}

} // namespace
