/*
 * Carries HCI packets between a board's USB endpoints and a host pseudo-terminal. Commands, ACL
 * and SCO bytes from the board are gathered into whole packets, given an indicator byte and queued
 * for the terminal; bytes read from it are cut into packets and queued on the endpoint for their
 * type. In its loader identity the same device counts a firmware image in, then swaps its
 * descriptors and replugs as the controller. The factory at the end parses the option string and
 * sets the identity before handing the device out.
 */
#include "sim/dev/usb/bt_dev.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <vector>

#include "sim/dev/usb/script_dev.h"
#include "sim/machine/machine.h"

namespace sim::usb {

namespace {

uint16_t
word(const uint8_t *p)
{
	// Low byte first: the bytes 0x34 0x12 give 0x1234. Both bytes must be readable.
	return (uint16_t)(p[0] | p[1] << 8);
}

// Bit 7 marks an IN endpoint. These are also the keys into eps, so in() sets that bit on the
// number it is given before comparing.
constexpr uint8_t kEventEp = 0x81, kAclInEp = 0x82, kAclOutEp = 0x02;
constexpr uint8_t kScoInEp = 0x83, kScoOutEp = 0x03;
constexpr uint32_t kEventMps = 16, kBulkMps = 512;
// Indexed by alternate setting. Setting 0 has zero-length frames, so no SCO bytes reach the board
// until it selects another one.
constexpr uint16_t kIsoSizes[] = {0, 9, 17, 25, 33, 49};
constexpr int kNumAlts = sizeof(kIsoSizes) / sizeof(kIsoSizes[0]);

class BtDev : public ScriptDev {
public:
	explicit BtDev(Machine &m) : m_(m) {}
	~BtDev() override
	{
		// The watch goes first: its callbacks hold this object, and the clock must not poll a
		// closed descriptor.
		if (fd_ >= 0) {
			m_.clock.unwatch_fd(fd_);
			close(fd_);
		}
		if (slave_ >= 0)
			close(slave_);
		if (log != nullptr)
			fclose(log);
	}

	Handshake setup(int ep, const uint8_t req[8]) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	bool open_pty(std::string *err);
	// The image is whole: the firmware runs and the device comes back as
	// the controller it is.
	void come_back()
	{
		// controller_identity() clears loader, so a second call stops here. The descriptors change
		// before the replug because the board reads them again afterwards.
		if (!loader || !replug)
			return;
		controller_identity(0x0CF3, 0x3002, 0);
		replug();
	}
	void controller_identity(uint16_t vid, uint16_t pid, uint16_t iso1);
	void loader_identity();

	// The firmware-less loader: how many bulk bytes make the image whole.
	bool loader = false;
	// Zero means the control request alone completes the image; in() then calls come_back() at its
	// status stage.
	uint32_t fw_bulk = 0;
	FILE *log = nullptr;

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void pull_host();
	void push_host();
	void to_host(uint8_t type, const Bytes &pkt);
	void from_host();
	// Whole packets out of a stream, each with hdr bytes of header whose
	// length field is at lenoff (lenw bytes wide).
	void split(Bytes &stream, uint8_t type, size_t hdr, size_t lenoff, bool wide);

