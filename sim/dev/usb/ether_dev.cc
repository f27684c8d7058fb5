/*
 * Models USB Ethernet adapters whose bulk endpoints carry frames between the simulated board and a
 * host TAP. A frame from the wire passes accept(), is put by frame_in() into a queue of bulk IN
 * transfers and leaves packet by packet through in(). Bulk OUT packets gather in out() until the
 * transfer ends, and frames_out() then unpacks it and hands the frames to send(). The AX88772
 * model overrides the filter and the framing and adds command words on the default pipe.
 * make_ether_function() splits a spec, has the device built, registers test hooks and connects the
 * TAP.
 */
#include "sim/dev/usb/ether_dev.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/dev/mv_phy.h"
#include "sim/machine/machine.h"
#include "sim/dev/net/tap_link.h"
#include "sim/dev/net/frame_fcs.h"

namespace sim::usb {

namespace {

// These index eps and must match the endpoint addresses in the descriptors built below.
constexpr int kBulkIn = 0x81, kBulkOut = 0x02;

void
put16(ScriptDev::Bytes &b, uint16_t v)
{
	b.push_back((uint8_t)v);
	b.push_back((uint8_t)(v >> 8));
}

// Fills in the total length, low byte first, and the interface count once the descriptor is
// complete; call it after the last insert, or the length falls short.
void
finish_config(ScriptDev::Bytes &c, uint8_t ninterfaces)
{
	c[2] = (uint8_t)c.size();
	c[3] = (uint8_t)(c.size() >> 8);
	c[4] = ninterfaces;
}

} // namespace

// Each character becomes a 16-bit unit with a zero high byte. The length byte is patched last:
// "0002" gives 2 + 2 * 4 = 10. Text of up to 126 characters fits that byte.
ScriptDev::Bytes
usb_string_desc(const std::string &s)
{
	ScriptDev::Bytes d = {0, 3};
	for (char c : s) {
		d.push_back((uint8_t)c);
		d.push_back(0);
	}
	d[0] = (uint8_t)d.size();
	return d;
}

// A malformed value still returns true, so callers must look at err as well. A bare "tap=" returns
// false and ends up as an unknown option.
bool
ether_common_option(EtherDev *d, const std::string &o, std::string *tap, std::string *err)
{
	if (o.rfind("tap=", 0) == 0 && o.size() > 4) {
		*tap = o.substr(4);
		return true;
	}
	if (o.rfind("mac=", 0) == 0) {
		// Four characters of "mac=" and twelve digits.
		if (o.size() != 16) {
			*err = "mac=12 hex digits";
			return true;
		}
		for (int i = 0; i < 6; i++) {
			char *end;
			const std::string h = o.substr(4 + 2 * i, 2);
			// Byte i comes from the two characters at 4 + 2 * i, so i = 2 reads offsets 8 and 9.
			// Parsing stops at the first character that is no hex digit, which leaves end short of
			// the terminator.
			d->mac[i] = (uint8_t)strtoul(h.c_str(), &end, 16);
			if (*end != '\0') {
				*err = "mac=12 hex digits";
				return true;
			}
		}
		return true;
	}
	if (o.rfind("rxstall=", 0) == 0 && o.size() > 8) {
		char *end;
		d->rx_stalls_left = strtoull(o.c_str() + 8, &end, 10);
		if (*end != '\0')
			*err = "rxstall=COUNT";
		return true;
	}
	if (o.rfind("pulltx=", 0) == 0 && o.size() > 7) {
		char *end;
		d->pull_at_tx = strtoull(o.c_str() + 7, &end, 10);
		// Zero is refused because send() reads a pull_at_tx of 0 as no unplugging.
		if (*end != '\0' || d->pull_at_tx == 0)
			*err = "pulltx=COUNT";
		return true;
	}
	return false;
}

void
EtherDev::receive(const uint8_t *p, size_t n)
{
	// The filter runs before the queue is looked at, so a frame the device would ignore never
	// counts as dropped.
	if (!accept(p, n)) {
		rx_filtered++;
		return;
	}
	// A transfer the board has not begun to read may take more frames.
	const bool open_back = !rxq_.empty() && (rxq_.size() > 1 || (rx_pos_ == 0 && !rx_zlp_));
	if (open_back && frame_in(rxq_.back(), p, n))
		return;
	// The limit counts transfers, not frames: a frame that joined the last transfer above has
	// already returned.
	if (rxq_.size() >= rx_queue_max) {
		rx_dropped++;
		return;
	}
	rxq_.emplace_back();
	if (!frame_in(rxq_.back(), p, n))
		rxq_.pop_back();
}

// The default framing is one frame to a transfer, so a transfer in use is refused and receive()
// starts a new one. With crc set, the checksum follows the frame, lowest byte first.
bool
EtherDev::frame_in(Bytes &t, const uint8_t *p, size_t n)
{
	if (!t.empty())
		return false;
	t.assign(p, p + n);
	if (crc) {
		const uint32_t fcs = frame_fcs(p, n);
		for (int i = 0; i < 4; i++)
			t.push_back((uint8_t)(fcs >> (8 * i)));
	}
	return true;
}

void
EtherDev::send(const uint8_t *p, size_t n)
{
	// Counted before the comparison below, so pulltx=1 fires on the first frame, after tx has
	// passed it on. The count also arms the receive stalls in in().
	tx_frames++;
	if (tx)
		tx(p, n);
	// The plug comes out with the receive transfer in flight.
	if (pull_at_tx != 0 && tx_frames == pull_at_tx && pull)
		pull(1);
}

// The default takes the whole transfer as one frame. With crc set, the last four bytes are its
// checksum: of 64 bytes, 60 are the frame and bytes 60 to 63 the CRC. A mismatch or a transfer too
// short to hold a CRC is counted and goes no further.
void
EtherDev::frames_out(const Bytes &t)
{
	if (!crc) {
		send(t.data(), t.size());
		return;
	}
	if (t.size() < 4) {
		tx_bad_crc++;
		return;
	}
	const size_t n = t.size() - 4;
	const uint32_t fcs = frame_fcs(t.data(), n);
	const uint32_t got = (uint32_t)t[n] | (uint32_t)t[n + 1] << 8 |
	    (uint32_t)t[n + 2] << 16 | (uint32_t)t[n + 3] << 24;
	if (fcs != got) {
		tx_bad_crc++;
		return;
	}
	send(t.data(), n);
}

Handshake
EtherDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	// The endpoint may come with or without its direction bit: 1 and 0x81 both match.
	if ((ep | 0x80) != kBulkIn)
		return ScriptDev::in(ep, buf, max, len);
	Endpoint &e = eps[kBulkIn];
	*len = 0;
	if (e.halted)
		return Handshake::Stall;
	// From the board's first frame on, so that the stalls fall in a
	// quiet moment of a test's console.
	if (rx_stalls_left > 0 && tx_frames > 0) {
		// Each stall also halts the endpoint, so the count drops by one per cleared halt, not per
		// retry.
		rx_stalls_left--;
		e.halted = true;
		return Handshake::Stall;
	}
	if (!e.inject.empty()) {
		// An injected handshake replaces the transaction; the queued data stays where it is for
		// the next one.
		Handshake h = e.inject.front();
		e.inject.pop_front();
		if (h == Handshake::Stall)
			e.halted = true;
		return h;
	}
	if (rx_zlp_) {
		// A frame of whole packets ends with a zero-length one.
		rx_zlp_ = false;
		rxq_.pop_front();
		rx_pos_ = 0;
		rx_frames++;
		return Handshake::Ack;
	}
	if (rxq_.empty())
		return Handshake::Nak;
	const Bytes &f = rxq_.front();
	// A 1514-byte transfer read with 512-byte packets goes out as 512, 512 and 490.
	const uint32_t n = std::min<uint32_t>({max, mps, (uint32_t)(f.size() - rx_pos_)});
	std::copy(f.begin() + (long)rx_pos_, f.begin() + (long)(rx_pos_ + n), buf);
	rx_pos_ += n;
	*len = n;
	e.in_packets++;
	if (rx_pos_ == f.size()) {
		// A full last packet does not tell the board that the transfer is over. 1024 bytes go out
		// as 512 and 512, and the entry stays queued until the empty packet has been read.
		if (n == mps) {
			rx_zlp_ = true;
		} else {
			// f refers to the entry removed here and must not be used afterwards.
			rxq_.pop_front();
			rx_pos_ = 0;
			rx_frames++;
		}
	}
	return Handshake::Ack;
}

