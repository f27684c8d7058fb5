/*
 * Models a USB camera that streams computed pictures over isochronous or bulk IN. The constructor
 * builds the descriptors, standard() answers the probe and commit requests, and out() keeps what
 * the host sets, from which standard() later answers reads of the current setting. in() sends
 * payloads made by next_payload(), with frame_pos_ and frames_sent holding the place in the stream
 * between calls. Selecting a setting of interface 1 restarts the frame.
 */
#include "sim/dev/usb/uvc_dev.h"

#include <algorithm>

namespace sim::usb {

namespace {

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// Appends the low n bytes of v, lowest first: 333333 in 4 bytes becomes 0x15, 0x16, 0x05, 0x00.
void
put(ScriptDev::Bytes *b, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		b->push_back((uint8_t)(v >> (8 * i)));
}

// An uncompressed or MJPEG frame descriptor with one interval (30/s).
ScriptDev::Bytes
frame(uint8_t subtype, uint8_t index, uint16_t w, uint16_t h, uint32_t size)
{
	// The length 30 is 26 fixed bytes and one 4-byte interval, which counts in 100 ns units. Both
	// bit rates are size * 240: 153600 bytes give 36864000.
	ScriptDev::Bytes f = {30, 0x24, subtype, index, 0};
	put(&f, w, 2);
	put(&f, h, 2);
	put(&f, size * 8 * 30, 4);
	put(&f, size * 8 * 30, 4);
	put(&f, size, 4);
	put(&f, 333333, 4);
	f.push_back(1);
	put(&f, 333333, 4);
	return f;
}

} // namespace

UvcDev::UvcDev(bool bulk, bool output_header) : bulk_(bulk)
{
	speed = High;
	payload_max = bulk ? 16384 : 3072;
	device_desc = {18, 1, 0x00, 0x02, 0xef, 2, 1, 64, 0x5a, 0x5a, 0x05, 0x00, 0x00, 0x01, 1,
	    2, 0, 1};
	Bytes vc = {
	    13, 0x24, 1, 0x10, 0x01, 0, 0, 0x00, 0x6c, 0xdc, 0x02, 1, 1,	// header 1.10
	    18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0a, 0x00, 0x00,
	    11, 0x24, 5, 2, 1, 0, 0, 2, 0x1f, 0x00, 0,
	    9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0,
	};
	// The four descriptors come to 51 bytes, so the low byte of the total is enough.
	vc[5] = (uint8_t)vc.size();
	Bytes vs0 = {9, 4, 1, 0, (uint8_t)(bulk ? 1 : 0), 14, 2, 0, 0};
	Bytes formats;
	// YUY2: the GUID's FOURCC and its fixed tail.
	Bytes yuy2 = {27, 0x24, 4, 1, 3, 'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
	    0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71, 16, 2, 4, 3, 0, 0};
	formats.insert(formats.end(), yuy2.begin(), yuy2.end());
	for (auto f : {frame(5, 1, 320, 240, 320 * 240 * 2), frame(5, 2, 640, 480, 640 * 480 * 2),
	    frame(5, 3, 1280, 720, 1280 * 720 * 2)})
		formats.insert(formats.end(), f.begin(), f.end());
	Bytes mjpeg = {11, 0x24, 6, 2, 1, 0, 1, 4, 3, 0, 0};
	formats.insert(formats.end(), mjpeg.begin(), mjpeg.end());
	Bytes mf = frame(7, 1, 640, 480, 100000);
	formats.insert(formats.end(), mf.begin(), mf.end());
	Bytes header = {15, (uint8_t)0x24, (uint8_t)(output_header ? 2 : 1), 2, 0, 0,
	    (uint8_t)(bulk ? 0x82 : 0x81), 0, 3, 0, 0, 0, 1, 0, 0};
	// This total runs from the header to the last frame descriptor, 15 + 158 = 173 bytes, without
	// the interface and endpoint descriptors.
	const uint16_t total = (uint16_t)(header.size() + formats.size());
	header[4] = (uint8_t)total;
	header[5] = (uint8_t)(total >> 8);
	config_desc = {9, 2, 0, 0, 2, 1, 0, 0x80, 250};
	const Bytes vci = {9, 4, 0, 0, 0, 14, 1, 0, 0};
	config_desc.insert(config_desc.end(), vci.begin(), vci.end());
	config_desc.insert(config_desc.end(), vc.begin(), vc.end());
	config_desc.insert(config_desc.end(), vs0.begin(), vs0.end());
	config_desc.insert(config_desc.end(), header.begin(), header.end());
	config_desc.insert(config_desc.end(), formats.begin(), formats.end());
	if (bulk) {
		const Bytes ep = {7, 5, 0x82, 2, 0x00, 0x02, 0};
		config_desc.insert(config_desc.end(), ep.begin(), ep.end());
	} else {
		// 512, 3 x 1024 and nothing a microframe.
		const uint16_t sizes[3] = {512, 2 << 11 | 1024, 0};
		for (uint8_t a = 1; a <= 3; a++) {
			const Bytes id = {9, 4, 1, a, 1, 14, 2, 0, 0};
			const Bytes ep = {7, 5, 0x81, 0x05, (uint8_t)sizes[a - 1],
			    (uint8_t)(sizes[a - 1] >> 8), 1};
			config_desc.insert(config_desc.end(), id.begin(), id.end());
			config_desc.insert(config_desc.end(), ep.begin(), ep.end());
		}
	}
	// Set once everything is appended: 258 bytes for bulk and 299 for isochronous, so the high
	// byte is needed.
	config_desc[2] = (uint8_t)config_desc.size();
	config_desc[3] = (uint8_t)(config_desc.size() >> 8);
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	strings[2] = {14, 3, 'C', 0, 'a', 0, 'm', 0, 'e', 0, 'r', 0, 'a', 0};
}

bool
UvcDev::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = word(req + 2), index = word(req + 4), len = word(req + 6);
	// refuse packs the request type, the request and the high byte of the value: 0xa18101 refuses
	// reading the current probe setting. 0 refuses nothing.
	if (refuse != 0 && (index & 0xff) == 1 &&
	    refuse == ((uint32_t)type << 16 | (uint32_t)r << 8 | (uint32_t)(value >> 8)))
		return false;
	if (type == 0x01 && r == 11) {
		if ((index & 0xff) == 1) {
			alt = value;
			frame_pos_ = 0;
			// An empty pending_ makes in() build a new payload, which also resets pending_pos_.
			pending_.clear();
		}
		return true;
	}
	if (type == 0xa1 && (index & 0xff) == 1) {
		const int sel = value >> 8;
		if (r == 0x85) {
			*answer = {34, 0};
			return true;
		}
		if (sel != 1 && sel != 2)
			return false;
		Bytes p(34, 0);
		if (r == 0x83) {
			p[12] = 0x88;
			p[13] = 0x13;	// wCompQuality 5000
		} else if (r == 0x81) {
			// A read of the commit setting gets the probe bytes too. The frame and payload sizes
			// below replace whatever the host wrote there.
			if (probe.size() >= 26)
				std::copy(probe.begin(), probe.begin() + 26, p.begin());
			p[18] = (uint8_t)frame_size;
			p[19] = (uint8_t)(frame_size >> 8);
			p[20] = (uint8_t)(frame_size >> 16);
			p[21] = 0;
			for (int i = 0; i < 4; i++)
				p[22 + i] = (uint8_t)(payload_max >> (8 * i));
		}
		*answer = Bytes(p.begin(), p.begin() + std::min<size_t>(len, p.size()));
		return true;
	}
	if (type == 0x21 && r == 0x01)
		return true;	// SET_CUR: the data stage carries it
	if (type == 0xa1 && r == 0x81 && index == 0x0200 && value == 0x0800) {
		*answer = {(uint8_t)sharpness, (uint8_t)(sharpness >> 8)};
		return true;
	}
	return ScriptDev::standard(req, answer);
}

