/*
 * Turns the transactions that a host controller model reports into usbmon records in a pcap file.
 * transaction() gathers acknowledged bytes in urbs_ under the bus and the QH or iTD address;
 * retire() or iso() later takes the entry out and writes a submission and a completion that share
 * one id. Both records are written at that moment with the same timestamp, so the capture shows no
 * time between them. Without an open file the reporting calls do nothing.
 */
#include "sim/dev/usb/usb_pcap.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sim::usb {

namespace {

// The usbmon record header as link type 220 lays it out (host order).
struct MonHeader {
	uint64_t id;
	uint8_t type;
	uint8_t xfer_type;
	uint8_t epnum;
	uint8_t devnum;
	uint16_t busnum;
	int8_t flag_setup;
	int8_t flag_data;
	int64_t ts_sec;
	int32_t ts_usec;
	int32_t status;
	uint32_t length;
	uint32_t len_cap;
	uint8_t setup[8];
	int32_t interval;
	int32_t start_frame;
	uint32_t xfer_flags;
	uint32_t ndesc;
};
static_assert(sizeof(MonHeader) == 64);
static_assert(offsetof(MonHeader, ts_sec) == 16 && offsetof(MonHeader, setup) == 40);

// One isochronous packet's place in the data after the header; for an
// isochronous record the header's setup bytes hold the error count and
// the number of these.
struct MonIsoDesc {
	int32_t status;
	uint32_t offset;
	uint32_t length;
	uint32_t pad;
};
static_assert(sizeof(MonIsoDesc) == 16);

// Status bits of a qTD token, then the negated Linux errno values that usbmon puts in a record's
// status.
constexpr uint32_t TD_HALTED = 0x40, TD_XACTERR = 0x08, TD_BABBLE = 0x10, TD_BUFERR = 0x20,
	TD_IOC = 0x8000;
constexpr int32_t E_PIPE = -32, E_PROTO = -71, E_OVERFLOW = -75, E_COMM = -70;

} // namespace

Pcap::~Pcap()
{
	if (f_ != nullptr)
		fclose(f_);
}

bool
Pcap::open(const std::string &path, std::string *err)
{
	f_ = fopen(path.c_str(), "wb");
	if (f_ == nullptr) {
		*err = strerror(errno);
		return false;
	}
	// Magic, version 2.4 (major in the low half on a little-endian host), two unused words, the
	// longest record and the link type.
	const uint32_t hdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535 + 64, 220};
	fwrite(hdr, sizeof(hdr), 1, f_);
	fflush(f_);
	return true;
}

void
Pcap::transaction(uint16_t bus, uint32_t qh, uint8_t addr, uint8_t ep, int pid, Handshake hs,
    const uint8_t *data, uint32_t len)
{
	// A transaction that was not acknowledged adds nothing, so a retried packet enters the buffers
	// once.
	if (f_ == nullptr || hs != Handshake::Ack)
		return;
	Urb &u = urbs_[{bus, qh}];
	// SETUP starts the entry afresh, dropping whatever was gathered under this queue head before.
	if (pid == 2) {
		u = Urb();
		u.control = true;
		memcpy(u.setup, data, std::min<uint32_t>(len, 8));
	}
	u.addr = addr;
	if (!u.control)
		u.ep = ep;
	if (pid == 1)
		u.in.insert(u.in.end(), data, data + len);
	else if (pid == 0)
		u.out.insert(u.out.end(), data, data + len);
}

void
Pcap::record(const Urb &u, bool periodic, char type, int32_t status, uint64_t now_ns)
{
	const bool submit = type == 'S';
	const std::vector<uint8_t> &data = submit ? u.out : u.in;
	MonHeader h = {};
	h.id = cur_id_;
	h.type = (uint8_t)type;
	h.xfer_type = u.control ? 2 : periodic ? 1 : 3;
	h.epnum = u.control ? (uint8_t)(u.setup[0] & 0x80) : u.ep;
	h.devnum = u.addr;
	h.busnum = bus_;
	h.flag_setup = submit && u.control ? 0 : '-';
	h.flag_data = data.empty() ? (submit ? '<' : '>') : 0;
	h.ts_sec = (int64_t)(now_ns / 1000000000);
	h.ts_usec = (int32_t)(now_ns % 1000000000 / 1000);
	h.status = submit ? -115 : status;	// submitted: in progress
	// wLength, low byte first: 0x12 0x00 asks for 18 bytes.
	const uint32_t wlength = (uint32_t)(u.setup[6] | u.setup[7] << 8);
	h.length = u.control && submit ? wlength : (uint32_t)(submit ? u.out.size() : u.in.size());
	if (!u.control && submit && (u.ep & 0x80))
		h.length = (uint32_t)u.in.size();
	h.len_cap = (uint32_t)data.size();
	if (submit && u.control)
		memcpy(h.setup, u.setup, 8);
	emit(&h, nullptr, 0, data);
}