	Machine &m_;
	int fd_ = -1, slave_ = -1;
	// push_host() marks it when bytes leave, pull_host() when bytes arrive; the idle callback in
	// open_pty() reports it to the clock.
	HostOwed owed_;		// the controller's answer to what it took
	// Either may hold part of a packet: hostin_ until the rest is read, hostout_ until the
	// terminal accepts more.
	Bytes hostin_, hostout_;
	// Board bytes that do not yet make a whole packet, since one packet may span several OUT
	// calls.
	Bytes acl_out_, sco_out_;
	std::deque<uint8_t> sco_in_;
	// The endpoints of the transfers waiting, in the controller's order:
	// data on a connection waits for the event that opened it.
	std::deque<uint8_t> order_;
	uint8_t req_[8] = {};
	// Set by setup() for a request whose data in() must act on once the status stage is
	// acknowledged.
	bool pending_cmd_ = false;
	int alt_ = 0;
	uint16_t iso_mps_[kNumAlts] = {};
	uint32_t fw_got_ = 0;
	std::vector<uint8_t> hostbuf_ = std::vector<uint8_t>(16384);
};

// Byte by byte: the optimiser misjudges an inserted list's room.
void
append(ScriptDev::Bytes &c, std::initializer_list<uint8_t> bytes)
{
	for (uint8_t b : bytes)
		c.push_back(b);
}

void
add_ep(ScriptDev::Bytes &c, uint8_t addr, uint8_t type, uint16_t mps, uint8_t ival)
{
	// The packet size goes low byte first, so 512 is sent as 0x00 0x02.
	append(c, {7, 5, addr, type, (uint8_t)mps, (uint8_t)(mps >> 8), ival});
}

void
BtDev::controller_identity(uint16_t vid, uint16_t pid, uint16_t iso1)
{
	device_desc = {18, 1, 0x00, 0x02, 0xE0, 0x01, 0x01, 64, (uint8_t)vid, (uint8_t)(vid >> 8),
	    (uint8_t)pid, (uint8_t)(pid >> 8), 0x01, 0x00, 1, 2, 0, 1};
	// Bytes 2 and 3 are the total length, filled in once everything is appended: 9 + 9 + 3 * 7 + 6
	// * (9 + 2 * 7) = 177.
	Bytes c = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
	append(c, {9, 4, 0, 0, 3, 0xE0, 0x01, 0x01, 0});
	add_ep(c, kEventEp, 3, kEventMps, 1);
	add_ep(c, kAclInEp, 2, kBulkMps, 0);
	add_ep(c, kAclOutEp, 2, kBulkMps, 0);
	for (int a = 0; a < kNumAlts; a++) {
		// The size is stored as well as described, so that in() cuts SCO data to what the board
		// was told. With iso1 = 240 only setting 1 changes, from 9 to 240.
		iso_mps_[a] = a == 1 && iso1 != 0 ? iso1 : kIsoSizes[a];
		append(c, {9, 4, 1, (uint8_t)a, 2, 0xE0, 0x01, 0x01, 0});
		add_ep(c, kScoInEp, 1, iso_mps_[a], 1);
		add_ep(c, kScoOutEp, 1, iso_mps_[a], 1);
	}
	c[2] = (uint8_t)c.size();
	c[3] = (uint8_t)(c.size() >> 8);
	config_desc = c;
	strings[0] = {4, 3, 0x09, 0x04};
	// The first byte counts the whole descriptor: 2 + 6 characters * 2 = 14.
	strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	strings[2] = {8, 3, 'H', 0, 'C', 0, 'I', 0};
	loader = false;
	alt_ = 0;
}

void
BtDev::loader_identity()
{
	device_desc = {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 0xF3, 0x0C, 0x00, 0x30, 0x01, 0x00,
	    0, 0, 0, 1};
	Bytes c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
	append(c, {9, 4, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0});
	add_ep(c, kAclOutEp, 2, kBulkMps, 0);
	// The total is 9 + 9 + 7 = 25, so the high byte stays zero.
	c[2] = (uint8_t)c.size();
	config_desc = c;
	loader = true;
}

bool
BtDev::open_pty(std::string *err)
{
	const int fd = posix_openpt(O_RDWR | O_NOCTTY);
	if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
		// fd_ is not set yet, so the destructor would not close this one.
		if (fd >= 0)
			close(fd);
		*err = "no pseudo-terminal";
		return false;
	}
	// The loops in pull_host() and push_host() run until a call moves nothing; a blocking
	// descriptor would stall the simulation there.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	termios t;
	// Raw mode keeps the terminal from echoing or translating bytes, which would corrupt binary
	// packets.
	if (tcgetattr(fd, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(fd, TCSANOW, &t);
	}
	// Held open, so the master never reads as a hang-up before the
	// controller opens its end.
	slave_ = open(ptsname(fd), O_RDWR | O_NOCTTY | O_NONBLOCK);
	fd_ = fd;
	fprintf(stderr, "zorvex: ubt on %s\n", ptsname(fd));
	fflush(stderr);
	auto drain = [this] { pull_host(); };
	if (m_.clock.mode() == Clock::Mode::RealTime)
		m_.clock.watch_fd(fd, drain);
	else
		// In deterministic time the controller is looked at before
		// every idle jump, waiting a moment for it, and while it owes
		// an answer to what it took the board's time runs no faster
		// than the host's.
		m_.clock.watch_fd_idle(fd, drain, [this] {
			// Retries whatever the terminal refused earlier.
			push_host();
			Clock::IdleWait w;
			w.owed = owed_.owed();
			w.min_ms = 1;
			return w;
		});
	return true;
}

void
BtDev::pull_host()
{
	if (fd_ < 0)
		return;
	for (;;) {
		const ssize_t n = read(fd_, hostbuf_.data(), hostbuf_.size());
		if (n <= 0)
			break;
		hostin_.insert(hostin_.end(), hostbuf_.begin(), hostbuf_.begin() + n);
		owed_.answered();
	}
	from_host();
}

void
BtDev::push_host()
{
	while (fd_ >= 0 && !hostout_.empty()) {
		const ssize_t n = write(fd_, hostout_.data(), hostout_.size());
		if (n <= 0)
			break;
		// A short write removes only the accepted bytes; the rest keeps its order for the next
		// push.
		hostout_.erase(hostout_.begin(), hostout_.begin() + n);
		owed_.sent();
	}
	if (fd_ < 0)
		hostout_.clear();
}

void
BtDev::to_host(uint8_t type, const Bytes &pkt)
{
	if (fd_ < 0)
		return;
	hostout_.push_back(type);
	hostout_.insert(hostout_.end(), pkt.begin(), pkt.end());
	push_host();
}

// The controller's packets go where the USB transport carries them: an
// event is one interrupt transfer, an ACL packet one bulk transfer (a
// zero-length packet ends one that fills its last packet), SCO a stream
// of isochronous bytes.
void
BtDev::from_host()
{
	for (;;) {
		if (hostin_.empty())
			return;
		const uint8_t type = hostin_[0];
		size_t hdr, len;
		// hdr includes the indicator. The event 04 0E 04 followed by four bytes has hdr 3 and len
		// 4, and six bytes go on to the board.
		if (type == 0x04 && hostin_.size() >= 3) {
			hdr = 3;
			len = hostin_[2];
		} else if (type == 0x02 && hostin_.size() >= 5) {
			hdr = 5;
			len = word(&hostin_[3]);
		} else if (type == 0x03 && hostin_.size() >= 4) {
			hdr = 4;
			len = hostin_[3];
		} else if (type != 0x02 && type != 0x03 && type != 0x04) {
			// An unknown indicator costs one byte, and the scan resumes at the next, until a known
			// type turns up.
			hostin_.erase(hostin_.begin());
			continue;
		} else {
			return;
		}
		if (hostin_.size() < hdr + len)
			return;
		// The indicator is left out, because the endpoint already tells the board the type.
		Bytes pkt(hostin_.begin() + 1, hostin_.begin() + (long)(hdr + len));
		hostin_.erase(hostin_.begin(), hostin_.begin() + (long)(hdr + len));
		if (type == 0x03) {
			sco_in_.insert(sco_in_.end(), pkt.begin(), pkt.end());
			continue;
		}
		const uint8_t ep = type == 0x04 ? kEventEp : kAclInEp;
		const uint32_t mps = type == 0x04 ? kEventMps : kBulkMps;
		// An event with 14 parameter bytes is 16 bytes long and fills its packet, so an empty
		// transfer follows. It takes its own place in order_, which holds one entry per queued
		// transfer.
		const bool exact = pkt.size() % mps == 0;
		eps[ep].in.push_back(std::move(pkt));
		order_.push_back(ep);
		if (exact) {
			eps[ep].in.emplace_back();
			order_.push_back(ep);
		}
	}
}

void
BtDev::split(Bytes &stream, uint8_t type, size_t hdr, size_t lenoff, bool wide)
{
	// An ACL header 40 00 05 00 has length 5 at offset 2, so nothing is sent until 9 bytes are
	// there. One call may send several packets, and a partial tail stays in the stream.
	while (stream.size() >= hdr) {
		const size_t len = wide ? word(&stream[lenoff]) : stream[lenoff];
		if (stream.size() < hdr + len)
			return;
		Bytes pkt(stream.begin(), stream.begin() + (long)(hdr + len));
		stream.erase(stream.begin(), stream.begin() + (long)(hdr + len));
		to_host(type, pkt);
	}
}

bool
BtDev::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	if (type == 0x01 && r == 11) {
		// SET_INTERFACE: interface 1's alternate setting picks the
		// isochronous frame size.
		if (word(req + 4) == 1 && word(req + 2) < kNumAlts)
			alt_ = word(req + 2);
		// Interface 0 has no alternates, so only setting 0 is accepted for it.
		return word(req + 4) == 0 ? word(req + 2) == 0 : word(req + 2) < kNumAlts;
	}
	// These requests are only accepted here; their data are handled in in() after they have
	// arrived.
	if (!loader && type == 0x20 && r == 0)
		return true;
	if (loader && type == 0x40 && r == 0x01)
		return true;
	return ScriptDev::standard(req, answer);
}

Handshake
BtDev::setup(int ep, const uint8_t req[8])
{
	std::copy(req, req + 8, req_);
	const Handshake h = ScriptDev::setup(ep, req);
	// Recomputed for every setup packet, so a request abandoned before its status stage is never
	// forwarded.
	pending_cmd_ = (req[0] == 0x20 && req[1] == 0) || (loader && req[0] == 0x40 && req[1] == 1);
	return h;
}

Handshake
BtDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	*len = 0;
	if (ep == 0) {
		const Handshake h = ScriptDev::in(ep, buf, max, len);
		if (pending_cmd_ && h == Handshake::Ack) {
			// The status stage: the request's data are all in.
			pending_cmd_ = false;
			const Bytes &data = request_data.back();
			if (loader) {
				if (log != nullptr) {
					fprintf(log, "control %zu\n", data.size());
					fflush(log);
				}
				if (fw_bulk == 0)
					come_back();
			} else {
				to_host(0x01, data);
			}
		}
		return h;
	}
	// Reads the terminal first, so a packet that has just arrived can answer this very poll.
	pull_host();
	if ((ep | 0x80) == kScoInEp) {
		Endpoint &e = eps[kScoInEp];
		if (e.halted)
			return ScriptDev::in(ep, buf, max, len);
		const uint32_t mps = iso_mps_[alt_];
		// At most one frame per call: with setting 2 (17 bytes) and 40 bytes waiting, calls return
		// 17, 17 and 6. An empty stream gives an acknowledged zero-length frame, not a Nak.
		uint32_t n = std::min<uint32_t>(std::min(max, mps), (uint32_t)sco_in_.size());
		std::copy(sco_in_.begin(), sco_in_.begin() + n, buf);
		sco_in_.erase(sco_in_.begin(), sco_in_.begin() + n);
		*len = n;
		e.in_packets++;
		return Handshake::Ack;
	}
	const uint8_t addr = (uint8_t)(ep | 0x80);
	if (addr != kEventEp && addr != kAclInEp)
		return ScriptDev::in(ep, buf, max, len);
	// The oldest waiting transfer belongs to the other endpoint, so this one must wait. A halted
	// endpoint passes on to the base class regardless.
	if (!order_.empty() && order_.front() != addr && !eps[addr].halted)
		return Handshake::Nak;
	const size_t before = eps[addr].in.size();
	const Handshake h = ScriptDev::in(ep, buf, max, len);
	// A transfer sent in several packets keeps its place until the base class takes it off the
	// queue.
	if (eps[addr].in.size() < before && !order_.empty())
		order_.pop_front();
	return h;
}

