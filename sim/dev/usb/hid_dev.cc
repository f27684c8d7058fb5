#include "sim/dev/usb/hid_dev.h"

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

} // namespace

HidDev::HidDev(bool ids) : ids_(ids)
{
	// Generic desktop, an application collection: three input bytes and
	// two output bytes (id 1), two input bytes (id 3).
	if (ids)
		report_desc_ = {0x05, 0x01, 0x09, 0x00, 0xa1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x03,
		    0x15, 0x00, 0x26, 0xff, 0x00, 0x09, 0x01, 0x81, 0x02, 0x95, 0x02, 0x09, 0x02,
		    0x91, 0x02, 0x85, 0x03, 0x95, 0x02, 0x09, 0x03, 0x81, 0x02, 0xc0};
	else
		report_desc_ = {0x05, 0x01, 0x09, 0x00, 0xa1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x15, 0x00,
		    0x26, 0xff, 0x00, 0x09, 0x01, 0x81, 0x02, 0x95, 0x02, 0x09, 0x02, 0x91, 0x02,
		    0xc0};
	const uint8_t n = (uint8_t)report_desc_.size();
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5a, 0x5a, 0x20, 0x00, 0x00, 0x01,
	    1, 2, 0, 1};
	config_desc = {9, 2, 34, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 1, 3, 0, 0, 0,
	    9, 0x21, 0x11, 0x01, 0, 1, 0x22, n, 0,
	    7, 5, 0x81, 3, 64, 0, 1};
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = string_desc("Zorvex");
	strings[2] = string_desc("USB HID");
}

bool
HidDev::standard(const uint8_t req[8], Bytes *answer)
{
	if (req[0] == 0x81 && req[1] == 6 && req[3] == 0x22) {
		*answer = report_desc_;
		return true;
	}
	if (req[0] == 0x21 && req[1] == 0x0a)	// SET_IDLE
		return true;
	if (req[0] == 0xa1 && req[1] == 0x01) {	// GET_REPORT: id, then 0x41...
		const uint8_t id = req[2];
		answer->clear();
		if (id != 0)
			answer->push_back(id);
		for (int i = 0; i < 3; i++)
			answer->push_back((uint8_t)(0x41 + i));
		return true;
	}
	if (req[0] == 0x21 && req[1] == 0x09) {	// SET_REPORT
		std::deque<Bytes> &q = eps[0x81].in;
		if (ids_) {
			q.push_back({0x01, 0x11, 0x12, 0x13});
			q.push_back({0x03, 0x31, 0x32});
			q.push_back({0x04, 0x44});
			q.push_back({0x01});
			q.push_back({0x01, 0x21, 0x22, 0x23});
		} else {
			q.push_back({0x11, 0x12, 0x13});
			q.push_back({0x21, 0x22, 0x23});
		}
		return true;
	}
	return ScriptDev::standard(req, answer);
}

} // namespace sim::usb