Handshake
EtherDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep != kBulkOut)
		return ScriptDev::out(ep, buf, len);
	Endpoint &e = eps[kBulkOut];
	if (e.halted)
		return Handshake::Stall;
	if (!e.inject.empty()) {
		Handshake h = e.inject.front();
		e.inject.pop_front();
		if (h == Handshake::Stall)
			e.halted = true;
		return h;
	}
	e.out_packets++;
	// Data is kept only for packets that are taken; a halted or injected transaction returned
	// above and leaves the gathered bytes unchanged.
	txf_.insert(txf_.end(), buf, buf + len);
	if (!out_done(txf_, len))
		return Handshake::Ack;
	// txf_ is emptied before the frames go out, so the next transfer starts clean whatever the
	// send callbacks do. A transfer without any bytes is acknowledged and dropped.
	Bytes f;
	f.swap(txf_);
	if (!f.empty())
		frames_out(f);
	return Handshake::Ack;
}

namespace {

// An AX88772: the chip's command words on the default pipe and its
// embedded PHY; several frames to a bulk IN transfer.
class AxeDev : public EtherDev {
public:
	AxeDev() : phy(0x10) {}

	// A vendor write with data is carried out here, at the acknowledged IN on endpoint 0 that ends
	// the control transfer, because its data has not arrived when standard() sees the request.
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override
	{
		const Handshake h = EtherDev::in(ep, buf, max, len);
		if (ep == 0 && h == Handshake::Ack && pending_write_) {
			pending_write_ = false;
			write_data(requests.back().data(), request_data.back());
		}
		return h;
	}