Handshake
BtDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep == 0)
		return ScriptDev::out(ep, buf, len);
	Endpoint &e = eps[ep];
	if (e.halted || !e.inject.empty())
		return ScriptDev::out(ep, buf, len);
	e.out_packets++;
	if (loader && ep == kAclOutEp) {
		// With fw=1000, fw_bulk is 980, and the packet that brings the count to 980 triggers the
		// replug.
		fw_got_ += len;
		if (log != nullptr) {
			fprintf(log, "bulk %u\n", fw_got_);
			fflush(log);
		}
		if (fw_got_ >= fw_bulk)
			come_back();
		return Handshake::Ack;
	}
	if (ep == kAclOutEp) {
		acl_out_.insert(acl_out_.end(), buf, buf + len);
		split(acl_out_, 0x02, 4, 2, true);
	} else if (ep == kScoOutEp) {
		sco_out_.insert(sco_out_.end(), buf, buf + len);
		split(sco_out_, 0x03, 3, 2, false);
	}
	return Handshake::Ack;
}

bool
number(const std::string &s, long lo, long hi, long *v)
{
	// strtol would read an empty string as 0 and leave end at the terminator, so it would pass the
	// test below.
	if (s.empty())
		return false;
	char *end;
	*v = strtol(s.c_str(), &end, 0);
	// Trailing characters fail. Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. The
	// value is stored even when refused, so callers pass a scratch variable.
	return *end == '\0' && *v >= lo && *v <= hi;
}

} // namespace

