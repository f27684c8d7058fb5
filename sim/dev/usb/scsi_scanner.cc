/*
 * Takes SCSI commands from short packets on OUT 2 and queues the results for ScriptDev::in() to
 * hand out: data on 0x81, then one status byte on 0x83. Other traffic goes to ScriptDev::out().
 */
#include "sim/dev/usb/scsi_scanner.h"

#include <cstdio>
#include <cstring>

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
	// Known only once the text is in: six letters give 2 + 12 = 14.
	d[0] = (uint8_t)d.size();
	return d;
}

} // namespace

ScsiScanner::ScsiScanner()
{
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xf0, 0x03, 0x01, 0x07, 0x00, 0x01,
	    1, 2, 0, 1};
	// The total length, 39, is 9 + 9 + 3 * 7; change it when adding a descriptor.
	config_desc = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 3, 0xff, 0, 0, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0,
	    7, 5, 0x83, 3, 1, 0, 1};
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = string_desc("Zorvex");
	strings[2] = string_desc("Scanjet 5300C");
}

Handshake
ScsiScanner::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep != 2 || len == 0 || len > 16)
		return ScriptDev::out(ep, buf, len);
	commands++;
	fprintf(stderr, "scanner: command 0x%02x\n", buf[0]);
	uint8_t status = 0;
	switch (buf[0]) {
	case 0x00:	// TEST UNIT READY
		break;
	case 0x12: {	// INQUIRY: a processor device
		Bytes d(36, ' ');
		d[0] = 0x03;
		d[1] = 0;
		d[2] = 0x02;
		d[3] = 0x02;
		// Counts the bytes after this one: 36 - 5 = 31.
		d[4] = 31;
		d[5] = d[6] = d[7] = 0;
		std::memcpy(&d[8], "HP", 2);
		std::memcpy(&d[16], "C5300C", 6);
		std::memcpy(&d[32], "1.00", 4);
		if (buf[4] < d.size())
			d.resize(buf[4]);
		eps[0x81].in.push_back(std::move(d));
		break;
	}
	default:
		status = 0x02;
		break;
	}
	// Queued for refused commands too, which send no data.
	eps[0x83].in.push_back({status});
	return Handshake::Ack;
}

} // namespace sim::usb