Handshake
UvcDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (ep != 0 || requests.empty())
		return h;
	const Bytes &q = requests.back();
	const Bytes &d = request_data.back();
	// Data is taken only once it is as long as wLength, so a setting that arrives in several
	// packets is stored whole.
	if (q[0] != 0x21 || q[1] != 0x01 || d.size() != word(&q[6]))
		return h;
	if (word(&q[4]) == 1)
		(q[3] == 1 ? probe : commit) = d;
	else if (word(&q[4]) == 0x0200)
		control_sets.push_back(d);
	return h;
}

void
UvcDev::next_payload(uint32_t max, Bytes *p)
{
	// The payload header takes two bytes: a max of 512 leaves 510 for the picture. The unsigned
	// subtraction below needs frame_pos_ at or below frame_size.
	const uint32_t room = max > 2 ? max - 2 : 0;
	const uint32_t n = std::min(room, frame_size - frame_pos_);
	const bool eof = frame_pos_ + n == frame_size;
	// Bit 0 flips with each frame and bit 1 marks a frame's last payload.
	p->assign({2, (uint8_t)((frames_sent & 1) | (eof ? 2 : 0))});
	for (uint32_t i = 0; i < n; i++)
		p->push_back(pixel(frames_sent, frame_pos_ + i));
	frame_pos_ += n;
	if (eof) {
		frame_pos_ = 0;
		frames_sent++;
	}
}

Handshake
UvcDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	*len = 0;
	// ep comes without the direction bit, so 1 is address 0x81. Each isochronous packet is a
	// payload with its own header.
	if (!bulk_ && ep == 1) {
		if (alt == 0)
			return Handshake::Ack;
		Bytes p;
		next_payload(max, &p);
		std::copy(p.begin(), p.end(), buf);
		*len = (uint32_t)p.size();
		return Handshake::Ack;
	}
	if (bulk_ && ep == 2) {
		// One bulk payload spans many packets: 16384 bytes at 512 a packet take 32 calls before
		// the next is built.
		if (pending_pos_ >= pending_.size()) {
			next_payload(payload_max, &pending_);
			pending_pos_ = 0;
		}
		const uint32_t n = std::min<uint32_t>(max, (uint32_t)(pending_.size() - pending_pos_));
		std::copy(pending_.begin() + (long)pending_pos_,
		    pending_.begin() + (long)(pending_pos_ + n), buf);
		pending_pos_ += n;
		*len = n;
		return Handshake::Ack;
	}
	return ScriptDev::in(ep, buf, max, len);
}

} // namespace sim::usb
