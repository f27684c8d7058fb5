// A card's cable at its wire rate: a burst the host queued is taken one
// wire time apart (short frames as 60 bytes), at the rate the chip's PHY
// gives as each frame goes on, and the frames still on the wire when the
// card is pulled, or sent after, reach no chip.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dev/paced_wire.h"
#include "sim/machine/machine.h"

namespace {

struct Chip {
	std::vector<size_t> lengths;
};

uint64_t taken_anywhere;

std::function<void(const uint8_t *, size_t)>
cable(sim::Clock &clock, const std::shared_ptr<Chip *> &wire)
{
	return sim::paced_cable<Chip>(clock, wire, [](Chip &c, const uint8_t *, size_t n) {
		c.lengths.push_back(n);
		taken_anywhere++;
	});
}

} // namespace

TEST(paced_wire, a_burst_from_the_host_arrives_one_wire_time_apart)
{
	sim::Clock clock;
	clock.reset(sim::Clock::Mode::Deterministic);
	Chip chip;
	auto wire = std::make_shared<Chip *>(&chip);
	auto into = cable(clock, wire);
	// Length, its time on a 10 Mbit/s wire: preamble 8, CRC 4, gap 12.
	const struct {
		size_t len;
		uint64_t ns;
	} burst[] = {{1514, (1514 + 24) * 800}, {42, (60 + 24) * 800}, {1000, (1000 + 24) * 800}};
	const std::vector<uint8_t> f(1514, 0x5A);
	for (const auto &b : burst)
		into(f.data(), b.len);
	for (size_t i = 0; i < 3; i++) {
		clock.advance(burst[i].ns - 1);
		EXPECT_EQ(chip.lengths.size(), i) << "frame " << i;
		clock.advance(1);
		ASSERT_EQ(chip.lengths.size(), i + 1) << "frame " << i;
		EXPECT_EQ(chip.lengths[i], burst[i].len);
	}
	EXPECT_EQ(clock.next_event(), UINT64_MAX);
}

// A link that came up at 100 Mbit/s while the first frame was on the
// wire: the next goes at the new rate.
TEST(paced_wire, each_frame_goes_at_the_rate_of_its_time)
{
	sim::Clock clock;
	clock.reset(sim::Clock::Mode::Deterministic);
	Chip chip;
	auto wire = std::make_shared<Chip *>(&chip);
	unsigned mbit = 10;
	auto into = sim::paced_cable<Chip>(clock, wire,
	    [](Chip &c, const uint8_t *, size_t n) { c.lengths.push_back(n); }, [&mbit] { return mbit; });
	const std::vector<uint8_t> f(1000, 0x5A);
	into(f.data(), f.size());
	into(f.data(), f.size());
	mbit = 100;
	clock.advance((1000 + 24) * 800);
	ASSERT_EQ(chip.lengths.size(), 1u);
	clock.advance((1000 + 24) * 80 - 1);
	EXPECT_EQ(chip.lengths.size(), 1u);
	clock.advance(1);
	EXPECT_EQ(chip.lengths.size(), 2u);
}

TEST(paced_wire, frames_on_the_wire_of_a_card_pulled_arrive_nowhere)
{
	sim::Clock clock;
	clock.reset(sim::Clock::Mode::Deterministic);
	auto chip = std::make_unique<Chip>();
	auto wire = std::make_shared<Chip *>(chip.get());
	auto into = cable(clock, wire);
	const std::vector<uint8_t> f(100, 0x5A);
	for (int i = 0; i < 3; i++)
		into(f.data(), f.size());
	taken_anywhere = 0;
	*wire = nullptr;
	chip.reset();
	into(f.data(), f.size());
	clock.advance(1000000);
	EXPECT_EQ(taken_anywhere, 0u);
	EXPECT_EQ(clock.next_event(), UINT64_MAX);
}
