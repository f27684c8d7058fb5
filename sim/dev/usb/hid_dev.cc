#include "sim/dev/usb/hid_dev.h"

#include <cstdio>

namespace sim::usb {

namespace {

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

// Generic desktop, an application collection: three input bytes and two
// output bytes (id 1), two input bytes (id 3).
const ScriptDev::Bytes raw_ids13 = {0x05, 0x01, 0x09, 0x00, 0xa1, 0x01, 0x85, 0x01, 0x75, 0x08,
    0x95, 0x03, 0x15, 0x00, 0x26, 0xff, 0x00, 0x09, 0x01, 0x81, 0x02, 0x95, 0x02, 0x09, 0x02,
    0x91, 0x02, 0x85, 0x03, 0x95, 0x02, 0x09, 0x03, 0x81, 0x02, 0xc0};
const ScriptDev::Bytes raw = {0x05, 0x01, 0x09, 0x00, 0xa1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x15,
    0x00, 0x26, 0xff, 0x00, 0x09, 0x01, 0x81, 0x02, 0x95, 0x02, 0x09, 0x02, 0x91, 0x02, 0xc0};
// The boot keyboard: eight modifier bits, a constant byte, six key codes;
// five LED bits (Num, Caps, Scroll, Compose, Kana) and three constant.
const ScriptDev::Bytes keyboard = {0x05, 0x01, 0x09, 0x06, 0xa1, 0x01,
    0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xff, 0x00, 0x05, 0x07, 0x19, 0x00, 0x29, 0xff,
    0x81, 0x00, 0xc0};
// Five buttons, three constant bits, then X, Y, the wheel and Z, a
// signed byte each.
const ScriptDev::Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x03, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x09, 0x32, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08,
    0x95, 0x04, 0x81, 0x06, 0xc0, 0xc0};
// Tip switch and in-range bits, six constant bits, absolute X and Y of
// 16 bits each, 0-4095.
const ScriptDev::Bytes touch = {0x05, 0x0d, 0x09, 0x04, 0xa1, 0x01, 0x09, 0x22, 0xa1, 0x02,
    0x09, 0x42, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x09, 0x32, 0x81, 0x02,
    0x95, 0x06, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xff, 0x0f, 0x75, 0x10, 0x95, 0x02,
    0x81, 0x02, 0xc0, 0xc0};
// Vendor page: 8-byte input and output reports, a 5-byte feature report.
const ScriptDev::Bytes cycom = {0x06, 0xa0, 0xff, 0x09, 0x01, 0xa1, 0x01,
    0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02,
    0x09, 0x03, 0x91, 0x02, 0x95, 0x05, 0x09, 0x04, 0xb1, 0x02, 0xc0};
// Vendor page: 32-byte input and output reports, a 5-byte feature report.
const ScriptDev::Bytes cycom32 = {0x06, 0xa0, 0xff, 0x09, 0x01, 0xa1, 0x01,
    0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x20, 0x09, 0x02, 0x81, 0x02,
    0x09, 0x03, 0x91, 0x02, 0x95, 0x05, 0x09, 0x04, 0xb1, 0x02, 0xc0};
// Vendor page: 8-byte input and output reports, a 32-byte feature report.
const ScriptDev::Bytes temper = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01,
    0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x02, 0x81, 0x02,
    0x09, 0x03, 0x91, 0x02, 0x95, 0x20, 0x09, 0x04, 0xb1, 0x02, 0xc0};

} // namespace