std::unique_ptr<Function>
make_bt_function(const std::string &spec, Machine &m, std::string *err)
{
	std::vector<std::string> f;
	// "ubt:pty:vid=0x10" gives three fields. An empty spec still gives one empty field, so f[0]
	// exists.
	for (size_t at = 0;;) {
		const size_t c = spec.find(':', at);
		f.push_back(spec.substr(at, c == std::string::npos ? std::string::npos : c - at));
		if (c == std::string::npos)
			break;
		at = c + 1;
	}
	err->clear();
	// Not one of these models: null with err left empty, unlike the malformed cases below.
	if (f[0] != "ubt" && f[0] != "aubtfwl")
		return nullptr;
	auto d = std::make_unique<BtDev>(m);
	long vid = 0x5a5a, pid = 0x0b70, fw = -1, v;
	bool pty = false, bigiso = false;
	std::string logpath;
	for (size_t i = 1; i < f.size(); i++) {
		const std::string &o = f[i];
		if (o == "pty")
			pty = true;
		else if (o == "bigiso")
			bigiso = true;
		else if (o.rfind("vid=", 0) == 0 && number(o.substr(4), 0, 0xffff, &v))
			vid = v;
		else if (o.rfind("pid=", 0) == 0 && number(o.substr(4), 0, 0xffff, &v))
			pid = v;
		else if (o.rfind("fw=", 0) == 0 && number(o.substr(3), 20, 1 << 24, &v))
			fw = v;
		else if (o.rfind("log=", 0) == 0)
			logpath = o.substr(4);
		else {
			*err = f[0] + ": unknown option \"" + o + "\"";
			return nullptr;
		}
	}
	if (!logpath.empty()) {
		// The device owns the log from here, so later early returns close it through the
		// destructor.
		d->log = fopen(logpath.c_str(), "w");
		if (d->log == nullptr) {
			*err = "cannot write " + logpath;
			return nullptr;
		}
	}
	if (f[0] == "aubtfwl") {
		if (fw < 0) {
			*err = "aubtfwl: fw=N names the image's size";
			return nullptr;
		}
		// The first 20 bytes come with the control request. The smallest accepted size, 20, leaves
		// no bulk part.
		d->fw_bulk = (uint32_t)(fw - 20);
		d->loader_identity();
		return d;
	}
	d->controller_identity((uint16_t)vid, (uint16_t)pid, bigiso ? 240 : 0);
	if (pty && !d->open_pty(err))
		return nullptr;
	return d;
}

} // namespace sim::usb
