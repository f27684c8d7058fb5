// A chip's cable paced at its wire rate: frames the host queued (a TAP
// drain hands over a burst at once) are taken by the chip one wire time
// apart, preamble, frame (at least 60 bytes), CRC and gap at MBIT Mbit/s
// (or at the rate a chip's PHY negotiated, asked for each frame).
// The chip is reached through the card's pointer to it, null once the card
// is pulled: frames still on the wire then reach no one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/machine/machine.h"

namespace sim {

template <class Chip>
class PacedWire : public std::enable_shared_from_this<PacedWire<Chip>> {
public:
	using Take = std::function<void(Chip &, const uint8_t *, size_t)>;

	using Rate = std::function<unsigned()>;

	PacedWire(Clock &clock, std::shared_ptr<Chip *> chip, Take take, unsigned mbit = 10)
	    : clock_(clock), chip_(std::move(chip)), take_(std::move(take)), mbit_(mbit) {}
	PacedWire(Clock &clock, std::shared_ptr<Chip *> chip, Take take, Rate rate)
	    : clock_(clock), chip_(std::move(chip)), take_(std::move(take)), rate_(std::move(rate)) {}

	void arrive(const uint8_t *p, size_t n)
	{
		if (*chip_ == nullptr)
			return;
		queue_.emplace_back(p, p + n);
		if (!busy_)
			next();
	}
	size_t queued() const { return queue_.size(); }
	uint64_t wire_ns(size_t n) const
	{
		const unsigned mbit = rate_ ? rate_() : mbit_;
		return (uint64_t)((n < 60 ? 60 : n) + 8 + 4 + 12) * 8 * 1000 / (mbit ? mbit : 10);
	}

private:
	void next()
	{
		if (queue_.empty()) {
			busy_ = false;
			return;
		}
		busy_ = true;
		clock_.schedule_in(wire_ns(queue_.front().size()), [self = this->shared_from_this()] {
			Chip *chip = *self->chip_;
			if (chip == nullptr) {
				self->queue_.clear();
				self->busy_ = false;
				return;
			}
			std::vector<uint8_t> f = std::move(self->queue_.front());
			self->queue_.pop_front();
			self->take_(*chip, f.data(), f.size());
			self->next();
		});
	}

	Clock &clock_;
	std::shared_ptr<Chip *> chip_;
	Take take_;
	unsigned mbit_ = 10;
	Rate rate_;
	std::deque<std::vector<uint8_t>> queue_;
	bool busy_ = false;
};

// The cable's end a TAP hands its frames to.
template <class Chip>
std::function<void(const uint8_t *, size_t)>
paced_cable(Clock &clock, std::shared_ptr<Chip *> chip, typename PacedWire<Chip>::Take take,
    unsigned mbit = 10)
{
	auto w = std::make_shared<PacedWire<Chip>>(clock, std::move(chip), std::move(take), mbit);
	return [w](const uint8_t *p, size_t n) { w->arrive(p, n); };
}

template <class Chip>
std::function<void(const uint8_t *, size_t)>
paced_cable(Clock &clock, std::shared_ptr<Chip *> chip, typename PacedWire<Chip>::Take take,
    typename PacedWire<Chip>::Rate rate)
{
	auto w = std::make_shared<PacedWire<Chip>>(clock, std::move(chip), std::move(take),
	    std::move(rate));
	return [w](const uint8_t *p, size_t n) { w->arrive(p, n); };
}

} // namespace sim
