#include "sim/dev/usb/msc.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::usb {

namespace {

constexpr uint32_t BLOCK = 512;
// The ISD-200's command signature (bytes 4 and 5 of its configuration).
constexpr uint8_t ISD_SIG0 = 0x24, ISD_SIG1 = 0x65;

uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void
put_be32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

ScriptDev::Bytes
string_desc(const std::string &s)
{
	ScriptDev::Bytes d = {0, 3};
	for (char c : s) {
		d.push_back((uint8_t)c);
		d.push_back(0);
	}
	d[0] = (uint8_t)d.size();
	return d;
}

} // namespace

Msc::Msc(int fd, uint64_t bytes, bool read_only)
    : fd_(fd), blocks_(bytes / BLOCK), read_only_(read_only)
{
	device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5a, 0x5a, 0x10, 0x00, 0x00, 0x01,
	    1, 2, 3, 1};
	config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 2, 8, 6, 0x50, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0};
	strings[0] = {4, 3, 0x09, 0x04};
	strings[1] = string_desc(vendor);
	strings[2] = string_desc(product);
	strings[3] = string_desc("0001");
}

Msc::~Msc()
{
	if (fd_ >= 0)
		close(fd_);
}

void
Msc::make_isd200(bool nec)
{
	isd200 = true;
	isd_nec = nec;
	product = "ISD disk";
	device_desc[8] = 0xab;	// In-System Design 0x05ab, product 0x0031
	device_desc[9] = 0x05;
	device_desc[10] = 0x31;
	device_desc[11] = 0x00;
	strings[2] = string_desc(product);
}

void
Msc::make_atapi()
{
	config_desc[15] = 5;
	product = "USB ATAPI disk";
	strings[2] = string_desc(product);
}

bool
Msc::standard(const uint8_t req[8], Bytes *answer)
{
	if (isd200 && req[0] == 0xc0 && req[1] == 2) {
		*answer = {0, 0, 0, 0, ISD_SIG0, ISD_SIG1, 0, 0};
		return true;
	}
	if (req[0] == 0xa1 && req[1] == 0xfe) {
		if (max_lun < 0)
			return false;	// STALL: the device has one LUN
		*answer = {(uint8_t)max_lun};
		return true;
	}
	if (req[0] == 0x21 && req[1] == 0xff) {
		resets++;
		write_left_ = 0;
		// Whatever the command left queued goes with it.
		eps[0x81].in.clear();
		eps[0x81].inject.clear();
		return true;
	}
	return ScriptDev::standard(req, answer);
}

void
Msc::sense(uint8_t key, uint8_t asc)
{
	sense_key_ = key;
	sense_asc_ = asc;
}

void
Msc::finish(uint8_t status, uint32_t residue)
{
	Bytes csw(13, 0);
	const uint32_t sig = fault_ == Fault::BadSignature ? 0x12345678
	    : fault_ == Fault::Olympus ? 0x55425355 : 0x53425355;
	for (int i = 0; i < 4; i++) {
		csw[i] = (uint8_t)(sig >> (8 * i));
		csw[4 + i] = tag_[i];
		csw[8 + i] = (uint8_t)(residue >> (8 * i));
	}
	if (fault_ == Fault::BadTag)
		csw[4] ^= 0xff;
	csw[12] = fault_ == Fault::PhaseError ? 2 : status;
	if (fault_ == Fault::ShortCsw)
		csw.resize(7);
	Endpoint &in = eps[0x81];
	if (fault_ == Fault::Random) {
		// A cut wrapper is followed by the whole one, so the host's second
		// read finds an answer rather than waiting out its time limit.
		std::uniform_int_distribution<int> pick(0, 255);
		Bytes whole = csw;
		for (size_t i = 0; i < csw.size(); i++)
			if (pick(rng) < 40)
				csw[i] = (uint8_t)pick(rng);
		if (pick(rng) < 40) {
			csw.resize((size_t)(pick(rng) % 13));
			if (!csw.empty())
				in.in.push_back(csw);
			csw = whole;
		}
		if (pick(rng) < 30)
			in.inject.push_back(Handshake::Stall);
		if (pick(rng) < 10)
			in.inject.push_back(Handshake::Babble);
		if (pick(rng) < 20)
			eps[0x02].halted = true;
	}
	if (fault_ == Fault::StatusStall || fault_ == Fault::StatusStallTwice) {
		in.inject.push_back(Handshake::Stall);
		if (fault_ == Fault::StatusStallTwice)
			in.inject.push_back(Handshake::Stall);
	}
	in.in.push_back(std::move(csw));
}

