/*
 * Models an I2C register file whose reads come from a map and whose writes are stored there and
 * logged. The first one or two bytes after a start set ptr_, which outlives the stop, so a later
 * read transaction can use it. The hooks registered on the machine capture this, so the object
 * must stay in place while they can be called.
 */
#include "sim/dev/tvdemod.h"

namespace sim {

TvDemod::TvDemod(Machine &m, const std::string &name, uint16_t addr, int regbytes)
    : addr_(addr), regbytes_(regbytes)
{
	m.test_hooks[name + ".set"] = [this](int64_t v) {
		// 0x123456 puts 0x56 in register 0x1234.
		regs_[(unsigned)(v >> 8) & 0xffff] = (uint8_t)v;
		return (int64_t)0;
	};
	m.test_hooks[name + ".reg"] = [this](int64_t r) {
		auto it = regs_.find((unsigned)r);
		return it == regs_.end() ? (int64_t)-1 : (int64_t)it->second;
	};
	m.test_hooks[name + ".nwrites"] = [this](int64_t) { return (int64_t)log_.size(); };
	m.test_hooks[name + ".write"] = [this](int64_t i) {
		return i >= 0 && (size_t)i < log_.size() ? (int64_t)log_[(size_t)i] : (int64_t)-1;
	};
	m.test_hooks[name + ".clear"] = [this](int64_t) {
		log_.clear();
		return (int64_t)0;
	};
	m.test_hooks[name + ".nak"] = [this](int64_t v) {
		nak_next_ = (int)v;
		return (int64_t)0;
	};
}

bool
TvDemod::i2c_start(bool)
{
	if (nak_next_ > 0) {
		nak_next_--;
		return false;
	}
	in_.clear();
	return true;
}

void
TvDemod::store(unsigned reg, uint8_t v)
{
	regs_[reg] = v;
	log_.push_back((uint32_t)(reg << 8) | v);
}

bool
TvDemod::i2c_write(uint8_t b)
{
	in_.push_back(b);
	if (regbytes_ == 2) {
		// Bytes 0x81 0x23 0x45 store 0x45 in register 0x0123; a 0x40 prefix stays in ptr_, so 0x41
		// 0x23 gives 0x4123.
		if (in_.size() == 2)
			ptr_ = ((unsigned)(in_[0] & 0x7f) << 8) | in_[1];
		else if (in_.size() == 3 && (in_[0] & 0x80))
			store(ptr_, b);
		return in_.size() <= 3;
	}
	if (in_.size() == 1)
		ptr_ = b;
	else
		store(ptr_++ & 0xff, b);
	return true;
}

uint8_t
TvDemod::i2c_read()
{
	auto it = regs_.find(ptr_);
	const uint8_t v = it == regs_.end() ? 0 : it->second;
	if (regbytes_ == 1)
		ptr_ = (ptr_ + 1) & 0xff;
	return v;
}

void
TvDemod::i2c_stop()
{
	in_.clear();
}

} // namespace sim
