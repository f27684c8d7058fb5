/*
 * Stands in for a tuner on the I2C bus: the bus callbacks log write transactions and answer reads,
 * while the hooks let a test preset registers and inspect the log. Preset and written values live
 * in separate maps, so a driver's write never changes what it reads back.
 */
#include "sim/dev/xceive.h"

namespace sim {

XceiveTuner::XceiveTuner(Machine &m, const std::string &name, uint16_t addr) : addr_(addr)
{
	m.test_hooks[name + ".set"] = [this](int64_t v) {
		regs_[(unsigned)(v >> 16) & 0xffff] = (uint16_t)v;
		return (int64_t)0;
	};
	m.test_hooks[name + ".ntx"] = [this](int64_t) { return (int64_t)log_.size(); };
	m.test_hooks[name + ".txlen"] = [this](int64_t i) {
		return i >= 0 && (size_t)i < log_.size() ? (int64_t)log_[(size_t)i].size() :
							   (int64_t)-1;
	};
	m.test_hooks[name + ".txbyte"] = [this](int64_t v) {
		const size_t i = (size_t)(v >> 16), j = (size_t)(v & 0xffff);
		return i < log_.size() && j < log_[i].size() ? (int64_t)log_[i][j] : (int64_t)-1;
	};
	m.test_hooks[name + ".written"] = [this](int64_t r) {
		auto it = written_.find((unsigned)r);
		return it == written_.end() ? (int64_t)-1 : (int64_t)it->second;
	};
	m.test_hooks[name + ".clear"] = [this](int64_t) {
		log_.clear();
		written_.clear();
		return (int64_t)0;
	};
	m.test_hooks[name + ".nak"] = [this](int64_t v) {
		nak_next_ = (int)v;
		return (int64_t)0;
	};
}

// Logged byte by byte: the controller may finish its STOP later.
bool
XceiveTuner::i2c_start(bool read)
{
	// A refused start uses up one count and leaves no log entry.
	if (nak_next_ > 0) {
		nak_next_--;
		return false;
	}
	writing_ = !read;
	if (writing_)
		log_.emplace_back();
	nread_ = 0;
	return true;
}

bool
XceiveTuner::i2c_write(uint8_t b)
{
	if (!writing_)
		return false;
	std::vector<uint8_t> &t = log_.back();
	t.push_back(b);
	if (t.size() == 2)
		ptr_ = ((unsigned)t[0] << 8) | t[1];
	// Bytes 00 0d 12 34 store 0x1234 under register 0x000d; a fifth byte is only logged.
	if (t.size() == 4)
		written_[ptr_] = (uint16_t)((t[2] << 8) | t[3]);
	return true;
}

uint8_t
XceiveTuner::i2c_read()
{
	auto it = regs_.find(ptr_);
	const uint16_t v = it == regs_.end() ? 0 : it->second;
	return nread_++ == 0 ? (uint8_t)(v >> 8) : (uint8_t)v;
}

void
XceiveTuner::i2c_stop()
{
	// The register pointer outlives the stop, so a later read still finds it.
	writing_ = false;
}

} // namespace sim