HidDev::HidDev(HidKind kind) : kind_(kind)
{
	uint16_t vendor = 0x5a5a, product = 0x0020;
	const char *name = "USB HID";
	bool out_ep = false;
	std::deque<Bytes> &q = eps[0x81].in;
	switch (kind) {
	case HidKind::Raw:
		report_desc_ = raw;
		break;
	case HidKind::RawIds13:
		report_desc_ = raw_ids13;
		break;
	case HidKind::Keyboard:
		report_desc_ = keyboard;
		product = 0x0021;
		name = "USB keyboard";
		// The roll-over error; A and B; A up; left shift with C, B up;
		// the volume-up key; everything up.
		q.push_back({0, 0, 1, 1, 1, 1, 1, 1});
		q.push_back({0, 0, 0x04, 0x05, 0, 0, 0, 0});
		q.push_back({0, 0, 0x05, 0, 0, 0, 0, 0});
		q.push_back({0x02, 0, 0x06, 0, 0, 0, 0, 0});
		q.push_back({0x02, 0, 0x06, 0x80, 0, 0, 0, 0});
		q.push_back({0, 0, 0, 0, 0, 0, 0, 0});
		break;
	case HidKind::Mouse:
		report_desc_ = mouse;
		product = 0x0022;
		name = "USB mouse";
		// Button 2; button 3 instead; motion with the wheel and Z;
		// nothing at all; everything released.
		q.push_back({0x02, 0, 0, 0, 0});
		q.push_back({0x04, 0, 0, 0, 0});
		q.push_back({0x04, 5, 3, 1, 2});
		q.push_back({0x04, 0, 0, 0, 0});
		q.push_back({0x00, 0, 0, 0, 0});
		break;
	case HidKind::Touch:
		report_desc_ = touch;
		product = 0x0023;
		name = "USB touch screen";
		// All zero: nothing to tell; a touch at 100, 200; a move to
		// 4095, 7; lifted there.
		q.push_back({0, 0, 0, 0, 0});
		q.push_back({0x03, 100, 0, 200, 0});
		q.push_back({0x03, 0xff, 0x0f, 7, 0});
		q.push_back({0x02, 0xff, 0x0f, 7, 0});
		break;
	case HidKind::Cycom:
		report_desc_ = cycom;
		vendor = 0x04b4;
		product = 0x5500;
		name = "USB-RS232 Interface";
		out_ep = true;
		break;
	case HidKind::Cycom32:
		report_desc_ = cycom32;
		vendor = 0x1163;
		product = 0x0100;
		name = "Earthmate GPS";
		out_ep = true;
		break;
	case HidKind::Temper:
		report_desc_ = temper;
		vendor = 0x1130;
		product = 0x660c;
		name = "TEMPer";
		break;
	case HidKind::Egalax:
		vendor = 0x0eef;
		product = 0x0001;
		name = "Touch Panel";
		q.push_back({0x87, 0x7f, 0x7f, 0x7f, 0x7f});
		q.push_back({0x03, 0, 0, 0, 0});
		q.push_back({0x80, 0x01, 0x02, 0x03, 0x04});
		break;
	}
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, (uint8_t)vendor, (uint8_t)(vendor >> 8),
	    (uint8_t)product, (uint8_t)(product >> 8), 0x00, 0x01, 1, 2, 0, 1};
	if (kind == HidKind::Egalax) {
		config_desc = {9, 2, 25, 0, 1, 1, 0, 0x80, 50,
		    9, 4, 0, 0, 1, 0xff, 0, 0, 0,
		    7, 5, 0x81, 3, 8, 0, 1};
	} else {
		const uint8_t n = (uint8_t)report_desc_.size();
		config_desc = {9, 2, (uint8_t)(out_ep ? 41 : 34), 0, 1, 1, 0, 0x80, 50,
		    9, 4, 0, 0, (uint8_t)(out_ep ? 2 : 1), 3, 0, 0, 0,
		    9, 0x21, 0x11, 0x01, 0, 1, 0x22, n, 0,
		    7, 5, 0x81, 3, 64, 0, 1};
		if (out_ep)
			config_desc.insert(config_desc.end(),
			    {7, 5, 0x02, 3, (uint8_t)(kind == HidKind::Cycom32 ? 32 : 8), 0, 1});
	}
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = string_desc("Zorvex");
	strings[2] = string_desc(name);
}