void
Msc::command(const uint8_t cbw[31])
{
	commands++;
	fault_ = Fault::None;
	if (!faults.empty()) {
		fault_ = faults.front();
		faults.pop_front();
	}
	std::memcpy(tag_, cbw + 4, 4);
	last_tag = le32(cbw + 4);
	std::memcpy(last_cdb, cbw + 15, 16);
	last_cdblen = cbw[14];
	expected_ = le32(cbw + 8);
	const bool in = (cbw[12] & 0x80) != 0;
	const uint8_t lun = cbw[13];
	const uint8_t *cdb = cbw + 15;
	uint8_t ata_cdb[16] = {};
	if (isd200) {
		// The bridge's block: signature, register select, the task file.
		const uint8_t *b = cbw + 15;
		if (b[0] != ISD_SIG0 || b[1] != ISD_SIG1) {
			finish(1, expected_);
			return;
		}
		const uint32_t lba = (uint32_t)(b[11] & 0x0f) << 24 | (uint32_t)b[10] << 16 |
		    (uint32_t)b[9] << 8 | b[8];
		ata_log.push_back({b[12], b[7], lba});
		fprintf(stderr, "msc: ata 0x%02x lba %u count %u\n", b[12], lba, b[7]);
		if (b[12] == 0xec) {
			Bytes id(512, 0);
			auto word = [&id](int w, uint16_t v) {
				id[2 * w] = (uint8_t)v;
				id[2 * w + 1] = (uint8_t)(v >> 8);
			};
			word(0, isd_nec ? 0x8580 : 0x0040);
			word(1, (uint16_t)std::min<uint64_t>(blocks_ / (16 * 63), 16383));
			word(3, 16);
			word(6, 63);
			word(47, 0x8010);	// 16 sectors a command
			word(49, 1 << 9);	// LBA
			word(60, (uint16_t)blocks_);
			word(61, (uint16_t)(blocks_ >> 16));
			// Strings as the drive sends them: two characters a word,
			// the first in the high byte.
			char model[41];
			snprintf(model, sizeof(model), "%-40s", isd_nec ? "NEC ISD drive" :
			    "Zorvex ISD disk");
			for (int i = 0; i < 20; i++) {
				if (isd_nec)
					word(27 + i, (uint16_t)(model[2 * i] | model[2 * i + 1] << 8));
				else
					word(27 + i, (uint16_t)(model[2 * i] << 8 | model[2 * i + 1]));
			}
			if (id.size() > expected_)
				id.resize(expected_);
			const uint32_t sent = (uint32_t)id.size();
			if (sent > 0)
				eps[0x81].in.push_back(std::move(id));
			finish(0, expected_ - sent);
			return;
		}
		const uint32_t n = b[7] == 0 ? 256 : b[7];
		if (b[12] == 0x20 || b[12] == 0x30) {
			ata_cdb[0] = b[12] == 0x20 ? 0x28 : 0x2a;
			put_be32(&ata_cdb[2], lba);
			ata_cdb[7] = (uint8_t)(n >> 8);
			ata_cdb[8] = (uint8_t)n;
		} else {
			ata_cdb[0] = 0xff;	// refused below
		}
		cdb = ata_cdb;
	}
	Bytes data;
	uint8_t status = 0;
	Endpoint &ep_in = eps[0x81];
	if (fault_ == Fault::Failed) {
		sense(0x03, 0x11);	// MEDIUM ERROR, unrecovered read error
		if (in && expected_ > 0)
			ep_in.halted = true;
		finish(1, expected_);
		return;
	}
	if (lun > (uint8_t)std::max(max_lun, 0) && cdb[0] != 0x12 && cdb[0] != 0x03) {
		sense(0x05, 0x25);	// LOGICAL UNIT NOT SUPPORTED
		status = 1;
	} else {
		switch (cdb[0]) {
		case 0x00:	// TEST UNIT READY
		case 0x1e:	// PREVENT ALLOW MEDIUM REMOVAL
		case 0x1b:	// START STOP UNIT
		case 0x35:	// SYNCHRONIZE CACHE(10)
			break;
		case 0x03: {	// REQUEST SENSE
			data.assign(18, 0);
			data[0] = 0x70;
			data[2] = sense_key_;
			data[7] = 10;
			data[12] = sense_asc_;
			data.resize(std::min<size_t>(data.size(), cdb[4]));
			sense(0, 0);
			break;
		}
		case 0x12: {	// INQUIRY
			data.assign(36, ' ');
			data[0] = lun <= std::max(max_lun, 0) ? 0x00 : 0x7f;
			data[1] = 0x80;	// removable
			data[2] = 0x02;
			data[3] = 0x02;
			data[4] = 31;
			data[5] = data[6] = data[7] = 0;
			std::memcpy(&data[8], vendor.data(), std::min<size_t>(vendor.size(), 8));
			std::memcpy(&data[16], product.data(), std::min<size_t>(product.size(), 16));
			std::memcpy(&data[32], "1.00", 4);
			data.resize(std::min<size_t>(data.size(), cdb[4]));
			break;
		}
		case 0x25:	// READ CAPACITY(10)
			data.assign(8, 0);
			put_be32(&data[0], (uint32_t)(blocks_ - 1));
			put_be32(&data[4], BLOCK);
			break;
		case 0x1a:	// MODE SENSE(6): a header, no pages
			data = {3, 0, (uint8_t)(read_only_ ? 0x80 : 0), 0};
			data.resize(std::min<size_t>(data.size(), cdb[4]));
			break;
		case 0x5a:	// MODE SENSE(10)
			data = {0, 6, 0, (uint8_t)(read_only_ ? 0x80 : 0), 0, 0, 0, 0};
			data.resize(std::min<size_t>(data.size(), (size_t)(cdb[7] << 8 | cdb[8])));
			break;
		case 0x28: {	// READ(10)
			const uint32_t lba = be32(cdb + 2), n = (uint32_t)(cdb[7] << 8 | cdb[8]);
			if ((uint64_t)lba + n > blocks_) {
				sense(0x05, 0x21);
				status = 1;
				break;
			}
			const uint32_t di = n * BLOCK;
			// The host's expectation against the device's (the class's
			// thirteen cases): no data or OUT for a read, or less room
			// than the read fills, is a phase error.
			if (expected_ == 0 && di > 0) {
				finish(2, 0);
				return;
			}
			if (!in && expected_ > 0) {
				eps[0x02].halted = true;
				finish(2, expected_);
				return;
			}
			data.resize(di);
			if (pread(fd_, data.data(), data.size(), (off_t)lba * BLOCK) != (ssize_t)data.size()) {
				sense(0x03, 0x11);
				data.clear();
				status = 1;
			}
			if (expected_ < di) {
				data.resize(expected_);
				ep_in.in.push_back(std::move(data));
				finish(2, 0);
				return;
			}
			break;
		}
		case 0x2a: {	// WRITE(10)
			const uint32_t lba = be32(cdb + 2), n = (uint32_t)(cdb[7] << 8 | cdb[8]);
			const uint32_t dout = n * BLOCK;
			if (dout > 0 && expected_ == 0) {
				finish(2, 0);
				return;
			}
			if (in && expected_ > 0) {
				ep_in.halted = true;
				finish(2, expected_);
				return;
			}
			if ((uint64_t)lba + n > blocks_ || read_only_) {
				sense(read_only_ ? 0x07 : 0x05, read_only_ ? 0x27 : 0x21);
				status = 1;
				break;
			}
			if (dout > 0) {
				// Everything the host sends is taken; what the command
				// wants of it is written, less is a phase error.
				write_left_ = expected_;
				write_total_ = expected_;
				write_want_ = dout;
				write_lba_ = lba;
				write_buf_.clear();
				return;	// the status after the data
			}
			break;
		}
		default:
			sense(0x05, 0x20);	// INVALID COMMAND OPERATION CODE
			status = 1;
			break;
		}
	}
	if (!in) {
		// Data the host sends that we do not want: halt, as the class says.
		if (expected_ > 0)
			eps[0x02].halted = true;
		finish(status, expected_);
		return;
	}
	if (data.size() > expected_)
		data.resize(expected_);
	const uint32_t sent = (uint32_t)data.size();
	if (fault_ == Fault::DataStall) {
		ep_in.halted = true;
		finish(status, expected_);
		return;
	}
	if (sent > 0)
		ep_in.in.push_back(std::move(data));
	// Less than asked that ends on a packet boundary: halt the pipe after
	// the data so the host stops waiting for more.
	if (sent < expected_ && sent % 512 == 0)
		ep_in.in.push_back(Bytes());
	finish(status, expected_ - sent);
}