	MvPhy phy;
	uint8_t phyaddrs[2] = {0x01, 0x10};
	uint8_t node[6] = {};
	uint8_t mcast[8] = {};
	uint16_t rxctl = 0, medium = 0, gpio = 0, phy_select = 0;
	std::vector<uint16_t> resets, rxctl_writes;
	// Set by request 0x06 and cleared by 0x0a; PHY registers can be reached only while it is set.
	bool sw_mii = false;
	uint64_t phy_reads_elsewhere = 0;
	static constexpr size_t kBuf = 16384;

protected:
	// Request words are little-endian. Type 0xc0 reads chip state and 0x40 changes it; a read with
	// an unlisted number returns false without trying the base class.
	bool standard(const uint8_t req[8], Bytes *answer) override
	{
		const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
		const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
		const uint16_t length = (uint16_t)(req[6] | req[7] << 8);
		if (req[0] == 0xc0) {
			switch (req[1]) {
			case 0x07: {
				// The answer stays all ones when the board asks for another PHY address or has not
				// set sw_mii.
				uint16_t v = 0xffff;
				if (value == phy.addr && sw_mii)
					v = phy.read(index);
				else
					phy_reads_elsewhere++;
				*answer = {(uint8_t)v, (uint8_t)(v >> 8)};
				return true;
			}
			case 0x0b: *answer = {0x00, 0x00}; return true;
			case 0x0f: *answer = {(uint8_t)rxctl, (uint8_t)(rxctl >> 8)}; return true;
			case 0x11: *answer = {0x15, 0x0c, 0x12}; return true;
			case 0x13: answer->assign(node, node + 6); return true;
			case 0x19: answer->assign(phyaddrs, phyaddrs + 2); return true;
			default: break;
			}
			return false;
		}
		if (req[0] == 0x40) {
			if (length != 0) {
				switch (req[1]) {
				case 0x08: case 0x14: case 0x16:
					// Only noted here; write_data() applies it once the data is in.
					pending_write_ = true;
					return true;
				default:
					return false;
				}
			}
			switch (req[1]) {
			case 0x06: sw_mii = true; return true;
			case 0x0a: sw_mii = false; return true;
			case 0x0d: case 0x0e: case 0x12: return true;
			case 0x10:
				rxctl = value;
				rxctl_writes.push_back(value);
				return true;
			case 0x1b: medium = value; return true;
			case 0x1f: gpio = value; return true;
			case 0x20: resets.push_back(value); return true;
			case 0x22: phy_select = value; return true;
			default: break;
			}
		}
		// Vendor writes without data that are not listed above also get here, as do the other
		// request types.
		return ScriptDev::standard(req, answer);
	}