void
Pcap::emit(const void *hdr, const void *descs, size_t desc_bytes, const std::vector<uint8_t> &data)
{
	const MonHeader &h = *(const MonHeader *)hdr;
	const uint32_t n = (uint32_t)(sizeof(h) + desc_bytes + data.size());
	const uint32_t rec[4] = {(uint32_t)h.ts_sec, (uint32_t)h.ts_usec, n, n};
	fwrite(rec, sizeof(rec), 1, f_);
	fwrite(&h, sizeof(h), 1, f_);
	if (desc_bytes != 0)
		fwrite(descs, desc_bytes, 1, f_);
	if (!data.empty())
		fwrite(data.data(), data.size(), 1, f_);
}

void
Pcap::iso(uint16_t bus, uint32_t itd, uint8_t addr, uint8_t ep, uint32_t frame,
    const std::vector<Ehci::IsoFrame> &frames, uint64_t now_ns)
{
	if (f_ == nullptr)
		return;
	// The transactions' bytes, gathered under the iTD as for a qTD.
	Urb u;
	// Taking the entry out keeps the iTD's next pass from adding to these bytes; without an entry
	// both buffers are empty.
	auto it = urbs_.find({bus, itd});
	if (it != urbs_.end()) {
		u = std::move(it->second);
		urbs_.erase(it);
	}
	const bool in = (ep & 0x80) != 0;
	const uint64_t id = next_id_++;
	for (const char type : {'S', 'C'}) {
		const bool submit = type == 'S';
		std::vector<MonIsoDesc> d;
		int32_t errors = 0;
		// Offsets run on without gaps: lengths 200, 100 and 200 give offsets 0, 200 and 300 and a
		// total of 500.
		uint32_t off = 0;
		for (const Ehci::IsoFrame &fr : frames) {
			const uint32_t len = submit ? fr.want : fr.len;
			const int32_t st = !submit && fr.error ? E_PROTO : 0;
			errors += st != 0;
			d.push_back({st, off, len, 0});
			off += len;
		}
		const std::vector<uint8_t> none;
		// OUT data goes with the submission and IN data with the completion; the other record of
		// the pair carries none.
		const std::vector<uint8_t> &data = in == submit ? none : in ? u.in : u.out;
		MonHeader h = {};
		h.id = id;
		h.type = (uint8_t)type;
		h.xfer_type = 0;
		h.epnum = ep;
		h.devnum = addr;
		h.busnum = bus;
		h.flag_setup = '-';
		h.flag_data = data.empty() ? (submit ? '<' : '>') : 0;
		h.ts_sec = (int64_t)(now_ns / 1000000000);
		h.ts_usec = (int32_t)(now_ns % 1000000000 / 1000);
		h.status = submit ? -115 : 0;
		h.length = off;
		h.len_cap = (uint32_t)data.size();
		const int32_t iso[2] = {errors, (int32_t)d.size()};
		memcpy(h.setup, iso, sizeof(iso));
		h.interval = 1;
		h.start_frame = (int32_t)frame;
		h.xfer_flags = in ? 0x200 : 0;	// the direction flag
		h.ndesc = (uint32_t)d.size();
		emit(&h, d.data(), d.size() * sizeof(MonIsoDesc), data);
	}
	fflush(f_);
}

void
Pcap::retire(uint16_t bus, uint32_t qh, bool periodic, uint32_t token, uint64_t now_ns)
{
	if (f_ == nullptr)
		return;
	auto it = urbs_.find({bus, qh});
	if (it == urbs_.end())
		return;
	Urb &u = it->second;
	const bool halted = (token & TD_HALTED) != 0;
	// Bits 16 to 30 of the token count the bytes left to move. With 512 asked and 100 received,
	// 412 remain, and the transfer ends here even without the interrupt bit.
	const bool short_in = !u.control && (u.ep & 0x80) && ((token >> 16) & 0x7fff) != 0;
	// Otherwise the entry stays, so the bytes of several qTDs add up to one record pair.
	if (!halted && !(token & TD_IOC) && !short_in)
		return;
	int32_t status = 0;
	// A halt with none of the error bits is a stall. The tests run in order, so a transaction
	// error wins over babble.
	if (halted)
		status = (token & TD_XACTERR) ? E_PROTO : (token & TD_BABBLE) ? E_OVERFLOW :
		    (token & TD_BUFERR) ? E_COMM : E_PIPE;
	bus_ = bus;
	cur_id_ = next_id_++;
	record(u, periodic, 'S', 0, now_ns);
	record(u, periodic, 'C', status, now_ns);
	fflush(f_);
	urbs_.erase(it);
}

} // namespace sim::usb
