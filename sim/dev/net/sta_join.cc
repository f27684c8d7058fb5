// The firmware's own join: see sta_join.h.

#include "sim/dev/net/sta_join.h"

#include <algorithm>

namespace sim {

void
StaJoin::start()
{
	// A new generation disowns timers still pending from an earlier run: step() and the
	// authentication time-out compare the value they captured with gen_.
	gen_++;
	link = Link::Scanning;
	idx_ = 0;
	step(gen_);
}

void
StaJoin::stop()
{
	gen_++;
	link = Link::Idle;
}

// The wanted name and the 802.11b rates.
std::vector<uint8_t>
StaJoin::ies() const
{
	// Element 1, four bytes long: 1, 2, 5.5 and 11 Mb/s in units of 500 kb/s, the top bit marking
	// a basic rate.
	static constexpr uint8_t rates[] = {1, 4, 0x82, 0x84, 0x8B, 0x96};
	const std::vector<uint8_t> s = ssid();
	// Sized once: growing it from two bytes made GCC's bounds warning
	// fire at -O3.
	std::vector<uint8_t> b(2 + s.size() + sizeof rates);
	b[0] = 0;
	b[1] = (uint8_t)s.size();
	std::copy(s.begin(), s.end(), b.begin() + 2);
	std::copy(std::begin(rates), std::end(rates), b.begin() + 2 + s.size());
	return b;
}

void
StaJoin::mgmt(uint8_t subtype, const std::vector<uint8_t> &body)
{
	const std::vector<uint8_t> me = mac();
	const bool probe = subtype == 0x40;
	std::vector<uint8_t> f = {subtype, 0, 0, 0};
	for (int i = 0; i < 6; i++)
		f.push_back(probe ? 0xFF : bssid[i]);
	f.insert(f.end(), me.begin(), me.end());
	for (int i = 0; i < 6; i++)
		f.push_back(probe ? 0xFF : bssid[i]);
	// The sequence number fills the upper 12 bits of a little-endian field, the fragment number
	// the low four: 0x123 goes out as 0x30, 0x12.
	f.push_back((uint8_t)(seq_ << 4));
	f.push_back((uint8_t)(seq_ >> 4));
	seq_ = (uint16_t)((seq_ + 1) & 0xFFF);
	f.insert(f.end(), body.begin(), body.end());
	send(std::move(f));
}

void
StaJoin::step(uint64_t gen)
{
	if (gen != gen_ || link != Link::Scanning)
		return;
	const std::vector<unsigned> chans = channels();
	// channels() must not return an empty list, or the modulo would divide by zero.
	channel = chans[idx_++ % chans.size()];
	scans++;
	tune(channel);
	mgmt(0x40, ies());
	after(20000000, [this, gen]() { step(gen); });
}

void
StaJoin::heard(const std::vector<uint8_t> &f)
{
	if (link == Link::Idle || f.size() < 24 || (f[0] & 0x0C) != 0)
		return;
	const uint8_t *a2 = f.data() + 10, *a3 = f.data() + 16;
	const uint8_t subtype = f[0] & 0xF0;
	const uint8_t *body = f.data() + 24;
	const size_t blen = f.size() - 24;
	const uint64_t gen = gen_;
	const bool from_bss = std::equal(bssid, bssid + 6, a2);
	if ((subtype == 0x50 || subtype == 0x80) && link == Link::Scanning && blen >= 12) {
		const std::vector<uint8_t> want = ssid();
		bool match = false;
		// Elements start after twelve fixed bytes, and one that runs past the body ends the walk.
		// An empty wanted name accepts any network that sends a name element.
		for (size_t i = 12; i + 2 <= blen && i + 2 + body[i + 1] <= blen; i += 2 + body[i + 1])
			if (body[i] == 0)
				match = want.empty() || (body[i + 1] == want.size() &&
				    std::equal(want.begin(), want.end(), body + i + 2));
		if (!match)
			return;
		std::copy(a3, a3 + 6, bssid);
		link = Link::Auth;
		mgmt(0xB0, {0, 0, 1, 0, 0, 0});
		after(50000000, [this, gen]() {
			if (gen == gen_ && link == Link::Auth) {
				link = Link::Scanning;
				step(gen);
			}
		});
	} else if (subtype == 0xB0 && link == Link::Auth && blen >= 6 && from_bss) {
		// Only the second message of the exchange with status zero moves on; a refusal is ignored
		// and left to the 50 ms time-out, which resumes scanning.
		if (body[2] != 2 || body[4] != 0 || body[5] != 0)
			return;
		link = Link::Assoc;
		std::vector<uint8_t> b = {capinfo(), 0x00, 10, 0};
		const std::vector<uint8_t> e = ies();
		b.insert(b.end(), e.begin(), e.end());
		mgmt(0x00, b);
	} else if (subtype == 0x10 && link == Link::Assoc && blen >= 6 && from_bss) {
		if (body[2] != 0 || body[3] != 0) {
			link = Link::Scanning;
			lost(6);
			// gen was taken on entry, so if lost() called start() or stop(), this step does
			// nothing.
			step(gen);
			return;
		}
		link = Link::Joined;
		joined();
	} else if ((subtype == 0xC0 || subtype == 0xA0) && link == Link::Joined && from_bss) {
		lost(2);
		link = Link::Scanning;
		step(gen);
	}
}

} // namespace sim