	// Data of the wrong size changes nothing, and a PHY write needs the same address and sw_mii
	// conditions as a read.
	void write_data(const uint8_t *req, const Bytes &data)
	{
		const uint16_t value = (uint16_t)(req[2] | req[3] << 8);
		const uint16_t index = (uint16_t)(req[4] | req[5] << 8);
		if (req[1] == 0x08 && data.size() == 2 && value == phy.addr && sw_mii)
			phy.write(index, (uint16_t)(data[0] | data[1] << 8));
		else if (req[1] == 0x14 && data.size() == 6)
			std::copy(data.begin(), data.end(), node);
		else if (req[1] == 0x16 && data.size() == 8)
			std::copy(data.begin(), data.end(), mcast);
	}

	bool accept(const uint8_t *p, size_t n) override
	{
		if (n < 14)
			return false;
		// The tests run from widest to narrowest. Broadcast has to come before the group bit,
		// since ff:ff:ff:ff:ff:ff has that bit set too and would otherwise go through the
		// multicast rules.
		if (rxctl & 0x0001)
			return true;
		static const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		if (std::equal(p, p + 6, all))
			return (rxctl & 0x0008) != 0;
		if (p[0] & 1) {
			if (rxctl & 0x0002)
				return true;
			// The top six bits of the hash pick one of 64 filter bits: 42 is bit 2 of mcast[5].
			const uint32_t h = ether_hash_be(p, 6) >> 26;
			return (mcast[h / 8] >> (h % 8)) & 1;
		}
		return std::equal(p, p + 6, node);
	}

	bool frame_in(Bytes &t, const uint8_t *p, size_t n) override
	{
		// Headers at even offsets; the transfer stays below the board's
		// buffer, so a full one still ends with a short packet.
		const size_t at = (t.size() + 1) & ~(size_t)1;
		// An empty transfer takes a frame of any size, which receive() relies on when it starts a
		// new one.
		if (!t.empty() && at + 4 + n >= kBuf)
			return false;
		t.resize(at, 0);
		// Length, then its complement, low bytes first: 60 gives 3c 00 c3 ff.
		t.push_back((uint8_t)n);
		t.push_back((uint8_t)(n >> 8));
		t.push_back((uint8_t)~n);
		t.push_back((uint8_t)(~n >> 8));
		t.insert(t.end(), p, p + n);
		return true;
	}

