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
	const uint32_t hdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535 + 64, 220};
	fwrite(hdr, sizeof(hdr), 1, f_);
	fflush(f_);
	return true;
}

void
Pcap::transaction(uint16_t bus, uint32_t qh, uint8_t addr, uint8_t ep, int pid, Handshake hs,
    const uint8_t *data, uint32_t len)
{
	if (f_ == nullptr || hs != Handshake::Ack)
		return;
	Urb &u = urbs_[{bus, qh}];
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
	const uint32_t wlength = (uint32_t)(u.setup[6] | u.setup[7] << 8);
	h.length = u.control && submit ? wlength : (uint32_t)(submit ? u.out.size() : u.in.size());
	if (!u.control && submit && (u.ep & 0x80))
		h.length = (uint32_t)u.in.size();
	h.len_cap = (uint32_t)data.size();
	if (submit && u.control)
		memcpy(h.setup, u.setup, 8);
	const uint32_t rec[4] = {(uint32_t)h.ts_sec, (uint32_t)h.ts_usec,
	    (uint32_t)(sizeof(h) + data.size()), (uint32_t)(sizeof(h) + data.size())};
	fwrite(rec, sizeof(rec), 1, f_);
	fwrite(&h, sizeof(h), 1, f_);
	if (!data.empty())
		fwrite(data.data(), data.size(), 1, f_);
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
	const bool short_in = !u.control && (u.ep & 0x80) && ((token >> 16) & 0x7fff) != 0;
	if (!halted && !(token & TD_IOC) && !short_in)
		return;
	int32_t status = 0;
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
