/*
 * Models a USB audio card as the host sees it. The constructor builds the descriptors; standard()
 * notes alternate settings, answers reads of the controls and accepts requests that set a value,
 * whose data out() stores in rate or cur once complete. Sound moves only while an interface's
 * alternate setting is 1: out() appends endpoint 1's packets to played and the WAV file, and in()
 * sends a millisecond of source on endpoint 2. The rates set over endpoint 0 decide the record
 * packet size and the rate in the WAV header.
 */
#include "sim/dev/usb/uac_dev.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::usb {

namespace {

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// Units and terminals of the control interface.
enum : uint8_t { IT_USB = 1, FU = 2, OT_SPK = 3, IT_MIC = 4, IT_LINE = 5, SU = 6, OT_USB = 7,
	MU = 8 };

// One control's limits, by unit << 8 | selector.
struct Limits {
	int min, max, res;
};
// Volume runs from -0x4000, which is -64 dB, up to 0 dB in 1 dB steps (0x100); the mixer steps by
// half a dB (0x80).
const std::map<int, Limits> limits = {
	{FU << 8 | 2, {-0x4000, 0, 0x100}},	// volume, in 1/256 dB
	{MU << 8 | 0, {-0x4000, 0, 0x80}},
};

void
put_le(uint8_t *p, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

UacDev::UacDev(uint16_t vendor, uint16_t product)
{
	speed = High;
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, (uint8_t)vendor, (uint8_t)(vendor >> 8),
	    (uint8_t)product, (uint8_t)(product >> 8), 0x00, 0x01, 1, 2, 0, 1};
	const Bytes ac = {
	    9, 4, 0, 0, 0, 1, 1, 0, 0,
	    10, 0x24, 1, 0x00, 0x01, 0, 0, 2, 1, 2,		// header 1.00, streaming 1 and 2
	    12, 0x24, 2, IT_USB, 0x01, 0x01, 0, 2, 0x03, 0x00, 0, 0,
	    10, 0x24, 6, FU, IT_USB, 1, 0x01, 0x02, 0x02, 0,	// mute master, volume L/R
	    9, 0x24, 3, OT_SPK, 0x01, 0x03, 0, FU, 0,
	    12, 0x24, 2, IT_MIC, 0x01, 0x02, 0, 2, 0x03, 0x00, 0, 0,
	    12, 0x24, 2, IT_LINE, 0x03, 0x06, 0, 2, 0x03, 0x00, 0, 0,
	    // Mixer of the microphone and the line, each channel to its side.
	    13, 0x24, 4, MU, 2, IT_MIC, IT_LINE, 2, 0x03, 0x00, 0, 0x99, 0,
	    8, 0x24, 5, SU, 2, MU, IT_LINE, 0,
	    9, 0x24, 3, OT_USB, 0x01, 0x01, 0, SU, 0,
	};
	// An interval of 4 at high speed means 2^3 microframes, a millisecond, so 48 kHz stereo needs
	// 48 * 4 = 192 bytes and fits the 200-byte packet.
	auto stream = [](uint8_t ifno, uint8_t link, uint8_t ep, uint8_t attr) {
		return Bytes{
		    9, 4, ifno, 0, 0, 1, 2, 0, 0,
		    9, 4, ifno, 1, 1, 1, 2, 0, 0,
		    7, 0x24, 1, link, 1, 0x01, 0x00,
		    14, 0x24, 2, 1, 2, 2, 16, 2, 0x44, 0xac, 0x00, 0x80, 0xbb, 0x00,
		    9, 5, ep, attr, 200, 0, 4, 0, 0,
		    7, 0x25, 1, 0x01, 0, 0, 0,
		};
	};
	config_desc = {9, 2, 0, 0, 3, 1, 0, 0x80, 50};
	config_desc.insert(config_desc.end(), ac.begin(), ac.end());
	// The header's total covers the class-specific descriptors after it.
	const uint16_t cs = (uint16_t)(ac.size() - 9);
	// The header comes after the 9-byte configuration and 9-byte interface descriptors, with its
	// total at offset 5. ac has 104 bytes, so cs is 95. A descriptor put in ahead of the header
	// would shift these offsets.
	config_desc[9 + 9 + 5] = (uint8_t)cs;
	config_desc[9 + 9 + 6] = (uint8_t)(cs >> 8);
	const Bytes play = stream(1, IT_USB, 0x01, 0x09), rec = stream(2, OT_USB, 0x82, 0x05);
	config_desc.insert(config_desc.end(), play.begin(), play.end());
	config_desc.insert(config_desc.end(), rec.begin(), rec.end());
	// The total can be filled in only after everything is appended: 9 + 104 + 2 * 55 = 223.
	config_desc[2] = (uint8_t)config_desc.size();
	config_desc[3] = (uint8_t)(config_desc.size() >> 8);
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	strings[2] = {20, 3, 'U', 0, 'S', 0, 'B', 0, ' ', 0, 'a', 0, 'u', 0, 'd', 0, 'i', 0, 'o', 0};
	// A ramp to record until a file says otherwise.
	source.resize(48000 * 4);
	for (size_t i = 0; i < source.size() / 2; i++)
		put_le(&source[2 * i], (uint32_t)(i * 3), 2);
	alt[1] = alt[2] = 0;
}

UacDev::~UacDev()
{
	if (wav_fd_ >= 0)
		close(wav_fd_);
}

bool
UacDev::play_to(const std::string &path)
{
	wav_fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (wav_fd_ < 0)
		return false;
	// Writing the header at once makes the file a WAV even if nothing is played.
	write_wav_sizes();
	return true;
}

bool
UacDev::record_from(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	// The samples of a canonical 44-byte-header WAV.
	if (b.size() < 44 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 36, "data", 4))
		return false;
	// The samples go out at the rate the host sets, not the one named in the file's header.
	source.assign(b.begin() + 44, b.end());
	source_pos = 0;
	return !source.empty();
}

