#include "sim/dev/usb/serial_dev.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "sim/dev/usb/script_dev.h"
#include "sim/machine/machine.h"

namespace sim::usb {

namespace {

enum class Family { Ftdi, Acm, Pl2303, Cp210x, Ch34x, Belkin, Moscom, Uark, Umct, Uvscom, Visor, Ipaq,
	Gensa, Stick };

ScriptDev::Bytes
string_desc(const char *s)
{
	ScriptDev::Bytes d = {0, 3};
	for (; *s != '\0'; s++) {
		d.push_back((uint8_t)*s);
		d.push_back(0);
	}
	d[0] = (uint8_t)d.size();
	return d;
}

uint16_t
word(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

// Bytes held for the host before the board's OUT packets are refused.
constexpr size_t kTxHeld = 64 * 1024;

class SerialDev : public ScriptDev {
public:
	struct Port {
		int in_ep = 0, out_ep = 0;
		int fd = -1;			// the host pty's master, or -1
		int slave = -1;			// its slave, held open
		bool loop = false;
		std::deque<uint8_t> rx;		// towards the board
		std::vector<uint8_t> tx;	// for the host, not yet written
		HostOwed owed;			// the host's answer to what it took
		bool last_full = false;		// the last IN packet filled its maximum
		int status_sent = -1;		// ftdi: the last status header sent
	};

	SerialDev(Family f, Machine &m) : family(f), m_(m) {}
	~SerialDev() override
	{
		for (Port &p : ports) {
			if (p.fd >= 0) {
				m_.clock.unwatch_fd(p.fd);
				close(p.fd);
			}
			if (p.slave >= 0)
				close(p.slave);
		}
		if (log != nullptr)
			fclose(log);
	}

	Handshake setup(int ep, const uint8_t req[8]) override;
	Handshake in(int ep, uint8_t *buf, uint32_t max, uint32_t *len) override;
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override;

	bool open_pty(Port &p, const char *name, int n, std::string *err);

	Family family;
	std::vector<Port> ports;
	int intr_ep = -1;
	FILE *log = nullptr;
	bool sio = false;
	uint32_t in_packet = 0;		// most data bytes an IN packet carries; 0: max
	bool bad_notify = false;
	uint8_t ch_version = 0x30;
	// The far end's lines: CTS, DSR and carrier up.
	uint8_t msr = 0xb0;
	bool dtr = false, rts = false;
	uint64_t sio_bad_headers = 0;
	bool quad = false;		// belkin: the Quad Lite card's class requests
	// Bytes the board may send on the first port before the next one
	// pulls the plug instead (0: no limit): devices without a break.
	uint64_t pull_at = 0;
	uint64_t sent_out = 0;
	// Crafted input: random status packets, and for the FTDI chip short
	// and random headers, this many of them.
	uint32_t fuzz_left = 0;
	std::mt19937 fuzz_rng;
	// stick: a storage device until the switch message comes, then
	// this configuration as this product.
	bool storage = false;
	Bytes modem_config;
	uint16_t modem_pid = 0;
	bool nocard = false;		// uvscom: the unit says no card is in it
	bool palm = false;		// visor: the Palm OS 4 style of answer
	int conns = 1;			// visor: the ports its answer names

protected:
	bool standard(const uint8_t req[8], Bytes *answer) override;

private:
	void log_request(const uint8_t req[8], const Bytes &data);
	void pull_host(Port &p);
	void push_host(Port &p);
	void modem_lines_changed();
	void request_data_in(const uint8_t req[8], const Bytes &data);
	// The second break the board sends pulls the plug: a program decides
	// when the device goes.
	void break_on()
	{
		if (++breaks_ == 2 && pull)
			pull(1);
	}
	int breaks_ = 0;
	Port *port_in(int ep);
	Port *port_out(int ep);

	Machine &m_;
	uint8_t req_[8] = {};
	bool pending_out_ = false;
	bool notified_ = false;
	uint8_t regs_[256] = {};
	uint32_t flow_[4] = {0x01, 0x40, 0x123, 0x456};
	std::vector<uint8_t> hostbuf_ = std::vector<uint8_t>(16384);
};

bool
SerialDev::open_pty(Port &p, const char *name, int n, std::string *err)
{
	const int fd = posix_openpt(O_RDWR | O_NOCTTY);
	if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
		if (fd >= 0)
			close(fd);
		*err = "no pseudo-terminal";
		return false;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	termios t;
	if (tcgetattr(fd, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(fd, TCSANOW, &t);
	}
	// The model keeps the slave open too: a master whose slave is not (or
	// no longer) open reads as an error and polls as ready forever, which
	// would hold every idle jump.
	p.slave = open(ptsname(fd), O_RDWR | O_NOCTTY | O_NONBLOCK);
	if (p.slave < 0) {
		close(fd);
		*err = "cannot open the pseudo-terminal's slave";
		return false;
	}
	if (tcgetattr(p.slave, &t) == 0) {
		cfmakeraw(&t);
		tcsetattr(p.slave, TCSANOW, &t);
	}
	p.fd = fd;
	fprintf(stderr, "zorvex: %s port %d on %s\n", name, n, ptsname(fd));
	fflush(stderr);
	Port *pp = &p;
	// Everything the host wrote is taken at once: the line has no flow
	// control towards the host, and a full pty would only stall the peer.
	auto drain = [this, pp] { pull_host(*pp); };
	if (m_.clock.mode() == Clock::Mode::RealTime)
		m_.clock.watch_fd(fd, drain);
	else
		// Virtual time waits for the host while it is behind on
		// what the board sent, and runs no faster than wall time
		// while an answer to it may be coming; what the host sends is
		// looked for before every idle jump.
		m_.clock.watch_fd_idle(fd, drain, [this, pp] {
			push_host(*pp);
			Clock::IdleWait w;
			w.owed = pp->owed.owed();
			w.min_ms = pp->tx.empty() ? 0u : 1u;
			return w;
		});
	return true;
}

void
SerialDev::pull_host(Port &p)
{
	if (p.fd < 0)
		return;
	// Models run on whatever stack the machine is on, a kernel stack
	// among them: the buffer is the model's own, never a local.
	for (;;) {
		const ssize_t n = read(p.fd, hostbuf_.data(), hostbuf_.size());
		if (n > 0) {
			p.rx.insert(p.rx.end(), hostbuf_.begin(), hostbuf_.begin() + n);
			p.owed.answered();
			continue;
		}
		break;
	}
}

void
SerialDev::push_host(Port &p)
{
	while (p.fd >= 0 && !p.tx.empty()) {
		const ssize_t n = write(p.fd, p.tx.data(), p.tx.size());
		if (n <= 0)
			break;
		p.tx.erase(p.tx.begin(), p.tx.begin() + n);
		p.owed.sent();
	}
	if (p.fd < 0)
		p.tx.clear();
}

SerialDev::Port *
SerialDev::port_in(int ep)
{
	for (Port &p : ports)
		if (p.in_ep == ep)
			return &p;
	return nullptr;
}

SerialDev::Port *
SerialDev::port_out(int ep)
{
	for (Port &p : ports)
		if (p.out_ep == ep)
			return &p;
	return nullptr;
}

void
SerialDev::log_request(const uint8_t req[8], const Bytes &data)
{
	if (log == nullptr)
		return;
	fprintf(log, "%02x %02x %04x %04x %04x", req[0], req[1], word(req + 2), word(req + 4),
	    word(req + 6));
	if (!data.empty()) {
		fputc(' ', log);
		for (uint8_t b : data)
			fprintf(log, "%02x", b);
	}
	fputc('\n', log);
	fflush(log);
}

// A status report on the notification endpoint, in the family's format.
void
SerialDev::modem_lines_changed()
{
	if (intr_ep < 0)
		return;
	std::deque<Bytes> &q = eps[intr_ep].in;
	switch (family) {
	case Family::Acm: {
		// bRxCarrier, bTxCarrier from the far end's carrier and DSR.
		const uint8_t state = (uint8_t)(((msr & 0x80) ? 0x01 : 0) | ((msr & 0x20) ? 0x02 : 0));
		if (bad_notify)
			q.push_back({0xa1, 0x20, 0, 0, 0, 0, 4, 0, state, 0, 0, 0});
		else
			q.push_back({0xa1, 0x20, 0, 0, 0, 0, 2, 0, state, 0});
		break;
	}
	case Family::Pl2303: {
		const uint8_t s = (uint8_t)(((msr & 0x10) ? 0x80 : 0) | ((msr & 0x40) ? 0x08 : 0) |
		    ((msr & 0x20) ? 0x02 : 0) | ((msr & 0x80) ? 0x01 : 0));
		q.push_back({0xa1, 0x20, 0, 0, 0, 0, 2, 0, s, 0});
		break;
	}
	case Family::Ch34x: {
		// The four lines inverted in the low nibble; DTR and RTS as set.
		const uint8_t lines = (uint8_t)(msr >> 4);
		const uint8_t s = (uint8_t)((~lines & 0x0f) | (dtr ? 0 : 0x20) | (rts ? 0 : 0x40));
		q.push_back({0, 0, s, 0});
		break;
	}
	case Family::Belkin:
		// Line status, then modem status, in bytes 2 and 3.
		q.push_back({0, 0, 0x60, msr});
		break;
	case Family::Umct:
		q.push_back({(uint8_t)(((msr & 0x20) ? 0x20 : 0) | ((msr & 0x80) ? 0x08 : 0)), 0});
		break;
	case Family::Stick:
		q.push_back({0xa1, 0x20, 0, 0, 0, 0, 2, 0,
		    (uint8_t)(((msr & 0x80) ? 0x01 : 0) | ((msr & 0x20) ? 0x02 : 0)), 0});
		break;
	case Family::Uvscom:
		// The transmitter ready; CTS, DSR and carrier; a card in.
		q.push_back({0x04, (uint8_t)(((msr & 0x10) ? 0x01 : 0) | ((msr & 0x20) ? 0x02 : 0) |
		    ((msr & 0x80) ? 0x08 : 0) | (nocard ? 0x04 : 0))});
		break;
	default:
		break;
	}
}

// A request's OUT data, all in.
void
SerialDev::request_data_in(const uint8_t req[8], const Bytes &data)
{
	if (family == Family::Umct && req[0] == 0x40 && !data.empty()) {
		if (req[1] == 7 && (data[0] & 0x40))
			break_on();
		if (req[1] == 10) {
			dtr = data[0] & 1;
			rts = (data[0] & 2) != 0;
			if (!notified_) {
				notified_ = true;
				modem_lines_changed();
			}
		}
	}
}

bool
SerialDev::standard(const uint8_t req[8], Bytes *answer)
{
	const uint8_t type = req[0], r = req[1];
	const uint16_t value = word(req + 2), index = word(req + 4), length = word(req + 6);
	// The Arkmicro chip's register writes are the request other models
	// take to pull their plug.
	if ((type & 0x60) == 0 || (type == 0x40 && r == 0xfe && family != Family::Uark))
		return ScriptDev::standard(req, answer);
	switch (family) {
	case Family::Belkin:
		if (quad) {
			if (type != 0x21 || r != 34)
				return false;
			dtr = value & 1;
			rts = (value & 2) != 0;
		} else {
			if (type != 0x40)
				return false;
			if (r == 10)
				dtr = value != 0;
			else if (r == 11)
				rts = value != 0;
			else if (r == 12 && value == 1)
				break_on();
			else if (r > 3 && r != 16)
				return false;
		}
		if (!notified_) {
			notified_ = true;
			modem_lines_changed();
		}
		return true;
	case Family::Moscom:
		if (type != 0x40 || r != 0x0e)
			return false;
		if (index == 3 && (value & 0x40))
			break_on();
		if (index == 4) {
			dtr = value & 1;
			rts = (value & 2) != 0;
		}
		return true;
	case Family::Uark:
		return type == 0x40 && r == 0xfe && index <= 4;
	case Family::Visor:
		if (type != 0xc2)
			return false;
		if (r == 0x03) {
			// The HotSync port on endpoints 2, then ports whose
			// endpoints are not there.
			*answer = Bytes(18, 0);
			(*answer)[0] = (uint8_t)conns;
			for (int i = 0; i < conns && i < 8; i++) {
				(*answer)[2 + 2 * i] = i == 0 ? 2 : 0;
				(*answer)[3 + 2 * i] = (uint8_t)(i == 0 ? 2 : 2 + i);
			}
			return true;
		}
		if (r == 0x04) {
			// One port, endpoints told apart: in 2, out 1.
			*answer = Bytes(68, 0);
			(*answer)[0] = 1;
			(*answer)[1] = 1;
			(*answer)[4] = 's', (*answer)[5] = 'y', (*answer)[6] = 'n', (*answer)[7] = 'c';
			(*answer)[9] = 0x21;
			return true;
		}
		if (r == 0x01 || r == 0x02) {
			*answer = Bytes(r == 0x01 ? 2 : 18, 0);
			return true;
		}
		return false;
	case Family::Ipaq:
		if (type != 0x21 || (r != 0x22 && r != 0x23))
			return false;
		if (r == 0x22) {
			dtr = value & 1;
			rts = (value & 2) != 0;
		}
		if (r == 0x23 && value == 0xffff)
			break_on();
		return true;
	case Family::Gensa:
		return false;
	case Family::Stick:
		if (type != 0x21 || r != 0x22)
			return false;
		dtr = value & 1;
		rts = (value & 2) != 0;
		if (!notified_) {
			notified_ = true;
			modem_lines_changed();
		}
		return true;
	case Family::Umct:
		return type == 0x40 && (r == 5 || r == 7 || r == 10);
	case Family::Uvscom:
		if (type == 0xc0 && r == 0xd0) {
			*answer = {0x04, 0x0b};
			// What the unit says once its interrupt pipe runs.
			modem_lines_changed();
			return true;
		}
		if (type != 0x40)
			return false;
		if (r == 0x11) {
			dtr = value & 1;
			rts = (value & 2) != 0;
			if (value & 0x40)
				break_on();
		}
		return r == 0x10 || r == 0x11 || r == 0x12 || r == 0xe0;
	case Family::Ftdi:
		if (type != 0x40 || r > 4)
			return false;
		if (r == 1) {
			if (value >> 8 & 1)
				dtr = value & 1;
			if (value >> 8 & 2)
				rts = (value & 2) != 0;
		}
		if (r == 4 && (value & 0x4000))
			break_on();
		return true;
	case Family::Acm:
		if (type != 0x21)
			return false;
		if (r == 0x22) {
			const bool was = dtr;
			dtr = value & 1;
			rts = (value & 2) != 0;
			// Answer the first DTR with the lines' state.
			if (dtr && !was && !notified_) {
				notified_ = true;
				modem_lines_changed();
			}
		}
		if (r == 0x23 && value == 0xffff)
			break_on();
		return r == 0x02 || r == 0x20 || r == 0x22 || r == 0x23;
	case Family::Pl2303:
		if (type == 0xc0 && r == 0x01) {
			*answer = {(uint8_t)value};
			return true;
		}
		if (type == 0x40 && r == 0x01)
			return true;
		if (type == 0x21 && (r == 0x20 || r == 0x22 || r == 0x23)) {
			if (r == 0x22) {
				dtr = value & 1;
				rts = (value & 2) != 0;
				if (!notified_) {
					notified_ = true;
					modem_lines_changed();
				}
			}
			if (r == 0x23 && value == 0xffff)
				break_on();
			return true;
		}
		return false;
	case Family::Cp210x:
		if (type == 0x41) {
			if (r == 0x07) {
				if (value >> 8 & 1)
					dtr = value & 1;
				if (value >> 8 & 2)
					rts = (value & 2) != 0;
			}
			if (r == 0x05 && value == 1)
				break_on();
			return r == 0x00 || r == 0x01 || r == 0x03 || r == 0x05 || r == 0x07 ||
			    r == 0x13;
		}
		if (type == 0xc1 && r == 0x08) {
			// The low nibble carries the chip's change bits, which the
			// driver drops.
			*answer = {(uint8_t)(msr | 0x0f)};
			return true;
		}
		if (type == 0xc1 && r == 0x14) {
			answer->clear();
			for (uint32_t w : flow_)
				for (int i = 0; i < 4; i++)
					answer->push_back((uint8_t)(w >> (8 * i)));
			return true;
		}
		return false;
	case Family::Ch34x:
		if (type == 0xc0 && r == 0x5f) {
			*answer = {ch_version, 0, 0, 0, 0, 0, 0, 0};
			return true;
		}
		if (type == 0xc0 && r == 0x95) {
			const uint8_t a = (uint8_t)value, b = (uint8_t)(value >> 8);
			uint8_t va = regs_[a], vb = regs_[b];
			if (a == 0x06) {
				const uint8_t lines = (uint8_t)(msr >> 4);
				va = (uint8_t)((~lines & 0x0f) | (dtr ? 0 : 0x20) | (rts ? 0 : 0x40));
			}
			*answer = {va, vb};
			(void)length;
			return true;
		}
		if (type == 0x40 && r == 0x9a) {
			const uint8_t a = (uint8_t)value, b = (uint8_t)(value >> 8);
			regs_[a] = (uint8_t)index;
			regs_[b] = (uint8_t)(index >> 8);
			if (a == 0x06) {
				dtr = (index & 0x20) == 0;
				rts = (index & 0x40) == 0;
			}
			if (a == 0x05 && !(index & 1))
				break_on();
			return true;
		}
		if (type == 0x40 && r == 0xa4) {
			dtr = (value & 0x20) == 0;
			rts = (value & 0x40) == 0;
			if (!notified_) {
				notified_ = true;
				modem_lines_changed();
			}
			return true;
		}
		return type == 0x40 && r == 0xa1;
	}
	return false;
}

Handshake
SerialDev::setup(int ep, const uint8_t req[8])
{
	std::copy(req, req + 8, req_);
	const Handshake h = ScriptDev::setup(ep, req);
	const bool vendor = (req[0] & 0x60) != 0;
	pending_out_ = vendor && !(req[0] & 0x80) && word(req + 6) > 0;
	if (vendor && !pending_out_)
		log_request(req, {});
	return h;
}

Handshake
SerialDev::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	*len = 0;
	if (ep == 0) {
		const Handshake h = ScriptDev::in(ep, buf, max, len);
		if (pending_out_ && h == Handshake::Ack) {
			// The status stage: the request's data are all in.
			pending_out_ = false;
			log_request(req_, request_data.back());
			request_data_in(req_, request_data.back());
		}
		return h;
	}
	if (storage)
		return Handshake::Nak;
	Port *p = port_in(ep | 0x80);
	if (fuzz_left > 0 && (ep | 0x80) == intr_ep && eps[intr_ep].in.empty()) {
		// Any length up to the packet's, any bytes.
		fuzz_left--;
		*len = (uint32_t)(fuzz_rng() % (max + 1));
		for (uint32_t i = 0; i < *len; i++)
			buf[i] = (uint8_t)fuzz_rng();
		return Handshake::Ack;
	}
	if (p == nullptr)
		return ScriptDev::in(ep, buf, max, len);
	Endpoint &e = eps[ep | 0x80];
	if (e.halted || !e.inject.empty())
		return ScriptDev::in(ep, buf, max, len);
	push_host(*p);
	pull_host(*p);
	uint32_t at = 0;
	if (family == Family::Ftdi && fuzz_left > 0 && fuzz_rng() % 4 == 0) {
		// A packet shorter than its header, or a header of any bits.
		fuzz_left--;
		*len = fuzz_rng() % 3;
		for (uint32_t i = 0; i < *len; i++)
			buf[i] = (uint8_t)fuzz_rng();
		return Handshake::Ack;
	}
	if (family == Family::Ftdi) {
		// The low nibble of the modem byte carries nothing the driver
		// may use; the line byte says the transmitter is empty.
		const int status = (msr | 0x01) << 8 | 0x60;
		if (p->rx.empty() && status == p->status_sent)
			return Handshake::Nak;
		buf[0] = (uint8_t)(status >> 8);
		buf[1] = (uint8_t)status;
		p->status_sent = status;
		at = 2;
	} else if (p->rx.empty()) {
		// A transfer that ended on a full packet needs an empty one.
		if (!p->last_full)
			return Handshake::Nak;
		p->last_full = false;
		return Handshake::Ack;
	}
	if (in_packet != 0 && max > in_packet)
		max = in_packet;
	uint32_t n = max - at;
	if (n > p->rx.size())
		n = (uint32_t)p->rx.size();
	std::copy(p->rx.begin(), p->rx.begin() + n, buf + at);
	p->rx.erase(p->rx.begin(), p->rx.begin() + n);
	*len = at + n;
	p->last_full = *len == max;
	e.in_packets++;
	return Handshake::Ack;
}

Handshake
SerialDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (storage && ep != 0) {
		// A command block wrapper: the stick logs it and comes back as
		// the modem.
		if (len == 31 && buf[0] == 'U' && buf[1] == 'S' && buf[2] == 'B' && buf[3] == 'C') {
			if (log != nullptr) {
				fprintf(log, "bulk %02x ", ep);
				for (uint32_t i = 0; i < len; i++)
					fprintf(log, "%02x", buf[i]);
				fputc('\n', log);
				fflush(log);
			}
			storage = false;
			config_desc = modem_config;
			device_desc[10] = (uint8_t)modem_pid;
			device_desc[11] = (uint8_t)(modem_pid >> 8);
			if (replug)
				replug();
		}
		return Handshake::Ack;
	}
	Port *p = ep != 0 ? port_out(ep) : nullptr;
	if (p == nullptr)
		return ScriptDev::out(ep, buf, len);
	Endpoint &e = eps[ep];
	if (e.halted || !e.inject.empty())
		return ScriptDev::out(ep, buf, len);
	push_host(*p);
	if (p->tx.size() >= kTxHeld)
		return Handshake::Nak;
	if (sio && len > 0) {
		// Port number and data length in the header byte.
		if ((buf[0] & 3) != 1 || (uint32_t)(buf[0] >> 2) != len - 1)
			sio_bad_headers++;
		buf++;
		len--;
	}
	e.out_packets++;
	if (pull_at != 0 && p == &ports[0]) {
		if (sent_out + len > pull_at) {
			const uint64_t room = sent_out < pull_at ? pull_at - sent_out : 0;
			if (pull && sent_out <= pull_at)
				pull(1);
			len = (uint32_t)room;
			sent_out = pull_at + 1;
		} else {
			sent_out += len;
		}
	}
	if (p->loop)
		p->rx.insert(p->rx.end(), buf, buf + len);
	else
		p->tx.insert(p->tx.end(), buf, buf + len);
	push_host(*p);
	return Handshake::Ack;
}

void
finish_config(ScriptDev::Bytes &c, uint8_t nifaces)
{
	c[2] = (uint8_t)c.size();
	c[3] = (uint8_t)(c.size() >> 8);
	c[4] = nifaces;
}

void
add_iface(ScriptDev::Bytes &c, uint8_t no, uint8_t neps, uint8_t cls, uint8_t sub, uint8_t proto)
{
	c.insert(c.end(), {9, 4, no, 0, neps, cls, sub, proto, 0});
}

void
add_ep(ScriptDev::Bytes &c, uint8_t addr, uint8_t type, uint16_t mps, uint8_t ival)
{
	c.insert(c.end(), {7, 5, addr, type, (uint8_t)mps, (uint8_t)(mps >> 8), ival});
}

bool
number(const std::string &s, long lo, long hi, long *v)
{
	if (s.empty())
		return false;
	char *end;
	*v = strtol(s.c_str(), &end, 0);
	return *end == '\0' && *v >= lo && *v <= hi;
}

} // namespace

std::unique_ptr<Function>
make_serial_function(const std::string &spec, Machine &m, std::string *err)
{
	std::vector<std::string> f;
	for (size_t at = 0;;) {
		const size_t c = spec.find(':', at);
		f.push_back(spec.substr(at, c == std::string::npos ? std::string::npos : c - at));
		if (c == std::string::npos)
			break;
		at = c + 1;
	}
	err->clear();
	Family fam;
	long vid, pid, rel = 0x0100;
	if (f[0] == "ftdi") {
		fam = Family::Ftdi;
		vid = 0x0403, pid = 0x6001, rel = 0x0600;
	} else if (f[0] == "acm") {
		fam = Family::Acm;
		vid = 0x5a5a, pid = 0x0030;
	} else if (f[0] == "pl2303") {
		fam = Family::Pl2303;
		vid = 0x067b, pid = 0x2303, rel = 0x0300;
	} else if (f[0] == "cp210x") {
		fam = Family::Cp210x;
		vid = 0x10c4, pid = 0xea60;
	} else if (f[0] == "ch34x") {
		fam = Family::Ch34x;
		vid = 0x1a86, pid = 0x7523, rel = 0x0254;
	} else if (f[0] == "belkin") {
		fam = Family::Belkin;
		vid = 0x050d, pid = 0x0103;
	} else if (f[0] == "moscom") {
		fam = Family::Moscom;
		vid = 0x9710, pid = 0x7703;
	} else if (f[0] == "uark") {
		fam = Family::Uark;
		vid = 0x6547, pid = 0x0232;
	} else if (f[0] == "umct") {
		fam = Family::Umct;
		vid = 0x0711, pid = 0x0230;
	} else if (f[0] == "uvscom") {
		fam = Family::Uvscom;
		vid = 0x05db, pid = 0x0009;
	} else if (f[0] == "visor") {
		fam = Family::Visor;
		vid = 0x082d, pid = 0x0100;
	} else if (f[0] == "ipaq") {
		fam = Family::Ipaq;
		vid = 0x049f, pid = 0x0003;
	} else if (f[0] == "gensa") {
		fam = Family::Gensa;
		vid = 0x1199, pid = 0x68a3;
	} else if (f[0] == "stick") {
		// A Huawei E1750 in its storage mode.
		fam = Family::Stick;
		vid = 0x12d1, pid = 0x1446;
	} else {
		return nullptr;
	}
	auto d = std::make_unique<SerialDev>(fam, m);
	bool pty = false, loop = false, class2 = false, nobreak = false, kyocera = false;
	bool third = false;
	long mps = 512, nports = -1, ver = 0x30;
	// Chips whose drivers read less than a high-speed packet at a time
	// send the 64-byte packets of their full-speed selves: a device never
	// knows a transfer's length, and a longer packet would overrun it.
	if (fam != Family::Ftdi && fam != Family::Acm)
		d->in_packet = 64;
	std::string logpath;
	for (size_t i = 1; i < f.size(); i++) {
		const std::string &o = f[i];
		long v;
		if (o == "pty")
			pty = true;
		else if (o == "loop")
			loop = true;
		else if (o == "class2")
			class2 = true;
		else if (o == "nobreak")
			nobreak = true;
		else if (o == "badnotify")
			d->bad_notify = true;
		else if (o == "quad" && fam == Family::Belkin)
			d->quad = true, vid = 0x0af0, pid = 0x6000;
		else if (o == "kyocera" && fam == Family::Acm)
			kyocera = true, vid = 0x0482, pid = 0x0203;
		else if (o == "palm" && fam == Family::Visor)
			d->palm = true, vid = 0x0830, pid = 0x0001;
		else if (o == "clie" && fam == Family::Visor)
			vid = 0x054c, pid = 0x0038;
		else if (o == "third" && fam == Family::Gensa)
			third = true;
		else if (o == "nocard" && fam == Family::Uvscom)
			d->nocard = true;
		else if (o.rfind("conns=", 0) == 0 && number(o.substr(6), 1, 15, &v))
			d->conns = (int)v;
		else if (o.rfind("log=", 0) == 0)
			logpath = o.substr(4);
		else if (o.rfind("pid=", 0) == 0 && number(o.substr(4), 0, 0xffff, &v))
			pid = v;
		else if (o.rfind("rel=", 0) == 0 && number(o.substr(4), 0, 0xffff, &v))
			rel = v;
		else if (o.rfind("mps=", 0) == 0 && number(o.substr(4), 8, 1024, &v))
			mps = v;
		else if (o.rfind("ports=", 0) == 0 && number(o.substr(6), 1, 4, &v))
			nports = v;
		else if (o.rfind("ver=", 0) == 0 && number(o.substr(4), 0, 0xff, &v))
			ver = v;
		else if (o.rfind("pullat=", 0) == 0 && number(o.substr(7), 1, 0x7fffffff, &v))
			d->pull_at = (uint64_t)v;
		else if (o.rfind("fuzz=", 0) == 0 && number(o.substr(5), 0, 0x7fffffff, &v)) {
			d->fuzz_rng.seed((uint32_t)v);
			d->fuzz_left = 4000;
		}
		else {
			*err = f[0] + ": unknown option \"" + o + "\"";
			return nullptr;
		}
	}
	if (!logpath.empty()) {
		d->log = fopen(logpath.c_str(), "w");
		if (d->log == nullptr) {
			*err = "cannot write " + logpath;
			return nullptr;
		}
	}
	d->ch_version = (uint8_t)ver;
	uint8_t dev_class = 0, mps0 = 64;
	if (fam == Family::Pl2303 && class2)
		dev_class = 2;
	if (fam == Family::Acm)
		dev_class = 2;
	d->device_desc = {18, 1, 0x00, 0x02, dev_class, 0, 0, mps0, (uint8_t)vid,
	    (uint8_t)(vid >> 8), (uint8_t)pid, (uint8_t)(pid >> 8), (uint8_t)rel,
	    (uint8_t)(rel >> 8), 1, 2, 3, 1};
	ScriptDev::Bytes c = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
	uint8_t nifaces = 1;
	auto add_port = [&](int in_ep, int out_ep) {
		SerialDev::Port p;
		p.in_ep = in_ep;
		p.out_ep = out_ep;
		p.loop = loop;
		d->ports.push_back(std::move(p));
	};
	switch (fam) {
	case Family::Ftdi: {
		d->sio = pid == 0x8372;
		int n = rel == 0x0500 || rel == 0x0700 ? 2 : rel == 0x0800 ? 4 : 1;
		if (nports > 0)
			n = (int)nports;
		for (int i = 0; i < n; i++) {
			add_iface(c, (uint8_t)i, 2, 0xff, 0xff, 0xff);
			add_ep(c, (uint8_t)(0x81 + 2 * i), 2, (uint16_t)mps, 0);
			add_ep(c, (uint8_t)(0x02 + 2 * i), 2, d->sio ? 64 : 512, 0);
			add_port(0x81 + 2 * i, 0x02 + 2 * i);
		}
		nifaces = (uint8_t)n;
		break;
	}
	case Family::Acm: {
		const uint8_t acm_caps = nobreak ? 0x02 : 0x06;
		// A modem: its control and data interfaces; the phone has a
		// second pair behind an interface of its own.
		auto modem = [&](uint8_t ctl, uint8_t notify, uint8_t in, uint8_t out) {
			add_iface(c, ctl, 1, 2, 2, 1);
			c.insert(c.end(), {5, 0x24, 0x00, 0x10, 0x01});		// header
			c.insert(c.end(), {5, 0x24, 0x01, 0x03, (uint8_t)(ctl + 1)});	// call management
			c.insert(c.end(), {4, 0x24, 0x02, acm_caps});		// ACM
			c.insert(c.end(), {5, 0x24, 0x06, ctl, (uint8_t)(ctl + 1)});	// union
			add_ep(c, notify, 3, 16, 8);
			add_iface(c, (uint8_t)(ctl + 1), 2, 10, 0, 0);
			add_ep(c, in, 2, (uint16_t)mps, 0);
			add_ep(c, out, 2, 512, 0);
			add_port(in, out);
		};
		modem(0, 0x83, 0x81, 0x02);
		d->intr_ep = 0x83;
		nifaces = 2;
		if (kyocera) {
			add_iface(c, 2, 0, 0xff, 0, 0);
			modem(3, 0x86, 0x84, 0x05);
			nifaces = 5;
		}
		break;
	}
	case Family::Pl2303:
		add_iface(c, 0, 3, 0xff, 0, 0);
		add_ep(c, 0x81, 3, 10, 1);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_ep(c, 0x83, 2, (uint16_t)mps, 0);
		add_port(0x83, 0x02);
		d->intr_ep = 0x81;
		break;
	case Family::Cp210x:
		add_iface(c, 0, 2, 0xff, 0, 0);
		add_ep(c, 0x81, 2, (uint16_t)mps, 0);
		add_ep(c, 0x01, 2, (uint16_t)mps, 0);
		add_port(0x81, 0x01);
		break;
	case Family::Belkin:
		add_iface(c, 0, 3, 0xff, 0, 0);
		add_ep(c, 0x81, 3, 4, 1);
		add_ep(c, 0x82, 2, (uint16_t)mps, 0);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_port(0x82, 0x02);
		d->intr_ep = 0x81;
		break;
	case Family::Moscom:
	case Family::Uark:
		add_iface(c, 0, 2, 0xff, 0, 0);
		add_ep(c, 0x81, 2, (uint16_t)mps, 0);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_port(0x81, 0x02);
		break;
	case Family::Umct:
		// The data come in on an interrupt endpoint; the two-byte one
		// carries the status.
		add_iface(c, 0, 3, 0xff, 0, 0);
		add_ep(c, 0x81, 3, 2, 1);
		add_ep(c, 0x82, 3, 64, 1);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_port(0x82, 0x02);
		d->intr_ep = 0x81;
		break;
	case Family::Uvscom:
		add_iface(c, 0, 3, 0xff, 0, 0);
		add_ep(c, 0x81, 2, (uint16_t)mps, 0);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_ep(c, 0x83, 3, 2, 1);
		add_port(0x81, 0x02);
		d->intr_ep = 0x83;
		break;
	case Family::Visor:
		// The Visor style's port 2, or the Palm style's in 2 and out 1.
		add_iface(c, 0, 2, 0xff, 0, 0);
		add_ep(c, 0x82, 2, (uint16_t)mps, 0);
		add_ep(c, d->palm ? 0x01 : 0x02, 2, (uint16_t)mps, 0);
		add_port(0x82, d->palm ? 0x01 : 0x02);
		break;
	case Family::Ipaq:
	case Family::Gensa:
		add_iface(c, 0, third ? 3 : 2, 0xff, 0, 0);
		add_ep(c, 0x81, 2, (uint16_t)mps, 0);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		if (third)
			add_ep(c, 0x83, 2, (uint16_t)mps, 0);
		add_port(0x81, 0x02);
		break;
	case Family::Stick: {
		// The modem: two vendor interfaces, the first with a status
		// endpoint; the storage device shows one interface of its own.
		add_iface(c, 0, 3, 0xff, 0xff, 0xff);
		add_ep(c, 0x81, 2, (uint16_t)mps, 0);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_ep(c, 0x83, 3, 16, 8);
		add_iface(c, 1, 2, 0xff, 0xff, 0xff);
		add_ep(c, 0x84, 2, (uint16_t)mps, 0);
		add_ep(c, 0x05, 2, (uint16_t)mps, 0);
		add_port(0x81, 0x02);
		add_port(0x84, 0x05);
		d->intr_ep = 0x83;
		nifaces = 2;
		finish_config(c, nifaces);
		d->modem_config = c;
		d->modem_pid = 0x140c;
		d->storage = true;
		c = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
		add_iface(c, 0, 2, 8, 6, 0x50);
		add_ep(c, 0x81, 2, 512, 0);
		add_ep(c, 0x01, 2, 512, 0);
		nifaces = 1;
		break;
	}
	case Family::Ch34x:
		add_iface(c, 0, 3, 0xff, 1, 2);
		add_ep(c, 0x82, 2, (uint16_t)mps, 0);
		add_ep(c, 0x02, 2, (uint16_t)mps, 0);
		add_ep(c, 0x81, 3, 8, 1);
		add_port(0x82, 0x02);
		d->intr_ep = 0x81;
		break;
	}
	finish_config(c, nifaces);
	d->config_desc = c;
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = string_desc("Zorvex");
	d->strings[2] = string_desc("USB serial");
	d->strings[3] = string_desc("0001");
	if (pty && !loop) {
		for (size_t i = 0; i < d->ports.size(); i++)
			if (!d->open_pty(d->ports[i], f[0].c_str(), (int)i + 1, err))
				return nullptr;
	}
	SerialDev *dev = d.get();
	m.test_hooks["usb." + f[0] + "_sio_bad_headers"] = [dev](int64_t) -> int64_t {
		return (int64_t)dev->sio_bad_headers;
	};
	return d;
}

} // namespace sim::usb