bool
HidDev::standard(const uint8_t req[8], Bytes *answer)
{
	if (req[0] == 0x81 && req[1] == 6 && req[3] == 0x22 && kind_ != HidKind::Egalax) {
		*answer = report_desc_;
		return true;
	}
	if (req[0] == 0x21 && req[1] == 0x0a)	// SET_IDLE
		return true;
	if (req[0] == 0x40 && req[1] == 0x0a && kind_ == HidKind::Egalax) {
		fprintf(stderr, "hid: vendor request 0x%02x 0x%04x\n", req[1], req[2] | req[3] << 8);
		return true;
	}
	if (req[0] == 0xa1 && req[1] == 0x01) {	// GET_REPORT
		if (kind_ == HidKind::Temper) {
			*answer = feature_;
			answer->resize(32);
			return true;
		}
		// The raw device: its id, then 0x41...
		const uint8_t id = req[2];
		answer->clear();
		if (id != 0)
			answer->push_back(id);
		for (int i = 0; i < 3; i++)
			answer->push_back((uint8_t)(0x41 + i));
		return true;
	}
	if (req[0] == 0x21 && req[1] == 0x09) {	// SET_REPORT: the data stage decides
		if (req[6] == 0 && req[7] == 0)
			set_report(Bytes(req, req + 8), {});
		return true;
	}
	return ScriptDev::standard(req, answer);
}

Handshake
HidDev::out(int ep, const uint8_t *buf, uint32_t len)
{
	const size_t n = requests.size();
	const Handshake h = ScriptDev::out(ep, buf, len);
	if (ep == 0 && n > 0) {
		const Bytes &r = requests.back();
		const Bytes &d = request_data.back();
		if (r[0] == 0x21 && r[1] == 0x09 && d.size() == (size_t)(r[6] | r[7] << 8))
			set_report(r, d);
	} else if (ep == 2 && kind_ == HidKind::Cycom && h == Handshake::Ack && len == 8) {
		fprintf(stderr, "hid: out");
		for (uint32_t i = 0; i < len; i++)
			fprintf(stderr, " %02x", buf[i]);
		fprintf(stderr, "\n");
		// Raising DTR brings carrier and three characters.
		if ((buf[0] & 7) == 0 && (buf[0] & 0x20))
			eps[0x81].in.push_back({0x43, 'z', 'r', 'v', 0, 0, 0, 0});
	} else if (ep == 2 && kind_ == HidKind::Cycom32 && h == Handshake::Ack && len == 32) {
		fprintf(stderr, "hid: out %02x count %d\n", buf[0], buf[1]);
		// Raising DTR brings carrier and a report claiming 31 characters
		// of which a 32-byte report holds 30.
		if (buf[1] == 0 && (buf[0] & 0x20)) {
			Bytes r(32, 0);
			r[0] = 0x40;
			r[1] = 31;
			for (int i = 0; i < 30; i++)
				r[2 + i] = (uint8_t)('A' + i % 26);
			eps[0x81].in.push_back(r);
		}
	}
	return h;
}

void
HidDev::set_report(const Bytes &r, const Bytes &d)
{
	const int type = r[3];
	switch (kind_) {
	case HidKind::Raw:
	case HidKind::RawIds13: {
		std::deque<Bytes> &q = eps[0x81].in;
		if (kind_ == HidKind::RawIds13) {
			q.push_back({0x01, 0x11, 0x12, 0x13});
			q.push_back({0x03, 0x31, 0x32});
			q.push_back({0x04, 0x44});
			q.push_back({0x01});
			q.push_back({0x01, 0x21, 0x22, 0x23});
		} else {
			q.push_back({0x11, 0x12, 0x13});
			q.push_back({0x21, 0x22, 0x23});
		}
		return;
	}
	case HidKind::Temper:
		if (type != 2 || d.size() < 8)
			return;
		if (d[0] == 0x0a && d[1] == 0x0b && d[2] == 0x0c && d[3] == 0x0d) {
			if (d[6] == 0x02) {
				command_ = 0;
			} else if (d[6] == 0x01) {
				fprintf(stderr, "hid: command 0x%02x\n", command_);
				if (command_ == 0x52)
					feature_ = {'W', 'X', 0x14, 0x00, 0x14, 0x00, 'S', 0x00};
				else if (command_ == 0x54)
					feature_ = {0x19, 0x80};
				else
					feature_.clear();
			}
		} else if (d[0] != 0) {
			command_ = d[0];
		}
		return;
	default:
		fprintf(stderr, "hid: set report %d", type);
		for (uint8_t b : d)
			fprintf(stderr, " %02x", b);
		fprintf(stderr, "\n");
		return;
	}
}

} // namespace sim::usb