// The header of the play WAV: 16-bit stereo at the rate last set.
void
UacDev::write_wav_sizes()
{
	uint8_t h[44];
	const uint32_t r = rate.count(0x01) ? rate[0x01] : 48000;
	const uint32_t n = (uint32_t)played.size();
	memcpy(h, "RIFF", 4);
	// The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the samples.
	put_le(h + 4, 36 + n, 4);
	memcpy(h + 8, "WAVEfmt ", 8);
	put_le(h + 16, 16, 4);
	put_le(h + 20, 1, 2);
	put_le(h + 22, 2, 2);
	put_le(h + 24, r, 4);
	put_le(h + 28, r * 4, 4);
	put_le(h + 32, 4, 2);
	put_le(h + 34, 16, 2);
	memcpy(h + 36, "data", 4);
	put_le(h + 40, n, 4);
	if (pwrite(wav_fd_, h, sizeof(h), 0) != (ssize_t)sizeof(h))
		return;
}

bool
UacDev::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = word(req + 2), index = word(req + 4), len = word(req + 6);
	if (type == 0x01 && r == 11) {
		alt[index & 0xff] = value;
		return true;
	}
	// Requests 0x81 to 0x84 read the current value, minimum, maximum and step.
	if (type == 0xa1 && r >= 0x81 && r <= 0x84) {
		const int unit = index >> 8, sel = value >> 8, chan = value & 0xff;
		// The mixer's controls are one per input-output pair; its limits
		// are one for all.
		const int lkey = unit << 8 | (unit == MU ? 0 : sel);
		auto lim = limits.find(lkey);
		int v = 0;
		if (r == 0x81) {
			auto c = cur.find((uint32_t)(unit << 16 | value));
			// A control not yet set reads as its maximum, so volume starts at 0 dB; one without
			// limits reads 0.
			v = c != cur.end() ? c->second : lim != limits.end() ? lim->second.max : 0;
		} else if (lim != limits.end()) {
			v = r == 0x82 ? lim->second.min : r == 0x83 ? lim->second.max : lim->second.res;
		} else if (unit == SU && sel == 0) {
			v = r == 0x82 ? 1 : r == 0x83 ? 2 : 1;
		} else if (sel == 1 || chan == 0) {
			v = r == 0x83 ? 1 : r == 0x84 ? 1 : 0;
		}
		// The answer has the length asked for, with the value in its first two bytes, low byte
		// first: -0x4000 goes out as 00 c0.
		answer->assign(len, 0);
		for (uint16_t i = 0; i < len && i < 2; i++)
			(*answer)[i] = (uint8_t)(v >> (8 * i));
		return true;
	}
	if ((type == 0x21 || type == 0x22) && r == 0x01)
		return true;	// SET_CUR: its data stage carries the value
	return ScriptDev::standard(req, answer);
}

