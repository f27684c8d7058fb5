/*
 * Builds scripted IrDA dongles and lets two of them hear their own transmissions, by queueing what
 * arrives on bulk OUT for bulk IN 0x82. The bridge dongle's mirror takes a short packet as the end
 * of a frame, while Stir4200 cuts frames out of a byte stream by their length headers. The make_
 * functions fill in descriptors, strings and request rules, and ScriptDev does the rest of the
 * work.
 */
#include "sim/dev/usb/irda_dev.h"

#include <cstdio>

namespace sim::usb {

std::unique_ptr<ScriptDev>
make_irda_function(int variant)
{
	auto d = std::make_unique<ScriptDev>();
	const bool sigmatel = variant == 6;
	const uint8_t speeds_lo = variant == 1 ? 0x1f : 0xff, speeds_hi = variant == 1 ? 0 : 1;
	// bcdSpecRevision 1.00, 2 KiB frames, one-frame window, 5 ms turnaround.
	const ScriptDev::Bytes irda = {12, 0x21, 0x00, 0x01, 0x20, 0x01, 0x02, speeds_lo,
	    speeds_hi, 0x01, 0, 0};
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
	    (uint8_t)(sigmatel ? 0x6f : 0x34), (uint8_t)(sigmatel ? 0x06 : 0x12),
	    (uint8_t)(sigmatel ? 0x10 : 0x21), (uint8_t)(sigmatel ? 0x42 : 0x43),
	    (uint8_t)(sigmatel ? 0x02 : 0x00), (uint8_t)(sigmatel ? 0x01 : 0x01), 1, 2, 0, 1};
	// Must match the endpoint descriptors appended below: variant 5 leaves out the OUT one.
	const uint8_t neps = variant == 5 ? 1 : 2;
	ScriptDev::Bytes cd = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, neps, 0xfe, 0x02, 0x00, 0};
	if (variant == 2)
		cd.insert(cd.end(), irda.begin(), irda.end());
	if (variant == 4)
		cd.insert(cd.end(), {5, 0x21, 0x00, 0x01, 0x20});
	if (variant != 5)
		cd.insert(cd.end(), {7, 5, 0x01, 2, 0x00, 0x02, 0});
	cd.insert(cd.end(), {7, 5, 0x82, 2, 0x00, 0x02, 0});
	// The total length is known only now, low byte first: 32 for variant 0, 44 for variant 2 with
	// its 12 extra bytes.
	cd[2] = (uint8_t)cd.size();
	cd[3] = (uint8_t)(cd.size() >> 8);
	d->config_desc = cd;
	// Variants 2, 3 and 4 get no rule for the descriptor request.
	if (variant == 0 || variant == 5 || variant == 6)
		d->rules.push_back({0xa1, 6, 0x2100, irda});
	if (variant == 1)
		d->rules.push_back({0x80, 6, 0x2100, irda});
	if (sigmatel)
		d->rules.push_back({0x40, 2, 0, {}});	// download mode
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {20, 3, 'I', 0, 'r', 0, 'D', 0, 'A', 0, ' ', 0, 'p', 0, 'o', 0, 'd', 0,
	    '1', 0};
	d->speed = High;
	return d;
}

namespace {

class IrdaMirror : public ScriptDev {
public:
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override
	{
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (ep == 0 || h != Handshake::Ack)
			return h;
		Bytes &o = eps[ep].out;
		// Only a shorter packet ends a transfer: 600 bytes arrive as 512 and 88, and exactly 512
		// need a zero-length packet after them.
		if (len == 512)
			return h;	// the transfer goes on
		if (o.size() == 1)
			fprintf(stderr, "irda: header %02x\n", o[0]);
		else if (!o.empty()) {
			fprintf(stderr, "irda: sent");
			for (size_t i = 1; i < o.size(); i++)
				fprintf(stderr, " %02x", o[i]);
			fprintf(stderr, "\n");
			// Sending 05 aa bb logs "aa bb" and queues 00 aa bb.
			Bytes back(o);
			back[0] = 0;
			eps[0x82].in.push_back(std::move(back));
		}
		// Without this the next transfer would be appended to the finished one.
		o.clear();
		return h;
	}
};

} // namespace

std::unique_ptr<ScriptDev>
make_mirrored_irda()
{
	auto d = std::make_unique<IrdaMirror>();
	auto proto = make_irda_function(0);
	// The variant is built as a plain ScriptDev, so its setup is copied field by field into the
	// mirror type.
	d->device_desc = proto->device_desc;
	d->config_desc = proto->config_desc;
	d->rules = proto->rules;
	d->strings = proto->strings;
	d->speed = proto->speed;
	return d;
}

Handshake
Stir4200::setup(int ep, const uint8_t req[8])
{
	// Refreshed before every request, so a change to fifo_status shows at the next register read.
	for (Rule &r : rules)
		if (r.type == 0xc0 && r.request == 1)
			r.data = {fifo_status};
	return ScriptDev::setup(ep, req);
}

Handshake
Stir4200::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	// Queued data, injected handshakes and a halt still go to ScriptDev; only a truly idle pipe
	// gives the empty packet.
	if (ep != 0 && eps[ep | 0x80].in.empty() && eps[ep | 0x80].inject.empty() &&
	    !eps[ep | 0x80].halted) {
		*len = 0;
		return Handshake::Ack;
	}
	return ScriptDev::in(ep, buf, max, len);
}

Handshake
Stir4200::out(int ep, const uint8_t *buf, uint32_t len)
{
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (!mirror || ep == 0 || h != Handshake::Ack)
		return h;
	// A frame may span packets, so bytes gather here, apart from the endpoint's own buffer, which
	// is emptied.
	sending_.insert(sending_.end(), buf, buf + len);
	eps[ep].out.clear();
	// Bytes 2 and 3 hold the length, low byte first: 03 00 waits for 7 bytes in all. One packet
	// may complete several frames, and a partial one stays for later packets.
	while (sending_.size() >= 4 && sending_.size() >= 4u + (sending_[2] | sending_[3] << 8)) {
		const size_t n = sending_[2] | sending_[3] << 8;
		Bytes frame(sending_.begin() + 4, sending_.begin() + 4 + (long)n);
		sending_.erase(sending_.begin(), sending_.begin() + 4 + (long)n);
		fprintf(stderr, "stir: sent");
		for (uint8_t c : frame)
			fprintf(stderr, " %02x", c);
		fprintf(stderr, "\n");
		eps[0x82].in.push_back(std::move(frame));
	}
	return h;
}

std::unique_ptr<Stir4200>
make_mirrored_stir()
{
	auto d = make_stir_function();
	d->mirror = true;
	return d;
}

std::unique_ptr<Stir4200>
make_stir_function()
{
	auto d = std::make_unique<Stir4200>();
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x6f, 0x06, 0x00, 0x42, 0x00, 0x01,
	    1, 2, 0, 1};
	d->config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 2, 0xff, 0xff, 0xff, 0,
	    7, 5, 0x01, 2, 0x00, 0x02, 0,
	    7, 5, 0x82, 2, 0x00, 0x02, 0};
	d->rules.push_back({0x40, 3, -1, {}});
	// The 0 is a placeholder that setup() overwrites; it finds this rule by its type and request.
	d->rules.push_back({0xc0, 1, -1, {0}});
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {10, 3, 'I', 0, 'r', 0, 'D', 0, 'A', 0};
	d->speed = High;
	return d;
}

} // namespace sim::usb
