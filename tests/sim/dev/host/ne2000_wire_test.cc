// The NE2000 model's cable: a burst the host queued arrives one wire time
// apart (preamble, frame, CRC and gap at 10 Mbit/s), and the frames still
// on the wire when the chip goes (a pulled card) arrive nowhere.

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dev/ne2000.h"
#include "sim/machine/machine.h"

namespace {

const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x12, 0x34, 0x57};

// Started, its ring empty, taking every frame.
void
start(sim::Ne2000 &ne)
{
	ne.pstart = 0x46, ne.pstop = 0x80, ne.bnry = 0x46, ne.curr = 0x47;
	ne.rcr = 0x10;
	ne.cr = 0x22;
}

std::vector<uint8_t>
broadcast(size_t len)
{
	std::vector<uint8_t> f(len, 0x5A);
	memset(f.data(), 0xFF, 6);
	return f;
}

} // namespace

TEST(ne2000_wire, a_burst_from_the_host_arrives_one_wire_time_apart)
{
	sim::Clock clock;
	clock.reset(sim::Clock::Mode::Deterministic);
	sim::Ne2000 ne(mac);
	start(ne);
	const std::vector<uint8_t> f = broadcast(1000);
	for (int i = 0; i < 3; i++)
		ne.arrive(clock, f.data(), f.size());
	const uint64_t wire_ns = (1000 + 8 + 4 + 12) * 8 * 100;
	for (uint64_t n = 1; n <= 3; n++) {
		clock.advance(wire_ns - 1);
		EXPECT_EQ(ne.received, n - 1);
		clock.advance(1);
		EXPECT_EQ(ne.received, n);
	}
	EXPECT_EQ(ne.queued(), 0u);
}

TEST(ne2000_wire, frames_on_the_wire_of_a_chip_gone_arrive_nowhere)
{
	sim::Clock clock;
	clock.reset(sim::Clock::Mode::Deterministic);
	alignas(sim::Ne2000) static unsigned char room[sizeof(sim::Ne2000)];
	auto *ne = new (room) sim::Ne2000(mac);
	start(*ne);
	const std::vector<uint8_t> f = broadcast(100);
	for (int i = 0; i < 3; i++)
		ne->arrive(clock, f.data(), f.size());
	ne->~Ne2000();
	// Where the chip was is anything now; the wire must not look.
	memset(room, 0xA5, sizeof room);
	clock.advance(1000000);
	EXPECT_EQ(clock.next_event(), UINT64_MAX);
}