Handshake
Msc::in(int ep, uint8_t *buf, uint32_t max, uint32_t *len)
{
	// An empty chunk marks where the pipe halts.
	Endpoint &e = eps[0x81];
	if (ep == 1 && !e.halted && e.inject.empty() && !e.in.empty() && e.in.front().empty()) {
		e.in.pop_front();
		e.halted = true;
		*len = 0;
		return Handshake::Stall;
	}
	return ScriptDev::in(ep, buf, max, len);
}

Handshake
Msc::out(int ep, const uint8_t *buf, uint32_t len)
{
	if (ep != 0x02)
		return ScriptDev::out(ep, buf, len);
	Endpoint &e = eps[0x02];
	if (e.halted)
		return Handshake::Stall;
	e.out_packets++;
	if (write_left_ > 0) {
		const uint32_t n = std::min(write_left_, len);
		write_buf_.insert(write_buf_.end(), buf, buf + n);
		write_left_ -= n;
		if (write_left_ == 0) {
			if (write_total_ < write_want_) {
				finish(2, 0);
				return Handshake::Ack;
			}
			const bool ok = pwrite(fd_, write_buf_.data(), write_want_,
			    (off_t)write_lba_ * BLOCK) == (ssize_t)write_want_;
			if (!ok)
				sense(0x03, 0x0c);
			finish(ok ? 0 : 1, write_total_ - write_want_);
		}
		return Handshake::Ack;
	}
	if (len == 31 && le32(buf) == 0x43425355) {
		command(buf);
		return Handshake::Ack;
	}
	// Not a valid wrapper: the device halts both pipes until a reset.
	e.halted = true;
	eps[0x81].halted = true;
	return Handshake::Stall;
}

} // namespace sim::usb