	// Walks the headers from the start. A bad header ends the walk, but frames ahead of it have
	// already been sent.
	void frames_out(const Bytes &t) override
	{
		size_t at = 0;
		while (at + 4 <= t.size()) {
			const uint16_t len = (uint16_t)(t[at] | t[at + 1] << 8);
			const uint16_t inv = (uint16_t)(t[at + 2] | t[at + 3] << 8);
			if ((len ^ inv) != 0xffff) {
				tx_bad_header++;
				return;
			}
			at += 4;
			// An empty header is padding: a 508-byte frame with its header fills 512 bytes
			// exactly, and four more bytes let the transfer end in a short packet.
			if (len == 0) {
				tx_pads++;
				continue;
			}
			if (at + len > t.size()) {
				tx_bad_header++;
				return;
			}
			send(t.data() + at, len);
			at += len;
		}
		// One to three bytes left over cannot hold a header.
		if (at != t.size())
			tx_bad_header++;
	}

private:
	bool pending_write_ = false;
};

std::unique_ptr<EtherDev>
make_axe(const std::vector<std::string> &opts, std::string *tap, std::string *err)
{
	auto d = std::make_unique<AxeDev>();
	// Set ahead of the options so that mac= still wins.
	d->mac[5] = 0x02;
	for (const std::string &o : opts) {
		if (ether_common_option(d.get(), o, tap, err)) {
			if (!err->empty())
				return nullptr;
		} else if (o == "nophy") {
			// Addresses where nothing answers.
			d->phyaddrs[0] = 0x01;
			// The PHY model stays at 0x10, so reads at these addresses give 0xffff.
			d->phyaddrs[1] = 0x02;
		} else {
			*err = "unknown axe option \"" + o + "\"";
			return nullptr;
		}
	}
	// Copied after the options, so the station address starts as the final mac; the board can
	// replace it with request 0x14.
	std::copy(d->mac, d->mac + 6, d->node);
	d->phy.set_cable(true);
	const uint16_t vid = 0x0b95, pid = 0x7720;
	d->device_desc = {18, 1, 0x00, 0x02, 0xff, 0xff, 0, 64, (uint8_t)vid, (uint8_t)(vid >> 8),
	    (uint8_t)pid, (uint8_t)(pid >> 8), 0x01, 0x00, 1, 2, 3, 1};
	// The total of 39 is 9 + 9 + 3 * 7 and has to follow any change to the list.
	d->config_desc = {9, 2, 39, 0, 1, 1, 0, 0x80, 125,
	    9, 4, 0, 0, 3, 0xff, 0xff, 0, 0,
	    7, 5, 0x83, 3, 8, 0, 11,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0};
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = usb_string_desc("Zorvex");
	d->strings[2] = usb_string_desc("AX88772");
	d->strings[3] = usb_string_desc("0002");
	return d;
}

std::unique_ptr<EtherDev>
make_cdce(const std::vector<std::string> &opts, std::string *tap, std::string *err)
{
	auto d = std::make_unique<EtherDev>();
	bool ether = true, nounion = false, splitalts = false;
	for (const std::string &o : opts) {
		if (ether_common_option(d.get(), o, tap, err)) {
			if (!err->empty())
				return nullptr;
		} else if (o == "noether") {
			ether = false;
		} else if (o == "crc") {
			d->crc = true;
		} else if (o == "nounion") {
			nounion = true;
		} else if (o == "splitalts") {
			splitalts = true;
		} else {
			*err = "unknown cdce option \"" + o + "\"";
			return nullptr;
		}
	}
	// Listed devices: one that frames with the CRC keeps its union
	// descriptor, the single-interface one does both.
	uint16_t vid = 0x5a5a, pid = 0x0010;
	// nounion turns on crc by itself, and it takes the single-interface layout below, where
	// splitalts has no effect.
	if (nounion) {
		vid = 0x04dd, pid = 0x8005;
		d->crc = true;
	} else if (d->crc) {
		vid = 0x04dd, pid = 0x8004;
	}
	d->device_desc = {18, 1, 0x00, 0x02, 0x02, 0, 0, 64, (uint8_t)vid, (uint8_t)(vid >> 8),
	    (uint8_t)pid, (uint8_t)(pid >> 8), 0x00, 0x01, 1, 2, 3, 1};
	ScriptDev::Bytes &c = d->config_desc;
	// Length and interface count stay zero until finish_config(), as the options change both.
	c = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
	if (nounion) {
		// Class-specific descriptors, then both bulk endpoints on the
		// one interface.
		c.insert(c.end(), {9, 4, 0, 0, 2, 2, 6, 0, 0});
		c.insert(c.end(), {5, 0x24, 0, 0x10, 0x01});
		if (ether) {
			c.insert(c.end(), {13, 0x24, 15, 4, 0, 0, 0, 0});
			// 1514 is a 1500-byte payload and the 14-byte Ethernet header. The 4 in the
			// descriptor's fourth byte points to the MAC string set at the end.
			put16(c, 1514);
			c.insert(c.end(), {0, 0, 0});
		}
		c.insert(c.end(), {7, 5, 0x81, 2, 0x00, 0x02, 0});
		c.insert(c.end(), {7, 5, 0x02, 2, 0x00, 0x02, 0});
		finish_config(c, 1);
	} else {
		c.insert(c.end(), {9, 4, 0, 0, 1, 2, 6, 0, 0});
		c.insert(c.end(), {5, 0x24, 0, 0x10, 0x01});
		c.insert(c.end(), {5, 0x24, 6, 0, 1});
		if (ether) {
			c.insert(c.end(), {13, 0x24, 15, 4, 0, 0, 0, 0});
			put16(c, 1514);
			c.insert(c.end(), {0, 0, 0});
		}
		c.insert(c.end(), {7, 5, 0x83, 3, 16, 0, 8});
		if (splitalts) {
			// Each bulk endpoint in a setting of its own: no setting
			// carries both.
			c.insert(c.end(), {9, 4, 1, 0, 1, 10, 0, 0, 0});
			c.insert(c.end(), {7, 5, 0x81, 2, 0x00, 0x02, 0});
			c.insert(c.end(), {9, 4, 1, 1, 1, 10, 0, 0, 0});
			c.insert(c.end(), {7, 5, 0x02, 2, 0x00, 0x02, 0});
		} else {
			// The data interface: no endpoints in setting 0, both bulk
			// endpoints in setting 1.
			c.insert(c.end(), {9, 4, 1, 0, 0, 10, 0, 0, 0});
			c.insert(c.end(), {9, 4, 1, 1, 2, 10, 0, 0, 0});
			c.insert(c.end(), {7, 5, 0x81, 2, 0x00, 0x02, 0});
			c.insert(c.end(), {7, 5, 0x02, 2, 0x00, 0x02, 0});
		}
		finish_config(c, 2);
	}
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = usb_string_desc("Zorvex");
	d->strings[2] = usb_string_desc("USB Ethernet");
	d->strings[3] = usb_string_desc("0001");
	char hex[13];
	// Twelve digits and the terminator fill hex; the default address reads 02005A0E0001.
	snprintf(hex, sizeof(hex), "%02X%02X%02X%02X%02X%02X", d->mac[0], d->mac[1], d->mac[2],
	    d->mac[3], d->mac[4], d->mac[5]);
	d->strings[4] = usb_string_desc(hex);
	return d;
}

} // namespace