Handshake
UacDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0x01) {
		// Packets that come while alternate 1 is not selected are acknowledged and counted, but
		// their bytes are dropped.
		if (alt[1] != 1) {
			empty_out++;
			return Handshake::Ack;
		}
		played.insert(played.end(), buf, buf + len);
		frames_out++;
		if (wav_fd_ >= 0) {
			// played has already grown by this packet, so taking len off gives its start: a first
			// packet of 192 bytes goes to 44, the next to 236.
			if (pwrite(wav_fd_, buf, len, (off_t)(44 + played.size() - len)) != (ssize_t)len)
				return Handshake::XactErr;
			// Updating the sizes after each packet keeps the header in step with the samples, with
			// no closing step needed.
			write_wav_sizes();
		}
		return Handshake::Ack;
	}
	// The base class must take the packet first, since the newest request and its data are read
	// back from requests and request_data below.
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (ep != 0 || requests.empty())
		return h;
	// A SET_CUR whose data stage is complete takes effect.
	const Bytes &q = requests.back();
	const Bytes &d = request_data.back();
	if (q[1] != 0x01 || d.size() != word(&q[6]))
		return h;
	// A rate takes three bytes, low byte first: 44 ac 00 is 44100.
	uint32_t v = 0;
	for (size_t i = 0; i < d.size() && i < 3; i++)
		v |= (uint32_t)d[i] << (8 * i);
	if (q[0] == 0x22 && word(&q[2]) == 0x0100) {
		rate[q[4]] = v;
		if (q[4] == 0x01 && wav_fd_ >= 0)
			write_wav_sizes();
	} else if (q[0] == 0x21) {
		// Two-byte values are signed, so 00 c0 becomes -0x4000; a single byte stays within 0 to
		// 255.
		int sv = d.size() == 2 ? (int16_t)v : d.size() == 1 ? (int)v : (int)v;
		// This is the key standard() looks up: unit 2 with value 0x0201 gives 0x20201.
		cur[(uint32_t)(q[5] << 16 | word(&q[2]))] = sv;
	}
	return h;
}

Handshake
UacDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	if (ep != 0x02)
		return ScriptDev::in(ep, buf, max, len);
	*len = 0;
	// An empty source has to stop here, because the position below is taken modulo its size.
	if (alt[2] != 1 || source.empty())
		return Handshake::Ack;
	// A millisecond of 16-bit stereo, the fraction carried over.
	const uint32_t r = rate.count(0x82) ? rate[0x82] : 48000;
	// At 44100 Hz a packet has 44 stereo frames (176 bytes) and leaves 100 over, so every tenth
	// packet carries 45 (180 bytes) and ten make 441.
	in_residue_ += r % 1000;
	uint32_t n = r / 1000 * 4;
	if (in_residue_ >= 1000) {
		in_residue_ -= 1000;
		n += 4;
	}
	n = std::min(n, max);
	for (uint32_t i = 0; i < n; i++) {
		buf[i] = source[source_pos];
		source_pos = (source_pos + 1) % source.size();
	}
	*len = n;
	frames_in++;
	return Handshake::Ack;
}

} // namespace sim::usb