std::unique_ptr<Function>
make_ether_function(const std::string &spec, Machine &m, std::string *err)
{
	// "axe:nophy" becomes "axe" and "nophy". An empty spec still yields one empty element, so f[0]
	// exists.
	std::vector<std::string> f;
	for (size_t at = 0;;) {
		const size_t c = spec.find(':', at);
		f.push_back(spec.substr(at, c == std::string::npos ? std::string::npos : c - at));
		if (c == std::string::npos)
			break;
		at = c + 1;
	}
	// The makers take any text in err as a failed option, so it must start empty.
	err->clear();
	std::string tap;
	std::unique_ptr<EtherDev> d;
	if (f[0] == "cdce")
		d = make_cdce(std::vector<std::string>(f.begin() + 1, f.end()), &tap, err);
	else if (f[0] == "axe")
		d = make_axe(std::vector<std::string>(f.begin() + 1, f.end()), &tap, err);
	else
		d = make_ether_chip(f[0], std::vector<std::string>(f.begin() + 1, f.end()), m, &tap,
		    err);
	if (d == nullptr)
		return nullptr;
	// The hooks and the TAP callback borrow this pointer; ownership goes to the caller with the
	// returned device.
	EtherDev *dev = d.get();
	const std::string key = "usb." + f[0];
	m.test_hooks[key + "_tx_frames"] = [dev](int64_t) -> int64_t {
		return (int64_t)dev->tx_frames;
	};
	m.test_hooks[key + "_tx_bad_crc"] = [dev](int64_t) -> int64_t {
		return (int64_t)dev->tx_bad_crc;
	};
	// Faults on command: the next N bulk IN (positive) or OUT (negative)
	// transactions answer STALL.
	m.test_hooks[key + "_stall"] = [dev](int64_t v) -> int64_t {
		const int ep = v > 0 ? kBulkIn : kBulkOut;
		dev->eps[ep].inject.push_back(Handshake::Stall);
		return 0;
	};
	if (!tap.empty()) {
		if (!tap_connect(m, tap, [dev](const uint8_t *p, size_t n) { dev->receive(p, n); },
		    &dev->tx, err, dev->raw_ip))
			return nullptr;
	}
	return d;
}

} // namespace sim::usb
